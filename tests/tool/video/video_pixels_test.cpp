// The plug-in's pixels through every clip format and pixel layout the tool
// reads and writes.
#include "tests/tool/video_fixture.h"

namespace fendri::tool {
namespace {

using namespace video_testing;

// Exact equality is possible because no link in the chain loses anything: random RGBA goes in as
// PNG, the tool runs once per output, and ffmpeg decodes the result for comparison with what
// Expected8 computes from the same bytes.
TEST_F(VideoRunTest, LosslessOutputsEqualThePlugInsResultAtEightBits) {
  const int w = 13, h = 7, frames = 3;
  const auto rgba = Random8(static_cast<std::size_t>(w) * h * 4 * frames, 11);
  MakeClip(P("in.mov"), w, h, "rgba", rgba, "-c:v png");
  const auto expected = Expected8(rgba);
  struct Case {
    const char* out;
    const char* codec;
    bool sixteen;  // the codec stores 16 bits
  };
  // An empty codec adds no --codec option, so the .mkv row also checks what the tool picks for
  // that container: a codec that keeps 16 bits.
  for (const Case& c : {Case{"o.mkv", "", true}, Case{"o_png.mov", "png", false}, Case{"o_png.mkv", "png", false},
                        Case{"o_rle.mov", "qtrle", false}, Case{"o_ffv1.mov", "ffv1", true}}) {
    const std::string args = P("in.mov") + " " + P(c.out) + (*c.codec ? std::string(" --codec ") + c.codec : "");
    ASSERT_EQ(Fendri(args + " --quiet"), 0) << c.out << ": " << Stderr();
    // An 8-bit level v widens to v * 257, which maps 255 to 65535 and 128 to 32896 with no
    // remainder, so even the 16-bit files can be compared without a tolerance.
    if (c.sixteen) {  // 8-bit results stored as exact multiples of 257
      const auto got = Decode<std::uint16_t>(P(c.out), "rgba64le");
      ASSERT_EQ(got.size(), expected.size()) << c.out;
      for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(got[i], expected[i] * 257) << c.out << " value " << i;
    } else {
      EXPECT_EQ(Decode<std::uint8_t>(P(c.out), "rgba"), expected) << c.out;
    }
  }
}

TEST_F(VideoRunTest, LosslessOutputsEqualThePlugInsResultAtSixteenBits) {
  const int w = 9, h = 5, frames = 2;
  const auto rgba = Random<std::uint16_t>(static_cast<std::size_t>(w) * h * 4 * frames, 12);
  MakeClip(P("in.mkv"), w, h, "rgba64le", rgba, "-c:v ffv1");
  const auto expected = ExpectedHost16(rgba);
  for (const char* out : {"o.mkv", "o_png.mov"}) {
    ASSERT_EQ(Fendri(P("in.mkv") + " " + P(out) + (std::string(out) == "o_png.mov" ? " --codec png" : "") +
                     " --quiet"),
              0)
        << out << ": " << Stderr();
    const auto got = Decode<std::uint16_t>(P(out), "rgba64le");
    // ExpectedHost16 yields one Pixel16 per pixel while the decoder yields single values: 9 * 5 *
    // 2 = 90 pixels against 360 values.
    ASSERT_EQ(got.size(), expected.size() * 4) << out;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Pixel16& e = expected[i];
      // The comparison is made in the file's range, so the host values pass through HostToFile16
      // first. Putting all four channels in one vector makes a failure print the whole pixel.
      ASSERT_EQ((std::vector<int>{got[i * 4], got[i * 4 + 1], got[i * 4 + 2], got[i * 4 + 3]}),
                (std::vector<int>{HostToFile16(e.red), HostToFile16(e.green), HostToFile16(e.blue),
                                  HostToFile16(e.alpha)}))
          << out << " pixel " << i;
    }
  }
}

// ProRes 4444 is lossy in colour: the result stays within 2% everywhere and
// 0.5% on average; alpha is lossless in ProRes and only rounded to the
// 10 bits the encoder takes.
TEST_F(VideoRunTest, ProResStaysWithinItsTolerance) {
  const int w = 64, h = 36, frames = 3;
  const auto rgba = Glow(w, h, frames);
  MakeClip(P("in.mov"), w, h, "rgba", rgba, "-c:v png");
  ASSERT_EQ(Fendri(P("in.mov") + " " + P("out.mov") + " --quiet"), 0) << Stderr();
  const auto expected = Expected8(rgba);
  const auto got = Decode<std::uint16_t>(P("out.mov"), "rgba64le");
  ASSERT_EQ(got.size(), expected.size());
  double worst = 0, sum = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double e = expected[i] / 255.0, g = got[i] / 65535.0;
    if (i % 4 == 3) {
      // Rounding to 10 bits costs up to half a step. Widening by shifts can cost nearly a whole
      // one: 1023 shifted up to 16 bits is 65472, which is 0.00096 short of 1.0, where a step is
      // 1/1023 = 0.00098. Together they stay under 1.5 steps.
      ASSERT_NEAR(g, e, 1.5 / 1023) << "alpha " << i / 4;  // 10 bits in, widened by shifts
      continue;
    }
    worst = std::max(worst, std::abs(g - e));
    sum += std::abs(g - e);
  }
  EXPECT_LT(worst, 0.02);
  // Alpha was skipped above, so the mean is taken over three quarters of the values: 20736 of
  // 27648 here.
  EXPECT_LT(sum / (expected.size() * 3 / 4), 0.005);
}

