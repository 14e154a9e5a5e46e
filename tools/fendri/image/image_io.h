// Image files in and out of host worlds, with OpenImageIO.
//
// A frame is read whole: its header, every channel in the file's own formats
// and, for OpenEXR, every other part. Only the chosen R, G, B and A go through
// the effect; the rest is written back as it came. Encoders hand their bytes
// to OutputFile as they make them, so that no image library writes to the
// disk itself: every write and the close are checked in one place. TIFF and
// multi-part OpenEXR files are written by their own libraries, which can lose
// a failed write without a word: before they take their names, a TIFF's
// tables must show every strip or tile whole in the file, any other such
// file must decode whole.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostcore/host_core.h"
#include "tools/fendri/base/carried.h"
#include "tools/fendri/base/colour.h"
#include "tools/fendri/base/run_plan.h"
#include "tools/fendri/base/say.h"
#include "tools/fendri/base/output_file.h"
#include "tools/fendri/image/webp_animation.h"

namespace fendri::tool {

// What a file name's format can hold, from its extension.
struct OutputFormat {
  std::string name;  // OpenImageIO's format name: "png", "openexr"...
  bool alpha = false;
};
bool ProbeOutputFormat(const std::string& path, OutputFormat* format, std::string* error);
// Whether the tool writes `format`'s colour multiplied by alpha: OpenEXR and
// Maya IFF.
bool WritesAssociatedAlpha(const std::string& format);
// Whether a file of `format` (OpenImageIO's name) with header `desc`, read
// with oiio:UnassociatedAlpha asked for, holds colour multiplied by alpha.
bool StoresAssociatedAlpha(const std::string& format, const OIIO::ImageSpec& desc);
// Whether files of `format` hold `depth` (8, 16, 32) bits a channel, as
// integers or floats; true for formats the tool knows nothing of. `holds`
// gets the depths it does hold, for messages.
bool FormatHoldsDepth(const std::string& format, int depth, std::string* holds);
// What a clip's frames as images of `format` carry of it: OpenEXR and DPX
// state its rate, timecode and pixel aspect as such; other formats would make
// the aspect a print resolution, or round it, and have no rate or timecode.
// The colour tags go where the format can state them (ColourNotes says
// where not). A rotation by quarter turns is applied to the pixels
// (`turned`).
SinkDescription FramesOfFormat(const std::string& format, bool turned);
// How the values of a file of `format` with header `desc` are encoded, as it
// states them: OpenEXR's colorInteropID (else linear, its chromaticities'
// primaries), DPX's transfer, and OpenImageIO's colour space for the rest
// (PNG's sRGB and gAMA chunks; sRGB where nothing is said).
ColourTags StatedColour(const std::string& format, const OIIO::ImageSpec& desc);
// The formats a result with alpha can be written to, for messages.
extern const char kFormatsWithAlpha[];

// The image libraries' own thread pools: `extra` threads beyond the workers
// that call them, 0 for none.
void LimitLibraryThreads(unsigned extra);

struct WriteSettings {
  bool replace = false;
  std::string compression;  // empty: the input's
  OutputChannels channels = OutputChannels::kRgba;
  bool one_frame = false;  // the result alone, an animation's frame in a numbered sequence
};

class ImageFrame {
 public:
  // Reads the header. `depth` 0 keeps the file's depth (8-bit at 8, 16-bit at
  // 16, anything else at 32). `channels`: empty for R, G, B, A by name (or by
  // position in files of up to 4 channels), one layer name, or 3 to 4 names or
  // indices.
  // `alpha`: how the colour relates to the alpha, the format's convention by
  // default (see StoresAssociatedAlpha).
  bool Open(const std::string& path, int depth, const std::vector<std::string>& channels,
            std::string* error, InputAlpha alpha = InputAlpha::kFormat);
  // A frame no file gave, such as a clip's rendered frame, to be written like
  // an image's: `desc` is its header, R, G, B, A of `bitdepth` (its type at
  // 8 and 16 bits, float at 32) with the attributes it states, its values
  // encoded as `colour` says (where it says nothing, in `named`).
  void Describe(const OIIO::ImageSpec& desc, int bitdepth, const ColourTags& colour, const NamedSpace& named);
  // How the file's values are encoded, as it states them.
  const ColourTags& colour() const { return colour_; }
  // The result's values are encoded as `tags` (a working space converted
  // them): the output states that, in the input's format too.
  // Where the tags state nothing, `named` is the space they are in.
  void Restate(const ColourTags& tags, const NamedSpace& named) { colour_ = tags, named_ = named, restated_ = true; }
  // Bytes that reading, rendering and writing this frame will hold at once.
  std::uint64_t MemoryNeeded() const;
  // Reads the pixels into a new host world, host order: straight colour with
  // its alpha; associated colour as it is stored, with alpha full, so that the
  // effect takes the stored colour as the light (a glow under zero alpha
  // keeps its light, and alpha becomes its strength). A decoder that reports
  // missing or damaged data fails the read. `warnings` receives one line
  // about input the effect's rules handle but a user may not expect (NaN,
  // infinities, negative values), or stays empty.
  bool Read(std::string* error, std::string* warning);

