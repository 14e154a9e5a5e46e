// Image sequences into clips and clips into image sequences: pixels, rates,
// timecodes, pixel aspect and what cannot be carried.
#include "tests/tool/video_fixture.h"

namespace fendri::tool {
namespace {

using namespace video_testing;

TEST_F(VideoRunTest, FramesByIndexOrTimecodeShiftTheTimecode) {
  const int w = 16, h = 8, frames = 8;
  MakeClip(P("in.mov"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4 * frames, 15),
           "-c:v png -timecode 01:00:00:00");
  struct Case {
    const char* frames;
    const char* timecode;
    int count;
  };
  for (const Case& c : {Case{"3-5", "01:00:00:03", 3}, Case{"01:00:00:02-01:00:00:04", "01:00:00:02", 3},
                        Case{"0,7", "01:00:00:00", 2}}) {
    SCOPED_TRACE(c.frames);
    ASSERT_EQ(Fendri(P("in.mov") + " " + P("out.mov") + " --force --no-progress --frames " + c.frames), 0) << Stderr();
    auto m = Probe(P("out.mov"));
    EXPECT_EQ(m["tag:timecode"], c.timecode);
    EXPECT_EQ(m["nb_read_frames"], std::to_string(c.count));
  }
  // The selected frames are those frames.
  const auto rgba = Random8(static_cast<std::size_t>(w) * h * 4 * frames, 15);
  ASSERT_EQ(Fendri(P("in.mov") + " " + P("sel.mkv") + " --no-progress --frames 3-5"), 0) << Stderr();
  const auto got = Decode<std::uint8_t>(P("sel.mkv"), "rgba");
  const std::size_t frame_bytes = static_cast<std::size_t>(w) * h * 4;
  const auto expected = Expected8(std::vector<std::uint8_t>(rgba.begin() + 3 * frame_bytes, rgba.begin() + 6 * frame_bytes));
  EXPECT_EQ(got, expected);
}

TEST_F(VideoRunTest, ImageSequenceOutputHoldsEveryFrame) {
  const int w = 12, h = 6, frames = 3;
  const auto rgba = Random8(static_cast<std::size_t>(w) * h * 4 * frames, 16);
  MakeClip(P("in.mov"), w, h, "rgba", rgba, "-c:v png");
  ASSERT_EQ(Fendri(P("in.mov") + " " + P("seq/f.####.png") + " --no-progress"), 0) << Stderr();
  const auto expected = Expected8(rgba);
  const std::size_t frame_bytes = static_cast<std::size_t>(w) * h * 4;
  for (int f = 0; f < frames; ++f) {
    const std::string name = P("seq/f.000" + std::to_string(f) + ".png");
    ASSERT_TRUE(fs::exists(name)) << name;
    const auto got = Decode<std::uint8_t>(name, "rgba");
    ASSERT_EQ(got.size(), frame_bytes);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + f * frame_bytes)) << name;
  }
  EXPECT_FALSE(fs::exists(P("seq/f.0003.png")));
}

