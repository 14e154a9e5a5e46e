// The fendri tool: its parsing, its conversions, and end-to-end runs of the
// program on small generated files.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "core/division_table.h"
#include "core/remove_black.h"
#include "tests/support/division_table_vector.h"
#include "tools/fendri/convert.h"
#include "tools/fendri/frames.h"
#include "tools/fendri/options.h"
#include "tools/fendri/progress.h"

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;
using OIIO::TypeDesc;

// Each path goes through ParsePattern, and a found pattern must then work in both directions:
// FormatFrame writes frame 7 into it and MatchFrame reads 7 back out of that name. The misses
// matter as much as the hits: a '#' in a folder name (dir#1/plain.png) and a %s are not frame
// fields, so these paths stay plain file names.
TEST(FramePatternTest, FindsTheFieldAndFormatsFrames) {
  struct Case {
    const char* path;
    bool found;
    // The name expected for frame 7, which also shows the padding: four '#' or %04d give 0007,
    // while a single '#' or %d gives 7. It is null in the rows with no pattern, so it may be used
    // only after the check that one was found.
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
    ASSERT_EQ(p.has_value(), c.found) << c.path;
    // Leaves before the optional is dereferenced and before the null frame_7 of these rows reaches
    // a comparison.
    if (!p) continue;
    EXPECT_EQ(FormatFrame(*p, 7), c.frame_7);
    EXPECT_EQ(MatchFrame(*p, c.frame_7), 7);
  }
  // The field's width is a minimum and not a fixed length. With four '#', frame 12345 is written
  // with its five digits and matched again, while 007 is refused for having three. The match must
  // also cover the whole name, so a trailing .bak or a letter among the digits makes it fail.
  const auto p = ParsePattern("shot.####.exr");
  EXPECT_EQ(FormatFrame(*p, 12345), "shot.12345.exr");
  EXPECT_EQ(MatchFrame(*p, "shot.12345.exr"), 12345);
  EXPECT_FALSE(MatchFrame(*p, "shot.007.exr"));   // too few digits
  EXPECT_FALSE(MatchFrame(*p, "shot.00a7.exr"));
  EXPECT_FALSE(MatchFrame(*p, "shot.0007.exr.bak"));
}

TEST(FrameRangeTest, ParsesListsRangesAndSteps) {
  struct Case {
    const char* text;
    std::vector<std::int64_t> frames;  // empty: an error
  };
  // The frames come out in the order given, with repeats dropped: 1,5,3-4,5 gives 1, 5, 3, 4. A
  // step counts from the start of its range, so 1-9x4 is 1, 5, 9. In -3--1 the first and last
  // dashes are signs and the middle one is the range. Among the errors are a backward range, a
  // zero step, a step on a single frame, an empty item between commas, and 1-200000, which is well
  // formed but too long.
  const Case cases[] = {
      {"1001-1004", {1001, 1002, 1003, 1004}}, {"7", {7}}, {"1-9x4", {1, 5, 9}},
      {"1,5,3-4,5", {1, 5, 3, 4}},            {"-3--1", {-3, -2, -1}},
      {"", {}}, {"5-1", {}}, {"1-", {}}, {"a", {}}, {"1-5x0", {}}, {"1,,2", {}},
      {"1-200000", {}}, {"99999999999", {}}, {"3x2", {}},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(ParseFrameRange(c.text, &error), c.frames) << "'" << c.text << "'";
    // Ties the two results together: an error text must be there exactly when the list is empty. A
    // caller can therefore take an empty list as failure and rely on having something to print.
    EXPECT_EQ(error.empty(), !c.frames.empty()) << "'" << c.text << "': " << error;
  }
}

// The names without a leading dash are sorted by position: the last one is the output and those
// before it are inputs. Here a.png and b.exr come first and the options follow, and b.exr must
// still end up as the output.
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
  EXPECT_TRUE(o->force && o->quiet);
  EXPECT_EQ(o->preview, "p.png");
  EXPECT_EQ(o->channels.size(), 4u);
  // The first element spells out its type so that the braced list can be deduced as a list of
  // string vectors; the bare braces after it then convert to the same type. The rows cover a
  // missing output, values outside the accepted set, an unknown option, an option with no value,
  // two channels where three or four are needed, and a backward frame range.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"a.png"}, {"a", "b", "--depth", "12"}, {"a", "b", "--jobs", "0"},
        {"a", "b", "--bogus"}, {"a", "b", "--depth"}, {"a", "b", "--channels", "R,G"},
        {"a", "b", "--frames", "9-1"}}) {
    // Without this, the text left by an earlier rejected case would satisfy the check below even
    // if the current case reported nothing.
    error.clear();
    EXPECT_FALSE(ParseOptions(bad, &error)) << bad.back();
    EXPECT_FALSE(error.empty());
  }
}

// Long options take their value after a space or an equals sign, and -j takes it attached or
// apart. A bare -- ends the options: after it, -a.png and -b are file names. Options may also
// stand between the names, as in a --jobs 2 b.
TEST(OptionsTest, AcceptsTheSpellingsUsersType) {
  struct Case {
    std::vector<std::string> args;
    // Zero is what a run without the option leaves here. In the last row --jobs=4 follows the --,
    // so it is an input's name and the count stays 0.
    unsigned jobs;
    std::vector<std::string> inputs;
  };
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
  // 2G counts in powers of two: 2 << 30 is 2147483648 bytes. The operand is widened to 64 bits
  // before the shift because the result does not fit a signed 32-bit int.
  EXPECT_EQ(o->max_memory, std::uint64_t{2} << 30);
  EXPECT_TRUE(o->skip_existing && o->colour_only);
  EXPECT_EQ(o->matte, "m.png");
  EXPECT_EQ(o->compression, "piz");
  EXPECT_EQ(o->channels, std::vector<std::string>{"diffuse"});
  // Spellings that are close to valid ones: an equals sign with nothing after it, a value given to
  // a switch that takes none (--force=1), a unit that is not known (12Q), and -j followed by a
  // letter. A budget of 10 bytes is refused too, although a plain number is a well-formed size.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"a", "b", "--jobs="}, {"a", "b", "-j"}, {"a", "b", "--force=1"},
        {"a", "b", "--max-memory", "12Q"}, {"a", "b", "--max-memory", "10"}, {"a", "b", "-jx"}}) {
    error.clear();
    EXPECT_FALSE(ParseOptions(bad, &error)) << bad.back();
    EXPECT_FALSE(error.empty());
  }
}

// Asking for the same thing twice is allowed and asking for two different things is an error,
// whichever comes first. So --color-only with rgb passes, while --colour-only with a fails in both
// orders. The values are matched as written: A and alpha are refused where a is accepted.
TEST(OptionsTest, OutputChannelsAndTheirShortForm) {
  struct Case {
    std::vector<std::string> options;
    std::optional<OutputChannels> channels;  // nothing: a usage error
  };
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
    // The two file names go in front of the options. In the row where --output-channels ends the
    // line it then really has no value; with the names behind it, it would take in.png as one.
    std::vector<std::string> args{"in.png", "out.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string error;
    const auto o = ParseOptions(args, &error);
    // Only for the failure messages: the options of the case joined with spaces, which stays empty
    // for the first row.
    std::string shown;
    for (const std::string& a : c.options) shown += a + " ";
    ASSERT_EQ(o.has_value(), c.channels.has_value()) << shown << error;
    if (o) {
      EXPECT_EQ(o->output_channels, *c.channels) << shown;
    } else {
      EXPECT_FALSE(error.empty()) << shown;
    }
  }
}

// Two settings read from one command line. An absent --input-alpha must give kFormat, which leaves
// the choice to the file's format. The -- that ends the options also sets literal_names, so that
// a# in the fourth row is the name of one file and not a sequence.
TEST(OptionsTest, InputAlphaAndLiteralNames) {
  struct Case {
    std::vector<std::string> args;
    std::optional<InputAlpha> alpha;  // nothing: a usage error
    bool literal;
  };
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

TEST(OptionsTest, SizesTakeUnits) {
  // Units are powers of two in either case of letter: 64k is 64 * 1024 = 65536, and a number with
  // no unit is in bytes. Fractions and a unit with no number are refused. So is 99999999999T,
  // which would be about 1.1e23 bytes, far past the 1.8e19 that 64 bits hold; it must not wrap
  // round to a small budget.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"512M", std::uint64_t{512} << 20}, {"2G", std::uint64_t{2} << 30}, {"64k", 65536},
      {"1000", 1000}, {"1.5G", std::nullopt}, {"G", std::nullopt}, {"", std::nullopt},
      {"99999999999T", std::nullopt}};
  for (const auto& [text, bytes] : cases) EXPECT_EQ(ParseSize(text), bytes) << text;
}

TEST(FrameRangeTest, MissingFramesReadAsRanges) {
  // The frames may come unsorted, as 3, 1, 2 does, and give one range 1-3. Consecutive frames join
  // even when there are two of them (6-7), and a lone frame stands by itself. A range that starts
  // below zero keeps its sign in front of the dash, so -2, -1, 0 is written -2-0.
  const std::pair<std::vector<std::int64_t>, const char*> cases[] = {
      {{8, 9, 10, 100000}, "8-10, 100000"}, {{5}, "5"}, {{3, 1, 2}, "1-3"}, {{-2, -1, 0, 4, 6, 7}, "-2-0, 4, 6-7"}};
  for (const auto& [frames, text] : cases) EXPECT_EQ(FormatFrameRanges(frames), text);
}

TEST(ProgressTest, FormatsDurations) {
  // Hours appear only when there are some: 245 s is 4 * 60 + 5, so 4:05, and 3723 s is 3600 + 2 *
  // 60 + 3, so 1:02:03. Parts of a second are dropped from 9.4, and a negative time, which no
  // estimate can mean, shows as a question mark.
  const std::pair<double, const char*> cases[] = {{0, "0:00"}, {9.4, "0:09"}, {245, "4:05"}, {3723, "1:02:03"}, {-1, "?"}};
  for (const auto& [s, text] : cases) EXPECT_EQ(FormatDuration(s), text) << s;
}

// Progress read back from a file, with a clock the test moves.
class ProgressFile {
 public:
  // The temporary file has no name to clean up and is gone once closed. In the tests a
  // ProgressFile is declared before the Progress that writes to it, so it is destroyed after it
  // and the stream stays open for as long as Progress holds it.
  ProgressFile() : f_(std::tmpfile()) {}
  ~ProgressFile() { std::fclose(f_); }
  std::FILE* get() { return f_; }
  // Returns all that has been written so far, not just what is new since the last call. The flush
  // comes first because the same buffered stream is written by Progress. Reading on to the end of
  // the file leaves the position there, so the next write is appended, and C allows a switch from
  // reading to writing at that point without a seek.
  std::string Text() {
    std::fflush(f_);
    std::rewind(f_);
    std::string s;
    // The character is kept as an int until it has been compared with EOF; in a char, a 0xFF byte
    // could be taken for the end of the file.
    for (int c; (c = std::fgetc(f_)) != EOF;) s += static_cast<char>(c);
    return s;
  }

 private:
  std::FILE* f_;
};

// The interval is 5 s and the clock starts at 100, so the first line is due at 105, counted from
// construction and not from time zero. At 102 two frames are done but nothing may be printed yet.
// The clock moves only where the test moves it, so the text is the same on a slow machine.
TEST(ProgressTest, LogsAPlainLineEveryFewSeconds) {
  double now = 100;
  ProgressFile file;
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
  // The time left is the remaining frames over the rate so far: 8 / 0.4 = 20 s, printed as 0:20.
  EXPECT_EQ(file.Text(), "fendri: 2/10 frames, 0.40 frames/s, 0:20 left\n");
  p.Tick();  // not again until 5 s more
  p.Message("fendri: error: x: y");
  now += 5;
  p.Tick();
  const std::string text = file.Text();
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;  // plain lines only
  // Three line ends: the progress line at 105, the message, and the progress line at 110. The tick
  // that came straight after the first line must have added none, and the message must have added
  // exactly one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
}

// After 10 s with 25 of 100 frames done the rate is 2.5 frames/s, and the 75 left need 75 / 2.5 =
// 30 s. The bar is searched for in the text, not compared with all of it, because earlier drawings
// of the bar may stand before it in the file.
TEST(ProgressTest, ShowsRateAndTimeLeftOnATerminal) {
  double now = 0;
  ProgressFile file;
  Progress p(100, ProgressMode::kTerminal, file.get(), [&] { return now; });
  now = 10;
  for (int i = 0; i < 25; ++i) p.FrameDone();
  p.Tick();
  const std::string bar = file.Text();
  EXPECT_NE(bar.find("25/100 frames, 2.50 frames/s, 0:30 left"), std::string::npos) << bar;
  EXPECT_EQ(bar[0], '\r');
  p.Message("line");  // clears the bar first
  // The carriage return goes back to the start of the line and ESC [ K erases to its end, so no
  // tail of the longer bar is left behind the message. The message ends its own line, which lets
  // the next bar start on a fresh one.
  EXPECT_NE(file.Text().find("\r\033[Kline\n"), std::string::npos);
  ProgressFile quiet;
  Progress off(5, ProgressMode::kOff, quiet.get(), [&] { return now; });
  // Far past any likely interval, so silence here comes from the mode and not from a tick that was
  // too early.
  now = 100;
  off.Tick();
  EXPECT_EQ(quiet.Text(), "");
}

// The host counts 16-bit values from 0 to 32768 and files from 0 to 65535, so the host has about
// half as many steps. Going from host to file and back must therefore lose nothing; the other
// direction cannot promise that. Later tests that run the effect twice on host pixels rely on this
// to stand for writing a file and reading it again.
TEST(ConvertTest, SixteenBitMappingRoundTripsEveryHostValue) {
  for (std::uint32_t h = 0; h <= 32768; ++h)
    ASSERT_EQ(FileToHost16(HostToFile16(static_cast<std::uint16_t>(h))), h) << h;
  // Both ends must map exactly, or full alpha would come back from a file as slightly less than
  // full.
  EXPECT_EQ(FileToHost16(0), 0);
  EXPECT_EQ(FileToHost16(65535), 32768);
  EXPECT_EQ(FileToHost16(1), 1);  // 0.50001 rounds up
  EXPECT_EQ(HostToFile16(32768), 65535);
  EXPECT_EQ(HostToFile16(16384), 32768);  // a tie: rounds up
  // The mapping never decreases, so two file values in order cannot swap in the host. The counter
  // is 32 bits wide because a 16-bit one would wrap to 0 before it reached 65536 and the loop
  // would not end.
  for (std::uint32_t v = 1; v < 65536; ++v)
    ASSERT_LE(FileToHost16(static_cast<std::uint16_t>(v - 1)), FileToHost16(static_cast<std::uint16_t>(v)));
}

// ---- the program -------------------------------------------------------------

struct DepthCase;

// Runs the program as a user would, through a shell, in a scratch folder named after the test. The
// usual course is Write for the inputs, Fendri for the run and its exit status, then Read, DescOf
// or Names for what it left and Stderr for what it said. Spawn and Wait take Fendri's place where
// a test needs the process while it runs, or the messages that --quiet holds back.
class ToolRunTest : public ::testing::Test {
 protected:
  // T is the type of a sample in the file and Px the host's pixel of the same depth. The body
  // stands further down, once DepthCase is complete; here it is only declared, and a reference to
  // it is enough.
  template <typename T, typename Px>
  void CheckDepth(const DepthCase& c, PixelFormatTag tag, std::mt19937& rng);

