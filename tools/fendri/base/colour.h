// What a frame's values are, in one vocabulary for video tags, image
// headers and the colour spaces of the working space: the code points of
// ITU-T H.273, which FFmpeg's colour enums and PNG's cICP chunk use too, so
// a clip's tags pass to images and back unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostcore/host_world.h"

namespace fendri::tool {

namespace h273 {
constexpr int kUnstated = 2;
constexpr int kBt709 = 1;        // primaries and transfer
constexpr int kBt470bg = 5;      // primaries (PAL)
constexpr int kSmpte170m = 6;    // primaries (NTSC) and transfer (the BT.709 curve)
constexpr int kGamma22 = 4;      // transfer
constexpr int kLinear = 8;       // transfer
constexpr int kSrgb = 13;        // transfer, IEC 61966-2-1
constexpr int kBt2020 = 9;       // primaries
constexpr int kBt2020Ten = 14;   // transfer, the BT.709 curve
constexpr int kBt2020Twelve = 15;
constexpr int kPq = 16;          // transfer, SMPTE ST 2084
constexpr int kHlg = 18;         // transfer, ARIB STD-B67
constexpr int kP3D65 = 12;       // primaries, SMPTE EG 432-1
}  // namespace h273

struct ColourTags {
  int primaries = h273::kUnstated;
  int transfer = h273::kUnstated;
  bool stated() const { return transfer != h273::kUnstated; }
  bool linear() const { return transfer == h273::kLinear; }
  bool operator==(const ColourTags&) const = default;
};

// The colour space of the shipped OpenColorIO config that holds values so
// encoded ("lin_rec709", "srgb_rec709", "bt1886_rec709"...), or empty.
std::string ColourSpaceOf(const ColourTags& tags);
// The tags of one of those names, unstated for any other.
ColourTags TagsOfColourSpace(const std::string& name);
// The CIE xy of red, green, blue and white of `primaries`, or null.
const float* Chromaticities(int primaries);
// The primaries whose chromaticities are within 0.001 of `xy`, or unstated.
int PrimariesOf(const float xy[8]);
// As FFmpeg names them: "bt709", "smpte2084", "linear".
std::string TransferName(int transfer);
std::string PrimariesName(int primaries);
// "the colour tags (primaries bt709, transfer bt709)"
std::string TagsText(const ColourTags& tags);

// Whether readers of image files of `format` (OpenImageIO's name) take their
// values as linear light whatever else the file says: OpenEXR, Radiance.
bool ReadAsLinear(const std::string& format);
// Whether image files of `format` can state values so encoded: OpenEXR by
// its chromaticities and a colour space (colorInteropID), PNG by sRGB or
// gAMA (Rec.709 primaries) or else cICP, DPX by its transfer and
// colorimetric codes.
bool StatesColour(const std::string& format, const ColourTags& tags);

// What readers of files of `format` ("openexr", or a muxer's name for a
// clip: "mov") will not know of values encoded as `tags` and written as they
// are, one note each: tags a format cannot state, linear values where
// display-encoded ones are expected, code values where linear light is.
// `encoded`: a working space encoded them so, as the output space asks.
std::vector<std::string> ColourNotes(const ColourTags& tags, const std::string& format, bool clip, bool encoded);

// The working space, as the command line asks for it.
struct ColourPlan {
  std::string working;        // the effect runs on values in it; empty: on the file's values
  std::string input, output;  // empty: as the input states, the output format's convention
  bool active() const { return !working.empty(); }
};

// The space an input's values are decoded from: --input-space, else the
// one its tags name; an input that states none is taken as Rec.709 video
// (a clip) or sRGB (an image), which `note` says, naming --input-space.
std::string InputSpaceOf(const ColourPlan& plan, const ColourTags& stated, bool clip, const std::string& input,
                         std::string* note);
// The space an output is encoded into: --output-space; else a format read
// as linear light (OpenEXR) takes the working space itself, a clip or a
// display image the input's encoding, and where that is linear Rec.709
// (a clip) or sRGB (an image), which `note` says, naming --output-space.
std::string OutputSpaceOf(const ColourPlan& plan, const std::string& input_space, const std::string& format,
                          bool clip, std::string* note);

// A conversion of the colour of float host worlds (ARGB) in place, alpha
// left as it is; safe to use from several threads at once. False with
// `error` when the library fails.
class ColourConversion {
 public:
  virtual ~ColourConversion() = default;
  virtual bool Apply(hostcore::HostWorld& world, std::string* error) const = 0;
  // The same on `pixels` packed float RGBA pixels.
  virtual bool ApplyPacked(float* rgba, std::int32_t pixels, std::string* error) const = 0;
};

// A space outside the vocabulary above, as an OpenEXR output states it: the
// config's name for it and, where the config relates it to CIE XYZ by a
// matrix, the CIE xy of its red, green, blue and white.
struct NamedSpace {
  std::string name;
  bool has_chromaticities = false;
  float chromaticities[8] = {};
};

// What an OpenEXR cannot state of `named`, as one note, or empty.
std::string NamedSpaceNote(const NamedSpace& named);

// What a working space does to one input and one output: decode into it,
// encode out of it (null where the spaces are one), and the encoding the
// output then states; for a preview, the encoding of the config's display.
struct WorkingSpace {
  std::unique_ptr<ColourConversion> decode, encode;
  ColourTags output;
  NamedSpace named;  // the output's space where `output` states none
  std::unique_ptr<ColourConversion> display;
  bool display_srgb = false;  // that display is sRGB, which the preview states
};

}  // namespace fendri::tool