// An image sequence into a clip: the same pixels as the plug-in gives each
// frame, in order, at 8 and 16 bits, through both lossless codecs.
TEST_F(VideoRunTest, ImageSequencesBecomeClipsWithThePlugInsPixels) {
  const int w = 13, h = 7, frames = 4;
  const std::size_t values = static_cast<std::size_t>(w) * h * 4;
  const auto rgba8 = Random8(values * frames, 22);
  const auto rgba16 = Random<std::uint16_t>(values * frames, 23);
  fs::create_directories(P("s8"));
  fs::create_directories(P("s16"));
  MakeClip(P("s8/in.%04d.png"), w, h, "rgba", rgba8, "-start_number 1");
  MakeClip(P("s16/in.%04d.png"), w, h, "rgba64le", rgba16, "-start_number 1 -pix_fmt rgba64be");
  const auto expected8 = Expected8(rgba8);
  // --input-alpha ignore reads the sequence's alpha as full.
  auto opaque8 = rgba8;
  for (std::size_t i = 3; i < opaque8.size(); i += 4) opaque8[i] = 255;
  const auto expected_opaque8 = Expected8(opaque8);
  std::vector<std::uint16_t> expected16;
  for (const Pixel16& e : ExpectedHost16(rgba16))
    for (std::uint16_t v : {e.red, e.green, e.blue, e.alpha}) expected16.push_back(HostToFile16(v));
  struct Case {
    const char* input;
    const char* out;
    const char* extra;
    bool sixteen_in;
    bool eight_out;    // the output stores 8 bits
    int first, count;  // of the input frames, from 0
    bool alpha_ignored = false;
  };
  const Case cases[] = {
      {"s8/in.####.png", "a.mkv", "", false, true, 0, 4},
      {"s8/in.%04d.png", "a_png.mov", " --codec png", false, true, 0, 4},
      {"s8/in.####.png", "part.mkv", " --frames 2-3", false, true, 1, 2},
      {"s16/in.####.png", "b.mkv", "", true, false, 0, 4},
      {"s16/in.%04d.png", "b_png.mov", " --codec png", true, false, 0, 4},
      {"s8/in.####.png", "opaque.mov", " --codec png --input-alpha ignore", false, true, 0, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    ASSERT_EQ(Fendri(P(c.input) + " " + P(c.out) + c.extra + " --frame-rate 24 --no-progress"), 0) << Stderr();
    EXPECT_EQ(Stderr(), "");
    EXPECT_EQ(Probe(P(c.out))["nb_read_frames"], std::to_string(c.count));
    if (c.eight_out) {
      const auto got = Decode<std::uint8_t>(P(c.out), "rgba");
      ASSERT_EQ(got.size(), values * c.count);
      const auto& want = c.alpha_ignored ? expected_opaque8 : expected8;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + c.first * values));
      continue;
    }
    const auto got = Decode<std::uint16_t>(P(c.out), "rgba64le");
    ASSERT_EQ(got.size(), values * c.count);
    for (std::size_t i = 0; i < got.size(); ++i) {
      const std::size_t at = c.first * values + i;
      // 8-bit results are stored as exact multiples of 257 at 16 bits.
      ASSERT_EQ(got[i], c.sixteen_in ? expected16[at] : expected8[at] * 257) << "value " << i;
    }
  }
}

