// Every line the tool prints, in one voice: control bytes in names and
// quoted text escaped, one form for errors, warnings and notes, one closing
// summary, and the exit status that goes with them.
#pragma once

#include <cstddef>
#include <string>

#include "tools/fendri/base/progress.h"

namespace fendri::tool {

// Error and warning lines: "fendri: error: FILE: MESSAGE".
class Messages {
 public:
  explicit Messages(Progress* progress) : progress_(progress) {}
  void Error(const std::string& file, const std::string& message);
  void Warning(const std::string& file, const std::string& message);
  void Note(const std::string& line);  // "fendri: LINE"

 private:
  Progress* progress_;
};

struct RunCounts {
  std::size_t done = 0, failed = 0, skipped = 0, not_run = 0;
  std::size_t missing = 0;  // gaps of a sequence, which no frame stands for
};

// 0 when all went well; 128 + the signal after a stop; else the failures,
// at most 63.
int ExitStatus(std::size_t failed, int signal);

// The status of a command line the tool cannot run: nothing was attempted.
inline constexpr int kUsageError = 64;
// Prints `message` as a usage error and returns kUsageError.
int UsageError(const std::string& message);

// The closing line.
std::string Summary(const RunCounts& counts, double seconds, int signal);

}  // namespace fendri::tool