  // The folder's name is set first because Unmount builds the path of the disk from it. Unmounting
  // must then come before the removal: a disk left mounted by a run that was cut short would make
  // remove_all fail on its mount point.
  void SetUp() override {
    dir_ = fs::path(FENDRI_TEST_SCRATCH) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Unmount();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // The mount goes but the files stay, so what a failed test wrote can still be looked at until
  // the same test runs again.
  void TearDown() override { Unmount(); }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  // The program under test; another build can be named in the environment.
  static std::string Tool() {
    const char* other = std::getenv("FENDRI_TOOL_UNDER_TEST");
    // A variable that is set but empty counts as not set; otherwise the command would have no
    // program name in it.
    return other && *other ? other : FENDRI_TOOL;
  }
  // Exit status, or 1000 + the signal that ended the program.
  static int StatusOf(int status) {
    // Adding 1000 keeps a crash apart from any ordinary exit: status 11 and signal 11 are 11 and
    // 1011. A test that expects a failure of 1 or 64 therefore cannot pass because the program
    // crashed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 1000 + WTERMSIG(status) : -1;
  }
  // The command is wrapped in single quotes, so neither the arguments nor the prefix may hold one,
  // and paths must be free of spaces. The prefix ends in its own semicolon and sets limits or
  // traps that the program inherits through exec. Each call empties stderr.txt first, so Stderr
  // tells of the last run. As --quiet is added at the end, arguments with a bare -- do not work
  // here: it would be read as a file name.
  int Fendri(const std::string& args, const std::string& shell_prefix = "") const {
    const std::string cmd =
        shell_prefix + "exec " + Tool() + " " + args + " --quiet 2>" + P("stderr.txt");
    return StatusOf(std::system(("/bin/sh -c '" + cmd + "'").c_str()));
  }
  // Starts the program (with progress lines and summary) and returns its pid.
  pid_t Spawn(const std::string& args) const {
    const std::string cmd = "exec " + Tool() + " " + args + " 2>" + P("stderr.txt");
    // The exec in the command lets the program take over the shell's process, so the pid returned
    // is the program's own. The signal test sends its signals to it, and the thread test reads its
    // entries under /proc.
    const pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      // Reached only if the shell could not be started. _exit skips the exit handlers and buffers
      // the child inherited from the test program, which would otherwise run and be flushed twice.
      // 127 is what a shell itself returns for a command it cannot find.
      _exit(127);
    }
    return pid;
  }
  // Blocks until the process ends and collects it, so it can be called once for each pid.
  static int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return StatusOf(status);
  }
  // The text is matched as a plain substring. Many tests check the number of lines returned, which
  // is how they show that something was reported once and not once per frame or per worker.
  std::vector<std::string> StderrLines(const std::string& containing) const {
    std::vector<std::string> lines;
    std::istringstream in(Stderr());
    for (std::string line; std::getline(in, line);)
      if (line.find(containing) != std::string::npos) lines.push_back(line);
    return lines;
  }
  // Names in a folder, hidden ones included, sorted.
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    // With the error code, a folder that does not exist gives an empty list and no exception.
    // Tests use that to look at an output folder that may not have been made.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    // A folder is listed in no fixed order, so the names are sorted before they are compared with
    // an expected list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The program's temporary files start with a dot, as .o.fendri-99999-0.png does in the test of
  // --skip-existing. An empty list after a run therefore means that it cleaned up after itself.
  static std::vector<std::string> Hidden(const std::string& folder) {
    std::vector<std::string> names = Names(folder);
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n[0] != '.'; }),
                names.end());
    return names;
  }
  // A small file system of its own, to fill up.
  bool MountTmpfs(const std::string& folder, const char* size) {
    // Mounting usually needs privileges that a test run may lack. A false return is thus an
    // ordinary outcome, and the callers fall back on a file-size limit or skip. The folder is
    // remembered only when the mount worked, so Unmount knows whether there is something of this
    // test's to undo.
    fs::create_directories(folder);
    const std::string cmd = "mount -t tmpfs -o size=" + std::string(size) + " fendri-test " + folder + " 2>/dev/null";
    mounted_ = std::system(cmd.c_str()) == 0 ? folder : "";
    return !mounted_.empty();
  }
  void Unmount() {
    if (!mounted_.empty()) std::system(("umount " + mounted_ + " 2>/dev/null").c_str());
    mounted_.clear();
    // Covers a mount left by an earlier process, which mounted_ knows nothing of. Most often
    // nothing is mounted there, and the complaint is thrown away.
    std::system(("umount " + (dir_ / "disk").string() + " 2>/dev/null").c_str());
  }
  // Reproducible from its seed, so a failure can be repeated. Noise also hardly compresses, which
  // the full-disk tests need: the size of a file then follows its pixel count in formats with
  // lossless compression too.
  static std::vector<std::uint8_t> Noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& x : v) x = static_cast<std::uint8_t>(rng());
    return v;
  }
  // A file that cannot be opened gives a default layout with no width and no channels. The
  // comparison in the test then fails with a readable message, where a null reader would have
  // crashed.
  static OIIO::ImageSpec DescOf(const std::string& path, int subimage = 0) {
    auto in = OIIO::ImageInput::open(path);
    OIIO::ImageSpec s;
    if (in) in->seek_subimage(subimage, 0, s);
    return s;
  }
  std::string Stderr() const {
    std::ifstream f(P("stderr.txt"));
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // T is the type of the values in memory and the TypeDesc that of the file; OpenImageIO converts
  // between them, which is how floats are written as HALF. The flag says how the colour is meant:
  // true marks it as straight, to be stored as given, and false is for associated data. The
  // assertions leave only this function, so a test goes on after a failed write and fails at its
  // next step.
  template <typename T>
  static void Write(const std::string& path, int w, int h, int nc, TypeDesc type, const std::vector<T>& px,
                    bool unassociated = true) {
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << path;
    OIIO::ImageSpec layout(w, h, nc, type);
    if (nc == 4) layout.alpha_channel = 3;
    if (unassociated) layout.attribute("oiio:UnassociatedAlpha", 1);
    ASSERT_TRUE(out->open(path, layout)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::BaseTypeFromC<T>::value, px.data()));
    ASSERT_TRUE(out->close());
  }

  // Values come back in the file's own scale when T matches its type, and from 0 to 1 when an
  // integer file is read as float. A file that cannot be opened fails the test and gives an empty
  // vector if there is no reader for it.
  template <typename T>
  static std::vector<T> Read(const std::string& path, int* nc = nullptr) {
    OIIO::ImageSpec config;
    // Asks the reader to leave straight colour alone. By default OpenImageIO multiplies the colour
    // of such files by their alpha, and the comparisons here would then see values that are not in
    // the file.
    config.attribute("oiio:UnassociatedAlpha", 1);
    OIIO::ImageSpec s;
    auto in = OIIO::ImageInput::create(path, false, &config);
    EXPECT_TRUE(in && in->open(path, s, config)) << path;
    if (!in) return {};
    std::vector<T> px(static_cast<std::size_t>(s.width) * s.height * s.nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, s.nchannels, OIIO::BaseTypeFromC<T>::value, px.data()));
    if (nc) *nc = s.nchannels;
    return px;
  }

  static const std::uint8_t* Table() { return test_support::SharedDivisionTable(); }

  // The core pass over host pixels in ARGB order.
  template <typename P>
  static void Reference(std::vector<P>& px, PixelFormatTag tag) {
    RemoveBlackAt(SimdLevel::kScalar,
                  WorldView{px.data(), static_cast<std::int32_t>(px.size() * sizeof(P)),
                            static_cast<std::int32_t>(px.size()), 1},
                  Table(), tag);
  }

  fs::path dir_;
  // The folder that MountTmpfs mounted, or empty when there is nothing to unmount.
  std::string mounted_;
};

struct DepthCase {
  const char* file;
  int nc;
  TypeDesc type;
  bool unassociated;  // the file's alpha; OpenEXR's is associated
};

// Host pixels (alpha first) from file values (RGB or RGBA), and back.
template <typename P, typename T>
P ToHost(const T* s, int nc) {
  // A file with three channels gets full alpha, which is 255, 32768 or 1.0 depending on the depth.
  // The constants carry their exact type because braces refuse a narrowing conversion, and if
  // constexpr drops the other branches, which would not compile for this pixel type for the same
  // reason.
  if constexpr (std::is_same_v<P, Pixel8>)
    return {nc == 4 ? s[3] : std::uint8_t{255}, s[0], s[1], s[2]};
  else if constexpr (std::is_same_v<P, Pixel16>)
    return {nc == 4 ? FileToHost16(s[3]) : std::uint16_t{32768}, FileToHost16(s[0]),
            FileToHost16(s[1]), FileToHost16(s[2])};
  else
    return {nc == 4 ? s[3] : 1.0f, s[0], s[1], s[2]};
}
template <typename P>
std::vector<double> ToFile(const P& p, bool associated) {
  // The result is widened to double so that one vector type serves integers and floats; both fit
  // in it exactly and can be compared for equality. This branch ignores the associated flag, as
  // the 16-bit files in these tests are straight.
  if constexpr (std::is_same_v<P, Pixel16>)
    return {double(HostToFile16(p.red)), double(HostToFile16(p.green)), double(HostToFile16(p.blue)),
            double(HostToFile16(p.alpha))};
  const float k = associated ? static_cast<float>(p.alpha) : 1.0f;  // as the file holds it
  // With associated colour and alpha 0.5, a straight red of 1.0 is stored as 0.5. The product is
  // taken in float before it is widened; in double it would keep digits that a float file cannot
  // hold, and the exact comparison would fail.
  return {double(p.red * k), double(p.green * k), double(p.blue * k), double(p.alpha)};
}