// Here VideoSource and FrameToHost read the output instead of ffmpeg, and the pixels are compared
// in the host's range with no HostToFile16. Each host value must therefore survive the way into
// the file and back unchanged.
TEST_F(VideoRunTest, TheToolsOwnReaderGetsThePlugInsPixelsBack) {
  const int w = 11, h = 6, frames = 2;
  const auto rgba = Random<std::uint16_t>(static_cast<std::size_t>(w) * h * 4 * frames, 13);
  MakeClip(P("in.mkv"), w, h, "rgba64le", rgba, "-c:v ffv1");
  ASSERT_EQ(Fendri(P("in.mkv") + " " + P("out.mkv") + " --quiet"), 0) << Stderr();
  const auto expected = ExpectedHost16(rgba);

  std::string error;
  auto source = VideoSource::Open(P("out.mkv"), 1, &error);
  ASSERT_TRUE(source) << error;
  EXPECT_EQ(source->info().file_depth, 16);
  EXPECT_TRUE(source->info().alpha);
  FrameToHost to_host(source->info(), 16);
  sim::SimWorld world(w, h, 16, 16);
  int got = 0;
  // The loop stops on any status but kFrame, so a read error ends it just as the end of the clip
  // does. The count checked after it catches a clip that stopped early.
  for (DecodedFrame d; source->Next(&d, &error) == VideoSource::Status::kFrame; ++got) {
    ASSERT_EQ(d.index, got);
    ASSERT_TRUE(to_host.Convert(*d.frame, world, &error)) << error;
    ASSERT_TRUE(world.buffer().SentinelsIntact());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // `expected` holds all frames back to back, so the frame number moves the row: frame 1, y
        // 2, x 3 is entry (1 * 6 + 2) * 11 + 3 = 91.
        const Pixel16& e = expected[(static_cast<std::size_t>(got) * h + y) * w + x];
        const auto p = world.buffer().Get<PF_Pixel16>(x, y);
        ASSERT_EQ((std::vector<int>{p.alpha, p.red, p.green, p.blue}),
                  (std::vector<int>{e.alpha, e.red, e.green, e.blue}))
            << "frame " << got << " at " << x << "," << y;
      }
  }
  EXPECT_EQ(got, frames);
}

// Two frames of FFmpeg's moving pattern at 40x12, encoded with `args` into
// `path` and opened; null with `error` set.
std::unique_ptr<VideoSource> PatternClip(const std::string& path, const std::string& args, std::string* error) {
  // `args` must stand before `path`, since ffmpeg applies output options to the output file that
  // follows them.
  const std::string cmd =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=40x12:r=24 -frames:v 2 " + args + " " + path;
  if (std::system(cmd.c_str()) != 0) {
    *error = "cannot make " + path;
    return nullptr;
  }
  return VideoSource::Open(path, 1, error);
}