// The rate of a sequence made into a clip: what the files state (OpenEXR's
// framesPerSecond and DPX's frame rate, as the tool writes them from a
// clip), else --frame-rate, else 24 with a note; --frame-rate also wins
// over what the files state, with a note.
TEST_F(VideoRunTest, ImageSequencesCarryTheirFrameRate) {
  const int w = 8, h = 4;
  MakeClip(P("in.mkv"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4 * 3, 24), "-c:v ffv1",
           "30000/1001");
  ASSERT_EQ(Fendri(P("in.mkv") + " " + P("exr/f.####.exr") + " --no-progress"), 0) << Stderr();
  ASSERT_EQ(Fendri(P("in.mkv") + " " + P("dpx/f.####.dpx") + " --no-progress"), 0) << Stderr();
  ASSERT_EQ(Fendri(P("in.mkv") + " " + P("png/f.####.png") + " --no-progress"), 0) << Stderr();
  struct Case {
    const char* input;
    const char* extra;
    const char* rate;
    const char* note;  // empty: none
  };
  const Case cases[] = {
      {"exr/f.####.exr", "", "30000/1001", ""},
      {"dpx/f.####.dpx", "", "30000/1001", ""},
      {"png/f.####.png", "", "24/1", "the image sequence states no frame rate: 24 frames/s"},
      {"png/f.####.png", " --frame-rate 24000/1001", "24000/1001", ""},
      {"png/f.%04d.png", " --frame-rate 25", "25/1", ""},
      {"exr/f.####.exr", " --frame-rate=25", "25/1", "f.0000.exr states 30000/1001 frames/s; --frame-rate 25 is used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + c.extra);
    ASSERT_EQ(Fendri(P(c.input) + " " + P("out.mkv") + c.extra + " --depth 16 --force --no-progress"), 0) << Stderr();
    const std::string err = StderrBesidesColour();
    if (*c.note) {
      EXPECT_NE(err.find(std::string("note: ") + (c.note[0] == 'f' ? P("exr/") : "") + c.note), std::string::npos)
          << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(err.find("note:"), std::string::npos) << err;
    }
    auto m = Probe(P("out.mkv"));
    EXPECT_EQ(m["r_frame_rate"], c.rate);
    EXPECT_EQ(m["nb_read_frames"], "3");
  }
  EXPECT_EQ(Fendri(P("in.mkv") + " " + P("out.mov") + " --frame-rate 25"), 64);  // a clip keeps its rate
  EXPECT_EQ(Fendri(P("png/f.####.png") + " " + P("o/f.####.png") + " --frame-rate 25"), 64);  // images have none
  for (const char* bad : {"0", "25/0", "23.976", "x", "-24"}) {
    EXPECT_EQ(Fendri(P("png/f.####.png") + " " + P("out.mov") + " --frame-rate " + bad), 64) << bad;
    EXPECT_NE(Stderr().find("--frame-rate takes"), std::string::npos) << bad << ": " << Stderr();
  }
}

// A sequence's timecode is the first selected file's own, in MOV and MKV as
// a clip's is; one that its rate cannot count is dropped with one note.
TEST_F(VideoRunTest, ImageSequencesCarryTheirTimecode) {
  const AVRational ntsc{30000, 1001};
  MakeSequence("a/f", "exr", 1001, {24, 1}, {0x10000000, 0x12345600, 0x10000002});
  MakeSequence("b/f", "dpx", 1, {25, 1}, {0x01020304, 0x01020305});
  MakeSequence("df/f", "exr", 1, ntsc, {0x01005968, 0x01005969, 0x01010042});
  MakeSequence("dfdpx/f", "dpx", 1, ntsc, {0x01005968, 0x01005969, 0x01010042});
  MakeSequence("df25/f", "dpx", 1, {25, 1}, {0x01000042, 0x01000043});
  MakeSequence("past/f", "exr", 1, {24, 1}, {0x01000029, 0x01000100});
  MakeSequence("none/f", "exr", 1, {24, 1}, {std::nullopt, std::nullopt});
  MakeSequence("later/f", "exr", 1, {24, 1}, {std::nullopt, 0x01000001});
  struct Case {
    const char* input;
    const char* out;
    const char* extra;
    const char* timecode;  // empty: none
    std::string note;      // empty: none
  };
  const std::string dropped = "the timecode is dropped: ";
  const Case cases[] = {
      {"a/f.####.exr", "a.mov", "", "10:00:00:00", ""},
      {"a/f.####.exr", "a.mkv", "", "10:00:00:00", ""},
      {"a/f.####.exr", "a2.mov", " --frames 1002-1003", "12:34:56:00", ""},  // the file's own
      {"b/f.####.dpx", "b.mov", "", "01:02:03:04", ""},
      {"b/f.####.dpx", "b.mkv", " --codec png", "01:02:03:04", ""},
      {"df/f.####.exr", "df.mov", "", "01:00:59;28", ""},
      {"df/f.####.exr", "df.mkv", "", "01:00:59;28", ""},
      {"dfdpx/f.####.dpx", "dfdpx.mov", " --frames 3", "01:01:00;02", ""},
      {"df25/f.####.dpx", "df25.mov", "", "", dropped + P("df25/f.0001.dpx") +
                                                 " states 01:00:00;02, which is no timecode at 25 frames/s"},
      {"past/f.####.exr", "past.mkv", "", "", dropped + P("past/f.0001.exr") +
                                                 " states 01:00:00:29, which is no timecode at 24 frames/s"},
      {"past/f.####.exr", "past2.mkv", " --frame-rate 30", "01:00:00:29", ""},
      {"none/f.####.exr", "none.mov", "", "", ""},
      {"later/f.####.exr", "later.mov", "", "", ""},
      // A missing first frame keeps its time, so the clip starts a frame earlier.
      {"a/f.####.exr", "gap.mov", " --frames 1000-1002 --keep-going", "09:59:59:23", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + c.extra + " -> " + c.out);
    const int status = Fendri(P(c.input) + " " + P(c.out) + c.extra + " --depth 16 --no-progress");
    const std::string err = StderrBesidesColour();
    EXPECT_EQ(status, std::string(c.extra).find("--keep-going") == std::string::npos ? 0 : 1) << err;
    if (!c.note.empty()) {
      EXPECT_NE(err.find("fendri: note: " + c.note + "\n"), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(err.find(dropped), std::string::npos) << err;
    }
    ExpectTimecode(P(c.out), c.timecode);
  }
}

// Frames of a clip written as OpenEXR or DPX each state their own timecode,
// the clip's first counted on by the frame's index, so that the sequence made
// into a clip again starts where the clip did. Formats with no timecode say
// nothing of it.
TEST_F(VideoRunTest, ClipFramesCarryTheirTimecode) {
  const int w = 8, h = 4, frames = 4;
  struct Case {
    const char* rate;
    const char* timecode;  // of the clip; empty: none
    const char* out;       // the sequence
    const char* extra;
    int first;
    std::vector<std::optional<std::uint32_t>> words;  // of frames first, first + 1, ...
    const char* back;  // the sequence made into a clip again; null: not
    const char* back_timecode;
  };
  const Case cases[] = {
      {"24", "01:00:00:00", "a/f.####.exr", "", 0, {0x01000000, 0x01000001, 0x01000002, 0x01000003}, "a.mov",
       "01:00:00:00"},
      {"25", "10:00:00:24", "b/f.####.dpx", "", 0, {0x10000024, 0x10000100, 0x10000101, 0x10000102}, "b.mov",
       "10:00:00:24"},
      {"30000/1001", "01:00:59;28", "df/f.####.dpx", "", 0, {0x01005968, 0x01005969, 0x01010042, 0x01010043},
       "df.mkv", "01:00:59;28"},
      {"30000/1001", "01:00:59;28", "dfexr/f.####.exr", "", 0, {0x01005968, 0x01005969, 0x01010042, 0x01010043},
       "dfexr.mov", "01:00:59;28"},
      {"30000/1001", "01:00:59;28", "part/f.####.exr", " --frames 1-2", 1, {0x01005969, 0x01010042}, "part.mov",
       "01:00:59;29"},
      {"24", "", "none/f.####.exr", "", 0, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "none.mov", ""},
      {"24", "01:00:00:00", "png/f.####.png", "", 0, {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " " + c.timecode + " -> " + c.out + c.extra);
    const std::string clip = P(std::string("in_") + fs::path(c.out).parent_path().string() + ".mov");
    MakeClip(clip, w, h, "rgba", Glow(w, h, frames),
             std::string("-c:v png") + (*c.timecode ? std::string(" -timecode '") + c.timecode + "'" : ""), c.rate);
    ASSERT_EQ(Probe(clip)["tag:timecode"], c.timecode);
    ASSERT_EQ(Fendri(clip + " " + P(c.out) + c.extra + " --no-progress"), 0) << Stderr();
    // PNG states neither, and says so once.
    const std::string png_notes =
        "fendri: note: the frame rate 24 is dropped: png files cannot carry it (OpenEXR and DPX can)\n"
        "fendri: note: the timecode 01:00:00:00 is dropped: png files cannot carry it (OpenEXR and DPX can)\n";
    EXPECT_EQ(Stderr(), std::string(c.out).ends_with(".png") ? png_notes : "");
    const auto pattern = ParsePattern(P(c.out));
    ASSERT_TRUE(pattern);
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      const std::string frame = FormatFrame(*pattern, c.first + static_cast<std::int64_t>(i));
      ASSERT_TRUE(fs::exists(frame)) << frame;
      EXPECT_EQ(TimecodeOf(frame), c.words[i]) << frame;
      if (!std::string(c.out).ends_with(".png")) {
        EXPECT_EQ(StoredTimecode(frame), c.words[i]) << frame;
      }
    }
    if (!c.back) continue;
    ASSERT_EQ(Fendri(P(c.out) + " " + P(c.back) + " --depth 16 --no-progress"), 0) << Stderr();
    EXPECT_EQ(StderrBesidesColour().find("note:"), std::string::npos) << Stderr();
    ExpectTimecode(P(c.back), c.back_timecode);
  }
}

// Frames of a clip written as OpenEXR or DPX keep its pixel aspect, and the
// sequence made into a clip again has it back; PNG and TIFF would make it a
// print resolution and keep none.
TEST_F(VideoRunTest, ClipFramesCarryTheirPixelAspect) {
  const int w = 8, h = 4, frames = 2;
  MakeClip(P("in.mov"), w, h, "rgba", Glow(w, h, frames), "-vf setsar=4/3 -c:v png");
  ASSERT_EQ(Probe(P("in.mov"))["sample_aspect_ratio"], "4:3");
  struct Case {
    const char* out;
    float aspect;  // as OpenImageIO reads the first frame
    const char* back;  // the clip's again
    const char* format;  // one that keeps none, named in the note
  };
  for (const Case& c : {Case{"exr/f.####.exr", 4.0f / 3, "4:3", ""}, Case{"dpx/f.####.dpx", 4.0f / 3, "4:3", ""},
                        Case{"png/f.####.png", 1.0f, "N/A", "png"}, Case{"tif/f.####.tif", 1.0f, "N/A", "tiff"}}) {
    SCOPED_TRACE(c.out);
    ASSERT_EQ(Fendri(P("in.mov") + " " + P(c.out) + " --no-progress"), 0) << Stderr();
    const std::string lost = std::string(" is dropped: ") + c.format + " files cannot carry it (OpenEXR and DPX can)\n";
    EXPECT_EQ(Stderr(),
              *c.format ? "fendri: note: the frame rate 24" + lost + "fendri: note: the pixel aspect 4:3" + lost : "");
    const std::string first = FormatFrame(*ParsePattern(P(c.out)), 0);
    auto in = OIIO::ImageInput::open(first);
    OIIO::ImageSpec desc;
    ASSERT_TRUE(in && in->seek_subimage(0, 0, desc)) << OIIO::geterror();
    EXPECT_NEAR(desc.get_float_attribute("PixelAspectRatio", 1.0f), c.aspect, 1e-5);
    EXPECT_EQ(desc.get_float_attribute("XResolution", 0), 0.0f);
    ASSERT_EQ(Fendri(P(c.out) + " " + P("back.mkv") + " --frame-rate 24 --depth 16 --force --no-progress"), 0) << Stderr();
    EXPECT_EQ(Probe(P("back.mkv"))["sample_aspect_ratio"], c.back);
  }
}

// A clip's timecode that its own rate cannot count (drop-frame at 25) goes
// into no output, each time with one note: MOV would drop it unsaid, MKV keep
// text no reader can count.
TEST_F(VideoRunTest, ATimecodeTheRateCannotCountIsDropped) {
  const int w = 8, h = 4, frames = 2;
  MakeClip(P("in.mkv"), w, h, "rgba", Glow(w, h, frames), "-c:v ffv1 -timecode '01:00:00;00'", "25");
  // ffmpeg keeps the text as a tag of the file, where the tool reads it too.
  Sh("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 " + P("in.mkv") + " >" + P("tags.txt"));
  ASSERT_EQ(Slurp(P("tags.txt")), "01:00:00;00\n");
  for (const char* out : {"out.mov", "out.mkv", "seq/f.####.exr"}) {
    SCOPED_TRACE(out);
    ASSERT_EQ(Fendri(P("in.mkv") + " " + P(out) + " --depth 16 --no-progress"), 0) << Stderr();
    const std::string err = Stderr();
    EXPECT_EQ(err, "fendri: note: the timecode is dropped: 01:00:00;00 is no timecode at 25 frames/s\n");
    if (ParsePattern(out)) {
      EXPECT_EQ(TimecodeOf(P("seq/f.0000.exr")), std::nullopt);
    } else {
      ExpectTimecode(P(out), "");
    }
  }
}

// A frame missing from the range, or one that differs from the first in
// size or channels, stops the run with one line naming it and leaves nothing;
// --keep-going skips missing frames and counts them.
TEST_F(VideoRunTest, ImageSequenceGapsAndMismatchesAreNamed) {
  const int w = 8, h = 4, frames = 5;
  fs::create_directories(P("s"));
  MakeClip(P("s/f.%04d.png"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4 * frames, 25),
           "-start_number 1");
  auto run = [&](const std::string& input, const std::string& extra) {
    fs::remove(P("out.mov"));
    return Fendri(P(input) + " " + P("out.mov") + " --frame-rate 24 --no-progress" + extra);
  };
  fs::create_directories(P("gap"));
  for (int f : {1, 2, 4, 5})
    fs::copy_file(P("s/f.000" + std::to_string(f) + ".png"), P("gap/f.000" + std::to_string(f) + ".png"));
  fs::create_directories(P("size"));
  fs::create_directories(P("rgb"));
  for (int f = 1; f <= frames; ++f) {
    const std::string n = "f.000" + std::to_string(f) + ".png";
    fs::copy_file(P("s/" + n), P("size/" + n));
    fs::copy_file(P("s/" + n), P("rgb/" + n));
  }
  MakeClip(P("size/f.0004.png"), w + 1, h, "rgba", Random8(static_cast<std::size_t>(w + 1) * h * 4, 26), "-y");
  MakeClip(P("size/f.0005.png"), w + 2, h, "rgba", Random8(static_cast<std::size_t>(w + 2) * h * 4, 27), "-y");
  MakeClip(P("rgb/f.0003.png"), w, h, "rgb24", Random8(static_cast<std::size_t>(w) * h * 3, 28), "-y");
  struct Case {
    const char* input;
    const char* extra;
    std::string message;
  };
  const Case cases[] = {
      {"gap/f.####.png", "", P("gap/f.0003.png") + ": missing (the sequence is 1-5); --keep-going skips it"},
      {"s/f.####.png", " --frames 4-7", P("s/f.0006.png") + ": missing (the sequence is 4-7)"},
      {"size/f.####.png", " --keep-going",
       P("size/f.0004.png") + ": 9x4, channels R,G,B,A, 8-bit differs from " + P("size/f.0001.png") +
           " (8x4, channels R,G,B,A, 8-bit)"},
      {"rgb/f.####.png", "", P("rgb/f.0003.png") + ": 8x4, channels R,G,B, 8-bit differs from"},
      {"none/f.####.png", "", "no frame matches this pattern"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(run(c.input, c.extra), 1);
    const std::string err = Stderr();
    EXPECT_NE(err.find("fendri: error: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(P("out.mov")));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
  // Skipped and counted in the exit status; the frames after it keep their time.
  EXPECT_EQ(Fendri(P("gap/f.####.png") + " " + P("kept.mov") + " --keep-going --frame-rate 24"), 1);
  EXPECT_NE(Stderr().find("warning: " + P("gap/f.0003.png") + ": missing"), std::string::npos) << Stderr();
  EXPECT_NE(Stderr().find("5 frames, 1 failed"), std::string::npos) << Stderr();
  EXPECT_EQ(Probe(P("kept.mov"))["nb_read_frames"], "4");
  Sh("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + P("kept.mov") + " >" +
     P("t.txt"));
  std::istringstream times(Slurp(P("t.txt")));
  std::vector<double> t;
  for (double v; times >> v;) t.push_back(v);
  std::sort(t.begin(), t.end());
  ASSERT_EQ(t.size(), 4u);
  EXPECT_NEAR(t[3], 4 / 24.0, 1e-3);
}

}  // namespace
}  // namespace fendri::tool
