// How a stream's pictures are shown upright, in the one form the clip
// reader, the sinks and the notes share.
#pragma once

namespace fendri::tool {

// How a clip's display matrix shows its pictures, where it turns them by
// quarter turns, mirrored or not: a source pixel (x, y) is shown at
// (a x + c y, b x + d y), moved back into the picture; each of a, b, c, d
// is -1, 0 or 1.
struct Orientation {
  int a = 1, b = 0, c = 0, d = 1;
  bool Identity() const { return a == 1 && d == 1; }
  bool Swaps() const { return a == 0; }  // width and height trade places
  bool operator==(const Orientation&) const = default;
};

}  // namespace fendri::tool
