// Reading image files into host worlds and writing host worlds back, with
// OpenImageIO.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostsim/sim_host.h"

namespace fendri::tool {

struct LoadedImage {
  int bitdepth = 0;  // the depth the frame is processed at
  bool half_float = false;  // the file held half floats
  std::unique_ptr<sim::SimWorld> world;  // straight colour, host channel order
};

// Reads the first subimage. `depth` 0 keeps the file's own depth (8-bit files
// at 8, 16-bit at 16, anything else at 32). Colour is made straight: files
// with associated alpha are divided by it where it is not zero. `channels`
// picks R, G, B[, A] by name or index; without it, 1 channel is grey, 2 grey
// and alpha, 3 RGB, 4 RGBA, more an error. Missing alpha is full alpha.
bool ReadImage(const std::string& path, int depth, const std::vector<std::string>& channels,
               LoadedImage* out, std::string* error);

// Writes `world` (host values at `bitdepth`) to `path`, in the format its
// extension names: straight alpha for PNG, TIFF and the like, associated alpha
// for OpenEXR. The file appears only once complete: it is written beside
// `path` under a temporary name and renamed into place.
bool WriteImage(const std::string& path, sim::SimWorld& world, int bitdepth, bool half_float,
                bool replace, std::string* error);

// The preview: the input as it shows over black beside the result over a
// checkerboard, as an 8-bit RGB image.
bool WritePreview(const std::string& path, sim::SimWorld& input, sim::SimWorld& output,
                  int bitdepth, std::string* error);

}  // namespace fendri::tool