// One depth from end to end: random file values are written, the program converts them, and the
// same values go through ToHost, Reference and ToFile in memory. The two results must agree
// exactly, with no tolerance, so the program may add no rounding of its own around the effect.
template <typename T, typename Px>
void ToolRunTest::CheckDepth(const DepthCase& c, PixelFormatTag tag, std::mt19937& rng) {
  SCOPED_TRACE(c.file);
  const int w = 37, h = 5;  // past every vector body, with a tail
  const std::string in = P(c.file), out = P(std::string("out_") + c.file);
  std::vector<T> v(static_cast<std::size_t>(w) * h * c.nc);
  // Float samples run up to 1.5, past full scale, so a clamp at 1.0 on the way would show. Integer
  // samples are the low bits of the generator and cover their whole range.
  for (T& x : v)
    x = std::is_floating_point_v<T> ? static_cast<T>(std::uniform_real_distribution<float>(0, 1.5f)(rng))
                                    : static_cast<T>(rng());
  Write(in, w, h, c.nc, c.type, v, c.unassociated);
  ASSERT_EQ(Fendri(in + " " + out), 0) << Stderr();
  std::vector<Px> expected(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = ToHost<Px>(&v[i * c.nc], c.nc);
  Reference(expected, tag);
  const auto got = Read<T>(out);
  // Four values for each pixel whatever the input had: a three-channel file gains an alpha.
  ASSERT_EQ(got.size(), expected.size() * 4);
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ((std::vector<double>{double(got[i * 4]), double(got[i * 4 + 1]), double(got[i * 4 + 2]),
                                   double(got[i * 4 + 3])}),
              ToFile(expected[i], !c.unassociated))
        << "pixel " << i;
}

// The sample type, the host pixel and the tag of each line describe the same depth and must be
// changed together, since the effect reads the pixels by the tag. The OpenEXR case has three
// channels and associated output, so it also covers the added alpha.
TEST_F(ToolRunTest, EveryDepthEqualsThePlugInsResult) {
  std::mt19937 rng(1);
  CheckDepth<std::uint8_t, Pixel8>({"in.png", 4, TypeDesc::UINT8, true}, kTagArgb, rng);
  CheckDepth<std::uint16_t, Pixel16>({"in.tif", 4, TypeDesc::UINT16, true}, kTagAe16, rng);
  CheckDepth<float, PixelFloat>({"in.exr", 3, TypeDesc::FLOAT, false}, kTagAe32, rng);
}

// Composited over black, the output shows the input again.
TEST_F(ToolRunTest, OutputsCompositedOverBlackGiveTheInputBack) {
  std::mt19937 rng(4);
  std::vector<std::uint8_t> rgb8(32 * 8 * 3);
  for (auto& v : rgb8) v = static_cast<std::uint8_t>(rng());
  Write(P("in.png"), 32, 8, 3, TypeDesc::UINT8, rgb8);
  ASSERT_EQ(Fendri(P("in.png") + " " + P("out.png")), 0) << Stderr();
  // Read as floats from 0 to 1, so colour times alpha can be set directly against the input
  // divided by 255. Colour and alpha were each rounded to 8 bits, and the product carries both
  // errors; hence a tolerance of two and a half steps.
  const auto png = Read<float>(P("out.png"));
  ASSERT_EQ(png.size(), 32u * 8 * 4);
  for (std::size_t i = 0; i < rgb8.size() / 3; ++i)
    for (int c = 0; c < 3; ++c)
      ASSERT_NEAR(png[i * 4 + c] * png[i * 4 + 3], rgb8[i * 3 + c] / 255.0f, 2.5f / 255.0f) << i;

  std::vector<float> rgbf(32 * 8 * 3);
  for (auto& v : rgbf) v = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
  Write(P("in.exr"), 32, 8, 3, TypeDesc::HALF, rgbf, false);
  // The input is read back and not taken from memory because HALF has already rounded the values.
  // The comparison is then with what the program was actually given, and the tolerance covers only
  // the effect and the output's own rounding.
  const auto in_half = Read<float>(P("in.exr"));
  ASSERT_EQ(Fendri(P("in.exr") + " " + P("out.exr")), 0) << Stderr();
  const auto exr = Read<float>(P("out.exr"));  // associated: colour is already over black
  ASSERT_EQ(exr.size(), 32u * 8 * 4);
  for (std::size_t i = 0; i < rgbf.size() / 3; ++i)
    for (int c = 0; c < 3; ++c)
      ASSERT_NEAR(exr[i * 4 + c], in_half[i * 3 + c], 2e-3f * (1.0f + in_half[i * 3 + c])) << i;
}

TEST_F(ToolRunTest, ABadFrameFailsAloneAndLeavesNoPartialFile) {
  std::vector<std::uint8_t> rgb(4 * 4 * 3, 200);
  for (int f = 1; f <= 4; ++f) Write(P("seq." + std::to_string(1000 + f) + ".png"), 4, 4, 3, TypeDesc::UINT8, rgb);
  // Replaces the third frame with text under the same name, so the pattern still finds it and the
  // failure comes from decoding, not from a missing file.
  std::ofstream(P("seq.1003.png"), std::ios::trunc) << "not an image";
  fs::create_directories(P("out"));
  // The exit status counts the frames that failed: one here, three on the full disk, four when
  // each output exists. Frames after the bad one are still converted.
  EXPECT_EQ(Fendri(P("seq.####.png") + " " + P("out")), 1);
  EXPECT_NE(Stderr().find("seq.1003.png"), std::string::npos) << Stderr();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(P("out"))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The whole list is compared, hidden names included, so a temporary file left by the failed
  // frame would show as well.
  EXPECT_EQ(names, (std::vector<std::string>{"seq.1001.png", "seq.1002.png", "seq.1004.png"}));

  // Explicit frames, one of them missing; outputs named by an output pattern.
  EXPECT_EQ(Fendri(P("seq.%04d.png") + " " + P("o_####.png") + " --frames 1001-1002,1009"), 1);
  EXPECT_TRUE(fs::exists(P("o_1001.png")) && fs::exists(P("o_1002.png")));
  EXPECT_FALSE(fs::exists(P("o_1009.png")));
  // A pattern that matches no file is a failure, not an empty success; otherwise a mistyped name
  // in a script would go unnoticed.
  EXPECT_EQ(Fendri(P("nothing.####.png") + " " + P("out")), 1);
}

TEST_F(ToolRunTest, ExistingOutputsAreKeptUnlessForced) {
  std::vector<std::uint8_t> rgb(4 * 4 * 3, 90);
  Write(P("in.png"), 4, 4, 3, TypeDesc::UINT8, rgb);
  std::ofstream(P("out.png")) << "precious";
  EXPECT_EQ(Fendri(P("in.png") + " " + P("out.png")), 1);
  EXPECT_NE(Stderr().find("--force"), std::string::npos);
  // Eight bytes is the length of the word written above: the refused run has neither emptied nor
  // replaced the file.
  EXPECT_EQ(fs::file_size(P("out.png")), 8u);
  EXPECT_EQ(Fendri(P("in.png") + " " + P("in.png") + " --force"), 1);  // never over its input
  // The input is checked after --force has been tried on it, since that option lifts the rule for
  // existing files but must not lift this one.
  EXPECT_EQ(Read<std::uint8_t>(P("in.png")), rgb);
  EXPECT_EQ(Fendri(P("in.png") + " " + P("out.png") + " --force"), 0) << Stderr();
  EXPECT_EQ(Read<std::uint8_t>(P("out.png")).size(), 4u * 4 * 4);
}

TEST_F(ToolRunTest, ParallelJobsGiveTheSameFilesAsOne) {
  std::mt19937 rng(5);
  // Twelve frames, so the numbers go from one digit to two. A single '#' has to match 10 and 11 as
  // well as 0 to 9.
  for (int f = 0; f < 12; ++f) {
    std::vector<std::uint16_t> rgba(16 * 9 * 4);
    for (auto& v : rgba) v = static_cast<std::uint16_t>(rng());
    Write(P("s." + std::to_string(f) + ".png"), 16, 9, 4, TypeDesc::UINT16, rgba);
  }
  // The trailing slash marks the output as a folder, which does not exist yet and is made by the
  // run. The files keep the names of their inputs, which is how the two folders are matched below.
  ASSERT_EQ(Fendri(P("s.#.png") + " " + P("one/") + " --jobs 1"), 0) << Stderr();
  ASSERT_EQ(Fendri(P("s.#.png") + " " + P("many/") + " --jobs 6"), 0) << Stderr();
  for (int f = 0; f < 12; ++f) {
    const std::string name = "s." + std::to_string(f) + ".png";
    EXPECT_EQ(Read<std::uint16_t>(P("one/" + name)), Read<std::uint16_t>(P("many/" + name))) << name;
  }
}

TEST_F(ToolRunTest, ChannelsBeyondFourNeedChoosing) {
  std::vector<float> px(3 * 2 * 5, 0.5f);
  Write(P("five.exr"), 3, 2, 5, TypeDesc::FLOAT, px, false);
  EXPECT_EQ(Fendri(P("five.exr") + " " + P("a.exr")), 0) << Stderr();  // R, G, B, A by name
  EXPECT_EQ(Fendri(P("five.exr") + " " + P("b.exr") + " --channels 0,1,2,4"), 0) << Stderr();
  // An extension with no writer behind it fails with 1, where a contradiction in the command line
  // itself gives 64.
  EXPECT_EQ(Fendri(P("five.exr") + " " + P("c.xyz")), 1);
  EXPECT_EQ(Fendri(P("a.png b.png c.png")), 64);  // several inputs, no folder
}

// ---- what each writer stores ---------------------------------------------------

// Whether two files hold the same images (every part), pixel for pixel, or
// each value within `tolerance`.
bool SameImages(const std::string& a, const std::string& b, float tolerance = 0.0f) {
  // The comparison goes by part, size and value and leaves metadata aside, so two files with
  // different headers can still count as the same images.
  auto ia = OIIO::ImageInput::open(a), ib = OIIO::ImageInput::open(b);
  if (!ia || !ib) return false;
  OIIO::ImageSpec sa, sb;
  int k = 0;
  for (; ia->seek_subimage(k, 0, sa); ++k) {
    if (!ib->seek_subimage(k, 0, sb) || sa.width != sb.width || sa.height != sb.height ||
        sa.nchannels != sb.nchannels)
      return false;
    std::vector<float> pa(sa.image_pixels() * static_cast<std::size_t>(sa.nchannels)), pb(pa.size());
    if (!ia->read_image(k, 0, 0, sa.nchannels, TypeDesc::FLOAT, pa.data()) ||
        !ib->read_image(k, 0, 0, sb.nchannels, TypeDesc::FLOAT, pb.data()))
      return false;
    // The condition is written as a negation so that a NaN counts as a difference: a comparison
    // with NaN is false, and the negation turns that into a return.
    for (std::size_t i = 0; i < pa.size(); ++i)
      if (!(std::abs(pa[i] - pb[i]) <= tolerance)) return false;
  }
  // The loop ends when the first file has no more parts. The second must then have none either,
  // and at least one part must have been compared, or two files without readable images would
  // count as equal.
  return k > 0 && !ib->seek_subimage(k, 0, sb);
}

// The pixels of `path` as FFmpeg decodes them (a decoder of its own, beside
// OpenImageIO's readers), in `pix_fmt`; empty when it cannot.
std::vector<std::uint8_t> DecodedByFfmpeg(const std::string& path, const char* pix_fmt) {
  // The raw file is written beside the picture and replaced if it is there already. An empty
  // result stands for failure, so callers check the size of a reference before comparing with it;
  // two failures would otherwise look alike.
  const std::string raw = path + ".raw";
  const std::string cmd = "ffmpeg -v error -y -i " + path + " -f rawvideo -pix_fmt " + pix_fmt + " " + raw;
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(raw, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Every writer stores the result as its format says: straight colour beside
// the alpha, the same pixels as PNG (WebP used to come out divided by alpha
// again), at every width (10-bit DPX with an alpha added, read by FFmpeg,
// holds every pixel of a row whatever its width).
TEST_F(ToolRunTest, EveryWriterStoresTheStraightResult) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs ffmpeg";
  std::vector<std::uint8_t> px = Noise(7 * 3 * 4, 5);
  px[3] = 100, px[7] = 0;  // part and no alpha
  Write(P("in.png"), 7, 3, 4, TypeDesc::UINT8, px);
  // The PNG is the measure for the other formats. Both sides are decoded by FFmpeg, so a mistake
  // shared by the writers and readers of OpenImageIO cannot hide here.
  ASSERT_EQ(Fendri(P("in.png") + " " + P("ref.png")), 0) << Stderr();
  const std::vector<std::uint8_t> ref = DecodedByFfmpeg(P("ref.png"), "rgba");
  ASSERT_EQ(ref.size(), px.size());
  for (const char* ext : {"tif", "webp", "tga", "dpx", "ico", "bmp"}) {
    SCOPED_TRACE(ext);
    const std::string out = P(std::string("out.") + ext);
    ASSERT_EQ(Fendri(P("in.png") + " " + out), 0) << Stderr();
    EXPECT_EQ(DecodedByFfmpeg(out, "rgba"), ref);
  }
  // Widths as frame numbers: one run for each output.
  const int widths[] = {1, 2, 3, 4, 5, 6, 7, 301};
  for (int w : widths) {
    std::mt19937 rng(static_cast<unsigned>(w));
    std::vector<std::uint16_t> rgb(static_cast<std::size_t>(w) * 2 * 3);
    // A 10-bit value moved up by six bits: 1023 * 64 = 65472. The samples then lie on 10-bit steps
    // before they are written at that depth.
    for (auto& v : rgb) v = static_cast<std::uint16_t>(rng() % 1024 * 64);
    const std::string in = P("rgb." + std::to_string(w) + ".dpx");
    auto o = OIIO::ImageOutput::create(in);
    OIIO::ImageSpec layout(w, 2, 3, TypeDesc::UINT16);
    layout.attribute("oiio:BitsPerSample", 10);
    ASSERT_TRUE(o && o->open(in, layout) && o->write_image(TypeDesc::UINT16, rgb.data()) && o->close());
  }
  // The pattern picks up the widths as if they were frames, so one run writes eight files of
  // different sizes. The inputs have no alpha and the outputs gain one, which gives four channels
  // of 10 bits and changes how the samples of a row are packed.
  ASSERT_EQ(Fendri(P("rgb.#.dpx") + " " + P("o10.#.dpx")), 0) << Stderr();
  ASSERT_EQ(Fendri(P("rgb.#.dpx") + " " + P("o16.#.png")), 0) << Stderr();
  for (int w : widths) {
    SCOPED_TRACE(w);
    const std::string dpx = P("o10." + std::to_string(w) + ".dpx");
    ASSERT_EQ(DescOf(dpx).get_int_attribute("oiio:BitsPerSample"), 10);
    const std::vector<std::uint8_t> got = DecodedByFfmpeg(dpx, "rgba64le"),
                                    want = DecodedByFfmpeg(P("o16." + std::to_string(w) + ".png"), "rgba64le");
    // Two rows of w pixels, four channels each, two bytes a channel: w * 2 * 8. For w = 3 that is
    // 48 bytes. Checked for each width, because a row packed wrongly may make the decoder fail or
    // return less.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(w) * 2 * 8);
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < got.size(); i += 2) {  // within a 10-bit step
      // Puts the two bytes of a sample together, low byte first, as the pixel format asked of
      // FFmpeg says.
      const int a = got[i] | got[i + 1] << 8, b = want[i] | want[i + 1] << 8;
      // The quotient is an integer division and gives 64, one step of 10 bits on the 16-bit scale.
      // The reference went through 16 bits and the DPX through 10, so they may differ by the
      // rounding but not by more.
      EXPECT_NEAR(a, b, 65535 / 1023) << "pixel " << i / 8 % static_cast<std::size_t>(w) << ", channel " << i / 2 % 4;
    }
  }
}

// Every format into itself, GIF both ways, colour or a matte alone into ICO
// and WebP: the process never ends on an input or output choice
// (OpenImageIO 2.4's GIF writer used to end it on a GIF's own pixels). GIF
// keeps no alpha, so it takes colour alone, with one note of its palette.
TEST_F(ToolRunTest, EveryFormatIntoItselfAndGifNeverEndTheProcess) {
  const char* const exts[] = {"png", "gif", "tif", "exr", "dpx", "webp", "ico", "tga", "bmp", "sgi", "jpg"};
  std::string inputs;
  for (const char* ext : exts) {
    const std::string in = P(std::string("in_") + ext + "." + ext);
    // JPEG is written with three channels, as it holds no alpha. The noise is made for four
    // channels in either case, and the writer simply uses fewer of the values.
    Write(in, 6, 5, ext == std::string("jpg") ? 3 : 4, TypeDesc::UINT8, Noise(6 * 5 * 4, 3));
    inputs += " " + in;
  }
  fs::create_directories(P("out"));
  EXPECT_EQ(Fendri(inputs + " " + P("out") + " --colour-only"), 0) << Stderr();
  // The note about the palette must be there once, though the run handles eleven formats and one
  // of them is the GIF.
  EXPECT_EQ(StderrLines("palette").size(), 1u) << Stderr();
  for (const char* ext : exts) EXPECT_TRUE(fs::exists(P(std::string("out/in_") + ext + "." + ext))) << ext;
  // Refused as a usage error, with 64 and not a count of failed frames: the command asks for an
  // alpha that the format cannot hold, and reading the input would not change that.
  EXPECT_EQ(Fendri(P("in_gif.gif") + " " + P("a.gif")), 64) << Stderr();
  EXPECT_EQ(StderrLines("gif holds no alpha").size(), 1u) << Stderr();
  EXPECT_EQ(Fendri(P("in_gif.gif") + " " + P("a.png")), 0) << Stderr();
  EXPECT_EQ(Fendri(P("in_png.png") + " " + P("b.gif") + " --colour-only"), 0) << Stderr();
  // OpenImageIO 2.4's ICO writer overran its buffers on colour or a matte alone.
  for (const char* choice : {"--colour-only", "--output-channels a"})
    for (const char* ext : {"ico", "webp"}) {
      const std::string out = P(std::string("c.") + ext);
      EXPECT_EQ(Fendri(P("in_png.png") + " " + out + " --force " + choice), 0) << choice << Stderr();
      // Reading the file back shows that it is a real image of the right width, not just that the
      // process survived writing it.
      EXPECT_EQ(DescOf(out).width, 6) << choice;
    }
}

// What an OpenEXR states that another format cannot hold is said once per
// run, whatever the frame count; linear values keep their tag where the
// format has one (PNG used to read back as sRGB) and are said to be written
// as they are.
TEST_F(ToolRunTest, WhatAnOutputCannotHoldIsSaidOncePerRun) {
  OIIO::ImageSpec desc(6, 4, 4, TypeDesc::HALF);
  desc.alpha_channel = 3;
  // The stored pixels are a 6x4 piece at (2, 1) of a 12x8 picture, so there is an offset and a
  // larger full window for a format to keep or to lose.
  desc.x = 2, desc.y = 1, desc.full_width = 12, desc.full_height = 8;
  desc.attribute("compression", "zip");
  desc.attribute("PixelAspectRatio", 2.0f);
  desc.attribute("oiio:ColorSpace", "Linear");
  const int rate[2] = {24, 1};
  desc.attribute("FramesPerSecond", OIIO::TypeRational, rate);
  const std::uint32_t tc[2] = {0x01000001u, 0};
  desc.attribute("smpte:TimeCode", OIIO::TypeTimeCode, tc);
  const std::vector<float> px(6 * 4 * 4, 0.25f);
  // Three frames with the same header. A note made for each frame would appear three times, and
  // with three workers also if they did not share the record of what has been said.
  for (int f = 1; f <= 3; ++f) {
    const std::string path = P("l." + std::to_string(f) + ".exr");
    auto o = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(o && o->open(path, desc) && o->write_image(TypeDesc::FLOAT, px.data()) && o->close());
  }
  struct Case {
    const char* ext;
    // left_out lists words that the single note must contain, and kept lists words that it must
    // not. A format that keeps a property has to stay silent about it; otherwise the note would
    // warn of a loss that did not happen.
    std::vector<const char*> left_out, kept;  // in the note
    const char* space;                        // the output's colour space as read
  };
  const Case cases[] = {
      {"png", {"timecode", "frame rate", "compression zip", "windows"}, {"pixel aspect"}, "Linear"},
      {"tif", {"timecode", "frame rate", "compression zip"}, {"windows", "pixel aspect"}, ""},
      {"dpx", {"compression zip"}, {"timecode", "frame rate", "windows", "pixel aspect"}, "Linear"},
      {"tga", {"timecode", "frame rate", "windows"}, {"pixel aspect"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    ASSERT_EQ(Fendri(P("l.#.exr") + " " + P(std::string("o.#.") + c.ext) + " --jobs 3"), 0) << Stderr();
    const std::vector<std::string> notes = StderrLines("cannot hold");
    ASSERT_EQ(notes.size(), 1u) << Stderr();
    for (const char* what : c.left_out) EXPECT_NE(notes[0].find(what), std::string::npos) << what;
    for (const char* what : c.kept) EXPECT_EQ(notes[0].find(what), std::string::npos) << what;
    EXPECT_EQ(StderrLines("linear values are written as they are").size(), 1u) << Stderr();
    const OIIO::ImageSpec got = DescOf(P(std::string("o.1.") + c.ext));
    EXPECT_EQ(got.get_string_attribute("oiio:ColorSpace"), c.space);
    // The only value read back here is the DPX frame rate: 24/1 was given as a fraction and must
    // arrive as 24.0.
    if (std::string(c.ext) == "dpx") {
      EXPECT_EQ(got.get_float_attribute("dpx:FrameRate"), 24.0f);
    }
  }
}

// A clip's frames written as images go through the image path's own writer:
// the same pixels as a sequence's (to within the clip decoder's rounding at
// other depths), in the same type at every depth (a clip into a TIFF
// sequence at --depth 32 used to get 16-bit integers where an image got
// float), with the same channels.
TEST_F(ToolRunTest, AClipsFramesAndImagesAreWrittenAlike) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs ffmpeg";
  for (int f = 0; f < 3; ++f)
    Write(P("seq." + std::to_string(f) + ".png"), 6, 4, 4, TypeDesc::UINT8, Noise(6 * 4 * 4, f + 1));
  // Lossless, RGBA: the clip's frames are the sequence's pixels.
  ASSERT_EQ(std::system(("ffmpeg -v error -framerate 24 -start_number 0 -i " + P("seq.%d.png") +
                         " -c:v png -pix_fmt rgba " + P("clip.mov")).c_str()),
            0);
  struct Case {
    const char* ext;
    // An empty string means that no --depth is passed and the output keeps the depth that follows
    // from the input.
    const char* depth;
  };
  const Case cases[] = {{"tif", ""}, {"tif", "16"}, {"tif", "32"}, {"png", "16"}, {"exr", ""},
                        {"exr", "32"}, {"dpx", "16"}, {"webp", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " " + c.depth);
    const std::string depth = *c.depth ? std::string(" --depth ") + c.depth : "";
    const std::string out = std::string("/o.#.") + c.ext;
    // Both folders are shared by all the cases, and TIFF, for one, comes up at three depths under
    // the same file names. Without the removal, the second run would be refused because its
    // outputs exist.
    fs::remove_all(P("from_images")), fs::remove_all(P("from_clip"));
    ASSERT_EQ(Fendri(P("seq.#.png") + " " + P("from_images") + out + depth), 0) << Stderr();
    ASSERT_EQ(Fendri(P("clip.mov") + " " + P("from_clip") + out + depth), 0) << Stderr();
    for (int f = 0; f < 3; ++f) {
      const std::string name = "/o." + std::to_string(f) + "." + c.ext;
      const OIIO::ImageSpec a = DescOf(P("from_images") + name), b = DescOf(P("from_clip") + name);
      // Type, channel names and stored bits are compared before the pixels. SameImages reads
      // everything as float, so it would not notice that one file holds integers and the other
      // floats.
      EXPECT_EQ(a.format, b.format) << name;
      EXPECT_EQ(a.channelnames, b.channelnames) << name;
      EXPECT_EQ(a.get_int_attribute("oiio:BitsPerSample"), b.get_int_attribute("oiio:BitsPerSample")) << name;
      // A clip's decoder brings 8-bit pixels to other depths by rules of its
      // own, which the effect's alpha, a product, carries further.
      EXPECT_TRUE(SameImages(P("from_images") + name, P("from_clip") + name, *c.depth ? 2.0f / 255 : 0.0f)) << name;
    }
  }
}

// ---- writes that fail, signals, file system errors -----------------------------

// Frames 1 and 3 are small, 2, 4 and 5 larger than the disk holds.
TEST_F(ToolRunTest, AFullDiskFailsFramesAndLeavesNothingBehind) {
  const std::string disk = P("disk");
  std::string limit;  // without a file system of our own: a file-size limit
  if (!MountTmpfs(disk, "200k")) {
    // Tries the trap and the limit in a shell before relying on them. SIGXFSZ has to be ignored,
    // and stays so through exec: a write past the limit then fails with an error the program can
    // report, where the default action would kill it. The limit counts blocks of 512 bytes, so 200
    // stands for 102400 bytes in one file.
    if (std::system("/bin/sh -c 'trap \"\" XFSZ; ulimit -f 200' 2>/dev/null") != 0)
      GTEST_SKIP() << "neither a tmpfs mount nor a file-size limit is available";
    limit = "trap \"\" XFSZ; ulimit -f 200; ";
    fs::create_directories(disk);
  }
  for (int f = 1; f <= 5; ++f) {
    // The size of each frame: 16 for frames 1 and 3, and 400 for 2, 4 and 5. A large frame has 400
    // * 400 * 4 = 640000 bytes of noise against a disk of 200k. Small and large ones alternate, so
    // frame 3 also shows that the space taken by the failed frame 2 was given back.
    const int side = f % 2 == 1 && f != 5 ? 16 : 400;
    Write(P("seq." + std::to_string(f) + ".png"), side, side, 4, TypeDesc::UINT8,
          Noise(static_cast<std::size_t>(side) * side * 4, f));
  }
  const char* cases[] = {"png", "jpg", "exr", "tif", "dpx"};
  for (const char* ext : cases) {
    SCOPED_TRACE(ext);
    // Each format starts with an empty disk; the files of the one before would otherwise take some
    // of its room. The inputs are not on this disk.
    for (const std::string& n : Names(disk)) fs::remove_all(disk + "/" + n);
    const std::string out = disk + "/o.#." + ext;
    // One job: frames in flight together share the disk, and a small one
    // could find it full (the test of every writer on a full disk runs
    // frames together).
    const int status = Fendri(P("seq.#.png") + " " + out + " --colour-only --jobs 1", limit);
    EXPECT_EQ(status, 3) << Stderr();
    for (int f : {2, 4, 5}) {
      const std::string name = disk + "/o." + std::to_string(f) + "." + ext;
      // The colon after the path picks out the error line about that file, as the program writes
      // the name and then the reason.
      EXPECT_EQ(StderrLines(name + ":").size(), 1u) << Stderr();
      EXPECT_FALSE(fs::exists(name));
    }
    // Names includes hidden files, so the exact list proves that neither a partial output nor a
    // temporary file has stayed behind.
    EXPECT_EQ(Names(disk), (std::vector<std::string>{std::string("o.1.") + ext, std::string("o.3.") + ext}));
    for (int f : {1, 3}) {  // complete and readable
      const auto px = Read<float>(disk + "/o." + std::to_string(f) + "." + ext);
      EXPECT_GE(px.size(), 16u * 16 * 3);
    }
    // The errors must speak of the output's own name; the temporary name it is written under would
    // mean nothing to a user.
    EXPECT_EQ(StderrLines(".fendri-"), std::vector<std::string>{});
  }
}

// A 2-part OpenEXR of noise, which its own library writes.
void WriteTwoPartExr(const std::string& path, int side, unsigned seed) {
  OIIO::ImageSpec beauty(side, side, 4, TypeDesc::HALF), other(side, side, 3, TypeDesc::HALF);
  beauty.alpha_channel = 3;
  beauty.attribute("name", "beauty");
  other.attribute("name", "other");
  const OIIO::ImageSpec descs[2] = {beauty, other};
  std::mt19937 rng(seed);
  // Sized for the four channels of the first part. The second part has three and reads from the
  // same buffer.
  std::vector<float> px(static_cast<std::size_t>(side) * side * 4);
  for (float& v : px) v = std::uniform_real_distribution<float>(0, 1)(rng);
  auto o = OIIO::ImageOutput::create(path);
  // OpenEXR wants the headers of all parts before the pixels of the first, so both layouts are
  // handed over here. The later call with AppendSubimage only moves on to the second part, and its
  // layout has to match the one declared.
  ASSERT_TRUE(o && o->open(path, 2, descs));
  ASSERT_TRUE(o->write_image(TypeDesc::FLOAT, px.data()));
  ASSERT_TRUE(o->open(path, other, OIIO::ImageOutput::AppendSubimage));
  // The stride steps over four floats for each pixel of three channels, which skips the fourth
  // value. Without it the pixels would be taken as tightly packed.
  ASSERT_TRUE(o->write_image(TypeDesc::FLOAT, px.data(), 4 * sizeof(float)));
  ASSERT_TRUE(o->close());
}

// Leaves `free` bytes on the file system of `folder`.
void FillDiskBut(const std::string& folder, std::uint64_t free) {
  struct statvfs st {};
  ASSERT_EQ(statvfs(folder.c_str(), &st), 0);
  // Counts the blocks that an ordinary user may still take, in units of the fragment size, which
  // is what statvfs counts them in.
  const std::uint64_t avail = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  std::ofstream fill(folder + "/fill", std::ios::binary);
  const std::vector<char> block(64 * 1024, 0);
  // Writes the difference in blocks of 64 KiB and a shorter last one. With 3145728 bytes available
  // and 250000 to leave, 2895728 are written: 44 full blocks and one of 12144. If less than the
  // wanted space is free already, nothing is written.
  for (std::uint64_t left = avail > free ? avail - free : 0; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    fill.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// Every writer onto a nearly full disk, many times (its faults come and go
// with the free space and with which frame frees its space when): what is
// under a final name reads as the same file written on a disk with room,
// every failed frame is one error line naming the real cause, and no
// temporary file is left. TIFF used to keep a file with its last strip
// missing; multi-part OpenEXR is written by its own library as TIFF is. The
// formats share each run, as they share a disk.
TEST_F(ToolRunTest, EveryWriterOnAFullDiskLeavesWholeFilesOrNone) {
  const std::string disk = P("disk");
  const bool tmpfs = MountTmpfs(disk, "3m");
  if (!tmpfs && std::system("/bin/sh -c 'trap \"\" XFSZ; ulimit -f 200' 2>/dev/null") != 0)
    GTEST_SKIP() << "neither a tmpfs mount nor a file-size limit is available";
  fs::create_directories(disk);
  constexpr int kFrames = 4, kSide = 96;
  // p: two parts. TIFF's fault needs another frame to free space just as
  // the library writes its directory: more frames make it likelier.
  const std::pair<const char*, int> writers[] = {{"n.tif", 3 * kFrames}, {"n.png", kFrames}, {"n.exr", kFrames},
                                                 {"n.dpx", kFrames}, {"p.exr", kFrames}};
  std::string inputs;
  std::vector<std::string> outputs;
  for (const auto& [w, frames] : writers)
    for (int f = 1; f <= frames; ++f) {
      // Builds a name from the writer's text and the frame number: n.tif and 3 give n3.tif. The
      // leading letter also tells a two-part file (p) from a plain one (n), both here and when the
      // outcomes are sorted.
      const std::string name = std::string(w, 1) + std::to_string(f) + (w + 1), path = P(name);
      inputs += " " + path;
      outputs.push_back(name);
      if (w[0] == 'p') WriteTwoPartExr(path, kSide, f);
      else Write(path, kSide, kSide, 4, TypeDesc::UINT8, Noise(static_cast<std::size_t>(kSide) * kSide * 4, f));
    }
  fs::create_directories(P("ref"));
  // The same inputs converted once where there is room. These files are the measure for whatever
  // survives on the full disk.
  ASSERT_EQ(Fendri(inputs + " " + P("ref")), 0) << Stderr();
  const bool clip_tools = std::system("ffprobe -version >/dev/null 2>&1") == 0;
  // Each run writes every format's frames, or a clip of them.
  std::map<std::string, std::pair<int, int>> outcomes;  // by writer: whole, failed
  for (int run = 0; run < 16; ++run) {
    SCOPED_TRACE(run);
    // Runs 0 to 9 write images and runs 10 to 15 write a clip. Without ffprobe the loop simply
    // ends at run 10, and the image part still counts.
    const bool clip = run >= 10;
    if (clip && !clip_tools) break;
    for (const std::string& n : Names(disk)) fs::remove_all(disk + "/" + n);
    // From no frame's room to all of them, across page boundaries.
    const std::uint64_t room = (clip ? run % 5 * 140000 : run % 9 * 250000) + static_cast<std::uint64_t>(run) * 1237 % 4096;
    // On the tmpfs the room is what is left free. Otherwise an eighth of it limits each file, in
    // blocks of 512 bytes: in run 3 the room is 3 * 250000 + 3711 = 753711 bytes, which gives 184
    // + 1 = 185 blocks. The one added keeps the limit above zero.
    std::string limit;
    if (tmpfs) FillDiskBut(disk, room);
    else limit = "trap \"\" XFSZ; ulimit -f " + std::to_string(room / 8 / 512 + 1) + "; ";
    // One job: the failing frame's own write tells its cause; else several.
    const std::string jobs = run % 3 == 0 ? " --jobs 1" : " --jobs 8";
    // The exit status is not checked, because how many frames fit depends on the run. What counts
    // is the state of the disk afterwards, together with the error lines.
    if (clip) Fendri(P("n#.png") + " " + disk + "/o.mov" + jobs, limit);
    else Fendri(inputs + " " + disk + jobs, limit);
    for (const std::string& name : clip ? std::vector<std::string>{"o.mov"} : outputs) {
      const std::string path = disk + "/" + name, writer = name[0] == 'p' ? "exr, parts" : fs::path(name).extension().string();
      // A missing file is allowed, provided it is accounted for: exactly one line must name it. A
      // file that exists gets no such allowance and has to be complete, which is checked further
      // down.
      if (!fs::exists(path)) {
        ++outcomes[writer].second;
        const std::vector<std::string> lines = StderrLines(path + ":");
        ASSERT_EQ(lines.size(), 1u) << Stderr();
        // The cause is demanded only with a single job. With several, a frame may fail on space
        // that another one holds at that moment.
        if (jobs == " --jobs 1") {
          EXPECT_NE(lines[0].find(tmpfs ? "No space left on device" : "File too large"), std::string::npos)
              << lines[0];
        }
        continue;
      }
      ++outcomes[writer].first;
      if (clip) {
        const std::string frames = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                   "stream=nb_read_frames -of csv=p=0 " + path;
        // Lets the shell compare the number of frames that ffprobe really decodes with the four
        // that went in. A clip cut short by the full disk may still open and give a count that is
        // too low.
        EXPECT_EQ(std::system(("test \"$(" + frames + ")\" = " + std::to_string(kFrames)).c_str()), 0);
      } else {
        // A damaged TIFF may crash OpenImageIO's reader here: that fails the test too.
        EXPECT_TRUE(SameImages(path, P("ref/" + name))) << name;
      }
    }
    // Checked for each run, whichever way its frames ended.
    EXPECT_EQ(Hidden(disk), std::vector<std::string>{});
  }
  for (const auto& [writer, counts] : outcomes) {  // the disk did fill up, and not always
    EXPECT_GT(counts.first, 0) << writer;
    EXPECT_GT(counts.second, 0) << writer;
  }
}

TEST_F(ToolRunTest, ASignalStopsTheRunRemovesTempFilesAndSaysSo) {
  const int side = 512;
  std::vector<float> px(static_cast<std::size_t>(side) * side * 4);
  std::mt19937 rng(9);
  for (float& v : px) v = std::uniform_real_distribution<float>(0, 1)(rng);
  Write(P("seq.1.exr"), side, side, 4, TypeDesc::FLOAT, px, false);
  // The other 119 frames are further names of the first file, so a long sequence costs neither
  // time nor space to set up. Its pixels come to 512 * 512 * 16 bytes, about 4 MB a frame, which
  // gives the signal time to arrive in the middle of the run.
  for (int f = 2; f <= 120; ++f) fs::create_hard_link(P("seq.1.exr"), P("seq." + std::to_string(f) + ".exr"));
  // The shell's convention of 128 plus the signal's number: 1, 2 and 15 give 129, 130 and 143. The
  // program must catch the signal and exit with that status itself; if the signal ended it,
  // StatusOf would return 1015 for SIGTERM.
  const std::pair<int, int> cases[] = {{SIGHUP, 129}, {SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& [sig, expected] : cases) {
    SCOPED_TRACE(sig);
    const std::string out = P("out" + std::to_string(sig));
    fs::create_directories(out);
    const pid_t pid = Spawn(P("seq.#.exr") + " " + out + " --jobs 3");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Counts the finished files only; the ones being written have names that start with a dot.
    auto visible = [&] {
      std::size_t n = 0;
      for (const std::string& name : Names(out)) n += name[0] != '.';
      return n;
    };
    // Waits until one frame is done, so the signal arrives while the workers are busy and not
    // during start-up. The deadline keeps a program that writes nothing from hanging the test.
    while (visible() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(visible(), 0u);
    kill(pid, sig);
    EXPECT_EQ(Wait(pid), expected) << Stderr();
    EXPECT_EQ(Hidden(out), std::vector<std::string>{});
    // Fewer files than inputs shows that the run was really cut short; had it finished first, the
    // other checks would say nothing about signals.
    EXPECT_LT(visible(), 120u);
    EXPECT_EQ(StderrLines("stopped by SIG").size(), 1u) << Stderr();
    for (const std::string& name : Names(out))  // what is there is whole
      EXPECT_EQ(Read<float>(out + "/" + name).size(), px.size()) << name;
  }
}

TEST_F(ToolRunTest, FileSystemErrorsFailTheFrameNamingTheRealPath) {
  Write(P("in.1.png"), 4, 4, 4, TypeDesc::UINT8, Noise(64, 1));
  // A link that points to itself. Following it fails with an error from the system, both when it
  // is the output and when it is the output's folder.
  fs::create_directory_symlink(P("loopdir"), P("loopdir"));
  fs::create_symlink(P("loop.png"), P("loop.png"));
  fs::create_directories(P("o_1.png"));
  std::ofstream(P("afile")) << "x";
  struct Case {
    const char* what;
    std::string output;
    // The path as the user gave it, or as the pattern produced it: o_#.png has to be reported as
    // o_1.png. It is empty for the case that succeeds, which leaves the loop before it is used.
    std::string named;  // in the error line
    int status;
  };
  const Case cases[] = {
      {"a name too long", P(std::string(300, 'n') + ".png"), std::string(300, 'n') + ".png", 1},
      {"a symlink loop at the output", P("loop.png"), P("loop.png"), 1},
      {"a symlink loop as its folder", P("loopdir/out.png"), P("loopdir/out.png"), 1},
      {"a folder where the file goes", P("o_#.png"), P("o_1.png"), 1},
      {"a file where a folder goes", P("afile/out.png"), P("afile/out.png"), 1},
      {"a missing folder of a pattern", P("new/deeper/p_#.png"), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A pattern for the output needs one for the input. in.#.png finds the single file in.1.png,
    // so frame 1 is the one that is written.
    const std::string input = std::string(c.output).find('#') != std::string::npos ? P("in.#.png") : P("in.1.png");
    EXPECT_EQ(Fendri(input + " " + c.output), c.status) << Stderr();
    if (c.status == 0) {
      EXPECT_TRUE(fs::exists(P("new/deeper/p_1.png")));
      continue;
    }
    // One line in all and one naming the path, so the error is neither repeated nor reported
    // against some other name. Where the folder is the trouble, the name is still that of the
    // output file.
    EXPECT_EQ(StderrLines("error").size(), 1u) << Stderr();
    EXPECT_EQ(StderrLines(c.named + ":").size(), 1u) << Stderr();
    EXPECT_EQ(StderrLines(".fendri-"), std::vector<std::string>{});
  }
  // After all the cases together, with the failures among them, nothing hidden may be left in the
  // scratch folder itself.
  EXPECT_EQ(Hidden(dir_.string()), std::vector<std::string>{});
}

// A PNG whose header claims a size its few bytes do not hold.
void WriteClaimingPng(const std::string& path, std::uint32_t w, std::uint32_t h, int bits) {
  // The CRC-32 that PNG uses, one bit at a time. The subtraction gives a mask of all ones when the
  // low bit is set and zero when it is not, so the polynomial is applied only when needed. The
  // checksums have to be right, or a reader would refuse the file for them and never come to the
  // claimed size.
  auto crc = [](const std::string& s) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    // Length, type, data, checksum, with the integers high byte first. The length counts the data
    // alone, while the checksum covers the type and the data.
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc(type + data));
  };
  // Width and height, the bits per sample, then 6 for colour with alpha, and zeros for the
  // compression, filter and interlace methods. Any size can be claimed here, as the pixel data
  // that follows is a few bytes and does not depend on it.
  const std::string ihdr = be32(w) + be32(h) + std::string{char(bits), 6, 0, 0, 0};
  std::ofstream(path, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", ihdr)
                                        << chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8))
                                        << chunk("IEND", "");
}

TEST_F(ToolRunTest, AFrameTooLargeForTheMemoryBudgetFailsAlone) {
  struct Case {
    std::uint32_t side;
    int bits;
    const char* options;
  };
  // The claims in bytes: 30000 * 30000 * 4 is 3.6 GB at 8 bits and twice that at 16, both measured
  // against the default budget. The last one is 3000 * 3000 * 4 = 36000000 bytes, just over the
  // 33554432 of 32M, so it tests the option.
  const Case cases[] = {{30000, 8, ""}, {30000, 16, ""}, {3000, 8, "--max-memory 32M"}};
  Write(P("s.1.png"), 8, 8, 4, TypeDesc::UINT8, Noise(256, 1));
  Write(P("s.3.png"), 8, 8, 4, TypeDesc::UINT8, Noise(256, 3));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.side) + " at " + std::to_string(c.bits) + " bits " + c.options);
    WriteClaimingPng(P("s.2.png"), c.side, c.side, c.bits);
    const std::string out = P("out" + std::to_string(c.bits) + std::to_string(c.side) + "/");
    EXPECT_EQ(Fendri(P("s.#.png") + " " + out + " " + c.options), 1) << Stderr();
    const auto lines = StderrLines("s.2.png");
    ASSERT_EQ(lines.size(), 1u) << Stderr();
    EXPECT_NE(lines[0].find("memory"), std::string::npos) << lines[0];
    // The frames before and after the large one are written, so the refusal concerns that frame
    // and does not stop the run.
    EXPECT_EQ(Names(out), (std::vector<std::string>{"s.1.png", "s.3.png"}));
  }
}

TEST_F(ToolRunTest, TwoInputsWithOneOutputNameCollideAtAnyJobCount) {
  fs::create_directories(P("a"));
  fs::create_directories(P("b"));
  const auto first = Noise(8 * 8 * 4, 1);
  Write(P("a/x.png"), 8, 8, 4, TypeDesc::UINT8, first);
  Write(P("b/x.png"), 8, 8, 4, TypeDesc::UINT8, Noise(8 * 8 * 4, 2));
  // What a/x.png gives by itself, to tell below whose pixels ended up under the contested name.
  ASSERT_EQ(Fendri(P("a/x.png") + " " + P("alone.png")), 0) << Stderr();
  const char* cases[] = {"--jobs 1", "--jobs 4", "--jobs 4 --force"};
  for (const char* options : cases) {
    SCOPED_TRACE(options);
    fs::remove_all(P("out"));
    // The input that comes first on the command line wins and the second one fails, with any
    // number of jobs. If the order were decided by which worker gets there first, the runs with
    // four jobs could go either way. --force does not help, since it allows replacing older files
    // and not the output of another frame of the same run.
    EXPECT_EQ(Fendri(P("a/x.png") + " " + P("b/x.png") + " " + P("out/") + " " + options), 1) << Stderr();
    const auto lines = StderrLines("also the output of " + P("a/x.png"));
    EXPECT_EQ(lines.size(), 1u) << Stderr();
    EXPECT_EQ(Read<std::uint8_t>(P("out/x.png")), Read<std::uint8_t>(P("alone.png")));
  }
}

TEST_F(ToolRunTest, ThePreviewObeysTheRulesOfEveryOutput) {
  const auto keep = Noise(6 * 4 * 4, 5);
  struct Case {
    const char* what;
    std::string preview;
    const char* options;
    int status;
    bool replaced;  // the preview file afterwards is a new preview
  };
  const Case cases[] = {
      {"over the input", P("keep.png"), "--force", 1, false},
      {"over the output", P("out.png"), "--force", 1, false},
      {"over an existing file", P("old.png"), "", 1, false},
      {"over an existing file, forced", P("old.png"), "--force", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are written again for each case, as a case may have replaced old.png, and the
    // next one needs the known starting point.
    Write(P("keep.png"), 6, 4, 4, TypeDesc::UINT8, keep);
    Write(P("old.png"), 3, 3, 4, TypeDesc::UINT8, Noise(36, 6));
    // Empty for the case where the preview has the output's name: that file is removed at the end
    // of each round and does not exist yet.
    const auto before = fs::exists(c.preview) ? Read<std::uint8_t>(c.preview) : std::vector<std::uint8_t>{};
    EXPECT_EQ(Fendri(P("keep.png") + " " + P("out.png") + " --preview " + c.preview + " " + c.options),
              c.status) << Stderr();
    EXPECT_EQ(Read<std::uint8_t>(P("keep.png")), keep);
    if (c.replaced) {
      // A preview is twice as wide as the input's 6 pixels. The file it replaced was 3 wide, so
      // the width alone tells the two apart.
      EXPECT_EQ(DescOf(c.preview).width, 12);
    } else if (c.preview != P("out.png")) {
      EXPECT_EQ(Read<std::uint8_t>(c.preview), before);
    }
    if (c.status) {
      EXPECT_EQ(StderrLines(c.preview + ":").size(), 1u) << Stderr();
    }
    // Without this, the next run would be refused because its main output exists, and the case
    // would fail for the wrong reason.
    fs::remove(P("out.png"));
  }
}

// ---- outputs that cannot hold the result ---------------------------------------

TEST_F(ToolRunTest, AnOutputWithoutAlphaNeedsTheUserToSaySo) {
  Write(P("in.png"), 8, 8, 4, TypeDesc::UINT8, Noise(256, 7));
  ASSERT_EQ(Fendri(P("in.png") + " " + P("ref.png")), 0) << Stderr();
  struct Case {
    const char* output;
    const char* options;
    int status;
  };
  const Case cases[] = {
      {"o.jpg", "", 64}, {"o.ppm", "", 64}, {"o.jpg", "--colour-only", 0}, {"o2.jpg", "--matte m.png", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " " + c.options);
    std::string options = c.options;
    // The table holds plain text and cannot form a path in the scratch folder, so the name of the
    // matte is completed here.
    if (options.find("m.png") != std::string::npos) options = "--matte " + P("m.png");
    EXPECT_EQ(Fendri(P("in.png") + " " + P(c.output) + " " + options), c.status) << Stderr();
    if (c.status == 64) {
      EXPECT_FALSE(fs::exists(P(c.output)));
      const auto lines = StderrLines("holds no alpha");
      ASSERT_EQ(lines.size(), 1u) << Stderr();
      // The refusal must show the ways out: formats that do hold alpha, and the options that say
      // what to do without it.
      for (const char* f : {"OpenEXR", "PNG", "TIFF", "BMP", "--matte", "--colour-only", "--output-channels a"})
        EXPECT_NE(lines[0].find(f), std::string::npos) << lines[0];
      continue;
    }
    EXPECT_EQ(DescOf(P(c.output)).nchannels, 3);
  }
  // The matte is the result's alpha.
  int nc = 0;
  const auto matte = Read<std::uint8_t>(P("m.png"), &nc);
  const auto ref = Read<std::uint8_t>(P("ref.png"));
  ASSERT_EQ(nc, 1);
  ASSERT_EQ(matte.size() * 4, ref.size());
  // The matte has one channel, so its value i belongs to the fourth value of pixel i in the RGBA
  // file. It has to be the alpha of the full result, not that of the input.
  for (std::size_t i = 0; i < matte.size(); ++i) ASSERT_EQ(matte[i], ref[i * 4 + 3]) << i;
}

// The plug-in's result for each pixel of an input, straight, as a reader
// normalises it: R, G, B, A from 0 to 1 (8-bit v/255, 16-bit the file's v/65535).
template <typename T, typename Px, typename Pass>
std::vector<std::array<float, 4>> ExpectedStraight(const std::vector<T>& file, int nc, PixelFormatTag tag,
                                                   bool associated, Pass pass) {
  // Reads the first four values of each pixel, so nc must be at least 4. The function stands
  // outside the fixture and cannot call its protected Reference; the caller passes the effect in
  // as a function.
  const std::size_t n = file.size() / static_cast<std::size_t>(nc);
  std::vector<Px> host(n);
  for (std::size_t i = 0; i < n; ++i) {
    T rgba[4];
    for (int c = 0; c < 4; ++c) rgba[c] = file[i * nc + c];
    // Associated colour is the light, with alpha full.
    host[i] = ToHost<Px>(rgba, associated ? 3 : 4);
  }
  pass(host, tag);
  std::vector<std::array<float, 4>> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Px& p = host[i];
    // Brings the three depths to one scale. A 16-bit value goes back to the file's range first, as
    // a reader divides what is in the file by 65535 and knows nothing of the host's 32768.
    if constexpr (std::is_same_v<Px, Pixel8>)
      out[i] = {p.red / 255.0f, p.green / 255.0f, p.blue / 255.0f, p.alpha / 255.0f};
    else if constexpr (std::is_same_v<Px, Pixel16>)
      out[i] = {HostToFile16(p.red) / 65535.0f, HostToFile16(p.green) / 65535.0f,
                HostToFile16(p.blue) / 65535.0f, HostToFile16(p.alpha) / 65535.0f};
    else
      out[i] = {p.red, p.green, p.blue, p.alpha};
  }
  return out;
}

TEST_F(ToolRunTest, TheOutputChannelsChooseWhatTheOutputHolds) {
  const int w = 37, h = 5;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  std::mt19937 rng(11);
  // 8-bit PNG and 16-bit TIFF with straight alpha; a cropped float OpenEXR,
  // associated, with a depth channel that goes through untouched.
  std::vector<std::uint8_t> png(n * 4);
  for (auto& v : png) v = static_cast<std::uint8_t>(rng());
  Write(P("in.png"), w, h, 4, TypeDesc::UINT8, png);
  std::vector<std::uint16_t> tif(n * 4);
  for (auto& v : tif) v = static_cast<std::uint16_t>(rng());
  Write(P("in.tif"), w, h, 4, TypeDesc::UINT16, tif);
  std::vector<float> exr(n * 5);
  // The colour is multiplied by the alpha because the file is associated, and may go past the
  // alpha by half. The depth values differ from pixel to pixel, so one that moved to another pixel
  // would be noticed.
  for (std::size_t i = 0; i < n; ++i) {
    const float a = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    for (int c = 0; c < 3; ++c) exr[i * 5 + c] = a * std::uniform_real_distribution<float>(0.0f, 1.5f)(rng);
    exr[i * 5 + 3] = a;
    exr[i * 5 + 4] = 100.0f + static_cast<float>(i);
  }
  {
    OIIO::ImageSpec d(w, h, 5, TypeDesc::FLOAT);
    d.channelnames = {"R", "G", "B", "A", "Z"};
    d.alpha_channel = 3, d.z_channel = 4;
    d.x = 3, d.y = 2, d.full_width = 60, d.full_height = 20;
    auto o = OIIO::ImageOutput::create(P("in.exr"));
    ASSERT_TRUE(o && o->open(P("in.exr"), d) && o->write_image(TypeDesc::FLOAT, exr.data()) && o->close());
  }
  std::vector<float> rgba_of_exr(n * 4);  // the first four channels, for the expected result
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 4; ++c) rgba_of_exr[i * 4 + c] = exr[i * 5 + c];
  const auto pass = [](auto& px, PixelFormatTag tag) { Reference(px, tag); };
  const std::map<std::string, std::vector<std::array<float, 4>>> expected = {
      {"in.png", ExpectedStraight<std::uint8_t, Pixel8>(png, 4, kTagArgb, false, pass)},
      {"in.tif", ExpectedStraight<std::uint16_t, Pixel16>(tif, 4, kTagAe16, false, pass)},
      {"in.exr", ExpectedStraight<float, PixelFloat>(rgba_of_exr, 4, kTagAe32, true, pass)},
  };
  using Names = std::vector<std::string>;
  const Names rgba{"R", "G", "B", "A"}, rgb{"R", "G", "B"}, y{"Y"};
  struct Case {
    const char* input;
    const char* output;
    const char* choice;
    int status;
    Names names;   // the output's channels
    float within;  // relative tolerance: 0 where the file holds the values exactly
  };
  // A half float has 11 significant bits, so its relative rounding error stays below about 0.0005.
  // This allows twice that where 8- or 16-bit results are stored as OpenEXR.
  const float half = 1e-3f;
  const Case cases[] = {
      {"in.png", "png", "rgba", 0, rgba, 0},      {"in.png", "png", "rgb", 0, rgb, 0},
      {"in.png", "png", "a", 0, y, 0},            {"in.png", "jpg", "rgba", 64, {}, 0},
      {"in.png", "jpg", "rgb", 0, rgb, 0},        {"in.png", "jpg", "a", 0, y, 0},
      {"in.tif", "tif", "rgba", 0, rgba, 0},      {"in.tif", "tif", "rgb", 0, rgb, 0},
      {"in.tif", "tif", "a", 0, y, 0},            {"in.exr", "exr", "rgba", 0, {"R", "G", "B", "A", "Z"}, 0},
      {"in.exr", "exr", "rgb", 0, {"R", "G", "B", "Z"}, 0}, {"in.exr", "exr", "a", 0, y, 0},
      {"in.png", "exr", "rgb", 0, rgb, half},     {"in.tif", "exr", "a", 0, y, half},
      {"in.exr", "tif", "rgb", 0, rgb, 0},        {"in.exr", "png", "a", 0, y, 1.0f / 65535},
  };
  for (const Case& c : cases) {
    // The choice, the input and the output format are all part of the name, so the cases do not
    // meet each other's files. The end of the test relies on the form: out_rgb_in.png.png is the
    // PNG with colour alone.
    const std::string out = P(std::string("out_") + c.choice + "_" + c.input + "." + c.output);
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output + " --output-channels " + c.choice);
    EXPECT_EQ(Fendri(P(c.input) + " " + out + " --output-channels " + c.choice), c.status) << Stderr();
    if (c.status != 0) {
      EXPECT_FALSE(fs::exists(out));
      EXPECT_EQ(StderrLines("holds no alpha").size(), 1u) << Stderr();
      continue;
    }
    const OIIO::ImageSpec desc = DescOf(out);
    ASSERT_EQ(desc.channelnames, c.names);
    const bool exr_out = std::string(c.output) == "exr", exr_in = std::string(c.input) == "in.exr";
    if (exr_out && exr_in) {
      EXPECT_EQ(std::vector<int>({desc.x, desc.y, desc.full_width, desc.full_height}),
                std::vector<int>({3, 2, 60, 20}));
    }
    // What the tool wrote against the plug-in's result, with colour held
    // associated only where the output has an alpha and is OpenEXR.
    const bool alpha_only = std::string(c.choice) == "a";
    const int nc = static_cast<int>(c.names.size());
    // The number of leading channels that come from the effect. With rgb and a depth channel the
    // file has four channels but three roles; with rgba and depth it has five and four roles. What
    // follows them is passed through and checked apart.
    const int roles = alpha_only ? 1 : std::min(nc, std::string(c.choice) == "rgb" ? 3 : 4);
    const bool integers = std::string(c.output) == "png" || std::string(c.output) == "jpg";
    std::vector<float> want(n * roles);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& e = expected.at(c.input)[i];
      for (int r = 0; r < roles; ++r) {
        const int role = alpha_only ? 3 : r;
        // Three conditions together: an output that is OpenEXR, one that holds the alpha, and a
        // channel that is colour. With rgb alone the straight colour is stored even in OpenEXR, as
        // there is no alpha in the file to divide by.
        const bool associate = exr_out && roles == 4 && role < 3;
        const float v = e[role] * (associate ? e[3] : 1.0f);
        // Integer files cannot hold anything above 1, so the expected value is cut the way the
        // file cuts it. The float TIFF made from the OpenEXR is compared as it is.
        want[i * roles + r] = integers ? std::clamp(v, 0.0f, 1.0f) : v;
      }
    }
    const auto got = Read<float>(out);
    ASSERT_EQ(got.size(), n * nc);
    if (std::string(c.output) == "jpg") {
      // Lossy: against the same encoder's file of the expected values.
      std::vector<std::uint8_t> bytes(want.size());
      for (std::size_t k = 0; k < want.size(); ++k) bytes[k] = static_cast<std::uint8_t>(std::lround(want[k] * 255.0f));
      Write(P("ref.jpg"), w, h, roles, TypeDesc::UINT8, bytes);
      EXPECT_EQ(got, Read<float>(P("ref.jpg")));
      continue;
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (int r = 0; r < roles; ++r) {
        const float g = got[i * nc + r], e = want[i * roles + r];
        ASSERT_NEAR(g, e, 1e-6f + c.within * std::max(1.0f, std::abs(e)))
            << "pixel " << i << " channel " << c.names[r];
      }
      if (exr_in && exr_out && !alpha_only) {
        // The depth is the last channel wherever it is kept, and must be equal to the bit. A matte
        // alone drops it, which the note checked below has to mention.
        ASSERT_EQ(got[i * nc + nc - 1], exr[i * 5 + 4]) << "Z of pixel " << i;
      }
    }
    if (alpha_only && exr_in) {
      const auto notes = StderrLines("matte alone");
      ASSERT_EQ(notes.size(), 1u) << Stderr();
      EXPECT_NE(notes[0].find("Z"), std::string::npos) << notes[0];
    }
  }
  // --colour-only is the short form of rgb, and contradicts the other choices.
  ASSERT_EQ(Fendri(P("in.png") + " " + P("short.png") + " --colour-only"), 0) << Stderr();
  EXPECT_EQ(Read<std::uint8_t>(P("short.png")), Read<std::uint8_t>(P("out_rgb_in.png.png")));
  EXPECT_EQ(Fendri(P("in.png") + " " + P("x.png") + " --colour-only --output-channels a"), 64);
  EXPECT_EQ(Fendri(P("in.png") + " " + P("x.png") + " --output-channels rgbx"), 64);
}

