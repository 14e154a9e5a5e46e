// The tool's parsing and conversions: sequence patterns, frame ranges,
// options, progress and the 16-bit mapping, no file needed.
#include "tests/tool/tool_fixture.h"

#include <csignal>

#include "tools/fendri/base/say.h"

namespace fendri::tool {
namespace {

using namespace tool_testing;

// Each path is parsed once, frame 7 is formatted into it, and the result must match back to 7, so
// formatting and matching are held to be inverses. Only the file name is searched: the # in
// "dir#1/plain.png" makes no pattern.
TEST(FramePatternTest, FindsTheFieldAndFormatsFrames) {
  struct Case {
    const char* path;
    bool found;
    // Null where no pattern is expected, so it may be read only after the check on found has
    // passed.
    const char* frame_7;
  };
  const Case cases[] = {
      {"shot.####.exr", true, "shot.0007.exr"},     {"a/b/shot.%04d.exr", true, "a/b/shot.0007.exr"},
      {"shot.%d.png", true, "shot.7.png"},          {"s#.png", true, "s7.png"},
      {"dir#1/plain.png", false, nullptr},          {"shot.%s.png", false, nullptr},
      {"plain.png", false, nullptr},                {"x_##_v2.tif", true, "x_07_v2.tif"},
  };
  for (const Case& c : cases) {
    const auto p = ParsePattern(c.path);
    // An assertion rather than an expectation: if a path without a field did parse, the lines
    // below would compare against the null frame_7.
    ASSERT_EQ(p.has_value(), c.found) << c.path;
    if (!p) continue;
    EXPECT_EQ(FormatFrame(*p, 7), c.frame_7);
    EXPECT_EQ(MatchFrame(*p, c.frame_7), 7);
  }
  // The field's width is a minimum. Frame 12345 overflows four places and is written in full, and
  // five digits match back, while the three of "007" do not. The whole name has to match, so a
  // trailing ".bak" is refused as well.
  const auto p = ParsePattern("shot.####.exr");
  EXPECT_EQ(FormatFrame(*p, 12345), "shot.12345.exr");
  EXPECT_EQ(MatchFrame(*p, "shot.12345.exr"), 12345);
  EXPECT_FALSE(MatchFrame(*p, "shot.007.exr"));   // too few digits
  EXPECT_FALSE(MatchFrame(*p, "shot.00a7.exr"));
  EXPECT_FALSE(MatchFrame(*p, "shot.0007.exr.bak"));
}

// Lists keep the order they were written in and drop repeats: "1,5,3-4,5" gives 1, 5, 3, 4. In
// "-3--1" the first and third minus are signs and the second separates the ends.
TEST(FrameRangeTest, ParsesListsRangesAndSteps) {
  struct Case {
    const char* text;
    std::vector<std::int64_t> frames;  // empty: an error
  };
  // The last two rows hold the refusals that look most like valid input: "1-200000" is well formed
  // but too long, 99999999999 would fit the 64-bit type yet is not taken, and "3x2" has a step
  // without a range.
  const Case cases[] = {
      {"1001-1004", {1001, 1002, 1003, 1004}}, {"7", {7}}, {"1-9x4", {1, 5, 9}},
      {"1,5,3-4,5", {1, 5, 3, 4}},            {"-3--1", {-3, -2, -1}},
      {"", {}}, {"5-1", {}}, {"1-", {}}, {"a", {}}, {"1-5x0", {}}, {"1,,2", {}},
      {"1-200000", {}}, {"99999999999", {}}, {"3x2", {}},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(ParseFrameRange(c.text, &error), c.frames) << "'" << c.text << "'";
    // Message and result must agree: an error text exactly when no frames come back, so a caller
    // may test either one.
    EXPECT_EQ(error.empty(), !c.frames.empty()) << "'" << c.text << "': " << error;
  }
}

// The last name without an option is the output and those before it are inputs, which is why
// "a.png" alone is refused in the second half.
TEST(OptionsTest, ParsesAndRejects) {
  std::string error;
  auto o = ParseOptions({"a.png", "b.exr", "--depth", "16", "--jobs", "3", "--frames", "1-2",
                         "--channels", "R,G,B,A", "--force", "--quiet", "--preview", "p.png"},
                        &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->inputs, std::vector<std::string>{"a.png"});
  EXPECT_EQ(o->output, "b.exr");
  EXPECT_EQ(o->depth, 16);
  EXPECT_EQ(o->jobs, 3u);
  EXPECT_TRUE(o->force);
  EXPECT_EQ(o->log_level, LogLevel::kError);
  EXPECT_EQ(o->preview, "p.png");
  EXPECT_EQ(o->channels.size(), 4u);
  // The first list spells out its type because the loop deduces the element type from it; the
  // plain braces after it could not supply one.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"a.png"}, {"a", "b", "--depth", "12"}, {"a", "b", "--jobs", "0"},
        {"a", "b", "--bogus"}, {"a", "b", "--depth"}, {"a", "b", "--channels", "R,G"},
        {"a", "b", "--frames", "9-1"}}) {
    // Cleared for each case, since a message left by the previous one would satisfy the check
    // below even if this refusal set none.
    error.clear();
    EXPECT_FALSE(ParseOptions(bad, &error)) << bad.back();
    EXPECT_FALSE(error.empty());
  }
}