// From YUV with full-height chroma the reader takes the converter's planar
// 16-bit output, which must hold the very values of its packed RGBA64 output
// (the reader's way for every other source), at 16 and 32 bits.
TEST_F(VideoRunTest, PlanarConversionKeepsThePackedConvertersValues) {
  struct Case {
    const char* file;
    const char* args;
    int depth;
  };
  // The rows cover full chroma with alpha, chroma halved in width only, full range into a float
  // world, and 4:2:0, which should take the packed way in the reader too. Tags differ between rows
  // so that matrix and range handling are compared as well.
  const Case cases[] = {
      {"a.mov", "-pix_fmt yuva444p10le -c:v prores_ks -profile:v 4444", 16},
      {"b.mov", "-pix_fmt yuv422p10le -c:v prores_ks -profile:v 2 -colorspace bt709 -color_range tv", 16},
      {"c.mkv", "-pix_fmt yuv444p -c:v ffv1 -colorspace bt470bg -color_range pc", 32},
      {"d.mkv", "-pix_fmt yuv420p10le -c:v ffv1", 16},  // subsampled vertically: packed
  };
  const int w = 40, h = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    auto source = PatternClip(P(c.file), c.args, &error);
    ASSERT_TRUE(source) << error;
    const VideoInfo& info = source->info();
    FrameToHost to_host(info, c.depth);
    sim::SimWorld world(w, h, c.depth, 16);
    int frames = 0;
    for (DecodedFrame d; source->Next(&d, &error) == VideoSource::Status::kFrame; ++frames) {
      ASSERT_TRUE(to_host.Convert(*d.frame, world, &error)) << error;
      ASSERT_TRUE(world.buffer().SentinelsIntact());
      // The packed conversion, set up as the reader sets up its converter.
      const AVFrame& f = *d.frame;
      // The context is allocated empty and filled through options because the chroma positions
      // have to be known before sws_init_context; sws_getContext would initialise it at once.
      SwsContext* sws = sws_alloc_context();
      av_opt_set_int(sws, "srcw", w, 0);
      av_opt_set_int(sws, "srch", h, 0);
      av_opt_set_int(sws, "src_format", f.format, 0);
      av_opt_set_int(sws, "dstw", w, 0);
      av_opt_set_int(sws, "dsth", h, 0);
      av_opt_set_int(sws, "dst_format", AV_PIX_FMT_RGBA64LE, 0);
      // The flags decide how samples are interpolated and rounded. The comparison below is exact,
      // so they have to match the reader's; a change to one side alone can shift values by a
      // level.
      av_opt_set_int(sws, "sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, 0);
      int xpos = 0, ypos = 0;
      // The frame's own chroma position wins over the stream's. Left-sited chroma, for example,
      // becomes x 0, y 128 in 1/256 of a luma sample. With neither known, the converter keeps its
      // defaults.
      const AVChromaLocation loc = f.chroma_location != AVCHROMA_LOC_UNSPECIFIED ? f.chroma_location : info.chroma_location;
      if (loc != AVCHROMA_LOC_UNSPECIFIED && avcodec_enum_to_chroma_pos(&xpos, &ypos, loc) == 0) {
        av_opt_set_int(sws, "src_h_chr_pos", xpos, 0);
        av_opt_set_int(sws, "src_v_chr_pos", ypos, 0);
      }
      ASSERT_GE(sws_init_context(sws, nullptr, nullptr), 0);
      // A matrix tagged on the frame replaces the stream's, in a copy that serves only to ask
      // EffectiveMatrix for the matrix to use.
      VideoInfo tagged = info;
      if (f.colorspace != AVCOL_SPC_UNSPECIFIED) tagged.matrix = f.colorspace;
      // The stream's range counts only when the frame has none: a frame tagged limited stays
      // limited in a stream tagged full, and with no tag on either the samples are taken as
      // limited.
      const bool full = f.color_range == AVCOL_RANGE_JPEG ||
                        (f.color_range == AVCOL_RANGE_UNSPECIFIED && info.range == AVCOL_RANGE_JPEG);
      const int* k = sws_getCoefficients(EffectiveMatrix(tagged));
      // The source range follows the tags while the RGB side is full range. Brightness 0 and
      // contrast and saturation of 1 << 16, which is 1.0 in 16.16 fixed point, leave the picture
      // unadjusted.
      sws_setColorspaceDetails(sws, k, full ? 1 : 0, k, 1, 0, 1 << 16, 1 << 16);
      // Each row has 16 spare pixels, making (40 + 16) * 8 = 448 bytes, and there is one spare
      // row, so vector writes past the right edge stay inside the buffer. Indexing below must use
      // the padded width.
      std::vector<std::uint16_t> packed(static_cast<std::size_t>(w + 16) * (h + 1) * 4);
      std::uint8_t* planes[4] = {reinterpret_cast<std::uint8_t*>(packed.data()), nullptr, nullptr, nullptr};
      int strides[4] = {(w + 16) * 8, 0, 0, 0};
      sws_scale(sws, f.data, f.linesize, 0, h, planes, strides);
      sws_freeContext(sws);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const std::uint16_t* e = &packed[(static_cast<std::size_t>(y) * (w + 16) + x) * 4];
          std::vector<double> want, got;
          // Channels are taken alpha first, to match the order of the host's pixel. The division
          // is done in float because the world stores floats: 21845 / 65535 is a third, and a
          // third rounded to double would not equal the stored one.
          for (int ch : {3, 0, 1, 2}) want.push_back(c.depth == 16 ? FileToHost16(e[ch]) : e[ch] / 65535.0f);
          if (c.depth == 16) {
            const auto p = world.buffer().Get<PF_Pixel16>(x, y);
            got = {double(p.alpha), double(p.red), double(p.green), double(p.blue)};
          } else {
            const auto p = world.buffer().Get<PF_PixelFloat>(x, y);
            got = {p.alpha, p.red, p.green, p.blue};
          }
          ASSERT_EQ(got, want) << "frame " << frames << " at " << x << "," << y;
        }
    }
    // Without this count a clip that failed to decode would pass, as no pixel would have been
    // compared.
    EXPECT_EQ(frames, 2);
  }
}