// ---- long sequences ------------------------------------------------------------

TEST_F(ToolRunTest, SkipExistingResumesAndNeverTrustsATempFile) {
  for (int f = 1; f <= 4; ++f) Write(P("s." + std::to_string(f) + ".png"), 4, 4, 4, TypeDesc::UINT8, Noise(64, f));
  ASSERT_EQ(Fendri(P("s.#.png") + " " + P("o.#.png")), 0) << Stderr();
  std::ofstream(P("o.1.png"), std::ios::trunc) << "kept";  // stands for a finished frame
  fs::remove(P("o.3.png"));
  // The name is hidden and has the form of a temporary file of frame output o. The resumed run
  // must neither take it for a finished frame nor fail because of it.
  std::ofstream(P(".o.fendri-99999-0.png")) << "half";      // left by an interrupted run
  EXPECT_EQ(Fendri(P("s.#.png") + " " + P("o.#.png") + " --skip-existing"), 0) << Stderr();
  std::ifstream kept(P("o.1.png"));
  // The text is no image, and the run still succeeds: an existing output is skipped by its
  // presence and is not opened to see what it holds.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
  EXPECT_EQ(Read<std::uint8_t>(P("o.3.png")).size(), 64u);
  // Four frames, four refusals, and so an exit status of 4.
  EXPECT_EQ(Fendri(P("s.#.png") + " " + P("o.#.png")), 4);  // without it: each one exists
}