TEST(OptionsTest, AcceptsTheSpellingsUsersType) {
  struct Case {
    std::vector<std::string> args;
    // 0 when no job count was given, as in the last case, where "--" turns "--jobs=4" into a file
    // name.
    unsigned jobs;
    std::vector<std::string> inputs;
  };
  // A value may follow in the next argument, after an equals sign or, for the short form,
  // directly. Options may also stand between the names. After "--" everything is a name, so
  // "-a.png" is the input and "-b" the output.
  const Case cases[] = {
      {{"a", "b", "--jobs=8"}, 8, {"a"}},         {{"a", "b", "-j", "8"}, 8, {"a"}},
      {{"a", "b", "-j8"}, 8, {"a"}},              {{"-j3", "--", "-a.png", "-b"}, 3, {"-a.png"}},
      {{"a", "--jobs", "2", "b"}, 2, {"a"}},      {{"--", "--jobs=4", "b"}, 0, {"--jobs=4"}},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto o = ParseOptions(c.args, &error);
    ASSERT_TRUE(o) << c.args.back() << ": " << error;
    EXPECT_EQ(o->jobs, c.jobs) << c.args.back();
    EXPECT_EQ(o->inputs, c.inputs) << c.args.back();
  }
  std::string error;
  const auto o = ParseOptions({"a", "b", "--max-memory=2G", "--skip-existing", "--color-only", "--matte",
                               "m.png", "--compression=piz", "--channels", "diffuse"},
                              &error);
  ASSERT_TRUE(o) << error;
  // The constant is 64 bits wide before the shift, because 2 << 30 is 2147483648, one more than a
  // 32-bit int can hold.
  EXPECT_EQ(o->max_memory, std::uint64_t{2} << 30);
  // Both spellings, --color-only here and --colour-only elsewhere, set the same field.
  EXPECT_TRUE(o->skip_existing && o->colour_only);
  EXPECT_EQ(o->matte, "m.png");
  EXPECT_EQ(o->compression, "piz");
  // One name is accepted on its own, whereas the two names "R,G" are refused in the test above.
  EXPECT_EQ(o->channels, std::vector<std::string>{"diffuse"});
  // A flag refuses a value ("--force=1") and an option refuses to go without one ("--jobs=",
  // "-j"). The size "10" is refused although ParseSize takes a bare number such as "1000" as
  // bytes, so a well-formed size can still be turned down.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"a", "b", "--jobs="}, {"a", "b", "-j"}, {"a", "b", "--force=1"},
        {"a", "b", "--max-memory", "12Q"}, {"a", "b", "--max-memory", "10"}, {"a", "b", "-jx"}}) {
    error.clear();
    EXPECT_FALSE(ParseOptions(bad, &error)) << bad.back();
    EXPECT_FALSE(error.empty());
  }
}