// The encoder's frame lends the reader its buffer for the pixels between the
// converter and the world: planar and packed, at 16 and 32 bits, the world
// comes out as with the reader's own buffer, and a loan too small for the
// layout is left untouched.
TEST_F(VideoRunTest, ALentFrameGivesTheSamePixelsAsTheReadersOwnBuffer) {
  struct Case {
    const char* file;
    const char* args;
    int depth;
    bool planar;  // the converter's 16-bit planes, else packed RGBA64
  };
  const Case cases[] = {
      {"a.mov", "-pix_fmt yuva444p10le -c:v prores_ks -profile:v 4444", 16, true},
      {"c.mkv", "-pix_fmt yuv444p -c:v ffv1", 32, true},
      {"d.mkv", "-pix_fmt yuv420p10le -c:v ffv1", 16, false},
      {"e.mkv", "-pix_fmt rgba64le -c:v ffv1", 16, false},
  };
  const int w = 40, h = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Planar needs four stacked planes, 48 rows of 40 two-byte samples; packed needs 12 rows of 40
    // eight-byte pixels. Bytes is given the actual shape, so that `room` is exactly what the
    // layout takes and one byte less is too little.
    const std::size_t room = c.planar ? ScratchImage::Bytes(w, 4 * h, 2) : ScratchImage::Bytes(w, h, 8);
    std::string error;
    auto source = PatternClip(P(c.file), c.args, &error);
    ASSERT_TRUE(source) << error;
    // Three converters see the same frames: one with no loan, one with a loan that just fits, one
    // with a loan a byte short. Keeping them separate stops a buffer held by one from hiding what
    // another does.
    FrameToHost own(source->info(), c.depth), lent(source->info(), c.depth), small(source->info(), c.depth);
    sim::SimWorld want(w, h, c.depth, 16), got(w, h, c.depth, 16), fallback(w, h, c.depth, 16);
    FramePtr spare(av_frame_alloc()), tight(av_frame_alloc());
    // The frames carry nothing but a buffer: no format, size or plane pointers are set, so the
    // loan has to be judged by buf[0] and its size alone.
    spare->buf[0] = av_buffer_alloc(room);
    tight->buf[0] = av_buffer_alloc(room - 1);
    ASSERT_TRUE(spare->buf[0] && tight->buf[0]);
    int frames = 0;
    for (DecodedFrame d; source->Next(&d, &error) == VideoSource::Status::kFrame; ++frames) {
      // Both loans are refilled for every frame; otherwise bytes written for the first frame would
      // count as use of the loan in the second.
      std::memset(spare->buf[0]->data, 0xab, room);
      std::memset(tight->buf[0]->data, 0xab, room - 1);
      ASSERT_TRUE(own.Convert(*d.frame, want, &error)) << error;
      ASSERT_TRUE(lent.Convert(*d.frame, got, &error, spare.get())) << error;
      ASSERT_TRUE(small.Convert(*d.frame, fallback, &error, tight.get())) << error;
      EXPECT_TRUE(std::any_of(spare->buf[0]->data, spare->buf[0]->data + room, [](std::uint8_t b) { return b != 0xab; }))
          << "the loan was not used";
      EXPECT_TRUE(std::all_of(tight->buf[0]->data, tight->buf[0]->data + room - 1,
                              [](std::uint8_t b) { return b == 0xab; }));
      // Rows are compared one at a time and only over their w pixels, so whatever lies beyond the
      // picture in a row does not matter.
      for (sim::SimWorld* world : {&got, &fallback}) {
        ASSERT_TRUE(world->buffer().SentinelsIntact());
        for (int y = 0; y < h; ++y)
          ASSERT_EQ(std::memcmp(world->buffer().PixelAt(0, y), want.buffer().PixelAt(0, y),
                                static_cast<std::size_t>(w) * hostcore::BytesPerPixelForDepth(c.depth)),
                    0)
              << "frame " << frames << " row " << y;
      }
    }
    EXPECT_EQ(frames, 2);
  }
}

