// Encoding through an OutputFile: every write checked in one place, and files
// their own libraries wrote checked whole before they take their names.
#include "tools/fendri/image/image_io.h"

#include <OpenImageIO/filesystem.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "tools/fendri/image/image_detail.h"
#include "tools/fendri/image/webp_output.h"
#include "tools/fendri/image/written_check.h"

namespace fendri::tool {

using namespace image_detail;

namespace {

// The encoder's bytes, straight into the output file: every write is checked
// here, and the frame's pixels are never held a second time as an encoding.
// A write that fails is kept as the frame's error and the rest of the
// encoding goes nowhere, so the library never sees a failed write and never
// takes an error path that could end the process.
class FileSink final : public OIIO::Filesystem::IOProxy {
 public:
  explicit FileSink(OutputFile& file) : IOProxy(file.temp_path(), Write), file_(file) {}
  const char* proxytype() const override { return "fendri"; }
  // Bytes of the tool's own at `at` of the encoding, such as a PNG chunk the
  // library cannot write: what the library writes from there on lands after
  // them.
  void Insert(std::int64_t at, std::string bytes) {
    insert_at_ = at;
    inserted_ = std::move(bytes);
    Put(inserted_.data(), inserted_.size(), at);
  }
  std::size_t write(const void* buf, std::size_t size) override {
    pwrite(buf, size, m_pos);
    m_pos += static_cast<std::int64_t>(size);
    return size;
  }
  std::size_t pwrite(const void* buf, std::size_t size, std::int64_t offset) override {
    const auto* bytes = static_cast<const char*>(buf);
    const std::size_t before =
        offset >= insert_at_ ? 0 : std::min<std::size_t>(size, static_cast<std::size_t>(insert_at_ - offset));
    if (before) Put(bytes, before, offset);
    if (before < size)
      Put(bytes + before, size - before, offset + static_cast<std::int64_t>(before + inserted_.size()));
    return size;
  }
  std::size_t read(void* buf, std::size_t size) override {
    const std::size_t n = pread(buf, size, m_pos);
    m_pos += static_cast<std::int64_t>(n);
    return n;
  }
  // The library reads back only what it wrote: the inserted bytes are not
  // its own (no encoder that reads back has any).
  std::size_t pread(void* buf, std::size_t size, std::int64_t offset) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (offset < 0) return 0;
    const std::int64_t at = offset >= insert_at_ ? offset + static_cast<std::int64_t>(inserted_.size()) : offset;
    return file_.ReadAt(buf, size, static_cast<std::uint64_t>(at));
  }
  std::size_t size() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return end_ - inserted_.size();
  }
  std::string failure() const {
    std::lock_guard<std::mutex> lock(mu_);
    return failure_;
  }

 private:
  void Put(const void* buf, std::size_t size, std::int64_t offset) {
    std::lock_guard<std::mutex> lock(mu_);
    if (offset < 0) {
      failure_ = "the encoder wrote before the start of the file";
    } else if (failure_.empty() && !file_.WriteAt(buf, size, static_cast<std::uint64_t>(offset), &failure_)) {
      file_.Discard();
    }
    end_ = std::max(end_, static_cast<std::size_t>(std::max<std::int64_t>(offset, 0)) + size);
  }

  OutputFile& file_;
  mutable std::mutex mu_;
  std::size_t end_ = 0;
  std::string failure_;
  std::int64_t insert_at_ = INT64_MAX;
  std::string inserted_;
};

// PNG's cICP chunk (the H.273 code points of the colour, RGB, full range)
// for a header that asks for one, which OpenImageIO 2.4 cannot write: after
// the signature and IHDR, before anything else.
constexpr std::int64_t kAfterIhdr = 8 + 25;
std::string CicpChunk(const OIIO::ImageSpec& desc) {
  const OIIO::ParamValue* p = desc.find_attribute(kCicpAttribute, TypeDesc(TypeDesc::UINT8, 4));
  if (!p) return "";
  const auto* cicp = static_cast<const unsigned char*>(p->data());
  std::string chunk("\0\0\0\4cICP", 8);
  chunk.append(reinterpret_cast<const char*>(cicp), 4);
  const uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.data() + 4), 8);
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<char>((crc >> shift) & 0xff));
  return chunk;
}

bool EncodeTo(OIIO::ImageOutput& out, const std::string& name,
              const std::vector<OIIO::ImageSpec>& descs, const std::vector<const void*>& pixels,
              TypeDesc type, OIIO::stride_t xstride, OIIO::stride_t ystride, bool mip_levels) {
  const int n = static_cast<int>(descs.size());
  bool ok = n == 1 || mip_levels ? out.open(name, descs[0]) : out.open(name, n, descs.data());
  // The pixels' own type by name: "the file's type" is the writer's, which
  // may differ, and OpenImageIO 2.4's GIF writer ends the process on it.
  if (type == TypeDesc::UNKNOWN && descs[0].channelformats.empty()) type = descs[0].format;
  if (ok) ok = out.write_image(type, pixels[0], xstride, ystride);
  // OpenImageIO's TIFF writer takes the levels of a MIP map as subimages of a
  // file whose header says it is a texture.
  const auto level_mode = out.supports("mipmap") ? OIIO::ImageOutput::AppendMIPLevel
                                                 : OIIO::ImageOutput::AppendSubimage;
  for (int k = 1; ok && k < n; ++k)
    ok = mip_levels ? out.open(name, descs[k], level_mode) && out.write_image(type, pixels[k], xstride)
                    : out.open(name, descs[k], OIIO::ImageOutput::AppendSubimage) &&
                          out.write_image(TypeDesc::UNKNOWN, pixels[k]);
  return ok;
}

