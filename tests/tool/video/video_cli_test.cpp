// The video path's command line as FFmpeg's users expect it: usage errors
// found before a frame is read, stills from a clip, pipes, progress for
// programs, and the encoders' settings.
#include "tests/tool/video_fixture.h"

namespace fendri::tool {
namespace {

using namespace video_testing;

// A clip with a video stream and three audio streams (0: video, 1-3: audio).
TEST_F(VideoRunTest, AStreamTheFileLacksIsAUsageError) {
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=s=16x8:r=24:d=0.5 -f lavfi -i sine=d=0.5 "
               "-map 0 -map 1 -map 1 -map 1 -c:v ffv1 -c:a pcm_s16le " + P("four.mkv")),
            0);
  ASSERT_EQ(CountStreams(P("four.mkv"), "a"), 3);
  struct Case {
    const char* stream;
    const char* message;
  };
  const Case cases[] = {
      {"5", "--stream 5: the file has 4 streams (0-3)"},
      {"4", "--stream 4: the file has 4 streams (0-3)"},
      {"3", "--stream 3: the file's stream 3 is no video stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream);
    EXPECT_EQ(Fendri(P("four.mkv") + " " + P("out.mov") + " --stream " + c.stream), 64) << Stderr();
    const std::string err = Stderr();
    EXPECT_NE(err.find("error: " + P("four.mkv") + ": " + c.message), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;  // the error and the pointer to --help
    EXPECT_FALSE(fs::exists(P("out.mov")));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
  EXPECT_EQ(Fendri(P("four.mkv") + " " + P("out.mov") + " --stream 0 --no-progress"), 0) << Stderr();
}

// ProRes's profile and quantiser as ffmpeg's users set them; FFV1 at the
// depth the frames were rendered at, so that 8-bit sources stay 8-bit.
TEST_F(VideoRunTest, EncoderSettingsAreThoseOfTheField) {
  const int w = 32, h = 16, frames = 2;
  MakeClip(P("in8.mov"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4 * frames, 41), "-c:v png");
  MakeClip(P("in16.mkv"), w, h, "rgba64le", Random<std::uint16_t>(static_cast<std::size_t>(w) * h * 4 * frames, 42),
           "-c:v ffv1");
  struct Case {
    const char* input;
    const char* out;
    const char* options;
    const char* codec_tag;  // ffprobe's codec_tag_string, or empty
    const char* pixel_format;
  };
  const Case cases[] = {
      {"in8.mov", "p.mov", "", "ap4h", "yuva444p12le"},
      {"in8.mov", "xq.mov", " --profile 4444xq", "ap4x", "yuva444p12le"},
      {"in8.mov", "q.mov", " --profile 4444 --quality 30", "ap4h", "yuva444p12le"},
      {"in8.mov", "f8.mkv", "", "", "bgra"},
      {"in8.mov", "f8.mov", " --codec ffv1", "FFV1", "bgra"},
      {"in16.mkv", "f16.mkv", "", "", "gbrap16le"},
      {"in16.mkv", "d8.mkv", " --depth 8", "", "bgra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    ASSERT_EQ(Fendri(P(c.input) + " " + P(c.out) + c.options + " --no-progress"), 0) << Stderr();
    auto m = Probe(P(c.out));
    if (*c.codec_tag) {
      EXPECT_EQ(m["codec_tag_string"], c.codec_tag);
    }
    EXPECT_EQ(m["pix_fmt"], c.pixel_format);
    EXPECT_EQ(m["nb_read_frames"], std::to_string(frames));
  }
  // A coarser quantiser makes a smaller file; an 8-bit FFV1 half the 16-bit one.
  EXPECT_LT(fs::file_size(P("q.mov")), fs::file_size(P("p.mov")));
  ASSERT_EQ(Fendri(P("in8.mov") + " " + P("f8as16.mkv") + " --depth 16 --no-progress"), 0) << Stderr();
  EXPECT_LT(fs::file_size(P("f8.mkv")) * 3, fs::file_size(P("f8as16.mkv")) * 2);
  ASSERT_EQ(Fendri(P("in8.mov") + " " + P("xq.mov") + " --profile 4444xq --force"), 0) << Stderr();
  EXPECT_NE(Stderr().find("-> " + P("xq.mov") + " (ProRes 4444 XQ)"), std::string::npos) << Stderr();
  for (const char* refused : {" --profile 4444xq --codec ffv1", " --quality 8 --codec qtrle", " --profile hq",
                              " --quality 0", " --quality 65"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(Fendri(P("in8.mov") + " " + P("r.mov") + refused), 64) << Stderr();
    EXPECT_FALSE(fs::exists(P("r.mov")));
  }
  EXPECT_EQ(Fendri(P("in8.mov") + " " + P("r.mkv") + " --profile 4444xq"), 64);
}

// One frame of a clip as one image, as the same frame of the sequence is
// written; a folder or an image name without a frame says what to write.
TEST_F(VideoRunTest, AStillFromAClipIsThatFrame) {
  const int w = 12, h = 6, frames = 8;
  const auto rgba = Random8(static_cast<std::size_t>(w) * h * 4 * frames, 43);
  MakeClip(P("clip.mov"), w, h, "rgba", rgba, "-c:v png -timecode 01:00:00:00");
  ASSERT_EQ(Fendri(P("clip.mov") + " " + P("seq/f.####.exr") + " --no-progress"), 0) << Stderr();
  for (const char* frames : {"5", "01:00:00:05"}) {
    SCOPED_TRACE(frames);
    ASSERT_EQ(Fendri(P("clip.mov") + " " + P("one.exr") + " --force --frames " + frames), 0) << Stderr();
    EXPECT_NE(Stderr().find("1 frame, 0 failed"), std::string::npos) << Stderr();
    EXPECT_NE(Stderr().find("(image)"), std::string::npos) << Stderr();
    std::vector<float> one, fifth;
    for (auto [path, px] : {std::pair{P("one.exr"), &one}, {P("seq/f.0005.exr"), &fifth}}) {
      auto in = OIIO::ImageInput::open(path);
      ASSERT_TRUE(in) << path;
      px->resize(static_cast<std::size_t>(w) * h * 4);
      ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, px->data()));
    }
    EXPECT_EQ(one, fifth);
  }
  fs::remove(P("one.exr"));
  struct Case {
    std::string output, options, message;
  };
  const Case cases[] = {
      {P("one.exr"), "", "one.exr is one image, and the clip has many frames; --frames N writes frame N (from 0), "
                         "a sequence such as " + P("clip.####.exr") + " every frame"},
      {P("one.exr"), " --frames 2-3", "--frames 2-3 names several frames for one image"},
      {P("one.exr"), " --frames 01:00:00:02-01:00:00:03", "names several frames for one image"},
      {P("out/"), "", "is a folder: write the clip's frames as a sequence such as " + P("out/clip.####.png") +
                          ", or a clip such as " + P("out/clip.mov")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + c.options);
    EXPECT_EQ(Fendri(P("clip.mov") + " " + c.output + c.options), 64) << Stderr();
    EXPECT_NE(Stderr().find(c.message), std::string::npos) << Stderr();
    EXPECT_FALSE(fs::exists(P("one.exr")));
    EXPECT_FALSE(fs::exists(P("out")));
  }
}

// --progress FILE (or - for standard output) as a farm's task reader parses
// FFmpeg's: key=value lines, the last block the whole run's, on every path.
TEST_F(VideoRunTest, ProgressForProgramsIsKeyValueLines) {
  const int w = 16, h = 8, frames = 6;
  MakeClip(P("in.mov"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4 * frames, 44), "-c:v png");
  fs::create_directories(P("seq"));
  MakeClip(P("seq/f.%04d.png"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4 * 3, 45), "");
  struct Case {
    std::string args;
    std::string report;  // where the lines go: a file, or the program's standard output
    int frames;
  };
  const Case cases[] = {
      {P("in.mov") + " " + P("out.mkv") + " --progress " + P("report.txt"), P("report.txt"), frames},
      {P("in.mov") + " " + P("out.mov") + " --quiet --progress - >" + P("stdout.txt"), P("stdout.txt"), frames},
      {P("in.mov") + " " + P("frames/f.####.png") + " --progress=" + P("r2.txt"), P("r2.txt"), frames},
      {P("seq/f.####.png") + " " + P("plates/") + " -v quiet --progress " + P("r3.txt"), P("r3.txt"), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(Fendri(c.args), 0) << Stderr();
    std::map<std::string, std::string> last;
    std::istringstream lines(Slurp(c.report));
    std::size_t blocks = 0;
    for (std::string line; std::getline(lines, line);) {
      const std::size_t eq = line.find('=');
      ASSERT_NE(eq, std::string::npos) << line;
      last[line.substr(0, eq)] = line.substr(eq + 1);
      if (line.compare(0, 9, "progress=") == 0) ++blocks;
    }
    EXPECT_GE(blocks, 1u);
    EXPECT_EQ(last["frame"], std::to_string(c.frames));
    EXPECT_EQ(last["total_frames"], std::to_string(c.frames));
    EXPECT_EQ(last["progress"], "end");
    EXPECT_FALSE(last["fps"].empty());
    EXPECT_FALSE(last["elapsed"].empty());
  }
  EXPECT_EQ(Fendri(P("in.mov") + " " + P("x.mkv") + " --progress /nonexistent-folder/r.txt"), 64) << Stderr();
  EXPECT_FALSE(fs::exists(P("x.mkv")));
}

// "-" as FFmpeg has it: a clip on standard input (the probe finds what it
// is), Matroska on standard output (FFV1 unless --codec), so that the tool
// sits between two ffmpeg processes; a reader that goes away is a failed write.
TEST_F(VideoRunTest, PipesCarryClipsInAndOut) {
  const int w = 16, h = 8, frames = 5;
  const auto rgba = Random8(static_cast<std::size_t>(w) * h * 4 * frames, 46);
  MakeClip(P("in.mov"), w, h, "rgba", rgba, "-c:v png");
  const auto expected = Expected8(rgba);
  const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
  const std::string tool = FENDRI_TOOL;
  struct Case {
    std::string command;  // in sh
    std::string out;      // the file the clip lands in
    const char* codec;
    bool of_in_mov = true;  // the frames are in.mov's, losslessly
  };
  const Case cases[] = {
      {ff + "-i " + P("in.mov") + " -c:v rawvideo -f nut - | " + tool + " - - | " + ff + "-i - -c copy " + P("a.mkv"),
       P("a.mkv"), "ffv1"},
      {ff + "-i " + P("in.mov") + " -c:v ffv1 -f nut " + P("in.nut") + " && " + tool + " - " + P("b.mov") + " <" +
           P("in.nut"),
       P("b.mov"), "prores"},
      {tool + " " + P("in.mov") + " - --codec png >" + P("c.mkv"), P("c.mkv"), "png"},
      // GStreamer hands FFmpeg's probe a YUV4MPEG stream.
      {"gst-launch-1.0 -q videotestsrc num-buffers=5 ! video/x-raw,width=16,height=8,framerate=24/1 ! y4menc ! "
       "fdsink fd=1 | " + tool + " - " + P("d.mkv"),
       P("d.mkv"), "ffv1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(Sh("set -e; " + c.command + " 2>" + P("stderr.txt")), 0) << Stderr();
    auto m = Probe(c.out);
    EXPECT_EQ(m["codec_name"], c.codec);
    EXPECT_EQ(m["nb_read_frames"], std::to_string(frames));
    if (c.of_in_mov && std::string(c.codec) != "prores") {  // lossless
      EXPECT_EQ(Decode<std::uint8_t>(c.out, "rgba"), expected);
    }
  }
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  for (const char* refused : {" - --codec prores", " - --progress -"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(Sh(tool + " " + P("in.mov") + refused + " >" + P("refused.mkv") + " 2>" + P("stderr.txt")), 64);
    EXPECT_EQ(fs::file_size(P("refused.mkv")), 0u);
  }
  // A reader that stops early: one error line with the system's cause.
  MakeClip(P("big.mkv"), 256, 128, "rgba", Random8(256 * 128 * 4 * 24, 47), "-c:v ffv1");
  EXPECT_EQ(Sh("bash -c '" + tool + " " + P("big.mkv") + " - --depth 16 2>" + P("stderr.txt") +
               " | head -c 100 >/dev/null; exit ${PIPESTATUS[0]}'"),
            1);
  EXPECT_NE(Stderr().find("Broken pipe"), std::string::npos) << Stderr();
}

}  // namespace
}  // namespace fendri::tool