TEST_F(ToolRunTest, MissingFramesAreOneLinePerSequence) {
  for (int f = 1; f <= 3; ++f) Write(P("s." + std::to_string(f) + ".png"), 4, 4, 4, TypeDesc::UINT8, Noise(64, f));
  // The status counts the missing frames up to a ceiling. Of 1-100000 three exist and 99997 are
  // missing, which is reported as 63, just below the 64 that stands for a usage error. The second
  // list has nine frames, of which 1 to 3 exist, so 6 are missing.
  const std::pair<const char*, int> cases[] = {{"1-100000", 63}, {"1-5,8,10-12", 6}};
  for (const auto& [range, status] : cases) {
    SCOPED_TRACE(range);
    fs::remove_all(P("out"));
    EXPECT_EQ(Fendri(P("s.#.png") + " " + P("out/") + " --frames " + range), status) << Stderr();
    const auto lines = StderrLines("missing");
    ASSERT_EQ(lines.size(), 1u) << Stderr().substr(0, 2000);
    EXPECT_NE(lines[0].find(std::string("missing: ") + (status == 63 ? "4-100000" : "4-5, 8, 10-12")),
              std::string::npos) << lines[0];
    // The frames that do exist are converted, even when nearly the whole range is missing.
    EXPECT_EQ(Names(P("out")).size(), 3u);
  }
}

TEST_F(ToolRunTest, JobsLimitsTheThreadsOfTheWholeProcess) {
  const int side = 256;
  std::vector<float> px(static_cast<std::size_t>(side) * side * 4, 0.25f);
  Write(P("s.1.exr"), side, side, 4, TypeDesc::FLOAT, px, false);
  for (int f = 2; f <= 24; ++f) fs::create_hard_link(P("s.1.exr"), P("s." + std::to_string(f) + ".exr"));
  for (unsigned jobs : {1u, 3u}) {
    SCOPED_TRACE(jobs);
    const std::string out = P("out" + std::to_string(jobs) + "/");
    const pid_t pid = Spawn(P("s.#.exr") + " " + out + " --quiet --jobs " + std::to_string(jobs));
    // Threads that have run at all: libraries may start idle ones when loaded.
    std::set<std::string> working;
    siginfo_t info{};
    // Polls without waiting: si_pid stays 0 while the process runs. WNOWAIT leaves the ended
    // process uncollected, so Wait can still fetch its status after the loop, and its pid cannot
    // be given to another process in the meantime.
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == 0) {
      const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
      for (const std::string& t : Names(tasks)) {
        // A thread may end while it is read: plain reads that simply fail.
        std::string text(1024, '\0');
        std::FILE* st = std::fopen((tasks + "/" + t + "/stat").c_str(), "r");
        if (st == nullptr) continue;
        text.resize(std::fread(text.data(), 1, text.size(), st));
        std::fclose(st);
        // The second field of the line is the thread's name in parentheses, and a name may itself
        // hold spaces or a parenthesis. Searching from the end finds the one that closes it, and
        // the fields after it can then be split on spaces.
        const std::size_t paren = text.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream fields(text.substr(paren + 2));
        std::string skip;
        // After the name come eleven fields that are not needed, from the third to the thirteenth;
        // the fourteenth and fifteenth are the time in user and in system mode.
        for (int k = 0; k < 11; ++k) fields >> skip;  // state .. cmajflt
        unsigned long utime = 0, stime = 0;
        fields >> utime >> stime;
        // The times are in clock ticks, so a thread that was started and then slept stays at zero
        // and is not counted. The set gathers the ids over the whole run, so a thread counts even
        // if it was seen working only once.
        if (utime + stime > 0) working.insert(t);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Wait(pid), 0) << Stderr();
    EXPECT_EQ(Names(out).size(), 24u) << Stderr();
    // The workers and one that keeps the progress.
    EXPECT_LE(working.size(), jobs + 1);
    EXPECT_GE(working.size(), 1u);
  }
}