// ffprobe reads what we carried over, and ffmpeg decodes every frame cleanly.
TEST_F(VideoRunTest, FfprobeAndFfmpegReadEveryOutput) {
  const int w = 32, h = 18, frames = 5;
  // The clip is yuv420p and so has no alpha of its own; the varying alpha looked for at the end of
  // each case must come from the tool's run.
  MakeClip(P("in.mkv"), w, h, "rgba", Glow(w, h, frames),
           "-vf setsar=4/3 -pix_fmt yuv420p -c:v ffv1 -color_primaries bt709 -color_trc bt709 "
           "-colorspace bt709 -color_range tv -timecode 01:00:00:00 -metadata:s:v:0 timecode=01:00:00:00",
           "24000/1001");
  struct Case {
    const char* out;
    const char* codec;
    const char* codec_name;
    const char* pixel_format;  // one with alpha
    bool yuv;
  };
  // Rows with an empty codec pin the tool's choice for each container: ProRes for .mov, FFV1 for
  // .mkv and VP9 for .webm.
  const Case cases[] = {
      {"prores.mov", "", "prores", "yuva444p12le", true},
      {"qtrle.mov", "qtrle", "qtrle", "argb", false},
      {"png.mov", "png", "png", "rgba", false},
      {"png.mkv", "png", "png", "rgba", false},
      {"ffv1.mkv", "", "ffv1", "gbrap16le", false},
      {"vp9.webm", "", "vp9", "yuv420p", true},  // alpha beside the picture: alpha_mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    ASSERT_EQ(Fendri(P("in.mkv") + " " + P(c.out) + (*c.codec ? std::string(" --codec ") + c.codec : "") +
                     " --quiet"),
              0)
        << Stderr();
    auto m = Probe(P(c.out));
    EXPECT_EQ(m["codec_name"], c.codec_name);
    EXPECT_EQ(m["pix_fmt"], c.pixel_format);
    if (std::string(c.codec_name) == "vp9") {
      EXPECT_EQ(m["tag:alpha_mode"], "1");
    }
    EXPECT_EQ(m["width"], std::to_string(w));
    EXPECT_EQ(m["height"], std::to_string(h));
    EXPECT_EQ(m["r_frame_rate"], "24000/1001");
    EXPECT_EQ(m["nb_read_frames"], std::to_string(frames));
    EXPECT_EQ(m["tag:timecode"], "01:00:00:00");
    // WebM stores a display size, so 32 * 4/3 rounds to 43.
    EXPECT_EQ(m["sample_aspect_ratio"], std::string(c.codec_name) == "vp9" ? "43:32" : "4:3");
    EXPECT_EQ(m["color_primaries"], "bt709");
    EXPECT_EQ(m["color_transfer"], "bt709");
    // A YUV codec keeps the clip's matrix tag, while one that stores RGB has no YUV matrix and is
    // reported as gbr.
    EXPECT_EQ(m["color_space"], c.yuv ? "bt709" : "gbr");
    // FFmpeg's built-in VP9 decoder leaves out the alpha that WebM stores beside the picture, so
    // libvpx is asked for by name, ahead of -i where it applies to the input.
    const std::string decoder = std::string(c.codec_name) == "vp9" ? "-c:v libvpx-vp9" : "";
    // ffmpeg can report a damaged frame and still exit with 0, so its error output is kept and
    // must be empty as well.
    EXPECT_EQ(Sh("ffmpeg -hide_banner -v error " + decoder + " -i " + P(c.out) + " -f null - 2>" + P("ff.txt")), 0);
    EXPECT_EQ(Slurp(P("ff.txt")), "");
    // The alpha is really there: the glow's alpha is not flat.
    const auto rgba = Decode<std::uint8_t>(P(c.out), "rgba", decoder);
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(w) * h * 4 * frames);
    std::uint8_t lo = 255, hi = 0;
    for (std::size_t i = 3; i < rgba.size(); i += 4) lo = std::min(lo, rgba[i]), hi = std::max(hi, rgba[i]);
    // The sum is done in int and cannot wrap at 255: fully opaque output gives 355 < 255 and
    // fails.
    EXPECT_LT(lo + 100, hi);
  }
}

