// What the parts of the image module share inside it: the channel helpers
// that the reader, the writer and the parts all use, and the limits a file
// is held to.
#pragma once

#include <OpenImageIO/imageio.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/fendri/image/image_io.h"

namespace fendri::tool::image_detail {

using OIIO::TypeDesc;

// The host's largest layer side; the most parts and MIP levels a file may
// state.
inline constexpr int kMaxSide = 30000;
inline constexpr int kMaxParts = 64;
inline constexpr int kMaxLevels = 32;

inline constexpr const char* kFormatPrefixes[] = {"png:",   "jpeg:", "tiff:", "dpx:",  "openexr:",
                                       "targa:", "bmp:",  "webp:", "oiio:", "jpeg2000:"};

std::string Lower(std::string s);

// "diffuse.R" -> {"diffuse.", "r"}.
void SplitLayer(const std::string& name, std::string* layer, std::string* channel);

// R, G, B and A of `layer` by name.
bool ChannelsOfLayer(const OIIO::ImageSpec& desc, const std::string& layer, int map[4]);

// The channel prefixes ("right.") of an OpenEXR multi-view file's views after
// the first, whose channels have none.
std::set<std::string> OtherViews(const OIIO::ImageSpec& desc);

// R, G, B and A by name: the unlayered ones first, else those of the one
// layer that has R, G and B; `layers` gets every layer that has them.
bool ColourByName(const OIIO::ImageSpec& desc, int map[4], std::vector<std::string>* layers);

// The colour of a further OpenEXR part, by name alone (a part of three
// vectors is no picture): R, G, B as above, or a luminance Y, with its A.
bool PartColour(const OIIO::ImageSpec& desc, int map[4]);

bool PickChannels(const OIIO::ImageSpec& desc, const std::vector<std::string>& names, int map[4],
                  std::string* error);

int DepthOf(TypeDesc t);

std::size_t ChannelOffset(const OIIO::ImageSpec& desc, int channel);

TypeDesc ChannelType(const OIIO::ImageSpec& desc, int channel);

// The attributes of `from` that are no other format's own, into `to`, a
// header for `format`. `matte`: a one-channel image, which takes no
// attribute of a format's channel layout, only the compression and
// OpenEXR's own from a file of its format.
void CopyAttributes(const OIIO::ImageSpec& from, const std::string& format, bool matte,
                    OIIO::ImageSpec* to);

// What a PNG or OpenEXR header declares, checked against the file's own size
// and the largest side before the library reads it: a damaged length or
// attribute size would otherwise have the library allocate what the file
// claims (a 57-byte PNG, a 282-byte OpenEXR asking gigabytes).
class HeaderWalk {
 public:
  explicit HeaderWalk(const std::string& path) : f_(path, std::ios::binary | std::ios::ate) {
    size_ = f_ ? static_cast<std::uint64_t>(f_.tellg()) : 0;
    f_.seekg(0);
  }
  bool Bytes(std::uint64_t at, void* out, std::size_t n) {
    if (at + n > size_) return false;
    // A seek empties the stream's buffer: reads one after another (a TIFF's
    // table of thousands of strips) go without.
    if (at != next_) f_.seekg(static_cast<std::streamoff>(at));
    next_ = at + n;
    return static_cast<bool>(f_.read(static_cast<char*>(out), static_cast<std::streamsize>(n)));
  }
  // A NUL-ended name of at most 255 bytes at `*at`, moved past.
  bool Name(std::uint64_t* at, std::string* name) {
    name->clear();
    for (char c = 1; name->size() <= 256;) {
      if (!Bytes((*at)++, &c, 1)) return false;
      if (c == 0) return true;
      *name += c;
    }
    return false;
  }
  std::uint64_t size() const { return size_; }

 private:
  std::ifstream f_;
  std::uint64_t size_ = 0;
  std::uint64_t next_ = 0;  // where the stream stands
};

bool CheckDeclaredHeader(const std::string& path, std::string* error);

// `path` opened for reading, straight files kept straight, with its first
// image's description in `desc`; null with the reader's message.
std::unique_ptr<OIIO::ImageInput> OpenStraight(const std::string& path, OIIO::ImageSpec* desc, std::string* error);

// A WebP with alpha as it is stored: OpenImageIO 2.4's reader multiplies the
// colour by alpha in 8 bits, which no division gives back.
bool DecodeWebpStraight(const std::string& path, int width, int height, unsigned char* rgba,
                        std::string* error);

// The type of the result's channels in `format` at `bitdepth`; `like`: the
// type of the input's colour. OpenEXR keeps half unless float is asked for,
// TIFF holds float, the others at most 16 bits.
TypeDesc ResultType(const std::string& format, int bitdepth, TypeDesc like);

// What the header of `in` states that `to` cannot carry, one note each.
void NoteHeaderLeftOut(const OIIO::ImageSpec& in, const std::string& to, bool compression_kept,
                       OIIO::ImageSpec* out, std::vector<std::string>* notes);
// The header attribute that asks the encoder for PNG's cICP chunk: four
// bytes, H.273's primaries, transfer, matrix (0, RGB) and full range (1).
constexpr char kCicpAttribute[] = "fendri:cICP";
// The colour a PNG's cICP chunk states, read from the file's chunks before
// its image data.
std::optional<ColourTags> PngCicp(const std::string& path);

// Values encoded as `tags`, written as they are: `out`, a header of
// `format`, states their encoding where the format can; `notes`, unless
// null, gets what its readers will not know (ColourNotes; `encoded`: a
// working space encoded them). Where the tags state nothing, an OpenEXR
// states `named` instead, if there is one.
void StateColour(const ColourTags& tags, const std::string& format, OIIO::ImageSpec* out,
                 std::vector<std::string>* notes, const NamedSpace* named, bool encoded);

// The string attributes a PNG writer would take for text under a keyword it
// cannot write as it is, out of `out` when `format` is PNG, in one note.
void LeaveOutPngText(const std::string& format, OIIO::ImageSpec* out, std::vector<std::string>* notes);

// Whether the writer of `format` stores grey and alpha as two channels that
// read back as such: PNG, TIFF and OpenEXR.
bool HoldsGreyAlpha(const std::string& format);

}  // namespace fendri::tool::image_detail