TEST_F(ToolRunTest, SurprisingInputIsReportedOncePerFrame) {
  // The six pixels are, in order, a NaN, an infinity, a negative red, colour under zero alpha, an
  // ordinary half-covered pixel, and an empty one. The warning has to count the first three and
  // leave the rest alone.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Associated RGBA: a NaN, an infinity, a negative value, colour under zero alpha.
  const std::vector<float> px = {nan, 0.1f, 0.2f, 1.0f,  inf, 0.5f, 0.5f, 1.0f, -0.5f, 0.2f, 0.1f, 1.0f,
                                 0.3f, 0.3f, 0.3f, 0.0f, 0.2f, 0.4f, 0.1f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
  Write(P("odd.exr"), 6, 1, 4, TypeDesc::FLOAT, px, false);
  EXPECT_EQ(Fendri(P("odd.exr") + " " + P("out.exr")), 0) << Stderr();
  const auto lines = StderrLines("warning");
  ASSERT_EQ(lines.size(), 1u) << Stderr();
  for (const char* what : {"odd.exr", "1 NaN", "1 infinite", "1 negative"})
    EXPECT_NE(lines[0].find(what), std::string::npos) << lines[0];
  // Colour under zero alpha is light like any other: nothing to warn of.
  EXPECT_EQ(lines[0].find("zero alpha"), std::string::npos) << lines[0];
  // The pixels follow the effect's rules, the stored colour taken as light.
  std::vector<PixelFloat> expected(6);
  for (std::size_t i = 0; i < 6; ++i) {
    // The alpha goes in as 1.0 whatever the file says, because associated colour already is the
    // light that reaches the eye. The fourth pixel therefore keeps its 0.3 although its own alpha
    // is 0.
    const float* s = &px[i * 4];
    expected[i] = PixelFloat{1.0f, s[0], s[1], s[2]};
  }
  Reference(expected, kTagAe32);
  const auto got = Read<float>(P("out.exr"));
  ASSERT_EQ(got.size(), 24u);
  for (std::size_t i = 0; i < 6; ++i)
    for (int c = 0; c < 4; ++c) {
      const PixelFloat& e = expected[i];
      const float want = c == 3 ? e.alpha : (c == 0 ? e.red : c == 1 ? e.green : e.blue) * e.alpha;
      // NaN is not equal to itself, so it is tested for by kind. The infinities can be compared as
      // they are.
      if (std::isnan(want)) EXPECT_TRUE(std::isnan(got[i * 4 + c])) << i << "," << c;
      else EXPECT_EQ(got[i * 4 + c], want) << i << "," << c;
    }
}

// ---- the whole file goes through ------------------------------------------------

// Every attribute of `in` is in `out` with the same value, and the geometry,
// channels and formats are the same.
void ExpectSameHeader(const OIIO::ImageSpec& in, const OIIO::ImageSpec& out, const std::set<std::string>& differ = {},
                      bool rendered = true) {
  // The position and size of the data and of the full window, in one comparison, so a failure
  // prints all eight numbers. The last parameter is false for a part that the effect does not
  // touch, which must not gain an alpha.
  EXPECT_EQ(std::vector<int>({out.x, out.y, out.width, out.height, out.full_x, out.full_y, out.full_width, out.full_height}),
            std::vector<int>({in.x, in.y, in.width, in.height, in.full_x, in.full_y, in.full_width, in.full_height}));
  // An alpha channel is added where there was none.
  const bool added = rendered && in.alpha_channel < 0;
  EXPECT_EQ(out.nchannels, in.nchannels + (added ? 1 : 0));
  if (added) {
    EXPECT_EQ(out.alpha_channel, in.nchannels);
  }
  for (int c = 0; c < std::min(in.nchannels, out.nchannels); ++c) {
    EXPECT_EQ(out.channel_name(c), in.channel_name(c));
    EXPECT_EQ(out.channelformat(c), in.channelformat(c)) << in.channel_name(c);
  }
  for (const OIIO::ParamValue& p : in.extra_attribs) {
    const std::string name = p.name().string();
    if (differ.count(name)) continue;
    // Looks up each attribute of the input in the output, so the check runs one way: an attribute
    // that the output has in addition is no failure. The names in differ are left out, for those
    // that an option is meant to change. The comparison is by printed value.
    const OIIO::ParamValue* q = out.find_attribute(name);
    ASSERT_TRUE(q) << "lost " << name;
    EXPECT_EQ(out.metadata_val(*q), in.metadata_val(p)) << name;
  }
}

// One file to build and send through: its channels, the attributes grouped by type so that each is
// set with the right kind of value, and the options of the run.
struct HeaderCase {
  const char* file;
  std::vector<std::string> channels;
  std::vector<TypeDesc> formats;
  std::vector<std::pair<std::string, std::string>> strings;  // string attributes
  std::vector<std::pair<std::string, float>> floats;
  std::vector<std::pair<std::string, int>> ints;
  bool cropped;
  const char* options;
  std::set<std::string> differ;  // attributes the options change
};

TEST_F(ToolRunTest, HeadersChannelsAndFormatsGoThroughFormatByFormat) {
  const TypeDesc h = TypeDesc::HALF, f = TypeDesc::FLOAT, u16 = TypeDesc::UINT16, u8 = TypeDesc::UINT8;
  const HeaderCase cases[] = {
      {"piz.exr", {"R", "G", "B", "A", "Z"}, {h, h, h, h, f},
       {{"compression", "piz"}, {"studio:shot", "sh010"}}, {{"PixelAspectRatio", 2.0f}}, {}, true, "", {}},
      {"dwaa.exr", {"R", "G", "B", "A", "diffuse.R", "diffuse.G", "diffuse.B"}, {h, h, h, h, h, h, h},
       {{"compression", "dwaa"}}, {{"openexr:dwaCompressionLevel", 45.0f}}, {}, false, "", {}},
      {"zip.exr", {"R", "G", "B"}, {f, f, f}, {{"compression", "piz"}}, {}, {}, true, "--compression zip",
       {"compression"}},
      {"lzw.tif", {"R", "G", "B", "A"}, {u16, u16, u16, u16},
       {{"compression", "lzw"}, {"ImageDescription", "plate"}, {"ResolutionUnit", "in"}},
       {{"XResolution", 300.0f}, {"YResolution", 300.0f}}, {{"Exif:ColorSpace", 1}}, false, "", {"tiff:RowsPerStrip"}},
      {"ten.dpx", {"R", "G", "B", "A"}, {u16, u16, u16, u16}, {{"dpx:Transfer", "Logarithmic"}},
       {}, {{"oiio:BitsPerSample", 10}}, false, "", {}},
      {"sixteen.png", {"R", "G", "B", "A"}, {u16, u16, u16, u16}, {{"Comment", "kept"}},
       {{"XResolution", 150.0f}, {"YResolution", 150.0f}}, {}, false, "", {}},
      {"eight.png", {"R", "G", "B"}, {u8, u8, u8}, {{"Comment", "kept"}}, {}, {}, false, "", {}},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.file);
    const int w = 21, hgt = 6, nc = static_cast<int>(c.channels.size());
    OIIO::ImageSpec desc(w, hgt, nc, c.formats[0]);
    desc.channelnames = c.channels;
    // OpenImageIO takes formats per channel or one for the whole image. The list is filled in only
    // when they really differ, as in piz.exr, where the depth is FLOAT beside HALF colour.
    if (std::any_of(c.formats.begin(), c.formats.end(), [&](TypeDesc t) { return t != c.formats[0]; }))
      desc.channelformats = c.formats;
    desc.alpha_channel = nc >= 4 ? 3 : -1;
    if (c.cropped) desc.x = 5, desc.y = 3, desc.full_width = 40, desc.full_height = 20;
    for (const auto& [k, v] : c.strings) desc.attribute(k, v);
    for (const auto& [k, v] : c.floats) desc.attribute(k, v);
    for (const auto& [k, v] : c.ints) desc.attribute(k, v);
    // Attributes with a structure of their own, which a table of strings and numbers cannot
    // express: a time code of two words, a rate as a fraction, and eight chromaticity values.
    if (std::string(c.file).find(".exr") != std::string::npos) {
      const unsigned tc[2] = {0x01020304u, 0};
      desc.attribute("smpte:TimeCode", OIIO::TypeTimeCode, tc);
      const int fps[2] = {24, 1};
      desc.attribute("FramesPerSecond", OIIO::TypeRational, fps);
      const float chroma[8] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f};
      desc.attribute("chromaticities", TypeDesc(TypeDesc::FLOAT, 8), chroma);
    }
    std::vector<float> px(static_cast<std::size_t>(w) * hgt * nc);
    std::mt19937 rng(3);
    for (float& v : px) v = std::uniform_real_distribution<float>(0.05f, 1.0f)(rng);
    const std::string in = P(c.file), out = P(std::string("out_") + c.file);
    {
      auto o = OIIO::ImageOutput::create(in);
      ASSERT_TRUE(o && o->open(in, desc)) << OIIO::geterror();
      ASSERT_TRUE(o->write_image(TypeDesc::FLOAT, px.data())) << o->geterror();
      ASSERT_TRUE(o->close());
    }
    ASSERT_EQ(Fendri(in + " " + out + " " + c.options), 0) << Stderr();
    const OIIO::ImageSpec a = DescOf(in), b = DescOf(out);
    ExpectSameHeader(a, b, c.differ);
    if (*c.options) {
      EXPECT_EQ(b.get_string_attribute("compression"), "zip");
    }
    // Channels other than R, G, B, A come back as they went in.
    if (nc > 4) {
      // Reads from the fifth channel on, as floats, from both files. It rests on the input having
      // its alpha among the first four: no channel is added then, and the numbers of the later
      // ones agree between input and output.
      auto read_native = [&](const std::string& path) {
        auto i = OIIO::ImageInput::open(path);
        std::vector<float> v(static_cast<std::size_t>(w) * hgt * (nc - 4));
        EXPECT_TRUE(i && i->read_image(0, 0, 4, nc, TypeDesc::FLOAT, v.data()));
        return v;
      };
      EXPECT_EQ(read_native(out), read_native(in));
    }
  }
}

TEST_F(ToolRunTest, EveryPartOfAnExrGoesThrough) {
  OIIO::ImageSpec beauty(8, 4, 4, TypeDesc::HALF), depth(8, 4, 1, TypeDesc::FLOAT);
  beauty.attribute("name", "beauty");
  beauty.alpha_channel = 3;
  depth.attribute("name", "depth");
  depth.channelnames = {"Z"};
  const OIIO::ImageSpec descs[2] = {beauty, depth};
  std::vector<float> rgba(8 * 4 * 4, 0.5f), z(8 * 4);
  // Each depth value is different, so a part written with shifted or repeated pixels would not
  // compare equal.
  for (std::size_t i = 0; i < z.size(); ++i) z[i] = 10.0f + static_cast<float>(i);
  {
    auto o = OIIO::ImageOutput::create(P("parts.exr"));
    ASSERT_TRUE(o->open(P("parts.exr"), 2, descs)) << o->geterror();
    ASSERT_TRUE(o->write_image(TypeDesc::FLOAT, rgba.data()));
    ASSERT_TRUE(o->open(P("parts.exr"), depth, OIIO::ImageOutput::AppendSubimage));
    ASSERT_TRUE(o->write_image(TypeDesc::FLOAT, z.data()));
    ASSERT_TRUE(o->close());
  }
  ASSERT_EQ(Fendri(P("parts.exr") + " " + P("out.exr")), 0) << Stderr();
  auto in = OIIO::ImageInput::open(P("out.exr"));
  ASSERT_TRUE(in);
  OIIO::ImageSpec second;
  ASSERT_TRUE(in->seek_subimage(1, 0, second));
  // The second part holds only depth and is copied: it keeps its single channel and gains no
  // alpha, which the false at the end says.
  ExpectSameHeader(DescOf(P("parts.exr"), 1), second, {}, false);
  std::vector<float> got(z.size());
  ASSERT_TRUE(in->read_image(1, 0, 0, 1, TypeDesc::FLOAT, got.data()));
  EXPECT_EQ(got, z);
  ExpectSameHeader(DescOf(P("parts.exr"), 0), DescOf(P("out.exr"), 0));
}

// Each level of a MIP map is rendered by the effect like the full resolution.
TEST_F(ToolRunTest, EveryLevelOfAMipMapGoesThroughTheEffect) {
  struct Case {
    const char* file;
    TypeDesc type;
    bool unassociated;
    const char* output;  // where the levels go, or a format that takes only the first
    bool levels;
  };
  const Case cases[] = {
      {"mip.exr", TypeDesc::HALF, false, "out.exr", true},
      {"mip.tif", TypeDesc::UINT16, true, "out.tif", true},
      {"mip.tif", TypeDesc::UINT16, true, "out.png", false},
  };
  std::mt19937 rng(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " -> " + c.output);
    const std::string in = P(c.file), out = P(c.output);
    // Levels 16x8 down to 1x1, each with pixels of its own, as file values.
    std::vector<std::vector<float>> levels;
    {
      OIIO::ImageSpec d(16, 8, 4, c.type);
      d.tile_width = d.tile_height = 16;
      d.alpha_channel = 3;
      d.attribute("textureformat", "Plain Texture");
      if (c.unassociated) d.attribute("oiio:UnassociatedAlpha", 1);
      auto o = OIIO::ImageOutput::create(in);
      ASSERT_TRUE(o);
      // Not every writer can add a level as such. Where the library says that it cannot, the
      // levels are written as further images of the same file, and the textureformat attribute set
      // above marks the file as a texture.
      const auto mode = o->supports("mipmap") ? OIIO::ImageOutput::AppendMIPLevel : OIIO::ImageOutput::AppendSubimage;
      // The width halves down to 1 and the height stops at 1, giving 16x8, 8x4, 4x2, 2x1 and 1x1:
      // five levels. The full size is set along with the size, so a level does not look like a
      // crop of the larger picture.
      for (int w = 16, h = 8; w >= 1; w /= 2, h = std::max(1, h / 2)) {
        d.width = d.full_width = w, d.height = d.full_height = h;
        std::vector<float> px(static_cast<std::size_t>(w) * h * 4);
        for (std::size_t i = 0; i < px.size(); i += 4) {
          const float a = std::uniform_real_distribution<float>(0.05f, 1.0f)(rng);
          for (int k = 0; k < 3; ++k)
            px[i + k] = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng) * (c.unassociated ? 1.0f : a);
          px[i + 3] = a;
        }
        ASSERT_TRUE(o->open(in, d, levels.empty() ? OIIO::ImageOutput::Create : mode)) << o->geterror();
        ASSERT_TRUE(o->write_image(TypeDesc::FLOAT, px.data())) << o->geterror();
        levels.push_back(px);
      }
      ASSERT_TRUE(o->close());
    }
    EXPECT_EQ(Fendri(in + " " + out), 0) << Stderr();
    // Said once when the format takes a single image and the lower levels are left out, and not at
    // all when they are kept.
    EXPECT_EQ(StderrLines("MIP").size(), c.levels ? 0u : 1u) << Stderr();
    OIIO::ImageSpec config;  // the values as stored
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto open = [&](const std::string& path) {
      auto i = OIIO::ImageInput::create(path, false, &config);
      OIIO::ImageSpec first;
      return i && i->open(path, first, config) ? std::move(i) : nullptr;
    };
    auto file = open(out);
    ASSERT_TRUE(file);
    OIIO::ImageSpec s;
    std::size_t found = 0;
    while (file->seek_subimage(0, static_cast<int>(found), s)) ++found;
    ASSERT_EQ(found, c.levels ? levels.size() : 1u);
    for (std::size_t m = 0; m < found; ++m) {
      // The input's level as the file holds it, through the effect.
      ASSERT_TRUE(file->seek_subimage(0, static_cast<int>(m), s));
      const std::size_t n = static_cast<std::size_t>(s.width) * s.height;
      ASSERT_EQ(n * 4, levels[m].size()) << "level " << m;
      std::vector<float> stored(n * 4), got(n * 4);
      {
        // The input is opened afresh and its level read back, because the file has rounded the
        // values to HALF or to 16 bits. The expected result must start from what the program saw,
        // not from the floats in memory.
        auto again = open(in);
        ASSERT_TRUE(again && again->read_image(0, static_cast<int>(m), 0, 4, TypeDesc::FLOAT, stored.data()));
      }
      ASSERT_TRUE(file->read_image(0, static_cast<int>(m), 0, 4, TypeDesc::FLOAT, got.data()));
      for (std::size_t i = 0; i < n; ++i) {
        const float* v = &stored[i * 4];
        // The reader gives 0 to 1, so multiplying by 65535 and rounding recovers the integer in
        // the file. The host pixel takes the alpha first, hence the order 3, 0, 1, 2.
        if (c.type == TypeDesc::UINT16) {
          std::vector<Pixel16> px{{FileToHost16(static_cast<std::uint16_t>(std::lround(v[3] * 65535))),
                                   FileToHost16(static_cast<std::uint16_t>(std::lround(v[0] * 65535))),
                                   FileToHost16(static_cast<std::uint16_t>(std::lround(v[1] * 65535))),
                                   FileToHost16(static_cast<std::uint16_t>(std::lround(v[2] * 65535)))}};
          Reference(px, kTagAe16);
          const std::vector<double> want = ToFile(px[0], false);
          for (int k = 0; k < 4; ++k)
            ASSERT_EQ(std::lround(got[i * 4 + k] * 65535), std::lround(want[k])) << "level " << m << " pixel " << i;
        } else {
          std::vector<PixelFloat> px{{1.0f, v[0], v[1], v[2]}};  // associated: the stored light
          Reference(px, kTagAe32);
          const std::vector<double> want = ToFile(px[0], true);
          for (int k = 0; k < 4; ++k)
            ASSERT_NEAR(got[i * 4 + k], want[k], 1e-3 * (1.0 + std::abs(want[k]))) << "level " << m << " pixel " << i;
        }
      }
    }
  }
}