// Whether a file its library wrote on its own holds every image whole:
// TIFF's tables of strips and tiles say its data is there, any other format
// is read back in full.
bool WrittenWhole(OutputFile& file, const std::string& format, const std::vector<OIIO::ImageSpec>& descs,
                  bool mip_levels, std::string* why) {
  const int images = static_cast<int>(descs.size());
  if (format == "tiff") {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file.temp_path(), ec);
    if (ec) {
      *why = ec.message();
      return false;
    }
    if (!TiffTablesWhole(file, size, images, why)) return false;
  }
  auto in = OIIO::ImageInput::open(file.temp_path());
  OIIO::ImageSpec d;
  std::vector<unsigned char> pixels;
  for (int k = 0; k < images; ++k) {
    const int subimage = mip_levels ? 0 : k, level = mip_levels ? k : 0;
    const OIIO::ImageSpec& want = descs[static_cast<std::size_t>(k)];
    bool ok = in && in->seek_subimage(subimage, level, d) && d.width == want.width && d.height == want.height;
    if (ok && format != "tiff") {
      pixels.resize(d.image_bytes(true));
      ok = in->read_image(subimage, level, 0, d.nchannels, TypeDesc::UNKNOWN, pixels.data());
    }
    if (!ok) {
      *why = "it does not read back whole";
      return false;
    }
  }
  return true;
}

}  // namespace

bool EncodeImage(const std::string& path, const std::vector<OIIO::ImageSpec>& descs,
                 const std::vector<const void*>& pixels, TypeDesc type, bool replace,
                 std::string* error, OIIO::stride_t xstride, OIIO::stride_t ystride,
                 bool mip_levels) {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) {
    *error = "cannot write this format: " + OIIO::geterror();
    return false;
  }
  OutputFile file;
  if (!file.Open(path, replace, error)) return false;
  // OpenImageIO 2.4's ICO writer overruns its buffers on anything but RGBA.
  if (std::string(out->format_name()) == "ico" && descs.size() == 1 && descs[0].nchannels != 4) {
    OIIO::ImageSpec rgba(descs[0].width, descs[0].height, 4, TypeDesc::UINT8);
    rgba.alpha_channel = 3;
    rgba.attribute("oiio:UnassociatedAlpha", 1);
    const std::vector<std::uint8_t> px = StraightRgba8(descs[0], pixels[0], type, xstride, ystride);
    file.Abandon();
    return EncodeImage(path, {rgba}, {px.data()}, TypeDesc::UINT8, replace, error);
  }
  if (std::string(out->format_name()) == "webp" && descs.size() == 1) {
    if (EncodeWebP(file, descs[0], pixels[0], type, xstride, ystride, error)) return file.Commit(error);
    file.Discard();
    return false;
  }
  // OpenEXR's multi-part writer goes to a file of its own; it checks its
  // writes and its close, which is all this needs. So does TIFF: through an
  // I/O proxy, OpenImageIO 2.4's TIFF writer points the file's first
  // directory at the Exif directory it writes last, which leaves a file no
  // reader opens; libtiff's own file writes do not.
  const bool own_file = descs.size() > 1 && !mip_levels;
  if (out->supports("ioproxy") && !own_file && std::string(out->format_name()) != "tiff") {
    FileSink sink(file);
    std::vector<OIIO::ImageSpec> to_sink = descs;
    void* proxy = &sink;
    for (OIIO::ImageSpec& s : to_sink) s.attribute("oiio:ioproxy", TypeDesc::PTR, &proxy);
    if (std::string cicp = CicpChunk(descs[0]); !cicp.empty() && std::string(out->format_name()) == "png") {
      sink.Insert(kAfterIhdr, std::move(cicp));
      to_sink[0].erase_attribute(kCicpAttribute);
    }
    // Named after the temporary file, so that a writer that went to the disk
    // after all could never touch the final name.
    bool ok = out->set_ioproxy(&sink) &&
              EncodeTo(*out, file.temp_path(), to_sink, pixels, type, xstride, ystride, mip_levels);
    ok = out->close() && ok;
    std::string encoder_error = Printable(out->geterror());  // one line per failed frame
    // The writer, gone while the sink it may still touch is there: OpenEXR's
    // tiled file tells the stream's position again as it is destroyed.
    out.reset();
    if (const std::string failure = sink.failure(); !failure.empty()) {
      *error = failure;
      return false;
    }
    if (!ok || sink.size() == 0) {
      *error = encoder_error;
      if (error->empty()) *error = "cannot encode the image";
      return false;
    }
    return file.Commit(error);
  }
  bool ok = EncodeTo(*out, file.temp_path(), descs, pixels, type, xstride, ystride, mip_levels);
  ok = out->close() && ok;
  std::string failure;
  if (!ok) {
    // The library names the file it wrote; the user knows it by its own name.
    failure = out->geterror();
    for (std::size_t at; (at = failure.find(file.temp_path())) != std::string::npos;)
      failure.replace(at, file.temp_path().size(), path);
    if (failure.empty()) failure = "cannot write the file";
    std::replace(failure.begin(), failure.end(), '\n', ' ');  // one line per failed frame
  } else if (!WrittenWhole(file, out->format_name(), descs, mip_levels, &failure)) {
    failure = "cannot write the file: " + failure;
  }
  if (failure.empty()) return file.Commit(error);
  // A library that lost a write says what it could not do, not why: a write
  // of the tool's own tells (a full disk, a file-size limit).
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file.temp_path(), ec);
  const std::string cause = ec ? "" : WriteFailureCause(file, size);
  *error = cause.empty() ? failure : cause;
  file.Discard();
  return false;
}

}  // namespace fendri::tool