  int bitdepth() const { return bitdepth_; }
  hostcore::HostWorld& input() { return *world_; }
  const OIIO::ImageSpec& desc() const { return desc_; }
  // The levels of a MIP map below the full resolution, read into worlds of
  // their own when `output` carries them (the same format, OpenEXR or TIFF,
  // written in place), else none; the caller renders each in place.
  bool ReadLevels(const std::string& output, OutputChannels channels, std::string* error);
  std::vector<std::unique_ptr<hostcore::HostWorld>>& levels() { return levels_; }
  // The further pages of a multi-page TIFF, read into worlds of their own
  // when `output` is a TIFF that carries them (like the first page, at its
  // own size and depth), else none; the caller renders each in place, and
  // Write() puts each in the output as a page of its own. Likewise the
  // further parts of an OpenEXR that hold colour (another eye, another
  // layer), when `output` is an OpenEXR with R, G, B, A: Write() puts each
  // back into its own part's channels.
  bool ReadPages(const std::string& output, OutputChannels channels, std::string* error);
  std::vector<std::unique_ptr<hostcore::HostWorld>>& pages() { return page_worlds_; }
  // Whether the file is an animation (an animated WebP): its frames after
  // the first are read as pages whatever the output, and an animated WebP
  // output takes them all with their times.
  bool animated() const { return animated_; }
  // Releases the input world once the render no longer needs it.
  void DropInput() { world_.reset(); }

  // The views of a multi-view OpenEXR after the first, each an image of its
  // own: read after Read() into a world of their own (the stored colour as
  // the light, as for any associated input), rendered by the caller, and put
  // back into the frame's channels with the view's new alpha (right.A).
  std::size_t ViewCount() const { return views_.size(); }
  std::unique_ptr<hostcore::HostWorld> ReadView(std::size_t k) const;
  void StoreView(std::size_t k, hostcore::HostWorld& result);

  // Writes `result` (straight, at bitdepth()) to `path` with this frame's
  // header, other channels and parts where the format holds them; of the
  // result, the channels `settings.channels` names. Says what it cannot
  // carry in `notes`. `result` may be turned into the file's pixels in
  // place, so it is written last.
  bool Write(const std::string& path, hostcore::HostWorld& result, const WriteSettings& settings,
             std::vector<std::string>* notes, std::string* error);
  // The alpha of `result` alone as a grey image.
  bool WriteMatte(const std::string& path, hostcore::HostWorld& result, bool replace,
                  std::string* error);

 private:
  bool OpenHeader(const std::string& path, int depth, const std::vector<std::string>& channels,
                  std::string* error, InputAlpha alpha);
  bool ReadPixels(std::string* error, std::string* warning);
  void FindViews(const std::vector<std::string>& channels);
  bool ReadInPlace(OIIO::ImageInput* in, int miplevel, const OIIO::ImageSpec& d, hostcore::HostWorld& world,
                   std::string* error, std::string* warning);
  // The alphas OpenImageIO 2.4 misreads in a 10-bit RGBA DPX, from the file,
  // into the file's pixels or the world read in place.
  bool FixDpxAlphas(std::string* error);
  // Whether the result is written from its own world; `associated`: with
  // colour multiplied by alpha.
  bool WritesInPlace(const OutputFormat& format, OutputChannels channels, bool* associated) const;
  // `carry_parts`: the output is OpenEXR like the input, so its other parts go too.
  void SameFormatHeader(const OutputFormat& format, bool with_alpha, OIIO::ImageSpec* out, std::vector<int>* src,
                        int out_map[4], bool* retyped) const;
  unsigned char* CarryChannels(const OIIO::ImageSpec& out, const std::vector<int>& src, const int out_map[4],
                               int roles, bool retyped, std::unique_ptr<unsigned char[]>* owned);
  void OtherFormatHeader(const OutputFormat& format, const WriteSettings& settings, bool carry_pages,
                         OIIO::ImageSpec* out, std::vector<std::string>* notes) const;
  void ResultIntoPixels(hostcore::HostWorld& result, const OIIO::ImageSpec& out, const int out_map[4], int roles,
                        bool associated, unsigned char* pixels) const;
  bool WriteInPlace(const std::string& path, const OIIO::ImageSpec& out, hostcore::HostWorld& result,
                    bool associated, bool carry_parts, bool replace, std::string* error);
  // The alpha as a one-channel grey image with this frame's geometry;
  // `is_output`: it stands for the whole output, so what it leaves out is noted.
  bool WriteAlpha(const std::string& path, hostcore::HostWorld& result, const WriteSettings& settings,
                  bool is_output, std::vector<std::string>* notes, std::string* error);