TEST_F(ToolRunTest, ChannelsAreChosenByNameOrLayer) {
  OIIO::ImageSpec desc(3, 2, 6, TypeDesc::FLOAT);
  desc.channelnames = {"diffuse.R", "diffuse.G", "diffuse.B", "specular.R", "specular.G", "specular.B"};
  std::vector<float> px(3 * 2 * 6, 0.5f);
  // With specular at 0.25, 0.5, 0.5 and diffuse at 0.5 throughout, the two layers cannot be
  // mistaken for each other. The largest value of specular is 0.5, which becomes its alpha.
  for (std::size_t i = 0; i < 6; ++i) px[i * 6 + 3] = 0.25f;  // specular.R differs
  {
    auto o = OIIO::ImageOutput::create(P("layers.exr"));
    ASSERT_TRUE(o->open(P("layers.exr"), desc) && o->write_image(TypeDesc::FLOAT, px.data()) && o->close());
  }
  // Without plain R, G and B and without a choice the program does not guess at a layer. It fails
  // and lists the six names, so the user can pick from the message.
  EXPECT_EQ(Fendri(P("layers.exr") + " " + P("a.exr")), 1);
  const auto lines = StderrLines("layers.exr");
  ASSERT_EQ(lines.size(), 1u) << Stderr();
  for (const std::string& n : desc.channelnames) EXPECT_NE(lines[0].find(n), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("--channels"), std::string::npos);
  ASSERT_EQ(Fendri(P("layers.exr") + " " + P("b.exr") + " --channels specular"), 0) << Stderr();
  const OIIO::ImageSpec out = DescOf(P("b.exr"));
  EXPECT_EQ(out.channelnames, (std::vector<std::string>{"diffuse.R", "diffuse.G", "diffuse.B", "specular.R",
                                                          "specular.G", "specular.B", "specular.A"}));
  // specular.R is raised to full scale by the effect; diffuse is untouched.
  const auto got = Read<float>(P("b.exr"));
  ASSERT_EQ(got.size(), 3u * 2 * 7);
  EXPECT_EQ(got[0], 0.5f);  // diffuse.R
  EXPECT_EQ(got[6], 0.5f);  // specular.A: the largest of specular's colours
  // The straight green is 0.5 / 0.5 = 1, and stored associated it is 1 * 0.5 = 0.5 again. The
  // colour channels of an associated file thus keep their values, and the change shows in the new
  // alpha.
  EXPECT_EQ(got[4], 0.5f);  // specular.G raised to 1, held associated
  ASSERT_EQ(Fendri(P("layers.exr") + " " + P("c.exr") + " --channels diffuse.R,diffuse.G,diffuse.B"), 0) << Stderr();
}


// ---- alpha conventions ---------------------------------------------------------

// Straight RGBA pixels with every alpha kind: partial, zero under colour, full, none.
std::vector<std::uint8_t> StraightPixels(int n, unsigned seed) {
  // The four fixed pixels have alpha 100, 0, 255 and 0, so these kinds are present whatever the
  // seed. The rest is noise up to n pixels; n has to be at least 4, as nothing is cut off.
  std::vector<std::uint8_t> px = {255, 128, 64, 100, 10, 20, 30, 0, 200, 100, 50, 255, 0, 0, 0, 0};
  std::mt19937 rng(seed);
  while (px.size() < static_cast<std::size_t>(n) * 4) px.push_back(static_cast<std::uint8_t>(rng()));
  return px;
}

// The plug-in's result on host pixels, as an 8- or 16-bit straight PNG holds it.
template <typename Px>
std::vector<std::uint16_t> ResultAsPng(std::vector<Px> host, int times = 1) {
  // Running the effect twice in memory stands for writing a file and converting it again. That
  // holds at 16 bits because each host value survives the trip through the file's scale, which the
  // mapping test checks in full.
  for (int k = 0; k < times; ++k) {
    RemoveBlackAt(SimdLevel::kScalar,
                  WorldView{host.data(), static_cast<std::int32_t>(host.size() * sizeof(Px)),
                            static_cast<std::int32_t>(host.size()), 1},
                  test_support::SharedDivisionTable(), std::is_same_v<Px, Pixel8> ? kTagArgb : kTagAe16);
  }
  // One type for both depths: 8-bit values stay between 0 and 255 and are not scaled up, while
  // 16-bit ones are brought to the file's range.
  std::vector<std::uint16_t> out;
  for (const Px& p : host)
    for (auto v : {p.red, p.green, p.blue, p.alpha})
      out.push_back(std::is_same_v<Px, Pixel8> ? v : HostToFile16(static_cast<std::uint16_t>(v)));
  return out;
}

// Files in each format made by FFmpeg, whose writers are not the tool's: each
// must be read as its format's convention says (all of these straight).
TEST_F(ToolRunTest, EachFormatsAlphaIsReadAsItsConventionSays) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  const int w = 8, h = 8;  // OpenImageIO reads FFmpeg's DPX of this size, not of every size
  const auto px = StraightPixels(w * h, 21);
  std::ofstream(P("px.raw"), std::ios::binary).write(reinterpret_cast<const char*>(px.data()), px.size());
  // Repeating a byte is the same as multiplying it by 257: 100 becomes 0x6464, which is 25700.
  // With both bytes equal, their order makes no difference.
  std::vector<std::uint8_t> le16;  // v * 257, little-endian
  for (std::uint8_t v : px) le16.insert(le16.end(), {v, v});
  std::ofstream(P("px16.raw"), std::ios::binary).write(reinterpret_cast<const char*>(le16.data()), le16.size());
  struct Case {
    const char* file;
    const char* ffmpeg;  // output options
    bool sixteen;        // the file holds 16 bits (v * 257)
    // Where this is false, the file holds black under zero alpha although the source pixels do
    // not. The expected input is changed in the same way below, since the lost colour cannot be
    // asked of the program.
    bool hidden = true;  // the encoder keeps colour under zero alpha (libwebp's makes it black)
  };
  const Case cases[] = {
      {"in.png", "", false},          {"in.tga", "", false},          {"in.bmp", "", false},
      {"in.sgi", "", false},          {"in.tif", "", false},          {"in.webp", "-c:v libwebp -lossless 1", false, false},
      {"in.ico", "-c:v bmp", false},  {"in.dpx", "-pix_fmt rgba64le", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string cmd = "ffmpeg -loglevel error -y -f rawvideo -pix_fmt " +
                            std::string(c.sixteen ? "rgba64le" : "rgba") + " -s " + std::to_string(w) + "x" +
                            std::to_string(h) + " -i " + P(c.sixteen ? "px16.raw" : "px.raw") + " -frames:v 1 " +
                            c.ffmpeg + " " + P(c.file);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string out = P(std::string("out_") + c.file + ".png");
    ASSERT_EQ(Fendri(P(c.file) + " " + out), 0) << Stderr();
    std::vector<std::uint16_t> want;
    if (c.sixteen) {
      std::vector<Pixel16> host;
      for (int i = 0; i < w * h; ++i) {
        const std::uint16_t v[4] = {std::uint16_t(px[i * 4] * 257), std::uint16_t(px[i * 4 + 1] * 257),
                                    std::uint16_t(px[i * 4 + 2] * 257), std::uint16_t(px[i * 4 + 3] * 257)};
        host.push_back(ToHost<Pixel16>(v, 4));
      }
      want = ResultAsPng(host);
    } else {
      std::vector<Pixel8> host;
      for (int i = 0; i < w * h; ++i) {
        host.push_back(ToHost<Pixel8>(&px[i * 4], 4));
        if (!c.hidden && host.back().alpha == 0) host.back() = Pixel8{0, 0, 0, 0};
      }
      want = ResultAsPng(host);
    }
    EXPECT_EQ(Read<std::uint16_t>(out).size(), want.size());
    // Reads the output at its own depth and widens 8-bit values without scaling, to match the form
    // that ResultAsPng returns.
    const auto got = c.sixteen ? Read<std::uint16_t>(out) : [&] {
      std::vector<std::uint16_t> v;
      for (std::uint8_t b : Read<std::uint8_t>(out)) v.push_back(b);
      return v;
    }();
    EXPECT_EQ(got, want);
  }
}

// --input-alpha for files that say it wrongly; associated colour is the light
// with alpha full.
TEST_F(ToolRunTest, InputAlphaOverridesTheConvention) {
  const int w = 8, h = 2, n = w * h;
  const auto px = StraightPixels(n, 22);
  Write(P("in.png"), w, h, 4, TypeDesc::UINT8, px);
  Write(P("assoc.tif"), w, h, 4, TypeDesc::UINT8, px, false);  // ExtraSamples: associated
  // The same numbers as in the PNG, divided by 255 and written as they are. The file calls them
  // associated, so the runs differ only in how the one set of values is to be understood.
  std::vector<float> f(px.begin(), px.end());
  for (float& v : f) v /= 255.0f;
  Write(P("in.exr"), w, h, 4, TypeDesc::FLOAT, f, false);
  struct Case {
    const char* input;
    const char* option;
    bool alpha_read;  // else full, the stored colour taken as light
  };
  const Case cases[] = {
      {"in.png", "", true},
      {"in.png", "--input-alpha straight", true},
      {"in.png", "--input-alpha associated", false},
      {"in.png", "--input-alpha ignore", false},
      {"assoc.tif", "", false},
      {"assoc.tif", "--input-alpha straight", true},
      {"in.exr", "", false},
      {"in.exr", "--input-alpha straight", true},
      {"in.exr", "--input-alpha ignore", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.option);
    const std::string out = P("out.png");
    // The cases share one output name, and without --force an existing file would be refused.
    fs::remove(out);
    // Eight bits for each case, so the float input too ends as an 8-bit PNG and can be compared
    // value by value.
    ASSERT_EQ(Fendri(P(c.input) + " " + out + " --depth 8 " + c.option), 0) << Stderr();
    std::vector<Pixel8> host;
    // Passing 3 makes ToHost ignore the fourth value and use full alpha. That is right both for
    // colour taken as light and for an alpha that is to be ignored, which is why the two options
    // share a flag.
    for (int i = 0; i < n; ++i) host.push_back(ToHost<Pixel8>(&px[i * 4], c.alpha_read ? 4 : 3));
    const auto want = ResultAsPng(host);
    const auto got = Read<std::uint8_t>(out);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k]) << "value " << k;
  }
  EXPECT_EQ(Fendri(P("in.png") + " " + P("x.png") + " --input-alpha premultiplied"), 64);
}

// A straight pixel written by the tool and read back by the tool is the same
// pixel: the second run's result is the plug-in's on the first one's.
TEST_F(ToolRunTest, AStraightPixelWrittenAndReadBackByTheToolIsTheSame) {
  const int w = 16, h = 4, n = w * h;
  const auto px = StraightPixels(n, 23);
  Write(P("in.png"), w, h, 4, TypeDesc::UINT8, px);
  std::vector<std::uint16_t> px16;
  // The addition moves the values off the multiples of 257, so a path that goes through 8 bits
  // would lose something and be noticed. A sum past 65535 wraps in the cast: value 11 is 255 * 257
  // + 11 = 65546 and is stored as 10.
  for (int i = 0; i < n * 4; ++i) px16.push_back(static_cast<std::uint16_t>(px[i] * 257 + i % 200));
  Write(P("in16.png"), w, h, 4, TypeDesc::UINT16, px16);
  struct Case {
    const char* format;
    bool sixteen;
  };
  const Case cases[] = {
      {"png", false},  {"tga", false}, {"bmp", false}, {"sgi", false},
      {"dpx", false},  {"tif", false}, {"ico", false}, {"png", true},
      {"tif", true},   {"dpx", true},  {"sgi", true}, {"webp", false},
      // GIF holds no alpha the tool can write: it takes colour alone, and is
      // refused here without --colour-only
      // (EveryFormatIntoItselfAndGifNeverEndTheProcess).
  };
  std::vector<Pixel8> host8;
  std::vector<Pixel16> host16;
  for (int i = 0; i < n; ++i) {
    host8.push_back(ToHost<Pixel8>(&px[i * 4], 4));
    host16.push_back(ToHost<Pixel16>(&px16[i * 4], 4));
  }
  for (const Case& c : cases) {
    const std::string name = std::string(c.format) + (c.sixteen ? "16" : "8");
    SCOPED_TRACE(name);
    const std::string mid = P("mid" + name + "." + c.format), back = P("back" + name + ".png");
    const int first = Fendri(P(c.sixteen ? "in16.png" : "in.png") + " " + mid);
    // The second run reads what the first one wrote and is left out if that failed; its status is
    // then the first one's, and the assertion below reports it.
    const int second = first == 0 ? Fendri(mid + " " + back) : first;
    std::vector<std::uint16_t> got;
    if (second == 0 && c.sixteen) got = Read<std::uint16_t>(back);
    if (second == 0 && !c.sixteen)
      for (std::uint8_t b : Read<std::uint8_t>(back)) got.push_back(b);
    const auto want = c.sixteen ? ResultAsPng(host16, 2) : ResultAsPng(host8, 2);
    ASSERT_EQ(second, 0) << Stderr();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k]) << "value " << k;
  }
  // OpenEXR: associated, so the result read back gives itself again; and a
  // glow under zero alpha keeps its light, alpha becoming its strength.
  const std::vector<float> exr = {0.5f, 0.25f, 0.1f, 0.0f, 0.2f, 0.4f, 0.1f, 0.5f,
                                  2.0f, 1.0f,  0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  // The first pixel is the glow: colour up to 0.5 with alpha 0. The third goes up to 2.0, past
  // full scale, and its alpha has to follow it there.
  Write(P("glow.exr"), 4, 1, 4, TypeDesc::FLOAT, exr, false);
  ASSERT_EQ(Fendri(P("glow.exr") + " " + P("glow_out.exr")), 0) << Stderr();
  ASSERT_EQ(Fendri(P("glow_out.exr") + " " + P("glow_again.exr")), 0) << Stderr();
  const auto once = Read<float>(P("glow_out.exr")), twice = Read<float>(P("glow_again.exr"));
  ASSERT_EQ(once.size(), exr.size());
  ASSERT_EQ(twice.size(), exr.size());
  for (std::size_t i = 0; i < 4; ++i) {
    const float* s = &exr[i * 4];
    // The new alpha is the largest of the three colours, and the stored colour stays as it was.
    // For the glow that is 0.5. A second pass finds the same colours and so the same largest
    // value, which is why its result must not move.
    const float m = std::max({s[0], s[1], s[2]});
    for (int k = 0; k < 4; ++k) {
      const float want = k == 3 ? m : s[k];
      EXPECT_NEAR(once[i * 4 + k], want, 1e-6f * (1 + want)) << "pixel " << i << " channel " << k;
      EXPECT_NEAR(twice[i * 4 + k], once[i * 4 + k], 1e-6f * (1 + want)) << "pixel " << i << " channel " << k;
    }
  }
}

// ---- what the channels and the depth mean -------------------------------------

