// Checks of a file that an image library wrote on its own, before it takes
// its name: such libraries may lose a failed write without a word (libtiff
// writes the last strip and the directories while closing, and says nothing
// when that fails).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/fendri/base/output_file.h"

namespace fendri::tool {

// Whether the TIFF in `file` (classic or BigTIFF) has `images` directories in
// its main chain and every strip or tile of each lies whole in the file, with
// a byte count above zero. Reads only the header and the tables.
bool TiffTablesWhole(OutputFile& file, std::uint64_t file_size, int images, std::string* why);

// `n` bytes at `offset` into `data`; the count read.
using ByteReader = std::function<std::size_t(void* data, std::size_t n, std::uint64_t offset)>;
// The same for any TIFF of `file_size` bytes read through `read`; `images` 0:
// every directory of the main chain, up to `max_images`.
bool TiffTablesWhole(const ByteReader& read, std::uint64_t file_size, int images, std::string* why,
                     int max_images = 0);

// Why a write to `file` fails now, in the words of a failed write ("cannot
// write the file: No space left on device", "...: File too large"), found by
// appending a block to it; empty when the write succeeds. For a file that has
// failed: it is discarded after.
std::string WriteFailureCause(OutputFile& file, std::uint64_t file_size);

}  // namespace fendri::tool
