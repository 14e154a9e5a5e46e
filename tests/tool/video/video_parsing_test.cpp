// The video options, --frames by index or timecode, and timecodes: parsed
// and counted, no clip needed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fendri/base/frames.h"
#include "tools/fendri/cli/options.h"
#include "tools/fendri/base/timecode.h"
#include "tools/fendri/video/video_source.h"

namespace fendri::tool {
namespace {

TEST(SelectFramesTest, IndicesAndTimecodes) {
  struct Case {
    const char* text;
    const char* timecode;
    std::vector<std::int64_t> frames;  // empty: an error
  };
  const Case cases[] = {
      {"0-3", "", {0, 1, 2, 3}},
      {"5,1,3-4", "", {1, 3, 4, 5}},  // presentation order
      {"01:00:00:02-01:00:00:04", "01:00:00:00", {2, 3, 4}},
      {"01:00:01:00", "01:00:00:00", {24}},
      {"00:59:59:23", "01:00:00:00", {}},  // before the clip
      {"01:00:00:02", "", {}},            // no timecode to count from
      {"01:00:00:04-01:00:00:02", "01:00:00:00", {}},
      {"-2-1", "", {}},
      {"x", "", {}},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(SelectFrames(c.text, c.timecode, 24, 1, &error), c.frames) << c.text;
    EXPECT_EQ(error.empty(), !c.frames.empty()) << c.text << ": " << error;
  }
}

// SMPTE 12M words written out by hand from the standard's bit layout (as
// OpenImageIO writes 01:02:03:04 into a DPX header: 0x01020304).
TEST(TimecodeTest, WordsReadAtTheirRate) {
  struct Case {
    std::uint32_t smpte;
    AVRational rate;
    const char* text;  // empty: no timecode at that rate
  };
  const Case cases[] = {
      {0x01000000, {24, 1}, "01:00:00:00"},
      {0x01020304, {25, 1}, "01:02:03:04"},
      {0x23595923, {24000, 1001}, "23:59:59:23"},
      {0x01000024, {24, 1}, ""},  // frame 24 of 24
      {0x01000024, {25, 1}, "01:00:00:24"},
      {0x01000002, {30000, 1001}, "01:00:00:02"},  // non-drop at 29.97 is fine
      {0x01000042, {30000, 1001}, "01:00:00;02"},
      {0x01100040, {30000, 1001}, "01:10:00;00"},  // each tenth minute keeps ;00
      {0x01010040, {30000, 1001}, ""},             // skipped by drop-frame
      {0x01010041, {30000, 1001}, ""},
      {0x01000042, {25, 1}, ""},  // drop-frame at other rates
      {0x01000042, {30, 1}, ""},
      {0x01000042, {24000, 1001}, ""},
      {0x01008029, {60, 1}, "01:00:00:59"},  // pairs above 30/s, bit 15 the second
      {0x01000029, {60, 1}, "01:00:00:58"},
      {0x81000024, {50, 1}, "01:00:00:49"},  // at 50/s bit 31
      {0x01008069, {60000, 1001}, "01:00:00;59"},
      {0x01010042, {60000, 1001}, "01:01:00;04"},
      {0x01018041, {60000, 1001}, ""},  // ;03, skipped at 60 too
      {0x0100000a, {24, 1}, ""},  // no BCD
      {0x24000000, {24, 1}, ""},
      {0x00600000, {24, 1}, ""},
      {0x00006000, {24, 1}, ""},
      {0x01000000, {0, 1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.smpte << std::dec << " at " << c.rate.num << "/" << c.rate.den);
    EXPECT_EQ(TimecodeOfSmpte(c.smpte, c.rate), c.text);
  }
  EXPECT_EQ(SmpteLabel(0x01000042), "01:00:00;02");
  EXPECT_EQ(SmpteLabel(0x0100002f), "0x0100002f");
}

TEST(TimecodeTest, FramesCountFromTheStart) {
  struct Case {
    const char* start;
    AVRational rate;
    std::int64_t frames;
    std::optional<std::uint32_t> smpte;
    const char* text;
  };
  const Case cases[] = {
      {"01:00:00:00", {24, 1}, 0, 0x01000000, "01:00:00:00"},
      {"01:00:00:00", {24, 1}, 25, 0x01000101, "01:00:01:01"},
      {"01:00:00:00", {24, 1}, -1, 0x00595923, "00:59:59:23"},
      {"23:59:59:23", {24, 1}, 1, 0x00000000, "00:00:00:00"},  // round the clock
      {"00:00:00:00", {24, 1}, -1, 0x23595923, "23:59:59:23"},
      {"01:00:59;28", {30000, 1001}, 2, 0x01010042, "01:01:00;02"},
      {"01:01:00;02", {30000, 1001}, -1, 0x01005969, "01:00:59;29"},
      {"00:00:00;00", {30000, 1001}, -1, 0x23595969, "23:59:59;29"},
      {"01:00:00:00", {50, 1}, 49, 0x81000024, "01:00:00:49"},
      {"01:00:00:00", {60, 1}, 59, 0x01008029, "01:00:00:59"},
      {"01:00:00:00", {0, 1}, 0, std::nullopt, ""},
      {"1 hour", {24, 1}, 0, std::nullopt, ""},
      {"01:00:00:24", {24, 1}, 0, std::nullopt, ""},  // past the rate's count
      {"01:60:00:00", {24, 1}, 0, std::nullopt, ""},
      {"01:01:00;01", {30000, 1001}, 0, std::nullopt, ""},  // skipped by drop-frame
      {"01:00:00;00", {30, 1}, 0, std::nullopt, ""},        // drop-frame at 30/1
      {"01:00:00;00", {25, 1}, 0, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " + " << c.frames << " at " << c.rate.num << "/" << c.rate.den);
    EXPECT_EQ(SmpteOfFrame(c.start, c.rate, c.frames), c.smpte);
    EXPECT_EQ(ShiftTimecode(c.start, c.rate, c.frames), c.text);
    // A word written is read back as the same text.
    if (c.smpte) {
      EXPECT_EQ(TimecodeOfSmpte(*c.smpte, c.rate), c.text);
    }
  }
}

TEST(VideoOptionsTest, ParsesTheVideoOptions) {
  std::string error;
  auto o = ParseOptions({"in.mp4", "out.mov", "--codec", "qtrle", "--keep-going", "--no-audio", "--frames",
                         "01:00:00:00-01:00:00:10"},
                        &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->codec, "qtrle");
  EXPECT_TRUE(o->keep_going && o->no_audio);
  EXPECT_EQ(o->frames_text, "01:00:00:00-01:00:00:10");
  EXPECT_FALSE(o->frames);  // timecodes wait for the clip's own
  o = ParseOptions({"in.mp4", "out.mov", "--frames", "3-5"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->frames, (std::vector<std::int64_t>{3, 4, 5}));
  EXPECT_EQ(o->rate_num, 0);
  o = ParseOptions({"in.####.png", "out.mov", "--frame-rate", "24000/1001"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(std::vector<int>({o->rate_num, o->rate_den}), std::vector<int>({24000, 1001}));
  o = ParseOptions({"in.mp4", "out.mov", "--stream", "2"}, &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->stream, 2);
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"a.mp4", "b.mov", "--codec"},
                                              {"a.mp4", "b.mov", "--keep-going=1"},
                                              {"a.mp4", "b.mov", "--stream", "v"}}) {
    error.clear();
    EXPECT_FALSE(ParseOptions(bad, &error)) << bad.back();
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace fendri::tool