TEST_F(ToolRunTest, ThreeChannelsNamedReadNoAlphaAndReplaceTheLayersOwn) {
  const int w = 4, h = 1;
  const std::vector<float> rgba = {0.5f, 0.25f, 0.1f, 0.2f, 0.1f, 0.8f, 0.4f, 1.0f,
                                   0.0f, 0.0f,  0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.5f};
  Write(P("rgba.exr"), w, h, 4, TypeDesc::FLOAT, rgba, false);
  std::vector<float> rgb;
  for (int i = 0; i < w; ++i) rgb.insert(rgb.end(), rgba.begin() + i * 4, rgba.begin() + i * 4 + 3);
  Write(P("rgb.exr"), w, h, 3, TypeDesc::FLOAT, rgb, false);
  std::vector<std::uint8_t> rgba8;
  for (float v : rgba) rgba8.push_back(static_cast<std::uint8_t>(std::lround(v * 255)));
  Write(P("rgba.png"), w, h, 4, TypeDesc::UINT8, rgba8);
  {
    OIIO::ImageSpec d(w, h, 8, TypeDesc::FLOAT);
    d.channelnames = {"R", "G", "B", "A", "diffuse.R", "diffuse.G", "diffuse.B", "diffuse.A"};
    d.alpha_channel = 3;
    std::vector<float> v;
    // Writes the four values of a pixel twice, the second time halved. The size of the vector
    // before each push tells which half of the eight channels is being filled. The diffuse layer
    // is then the plain one at half strength, with an alpha of its own to be replaced.
    for (int i = 0; i < w; ++i)
      for (int k : {0, 1, 2, 3, 0, 1, 2, 3}) v.push_back(rgba[i * 4 + k] * (v.size() % 8 >= 4 ? 0.5f : 1.0f));
    auto o = OIIO::ImageOutput::create(P("layers.exr"));
    ASSERT_TRUE(o && o->open(P("layers.exr"), d) && o->write_image(TypeDesc::FLOAT, v.data()) && o->close());
  }
  using Names = std::vector<std::string>;
  struct Case {
    const char* input;
    const char* channels;
    const char* output;
    Names names;  // of the output
    const char* alpha;  // the output channel with the new alpha
    // True only for the PNG with all four channels named. Naming three leaves the file's alpha
    // out, even where there is one.
    bool alpha_read;
  };
  const Case cases[] = {
      {"rgba.exr", "R,G,B", "exr", {"R", "G", "B", "A"}, "A", false},
      {"rgba.png", "R,G,B,A", "png", {"R", "G", "B", "A"}, "A", true},
      {"rgba.png", "R,G,B", "png", {"R", "G", "B", "A"}, "A", false},
      {"rgba.exr", "R,G,B", "png", {"R", "G", "B", "A"}, "A", false},
      {"rgb.exr", "R,G,B", "exr", {"R", "G", "B", "A"}, "A", false},
      {"layers.exr", "diffuse.R,diffuse.G,diffuse.B", "exr",
       {}, "diffuse.A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " --channels " + c.channels + " -> " + c.output);
    const std::string out = P(std::string("out_") + c.channels + c.input + "." + c.output);
    ASSERT_EQ(Fendri(P(c.input) + " " + out + " --channels " + c.channels), 0) << Stderr();
    const OIIO::ImageSpec d = DescOf(out);
    const Names names = c.names.empty() ? DescOf(P(c.input)).channelnames : c.names;  // the input's own
    ASSERT_EQ(d.channelnames, names);
    // The position of a channel in the output, found by name because the layered file has eight
    // channels and the new alpha is not the fourth.
    auto index = [&](const std::string& name) {
      return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
    };
    const int a = index(c.alpha);
    const auto got = Read<float>(out);
    const bool layered = std::string(c.input) == "layers.exr";
    for (int i = 0; i < w; ++i) {
      const float* s = &rgba[i * 4];
      const float k = layered ? 0.5f : 1.0f;
      const float m = std::max({s[0], s[1], s[2]}) * k;
      // The input's alpha read: a * m; otherwise m.
      const float tol = std::string(c.output) == "png" ? 2.0f / 255 : 1e-6f;
      // For the first pixel the largest colour is 0.5 and the alpha 0.2: the result is 0.5 when
      // three channels are named and 0.2 * 0.5 = 0.1 when the alpha is read too. In the layered
      // file the colours are half as strong, which gives 0.25.
      EXPECT_NEAR(got[i * d.nchannels + a], c.alpha_read ? s[3] * m : m, tol) << "pixel " << i;
      if (layered) {  // the other layer as it was
        // The plain layer was not chosen and must come back exactly, its alpha included, although
        // an alpha was written right beside it.
        EXPECT_EQ(got[i * d.nchannels + index("A")], s[3]) << "pixel " << i;
        EXPECT_EQ(got[i * d.nchannels + index("R")], s[0]) << "pixel " << i;
      }
    }
  }
}

TEST_F(ToolRunTest, DepthHoldsWhereTheFormatCanStoreItElseIsRefused) {
  const int w = 8, h = 2, n = w * h;
  const auto px = StraightPixels(n, 24);
  Write(P("in.png"), w, h, 4, TypeDesc::UINT8, px);
  Write(P("in.tif"), w, h, 4, TypeDesc::UINT8, px);
  std::vector<std::uint16_t> px16(px.begin(), px.end());
  for (auto& v : px16) v = static_cast<std::uint16_t>(v * 257);
  Write(P("in16.png"), w, h, 4, TypeDesc::UINT16, px16);
  struct Case {
    const char* input;
    const char* output;
    int depth;
    int status;
    TypeDesc written;
  };
  // Whether a depth is accepted depends on the output format: TIFF takes 32, while PNG at 32 and
  // TGA or WebP at 16 are usage errors with status 64. For OpenEXR, 16 means HALF and not an
  // integer type.
  const Case cases[] = {
      {"in.png", "png", 16, 0, TypeDesc::UINT16}, {"in16.png", "png", 8, 0, TypeDesc::UINT8},
      {"in.png", "png", 8, 0, TypeDesc::UINT8},   {"in.tif", "tif", 32, 0, TypeDesc::FLOAT},
      {"in.tif", "tif", 16, 0, TypeDesc::UINT16}, {"in.png", "exr", 16, 0, TypeDesc::HALF},
      {"in.png", "png", 32, 64, {}},              {"in.png", "tga", 16, 64, {}},
      {"in.png", "webp", 16, 64, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output + " --depth " + std::to_string(c.depth));
    const std::string out = P("out" + std::to_string(c.depth) + c.input + "." + c.output);
    ASSERT_EQ(Fendri(P(c.input) + " " + out + " --depth " + std::to_string(c.depth)), c.status) << Stderr();
    if (c.status) {
      EXPECT_FALSE(fs::exists(out));
      const auto lines = StderrLines("--depth " + std::to_string(c.depth));
      ASSERT_EQ(lines.size(), 1u) << Stderr();
      EXPECT_NE(lines[0].find("bits"), std::string::npos) << lines[0];
      continue;
    }
    EXPECT_EQ(DescOf(out).format, c.written);
    // The checks that follow are for a 16-bit PNG made from an 8-bit one, which is the case where
    // results computed in 8 bits and then widened could pass for the real thing.
    if (c.depth != 16 || std::string(c.output) != "png") continue;
    // The result at 16 bits, not 8-bit values widened: near the 8-bit
    // result, and not all of them multiples of 257.
    std::vector<Pixel8> host;
    for (int i = 0; i < n; ++i) host.push_back(ToHost<Pixel8>(&px[i * 4], 4));
    const auto eight = ResultAsPng(host), got = Read<std::uint16_t>(out);
    ASSERT_EQ(got.size(), eight.size());
    bool finer = false;
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_NEAR(got[k] / 65535.0, eight[k] / 255.0, 2.5 / 255) << "value " << k;
      // An 8-bit value v widened to 16 bits is v * 257. One value that is no multiple of 257
      // therefore shows that the effect ran at the higher depth.
      finer = finer || got[k] % 257 != 0;
    }
    EXPECT_TRUE(finer);
  }
}

// ---- names, sequences -----------------------------------------------------------

TEST_F(ToolRunTest, ANameThatExistsIsThatFileAndDoubleDashMakesEveryNameOne) {
  const auto px = StraightPixels(16, 25);
  Write(P("issue#403.png"), 4, 4, 4, TypeDesc::UINT8, px);
  for (int f = 1; f <= 2; ++f) Write(P("s." + std::to_string(f) + ".png"), 4, 4, 4, TypeDesc::UINT8, px);
  struct Case {
    std::string args;
    int status;
    std::vector<std::string> written;  // in out/
  };
  const Case cases[] = {
      {P("issue#403.png") + " " + P("out/issue#403_alpha.png"), 0, {"issue#403_alpha.png"}},
      {P("issue#403.png") + " " + P("out/"), 0, {"issue#403.png"}},
      {"--quiet -- " + P("issue#403.png") + " " + P("out/x#.png"), 0, {"x#.png"}},
      {P("s.#.png") + " " + P("out/o.#.png"), 0, {"o.1.png", "o.2.png"}},
      {"--quiet -- " + P("s.#.png") + " " + P("out/o.#.png"), 1, {}},  // no file of that name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove_all(P("out"));
    fs::create_directories(P("out"));
    // Uses Spawn because Fendri adds --quiet at the end of the line, where a bare -- would turn it
    // into a file name. The rows with -- put their own --quiet in front for that reason.
    EXPECT_EQ(Wait(Spawn(c.args)), c.status) << Stderr();
    // The exact list shows how the '#' was understood: x#.png keeps it as a character, while
    // o.#.png becomes o.1.png and o.2.png. With -- in front of s.#.png no file has that name, and
    // nothing is written.
    EXPECT_EQ(Names(P("out")), c.written);
    if (c.status) {
      EXPECT_EQ(StderrLines("s.#.png").size(), 1u) << Stderr();
    }
  }
}

TEST_F(ToolRunTest, GapsOfASequenceAreOneLineAndCounted) {
  for (int f : {1, 2, 5, 7, 8, 12})
    Write(P("s." + std::to_string(f) + ".png"), 4, 4, 4, TypeDesc::UINT8, Noise(64, f));
  const pid_t pid = Spawn(P("s.#.png") + " " + P("out/"));
  // Gaps found in a sequence are reported but are no failure, so the status is 0. That differs
  // from frames asked for with --frames, which count as failed when they are missing.
  EXPECT_EQ(Wait(pid), 0) << Stderr();
  const auto lines = StderrLines("missing");
  // One line lists the gaps and the other is the summary at the end. The files are 1, 2, 5, 7, 8
  // and 12, so 3-4, 6 and 9-11 are missing: 2 + 1 + 3 = 6, which happens to equal the number of
  // frames present.
  ASSERT_EQ(lines.size(), 2u) << Stderr();
  EXPECT_NE(lines[0].find("missing from the sequence: 3-4, 6, 9-11"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("6 frames, 0 failed, 6 missing from the sequence"), std::string::npos) << lines[1];
  EXPECT_EQ(Names(P("out")).size(), 6u);
}

// ---- damaged and unusual input ------------------------------------------------

TEST_F(ToolRunTest, ADecoderThatMissesDataFailsTheFrame) {
  const auto noise = Noise(64 * 64 * 3, 26);
  Write(P("whole.jpg"), 64, 64, 3, TypeDesc::UINT8, noise);
  Write(P("whole.png"), 64, 64, 3, TypeDesc::UINT8, noise);
  struct Case {
    const char* whole;
    const char* damaged;
    bool cut;  // else two bytes in the middle flipped
  };
  const Case cases[] = {{"whole.jpg", "cut.jpg", true}, {"whole.png", "cut.png", true}, {"whole.png", "flipped.png", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damaged);
    std::ifstream in(P(c.whole), std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (c.cut) {
      bytes.resize(bytes.size() / 2);
    } else {
      // The middle of a PNG full of noise lies in its compressed pixels, so the header stays good
      // and the damage is found only while decoding. The length does not change, unlike in the cut
      // files.
      bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0xff);
      bytes[bytes.size() / 2 + 1] = static_cast<char>(bytes[bytes.size() / 2 + 1] ^ 0x55);
    }
    std::ofstream(P(c.damaged), std::ios::binary) << bytes;
    fs::remove_all(P("out"));
    // With the whole file beside it: only the damaged one fails, counted.
    EXPECT_EQ(Fendri(P(c.whole) + " " + P(c.damaged) + " " + P("out/") + " --colour-only --keep-going"), 1)
        << Stderr();
    ASSERT_EQ(StderrLines(c.damaged).size(), 1u) << Stderr();
    // The library's message of several lines is one line of the tool's
    // (libpng itself prints a line of its own, which the tool cannot stop).
    std::istringstream lines(Stderr());
    // Each line has to start with the program's own prefix or with libpng's; rfind from position 0
    // tests for a prefix. A library message that spilled over several lines would leave one
    // without it.
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(line.rfind("fendri: ", 0) == 0 || line.rfind("libpng error: ", 0) == 0) << line;
    // The damaged frame leaves no output, not even the part that could be decoded, while the whole
    // file beside it is converted.
    EXPECT_EQ(Names(P("out")), std::vector<std::string>{c.whole});
  }
}

TEST_F(ToolRunTest, CmykTiffIsRefusedNotTakenAsLight) {
  OIIO::ImageSpec d(4, 4, 4, TypeDesc::UINT8);
  d.attribute("tiff:ColorSpace", "CMYK");
  // Four channels of 4x4 pixels. In number and type they look just like RGBA, so only the colour
  // space recorded in the file can tell the ink from light and alpha.
  std::vector<std::uint8_t> ink(64, 100);
  {
    auto o = OIIO::ImageOutput::create(P("cmyk.tif"));
    ASSERT_TRUE(o && o->open(P("cmyk.tif"), d) && o->write_image(TypeDesc::UINT8, ink.data()) && o->close());
  }
  // Makes sure that the input is what the test needs: 5 is TIFF's code for separated inks. If the
  // writer had stored something else, the refusal below would prove nothing.
  ASSERT_EQ(DescOf(P("cmyk.tif")).get_int_attribute("tiff:PhotometricInterpretation"), 5);
  EXPECT_EQ(Fendri(P("cmyk.tif") + " " + P("out.tif")), 1);
  const auto lines = StderrLines("cmyk.tif");
  ASSERT_EQ(lines.size(), 1u) << Stderr();
  EXPECT_NE(lines[0].find("CMYK"), std::string::npos) << lines[0];
  EXPECT_FALSE(fs::exists(P("out.tif")));
}

TEST_F(ToolRunTest, WhatAFileSaysIsPrintedEscapedAndShort) {
  // Channel names with terminal escapes, far too long, in a file that needs
  // them listed.
  OIIO::ImageSpec d(2, 2, 6, TypeDesc::FLOAT);
  d.channelnames.clear();
  // Each name has its number in front, which keeps the six distinct, then an escape sequence that
  // would set a terminal's title, then 200 letters. Together they are over 1200 characters, so the
  // limit of 1000 on the line below shows that they are shortened.
  for (int c = 0; c < 6; ++c) d.channelnames.push_back(std::to_string(c) + "\x1b]0;owned\x07" + std::string(200, 'x'));
  std::vector<float> px(24, 0.5f);
  {
    auto o = OIIO::ImageOutput::create(P("odd.exr"));
    ASSERT_TRUE(o && o->open(P("odd.exr"), d) && o->write_image(TypeDesc::FLOAT, px.data()) && o->close());
  }
  EXPECT_EQ(Fendri(P("odd.exr") + " " + P("out.exr")), 1);
  const std::string err = Stderr();
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
  EXPECT_EQ(err.find('\x07'), std::string::npos);
  const auto lines = StderrLines("odd.exr");
  ASSERT_EQ(lines.size(), 1u) << err.substr(0, 500);
  EXPECT_LT(lines[0].size(), 1000u);
  // The escape character must appear in its written form, so the user still sees that the name
  // contains one.
  EXPECT_NE(lines[0].find("\\x1b"), std::string::npos) << lines[0];
}

// Damaged headers that would have the library allocate what they claim are
// refused before it reads them.
TEST_F(ToolRunTest, AHeaderClaimingMoreThanTheFileHoldsIsRefusedAtOnce) {
  std::vector<float> px(2 * 2 * 4, 0.5f);
  Write(P("small.exr"), 2, 2, 4, TypeDesc::HALF, px, false);
  std::ifstream in(P("small.exr"), std::ios::binary);
  const std::string exr(std::istreambuf_iterator<char>(in), {});
  auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  // A string attribute that claims 2 GB, put first.
  std::ofstream(P("attribute.exr"), std::ios::binary)
      << exr.substr(0, 8) + std::string("comments\0string\0", 16) + le32(0x7ff00000u) + "xxxx" + exr.substr(8);
  // A data window of 2^30 lines.
  std::string tall = exr;
  const std::string key("dataWindow\0box2i\0", 17);
  const std::size_t at = tall.find(key);
  ASSERT_NE(at, std::string::npos);
  tall.replace(at + key.size() + 4 + 12, 4, le32(0x3fffffffu));
  std::ofstream(P("tall.exr"), std::ios::binary) << tall;
  // A PNG whose text chunk claims 1.1 GB after a sound header.
  WriteClaimingPng(P("chunk.png"), 1, 1, 8);
  {
    std::ifstream p(P("chunk.png"), std::ios::binary);
    const std::string png(std::istreambuf_iterator<char>(p), {});
    // The first 33 bytes are the signature (8) and the complete header chunk (4 + 4 + 13 + 4). The
    // new chunk then claims 0x44000000 = 1140850688 bytes and brings four. The lengths are given
    // explicitly because the strings contain zero bytes.
    std::ofstream(P("chunk.png"), std::ios::binary) << png.substr(0, 33) + std::string("\x44\x00\x00\x00zTXt", 8) + std::string(4, '\0');
  }
  const std::pair<const char*, const char*> cases[] = {
      {"attribute.exr", "damaged header"}, {"tall.exr", "the largest image is 30000x30000"}, {"chunk.png", "damaged header"}};
  for (const auto& [file, said] : cases) {
    SCOPED_TRACE(file);
    // The budget is much larger than the real files and smaller than the chunk claims. The message
    // has to name the actual trouble, the header or the size of the image, and no output may
    // appear.
    EXPECT_EQ(Fendri(P(file) + " " + P("out.exr") + " --max-memory 256M"), 1);
    const auto lines = StderrLines(file);
    ASSERT_EQ(lines.size(), 1u) << Stderr();
    EXPECT_NE(lines[0].find(said), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(P("out.exr")));
  }
}

// A two-view OpenEXR: each view an image of its own, its new alpha beside
// it, and another view's channel never the alpha of this one.
TEST_F(ToolRunTest, EachViewIsAnImageOfItsOwn) {
  struct Case {
    std::vector<std::string> in;   // channels, one value each
    std::vector<float> values;
    std::vector<std::string> out;  // as OpenImageIO lists them
    std::vector<float> want;
  };
  // The new alpha of a view is the largest of its own colours. In the second case the left view
  // gets 0.5 although its alpha was 0, and the right one gets 0.4 although its alpha was 1. In the
  // first case both views gain a channel, and each stands right after its own Y.
  const Case cases[] = {
      {{"Y", "right.Y"}, {0.25f, 0.75f}, {"Y", "A", "right.Y", "right.A"}, {0.25f, 0.25f, 0.75f, 0.75f}},
      {{"R", "G", "B", "A", "right.R", "right.G", "right.B", "right.A"},
       {0.5f, 0.25f, 0.1f, 0.0f, 0.2f, 0.4f, 0.1f, 1.0f},
       {"R", "G", "B", "A", "right.R", "right.G", "right.B", "right.A"},
       {0.5f, 0.25f, 0.1f, 0.5f, 0.2f, 0.4f, 0.1f, 0.4f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.size());
    const int nc = static_cast<int>(c.in.size());
    OIIO::ImageSpec d(4, 2, nc, TypeDesc::HALF);
    d.channelnames = c.in;
    // Names the views in order; the first is the default one, whose channels carry no prefix,
    // which is why only the right one's names begin with right.
    const OIIO::ustring views[2] = {OIIO::ustring("left"), OIIO::ustring("right")};
    d.attribute("multiView", TypeDesc(TypeDesc::STRING, 2), views);
    std::vector<float> px;
    for (int i = 0; i < 8; ++i) px.insert(px.end(), c.values.begin(), c.values.end());
    {
      auto o = OIIO::ImageOutput::create(P("views.exr"));
      ASSERT_TRUE(o && o->open(P("views.exr"), d) && o->write_image(TypeDesc::FLOAT, px.data()) && o->close());
    }
    // Both cases write to the same name, so the second needs --force.
    ASSERT_EQ(Fendri(P("views.exr") + " " + P("out.exr") + " --force"), 0) << Stderr();
    const OIIO::ImageSpec out = DescOf(P("out.exr"));
    ASSERT_EQ(out.channelnames, c.out);
    const auto got = Read<float>(P("out.exr"));
    ASSERT_EQ(got.size(), 8 * c.out.size());
    for (int i = 0; i < 8; ++i)
      for (std::size_t k = 0; k < c.out.size(); ++k)
        EXPECT_NEAR(got[i * c.out.size() + k], c.want[k], 1e-3f) << "pixel " << i << " " << c.out[k];
    // Two views are an ordinary input here and are handled without a remark.
    EXPECT_EQ(StderrLines("view").size(), 0u) << Stderr();
  }
}
}  // namespace
}  // namespace fendri::tool