  // The rendered frames of an animation after the result, in the output's
  // layout `out`, into an animated WebP.
  bool WriteAnimation(const std::string& path, const OIIO::ImageSpec& out, const unsigned char* first, bool replace,
                      std::string* error);
  // The rendered pages in the file's types, as parts_ and part_pixels_ for
  // the writer; whether there were any. Notes a page's other channels.
  bool PagesIntoParts(bool with_alpha, const std::string& compression, std::vector<std::string>* notes);
  // The rendered parts of an OpenEXR back into their own channels, as the
  // output takes them; one note names the parts left as they are.
  void PagesIntoExrParts(const WriteSettings& settings, std::vector<std::string>* notes);

  std::string path_;
  std::vector<std::string> channel_names_;  // --channels, which every page takes
  InputAlpha input_alpha_ = InputAlpha::kFormat;
  std::string library_said_;  // printed by a library while the header was read
  std::string in_format_;              // the reader's format name, such as "openexr"
  OIIO::ImageSpec desc_;               // of the first part
  std::vector<OIIO::ImageSpec> parts_;  // the other parts, OpenEXR only
  int map_[4] = {-1, -1, -1, -1};      // file channels for R, G, B, A (-1: none)
  int bitdepth_ = 0;
  ColourTags colour_;  // how the file's values are encoded
  bool restated_ = false;
  NamedSpace named_;  // the space a working space encoded the values into, where colour_ states none
  bool depth_asked_ = false;  // bitdepth_ is --depth's, which the output keeps
  bool associated_ = false;  // the file's colour is multiplied by alpha
  bool read_alpha_ = false;  // the file's alpha goes into the world (else full)
  bool webp_straight_ = false;  // decoded by libwebp, which keeps straight colour
  bool animated_ = false;       // an animated WebP, its frames after the first in parts_
  WebPAnimation animation_;
  bool has_mip_levels_ = false;
  bool direct_ = false;      // just R, G, B[, A] of one type: read into the world itself
  std::unique_ptr<unsigned char[]> native_;  // every channel, the file's formats
  std::vector<std::unique_ptr<unsigned char[]>> part_pixels_;
  std::unique_ptr<hostcore::HostWorld> world_;
  std::vector<OIIO::ImageSpec> level_descs_;  // MIP levels 1.. as the file has them
  std::vector<std::unique_ptr<hostcore::HostWorld>> levels_;
  struct View {
    std::string prefix;        // "right."
    int map[4] = {-1, -1, -1, -1};  // its R, G, B (a grey Y three times) and A
  };
  std::vector<View> views_;
  struct Page {
    std::size_t part = 0;  // of parts_
    int map[4] = {-1, -1, -1, -1};
    int bitdepth = 0;
    bool associated = false, read_alpha = false;
  };
  // The parts_ a TIFF output takes, or those of an OpenEXR that hold colour,
  // read into page_worlds_.
  std::vector<Page> pages_;
  std::vector<std::unique_ptr<hostcore::HostWorld>> page_worlds_;
};

// The preview: the input as it shows over black beside the result over a
// checkerboard, as an 8-bit RGB image. In a working space both are in it,
// and are encoded for `space`'s display before they are composited.
bool WritePreview(const std::string& path, hostcore::HostWorld& input, hostcore::HostWorld& output,
                  const WorkingSpace& space, bool replace, std::string* error);

// Encodes the parts described by `descs`, with their `pixels` (in each part's
// own formats when `type` is unknown; the first part's with the given
// strides), into `path` through an OutputFile. `mip_levels`: they are the
// levels of one MIP map instead, all as `type` with `xstride`.
bool EncodeImage(const std::string& path, const std::vector<OIIO::ImageSpec>& descs,
                 const std::vector<const void*>& pixels, OIIO::TypeDesc type, bool replace,
                 std::string* error, OIIO::stride_t xstride = OIIO::AutoStride,
                 OIIO::stride_t ystride = OIIO::AutoStride, bool mip_levels = false);

}  // namespace fendri::tool