// Raw YUV frames written here from RGBA with the textbook formulas, so that
// no converter of the libraries stands between the test and the tool.
struct YuvLayout {
  double kr, kb;      // the matrix: BT.709 0.2126/0.0722, BT.601 0.299/0.114
  bool full;          // full range, else limited
  int bits;           // 8 or 10 (little-endian 16-bit words)
  // Shifts are powers of two: 1 and 1 is 4:2:0, 1 and 0 is 4:2:2, 0 and 0 is 4:4:4.
  int x_shift, y_shift;  // chroma subsampling
  bool alpha;
};

// Returns the frames back to back, each as whole planes without row padding: luma, Cb, Cr, then
// alpha if the layout has it. This is the order ffmpeg expects of raw planar video.
std::string YuvFrames(const std::vector<std::uint8_t>& rgba, int w, int h, int frames, const YuvLayout& l) {
  std::string out;
  // All formulas below work in 8-bit levels, and `put` multiplies by this for deeper samples:
  // limited white, 235, becomes 235 * 4 = 940 at 10 bits.
  const double scale = (1 << (l.bits - 8));
  auto put = [&](double v) {
    // Clamping matters at full range: pure blue has a Cb of 0.5, so 128 + 127.5 rounds to 256,
    // which would wrap to 0 in a byte.
    const long q = std::lround(v * scale);
    const long max = (1L << l.bits) - 1;
    const long c = std::min(std::max(q, 0L), max);
    if (l.bits == 8) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(c & 0xFF));
      out.push_back(static_cast<char>(c >> 8));
    }
  };
  // Chroma sizes round up, so an odd picture keeps a sample for its last column and row: 17x9 at
  // 4:2:0 has 9x5 chroma.
  const int cw = (w + (1 << l.x_shift) - 1) >> l.x_shift, ch = (h + (1 << l.y_shift) - 1) >> l.y_shift;
  for (int f = 0; f < frames; ++f) {
    auto px = [&](int x, int y) { return &rgba[((static_cast<std::size_t>(f) * h + y) * w + x) * 4]; };
    // Dividing by 2 * (1 - kb) and 2 * (1 - kr) brings both colour differences into -0.5 to 0.5,
    // whichever matrix is in use.
    auto yuv = [&](const std::uint8_t* p, double* yy, double* cb, double* cr) {
      const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
      *yy = l.kr * r + (1 - l.kr - l.kb) * g + l.kb * b;
      *cb = (b - *yy) / (2 * (1 - l.kb));
      *cr = (r - *yy) / (2 * (1 - l.kr));
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double yy, cb, cr;
        yuv(px(x, y), &yy, &cb, &cr);
        put(l.full ? yy * 255 : 16 + 219 * yy);
      }
    for (int plane = 0; plane < 2; ++plane)
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          double yy, cb, cr;
          // Chroma is read from the top left pixel of its block, not averaged. That is exact only
          // because the patches are flat and their edges fall on even columns. The last sample of
          // a 17-wide row reads column 16, still inside.
          yuv(px(x << l.x_shift, y << l.y_shift), &yy, &cb, &cr);
          const double c = plane == 0 ? cb : cr;
          // Limited chroma spans 16 to 240, a swing of 224 around 128, against 219 for luma.
          put(l.full ? 128 + 255 * c : 128 + 224 * c);
        }
    if (l.alpha)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Alpha has no limited range. At 10 bits, 255 must reach 1023, where the plain factor of
          // 4 would stop at 1020, so the value is scaled exactly and divided by `scale` to undo
          // what `put` multiplies: 190 becomes 762.
          const double a = px(x, y)[3];
          if (l.bits == 8) put(a);
          else put(a * 1023.0 / 255.0 / scale);
        }
  }
  return out;
}

