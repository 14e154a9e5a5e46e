// The command line of the fendri tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/fendri/base/plan.h"

namespace fendri::tool {

// Parses argv (without the program name). On a usage error returns nothing
// and sets `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error);

extern const char kUsage[];

// "2G", "512M", "64k", "1000000": bytes, or nothing for anything else.
std::optional<std::uint64_t> ParseSize(const std::string& text);

}  // namespace fendri::tool