TEST(OptionsTest, OutputChannelsAndTheirShortForm) {
  struct Case {
    std::vector<std::string> options;
    std::optional<OutputChannels> channels;  // nothing: a usage error
  };
  // --colour-only counts as --output-channels rgb. Saying the same thing twice is accepted; two
  // different choices are an error in either order, so the last one does not silently win. The
  // values are matched exactly: "a" is valid, "A" and "alpha" are not.
  const Case cases[] = {
      {{}, OutputChannels::kRgba},
      {{"--output-channels", "a"}, OutputChannels::kAlpha},
      {{"--output-channels=rgb"}, OutputChannels::kRgb},
      {{"--colour-only"}, OutputChannels::kRgb},
      {{"--color-only", "--output-channels", "rgb"}, OutputChannels::kRgb},
      {{"--output-channels", "rgba", "--output-channels", "rgba"}, OutputChannels::kRgba},
      {{"--output-channels", "A"}, std::nullopt},
      {{"--output-channels", "alpha"}, std::nullopt},
      {{"--output-channels"}, std::nullopt},
      {{"--output-channels", "a", "--colour-only"}, std::nullopt},
      {{"--colour-only", "--output-channels=a"}, std::nullopt},
      {{"--output-channels", "rgb", "--output-channels", "a"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The file names go first so that the case with a bare "--output-channels" ends the command
    // line. Placed before them, the option would take "in.png" as its value.
    std::vector<std::string> args{"in.png", "out.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string error;
    const auto o = ParseOptions(args, &error);
    std::string shown;
    for (const std::string& a : c.options) shown += a + " ";
    // Stops the test on a mismatch, so the branch below dereferences the expected channels only
    // when there are some.
    ASSERT_EQ(o.has_value(), c.channels.has_value()) << shown << error;
    if (o) {
      EXPECT_EQ(o->output_channels, *c.channels) << shown;
    } else {
      EXPECT_FALSE(error.empty()) << shown;
    }
  }
}

TEST(OptionsTest, InputAlphaAndLiteralNames) {
  struct Case {
    std::vector<std::string> args;
    std::optional<InputAlpha> alpha;  // nothing: a usage error
    // Set by "--", after which a # in a name is an ordinary character: "a#" in the fourth case is
    // a file, not a sequence.
    bool literal;
  };
  // Without the option the choice is kFormat, which leaves it to the file format's convention. The
  // word for colour multiplied by alpha is "associated"; "premultiplied" is a usage error.
  const Case cases[] = {
      {{"a", "b"}, InputAlpha::kFormat, false},
      {{"a", "b", "--input-alpha", "straight"}, InputAlpha::kStraight, false},
      {{"a", "b", "--input-alpha=associated"}, InputAlpha::kAssociated, false},
      {{"--input-alpha", "ignore", "--", "a#", "b"}, InputAlpha::kIgnore, true},
      {{"a", "b", "--input-alpha", "premultiplied"}, std::nullopt, false},
      {{"a", "b", "--input-alpha"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto o = ParseOptions(c.args, &error);
    ASSERT_EQ(o.has_value(), c.alpha.has_value()) << c.args.back() << ": " << error;
    if (!o) continue;
    EXPECT_EQ(o->input_alpha, *c.alpha) << c.args.back();
    EXPECT_EQ(o->literal_names, c.literal) << c.args.back();
  }
}

// Units are powers of 1024, so "64k" is 64 * 1024 = 65536. Fractions and a unit without digits
// give nothing. 99999999999T is about 1.1e23, beyond the 1.8e19 that 64 bits hold, and must give
// nothing instead of a wrapped number.
TEST(OptionsTest, SizesTakeUnits) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"512M", std::uint64_t{512} << 20}, {"2G", std::uint64_t{2} << 30}, {"64k", 65536},
      {"1000", 1000}, {"1.5G", std::nullopt}, {"G", std::nullopt}, {"", std::nullopt},
      {"99999999999T", std::nullopt}};
  for (const auto& [text, bytes] : cases) EXPECT_EQ(ParseSize(text), bytes) << text;
}

// The input need not be sorted: 3, 1, 2 reads "1-3". A run may cross zero, so -2, -1, 0 becomes
// "-2-0", its first minus a sign and its second the dash.
TEST(FrameRangeTest, MissingFramesReadAsRanges) {
  const std::pair<std::vector<std::int64_t>, const char*> cases[] = {
      {{8, 9, 10, 100000}, "8-10, 100000"}, {{5}, "5"}, {{3, 1, 2}, "1-3"}, {{-2, -1, 0, 4, 6, 7}, "-2-0, 4, 6-7"}};
  for (const auto& [frames, text] : cases) EXPECT_EQ(FormatFrameRanges(frames), text);
}

TEST(ProgressTest, FormatsDurations) {
  // 3723 s is 3600 + 2 * 60 + 3, so hours appear only when needed and the minutes are then padded
  // to two digits. A negative time stands for an unknown one and prints "?".
  const std::pair<double, const char*> cases[] = {{0, "0:00"}, {9.4, "0:09"}, {245, "4:05"}, {3723, "1:02:03"}, {-1, "?"}};
  for (const auto& [s, text] : cases) EXPECT_EQ(FormatDuration(s), text) << s;
}

// Progress read back from a file, with a clock the test moves.
class ProgressFile {
 public:
  // tmpfile opens for both writing and reading, which Text() relies on, and the file disappears
  // when it is closed.
  ProgressFile() : f_(std::tmpfile()) {}
  ~ProgressFile() { std::fclose(f_); }
  std::FILE* get() { return f_; }
  // Returns everything written so far, not just what is new. Reading runs to the end of the file,
  // which leaves the position there and lets the next write append.
  std::string Text() {
    std::fflush(f_);
    std::rewind(f_);
    std::string s;
    // The character is held in an int so that EOF stays distinct from a byte of value 0xff.
    for (int c; (c = std::fgetc(f_)) != EOF;) s += static_cast<char>(c);
    return s;
  }

 private:
  std::FILE* f_;
};

TEST(ProgressTest, LogsAPlainLineEveryFewSeconds) {
  double now = 100;
  // Declared before the Progress that writes to it, so it is destroyed after it and the stream
  // stays open for as long as it may be used.
  ProgressFile file;
  // The clock captures now by reference: assigning to now moves time for the Progress without any
  // sleeping.
  Progress p(10, ProgressMode::kLog, file.get(), [&] { return now; }, 5.0);
  p.Tick();
  EXPECT_EQ(file.Text(), "");  // nothing before the first interval
  now += 2;
  p.FrameDone();
  p.FrameDone();
  p.Tick();
  EXPECT_EQ(file.Text(), "");
  now += 3;  // 5 s, 2 frames: 0.4 frames/s, 8 left
  p.Tick();
  // The time left is the remaining frames over the rate: 8 / 0.4 = 20 s.
  EXPECT_EQ(file.Text(), "fendri: 2/10 frames, 0.40 frames/s, 0:20 left\n");
  p.Tick();  // not again until 5 s more
  p.Message("fendri: error: x: y");
  now += 5;
  p.Tick();
  const std::string text = file.Text();
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;  // plain lines only
  // Three lines: the status at 5 s, the message, which does not wait for an interval, and the
  // status at 10 s. The Tick in between added nothing.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
}

TEST(ProgressTest, ShowsRateAndTimeLeftOnATerminal) {
  double now = 0;
  ProgressFile file;
  Progress p(100, ProgressMode::kTerminal, file.get(), [&] { return now; });
  now = 10;
  for (int i = 0; i < 25; ++i) p.FrameDone();
  p.Tick();
  const std::string bar = file.Text();
  // 25 frames in 10 s is 2.50 a second, and the 75 left take 75 / 2.5 = 30 s.
  EXPECT_NE(bar.find("25/100 frames, 2.50 frames/s, 0:30 left"), std::string::npos) << bar;
  EXPECT_EQ(bar[0], '\r');
  p.Message("line");  // clears the bar first
  // The carriage return and the erase sequence wipe the bar before the text, so no remains of a
  // longer bar trail behind the message.
  EXPECT_NE(file.Text().find("\r\033[Kline\n"), std::string::npos);
  ProgressFile quiet;
  Progress off(5, ProgressMode::kOff, quiet.get(), [&] { return now; });
  // 90 s after this Progress was made, so its silence comes from kOff and not from an interval
  // still running.
  now = 100;
  off.Tick();
  EXPECT_EQ(quiet.Text(), "");
}

// On a terminal narrower than the line, every redraw still fits on one line:
// the bar narrows, then the status is cut.
TEST(ProgressTest, TheBarFitsANarrowTerminal) {
  for (int columns : {120, 80, 50, 30, 12}) {
    SCOPED_TRACE(columns);
    double now = 0;
    ProgressFile file;
    Progress p(1000, ProgressMode::kTerminal, file.get(), [&] { return now; });
    // Sets the width by hand, so the test does not depend on a real terminal.
    p.set_columns(columns);
    // i runs 0, 111, ... 999, which is ten passes and the ten redraws counted below. They add up
    // to 1110 frames, so the last redraw also covers a count beyond the total of 1000.
    for (int i = 0; i < 1000; i += 111) {
      for (int k = 0; k < 111; ++k) p.FrameDone();
      now += 3.7;
      p.Tick();
    }
    const std::string text = file.Text();
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    std::size_t redraws = 0;
    // A redraw runs from a carriage return to the next erase sequence; the loop cuts the text at
    // these marks and measures each piece.
    for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
      const std::size_t end = text.find("\033[K", at);
      ASSERT_NE(end, std::string::npos);
      // The visible text excludes the carriage return, hence the - 1. It must stay strictly below
      // the width, leaving the last column free so that the line cannot wrap.
      EXPECT_LT(end - at - 1, static_cast<std::size_t>(columns)) << text.substr(at + 1, end - at - 1);
      // From 50 columns up, narrowing the bar has to be enough and the rate stays whole; at 30 and
      // 12 it may be cut.
      if (columns >= 50) {
        EXPECT_NE(text.substr(at, end - at).find(" frames/s, "), std::string::npos);
      }
      ++redraws;
    }
    EXPECT_EQ(redraws, 10u);
  }
}

// What FFmpeg's -progress writes, for a farm's task reader: a block of
// key=value lines every interval, and progress=end when the run is over.
TEST(ProgressTest, ReportsKeyValueBlocksForPrograms) {
  const std::string path = ::testing::TempDir() + "/fendri_progress.txt";
  double now = 0;
  {
    // The display is off, so the blocks come from ReportTo alone. The enclosing braces end this
    // object's life before the file is read back.
    Progress p(10, ProgressMode::kOff, stderr, [&] { return now; });
    std::string error;
    ASSERT_TRUE(p.ReportTo(path, &error, 0.5)) << error;
    p.Tick();  // nothing before the first interval
    now = 0.6;
    for (int i = 0; i < 3; ++i) p.FrameDone();
    p.Tick();
    now = 0.8;
    p.Tick();  // not again within the interval
    now = 2.0;
    for (int i = 0; i < 7; ++i) p.FrameDone();
    // Writes the closing block without a Tick. Rates are averages over the whole run: 3 / 0.6 and
    // 10 / 2.0 both give 5.00.
    p.Finish();
  }
  std::ifstream f(path);
  const std::string text(std::istreambuf_iterator<char>(f), {});
  EXPECT_EQ(text,
            "frame=3\ntotal_frames=10\nfps=5.00\nelapsed=0.600\nprogress=continue\n"
            "frame=10\ntotal_frames=10\nfps=5.00\nelapsed=2.000\nprogress=end\n");
  std::string error;
  Progress p(1, ProgressMode::kOff);
  EXPECT_FALSE(p.ReportTo("/nonexistent-folder/progress.txt", &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// Every run closes with one line of one form: what a script reads (the
// frames, the failures) in the same place whatever made it.
TEST(ProgressTest, EveryRunClosesWithOneForm) {
  struct Case {
    // In order: rendered, failed, skipped, not rendered, missing. The total adds the first four, 2
    // + 1 + 3 + 4 = 10 in the third case, and leaves the missing ones out. The rate counts
    // rendered frames only, 2 / 2.00 s = 1.0.
    RunCounts counts;
    // 0 when the run was not stopped by a signal.
    int signal;
    const char* made;
    const char* line;
  };
  const Case cases[] = {
      {{3, 1, 0, 0, 0}, 0, "", "4 frames, 1 failed, 2.00 s, 1.5 frames/s"},
      {{1, 0, 0, 0, 0}, 0, "", "1 frame, 0 failed, 2.00 s, 0.5 frames/s"},
      {{2, 1, 3, 4, 5}, SIGTERM, "",
       "10 frames, 1 failed, 3 skipped (already there), 4 not rendered, 5 missing from the sequence, 2.00 s, "
       "1.0 frames/s; stopped by SIGTERM"},
      {{4, 1, 0, 0, 0}, 0, "out.mov (ProRes 4444)", "5 frames, 1 failed, 2.00 s, 2.0 frames/s -> out.mov (ProRes 4444)"},
      {{2, 0, 1, 0, 0}, 0, "f.####.png (png files)",
       "3 frames, 0 failed, 1 skipped (already there), 2.00 s, 1.0 frames/s -> f.####.png (png files)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Summary(c.counts, 2.0, c.signal, c.made), c.line);
}

TEST(ConvertTest, SixteenBitMappingRoundTripsEveryHostValue) {
  // Goes through all 32769 host values, 0 to 32768 inclusive. Going out to the file's 0 to 65535
  // and back must lose nothing, since the file scale is nearly twice as fine.
  for (std::uint32_t h = 0; h <= 32768; ++h)
    ASSERT_EQ(FileToHost16(HostToFile16(static_cast<std::uint16_t>(h))), h) << h;
  EXPECT_EQ(FileToHost16(0), 0);
  EXPECT_EQ(FileToHost16(65535), 32768);
  EXPECT_EQ(FileToHost16(1), 1);  // 0.50001 rounds up
  EXPECT_EQ(HostToFile16(32768), 65535);
  // 16384 * 65535 / 32768 is 32767.5 exactly.
  EXPECT_EQ(HostToFile16(16384), 32768);  // a tie: rounds up
  // The mapping never decreases, so rounding cannot swap the order of two neighbouring file
  // values. The counter is 32 bits wide because a 16-bit one would wrap to 0 and never reach
  // 65536.
  for (std::uint32_t v = 1; v < 65536; ++v)
    ASSERT_LE(FileToHost16(static_cast<std::uint16_t>(v - 1)), FileToHost16(static_cast<std::uint16_t>(v)));
}

// Which options go with which source and sink: each case a command line, what
// the probes found of its paths, and the plan or the usage error.
TEST(RunPlanTest, PlansEachSourceAndSinkOrRefusesTheOptions) {
  using S = SourceKind;
  using K = SinkKind;
  struct Case {
    std::vector<std::string> args;
    // These take the place of probing, so none of the files named in the cases has to exist.
    bool clip_in, video_out;
    const char* refusal;  // a part of the usage error, or null
    // Compared only when a plan is made; the refused cases leave both kinds as {}.
    S source = S::kImageFiles;
    K sink = K::kImageFiles;
  };
  const Case cases[] = {
      {{"a.png", "b.png"}, false, false, nullptr, S::kImageFiles, K::kImageFiles},
      {{"a.png", "b.png", "out/"}, false, false, nullptr, S::kImageFiles, K::kImageFiles},
      {{"s.####.png", "o.####.png"}, false, false, nullptr, S::kImageFiles, K::kImageFiles},
      {{"--", "s#.png", "o.png"}, false, false, nullptr, S::kImageFiles, K::kImageFiles},
      {{"in.mp4", "out.mov"}, true, true, nullptr, S::kClip, K::kClip},
      {{"in.mp4", "f.####.png"}, true, false, nullptr, S::kClip, K::kImageSequence},
      {{"s.####.exr", "out.mkv"}, false, true, nullptr, S::kImageSequence, K::kClip},
      {{"a.png", "b.png", "c.png"}, false, false, "several inputs need an output folder", {}, {}},
      {{"s.####.png", "o.png"}, false, false, "a sequence needs an output pattern or folder", {}, {}},
      {{"s.####.png", "o.####.png", "--matte", "m.png"}, false, false, "a pattern or folder for --matte", {}, {}},
      {{"a.png", "s.####.png", "o/", "--matte", "m.####.png"}, false, false, "a sequence output needs a sequence input", {}, {}},
      {{"a.png", "b.png", "--frames", "1-3"}, false, false, "--frames needs a sequence pattern", {}, {}},
      {{"a.png", "b.png", "--stream", "1"}, false, false, "--stream is for clips", {}, {}},
      {{"s.####.png", "o.####.png", "--frames", "01:00:00:00-01:00:00:01"}, false, false, "need a video input", {}, {}},
      {{"s.####.png", "o.####.png", "--frame-rate", "25"}, false, false, "--frame-rate is for an image sequence", {}, {}},
      {{"in.mp4", "out.mov", "--matte", "m.png"}, true, true, "are for images, not video", {}, {}},
      {{"in.mp4", "out.mov", "--colour-only"}, true, true, "are for images, not video", {}, {}},
      {{"in.mp4", "out.mov", "--output-channels", "a"}, true, true, "--output-channels is for images", {}, {}},
      {{"in.mp4", "out.mov", "--channels", "R,G,B"}, true, true, "--channels is for images, not video", {}, {}},
      {{"in.mp4", "out.mov", "--frame-rate", "25"}, true, true, "a clip keeps its own rate", {}, {}},
      {{"s.####.exr", "out.mov", "--stream", "0"}, false, true, "--stream is for clips", {}, {}},
      {{"s.####.exr", "out.mov", "--frames", "01:00:00:00-01:00:00:01"}, false, true, "need a video input", {}, {}},
      {{"a.png", "b.png", "out.mov"}, false, true, "a video output needs one clip or one image sequence", {}, {}},
      {{"in.mp4", "out.mp4"}, true, true, "no video codec with alpha for '.mp4' files", {}, {}},
      {{"in.mp4", "out.webm", "--codec", "prores"}, true, true, "cannot be written to '.webm' files", {}, {}},
      {{"in.mp4", "f.####.exr", "--working-space", "linear"}, true, false, nullptr, S::kClip, K::kImageSequence},
      {{"a.png", "b.exr", "--working-space", "linear", "--depth", "32"}, false, false, nullptr, S::kImageFiles,
       K::kImageFiles},
      {{"a.png", "b.exr", "--input-space", "srgb_rec709"}, false, false, "go with --working-space", {}, {}},
      {{"in.mp4", "o.mov", "--output-space", "rec709"}, true, true, "go with --working-space", {}, {}},
      {{"a.png", "b.png", "--working-space", "linear", "--depth", "16"}, false, false, "renders in float", {}, {}},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto options = ParseOptions(c.args, &error);
    // Every command line here is valid on its own, timecode ranges included. The refusals under
    // test are PlanRun's, about how options combine with the source and sink.
    ASSERT_TRUE(options) << c.args.back() << ": " << error;
    const auto plan = PlanRun(*options, PathFacts{c.clip_in, c.video_out, false}, &error);
    const std::string line = c.args[0] + " " + c.args[1];
    ASSERT_EQ(plan.has_value(), c.refusal == nullptr) << line << ": " << error;
    if (!plan) {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << line << ": " << error;
      continue;
    }
    EXPECT_EQ(plan->source.kind, c.source) << line;
    EXPECT_EQ(plan->sink.kind, c.sink) << line;
  }
}

TEST(RunPlanTest, KnowsWhereImagesAndClipsGo) {
  std::string error;
  // The main output and the matte are planned separately: "o/" is a folder without a pattern,
  // while the matte keeps a numbered pattern of its own.
  auto plan = PlanRun(*ParseOptions({"s.####.png", "o/", "--matte", "m.####.png"}, &error), {}, &error);
  ASSERT_TRUE(plan) << error;
  EXPECT_TRUE(plan->sink.folder);
  EXPECT_FALSE(plan->sink.pattern);
  ASSERT_TRUE(plan->sink.matte_pattern);
  EXPECT_EQ(FormatFrame(*plan->sink.matte_pattern, 3), "m.0003.png");
  plan = PlanRun(*ParseOptions({"s.####.exr", "out.mkv", "--codec", "png"}, &error), {false, true, false}, &error);
  ASSERT_TRUE(plan) << error;
  ASSERT_TRUE(plan->source.first().pattern);
  EXPECT_EQ(FormatFrame(*plan->source.first().pattern, 12), "s.0012.exr");
  // A codec named on the command line is kept; the .mov plan below names none and gets prores.
  EXPECT_EQ(plan->sink.codec, "png");
  EXPECT_TRUE(plan->video());
  plan = PlanRun(*ParseOptions({"in.mov", "out.mov"}, &error), {true, true, false}, &error);
  ASSERT_TRUE(plan) << error;
  EXPECT_EQ(plan->sink.codec, "prores");
}

// A working space renders in float, whatever the files' depth.
TEST(RunPlanTest, AWorkingSpaceReadsFloats) {
  std::string error;
  const auto plan = PlanRun(*ParseOptions({"in.mov", "out.mov", "--working-space=linear", "--output-space", "rec709"},
                                          &error),
                            {true, true, false}, &error);
  ASSERT_TRUE(plan) << error;
  // 32 although no --depth was given. An explicit --depth 16 beside a working space is refused in
  // the table above.
  EXPECT_EQ(plan->source.read.depth, 32);
  EXPECT_EQ(plan->colour.working, "linear");
  EXPECT_EQ(plan->colour.output, "rec709");
  // No --input-space was given, and the plan leaves the field empty instead of filling in a
  // default.
  EXPECT_TRUE(plan->colour.input.empty());
}

}  // namespace
}  // namespace fendri::tool