// Flat patches of saturated colour, in each way a clip arrives; the tool must
// decode each with its own matrix and range (the wrong matrix is off by 10
// levels and more here) and keep any alpha.
TEST_F(VideoRunTest, InputsDecodeWithTheirOwnMatrixRangeDepthAndAlpha) {
  const YuvLayout k709{0.2126, 0.0722, false, 8, 1, 1, false};
  const YuvLayout k601{0.299, 0.114, false, 8, 1, 1, false};
  struct Case {
    const char* name;
    int w, h;
    const char* file;
    YuvLayout yuv;         // kr 0: RGBA given as is
    const char* raw;       // ffmpeg's name for the raw frames
    const char* args;      // encoder and tags
    int tolerance;         // 8-bit levels
  };
  auto with = [](YuvLayout l, bool full, int bits, int xs, int ys, bool alpha) {
    l.full = full, l.bits = bits, l.x_shift = xs, l.y_shift = ys, l.alpha = alpha;
    return l;
  };
  const YuvLayout none{0, 0, true, 8, 0, 0, true};
  // Only the RGBA rows demand exact results. Rows through YUV allow for rounding, less at 10 bits
  // in FFV1, and the ProRes rows also for the codec's own loss.
  const Case cases[] = {
      {"bt709 limited", 64, 16, "a.mkv", k709, "yuv420p", "-c:v ffv1 -colorspace bt709 -color_range tv", 3},
      {"bt601 limited", 64, 16, "b.mkv", k601, "yuv420p", "-c:v ffv1 -colorspace smpte170m -color_range tv", 3},
      {"bt709 full", 64, 16, "c.mkv", with(k709, true, 8, 0, 0, false), "yuv444p",
       "-c:v ffv1 -colorspace bt709 -color_range pc", 3},
      {"bt601 full", 64, 16, "d.mkv", with(k601, true, 8, 1, 1, false), "yuv420p",
       "-c:v ffv1 -colorspace bt470bg -color_range pc", 3},
      {"10-bit FFV1", 64, 16, "e.mkv", with(k709, false, 10, 1, 1, false), "yuv420p10le",
       "-c:v ffv1 -colorspace bt709 -color_range tv", 2},
      {"10-bit ProRes 422", 64, 16, "f.mov", with(k709, false, 10, 1, 0, false), "yuv422p10le",
       "-vf setparams=colorspace=bt709:range=tv -c:v prores_ks", 4},
      {"HEVC 10-bit", 64, 16, "n.mp4", with(k709, false, 10, 1, 1, false), "yuv420p10le",
       "-c:v libx265 -x265-params log-level=none:lossless=1 -colorspace bt709 -color_range tv", 3},
      {"H.264", 64, 16, "g.mp4", k709, "yuv420p", "-c:v libx264 -qp 0 -colorspace bt709 -color_range tv", 3},
      {"ProRes 4444 alpha", 64, 16, "h.mov", with(k709, false, 10, 0, 0, true), "yuva444p10le",
       "-vf setparams=colorspace=bt709:range=tv -c:v prores_ks -profile:v 4444", 4},
      {"VP9 alpha", 64, 16, "i.webm", with(k709, false, 8, 1, 1, true), "yuva420p",
       "-c:v libvpx-vp9 -lossless 1 -colorspace bt709 -color_range tv", 3},
      {"QuickTime Animation", 64, 16, "j.mov", none, "rgba", "-pix_fmt argb -c:v qtrle", 0},
      {"PNG in MOV", 64, 16, "k.mov", none, "rgba", "-c:v png", 0},
      {"untagged SD: BT.601", 64, 16, "m.mkv", k601, "yuv420p", "-c:v ffv1", 3},
      {"odd size", 17, 9, "l.mkv", k709, "yuv420p", "-c:v ffv1 -colorspace bt709 -color_range tv", 3},
  };
  // Every patch has its own alpha, so lost or misplaced alpha shows up. The odd-sized picture uses
  // only the first colour, which is opaque.
  const std::uint8_t colours[4][4] = {{220, 60, 40, 255}, {40, 200, 90, 190}, {70, 80, 230, 128}, {240, 240, 240, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int frames = 2;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(c.w) * c.h * 4 * frames);
    auto patch = [&](int x) { return c.w < 64 ? 0 : x / 16; };  // an odd picture is one colour
    for (int f = 0; f < frames; ++f)
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          std::memcpy(&rgba[((static_cast<std::size_t>(f) * c.h + y) * c.w + x) * 4], colours[patch(x)], 4);
    if (c.yuv.kr == 0) {
      MakeClip(P(c.file), c.w, c.h, c.raw, rgba, c.args);
    } else {
      const std::string raw = YuvFrames(rgba, c.w, c.h, frames, c.yuv);
      MakeClip(P(c.file), c.w, c.h, c.raw, std::vector<char>(raw.begin(), raw.end()), c.args);
    }
    // Every case writes the same out.mkv, hence --force.
    ASSERT_EQ(Fendri(P(c.file) + " " + P("out.mkv") + " --force --quiet"), 0) << Stderr();
    std::vector<std::uint8_t> source = rgba;
    const bool alpha = c.yuv.kr == 0 || c.yuv.alpha;
    // A clip without alpha should reach the plug-in as opaque, so the expected result is computed
    // from the colours with alpha set to 255.
    if (!alpha)
      for (std::size_t i = 3; i < source.size(); i += 4) source[i] = 255;
    const auto expected = Expected8(source);
    const auto got = Decode<std::uint16_t>(P("out.mkv"), "rgba64le");
    ASSERT_EQ(got.size(), expected.size());
    int worst = 0;
    for (int f = 0; f < frames; ++f)
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          // Only columns 4 to 11 of each 16-wide patch are compared. Rows need no such margin,
          // since a patch runs the full height.
          if (c.w >= 64 && (x % 16 < 4 || x % 16 > 11)) continue;  // chroma is filtered across patch edges
          const std::size_t i = ((static_cast<std::size_t>(f) * c.h + y) * c.w + x) * 4;
          // Dividing by 257 takes the 16-bit result back to 8-bit levels, the unit of `tolerance`.
          // Alpha is measured with the colours, so one limit holds for all four channels.
          for (int k = 0; k < 4; ++k)
            worst = std::max(worst, std::abs(static_cast<int>(std::lround(got[i + k] / 257.0)) - expected[i + k]));
        }
    EXPECT_LE(worst, c.tolerance);
  }
}

}  // namespace
}  // namespace fendri::tool
