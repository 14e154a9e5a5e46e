// The command line as users of ffmpeg and oiiotool expect it: exit status by
// cause, --version, suggestions for mistyped options, log levels, and lines
// in frame order.
#include "tests/tool/tool_fixture.h"

#include <regex>

#include "fendri_identity_derived.h"

namespace fendri::tool {
namespace {

using namespace tool_testing;

TEST(OptionsTest, AMistypedOptionNamesTheNearestOne) {
  struct Case {
    const char* typed;
    const char* suggestion;  // empty: none
  };
  const Case cases[] = {
      {"--forc", "--force"},          {"--froce", "--force"},           {"--keepgoing", "--keep-going"},
      {"--colour-onyl", "--colour-only"}, {"--frame", "--frames"},      {"--skip-exist", "--skip-existing"},
      {"--loglevel", "--log-level"},  {"--xyzzy", ""},                  {"--jbos=4", "--jobs"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseOptions({"a.png", "b.png", c.typed}, &error)) << c.typed;
    const std::string typed = std::string(c.typed).substr(0, std::string(c.typed).find('='));
    if (*c.suggestion)
      EXPECT_EQ(error, "unknown option " + typed + "; did you mean " + c.suggestion + "?");
    else
      EXPECT_EQ(error, "unknown option " + typed);
  }
}

TEST(OptionsTest, LogLevelsAsFfmpegsAndTheirShortForms) {
  struct Case {
    std::vector<std::string> args;
    std::optional<LogLevel> level;  // nothing: a usage error
  };
  const Case cases[] = {
      {{}, LogLevel::kInfo},
      {{"--quiet"}, LogLevel::kError},
      {{"-q"}, LogLevel::kError},
      {{"-v", "quiet"}, LogLevel::kQuiet},
      {{"-v", "warning"}, LogLevel::kWarning},
      {{"--log-level=error"}, LogLevel::kError},
      {{"--log-level", "info", "--quiet"}, LogLevel::kError},  // the last one counts
      {{"--quiet", "-v", "info"}, LogLevel::kInfo},
      {{"-v", "loud"}, std::nullopt},
      {{"--quiet=1"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"a.png", "b.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string error;
    const auto o = ParseOptions(args, &error);
    ASSERT_EQ(o.has_value(), c.level.has_value()) << args.back() << ": " << error;
    if (o) {
      EXPECT_EQ(o->log_level, *c.level) << args.back();
    }
  }
}

TEST_F(ToolRunTest, VersionIsTheEffectsVersion) {
  ASSERT_EQ(Fendri("--version >" + P("stdout.txt")), 0) << Stderr();
  std::ifstream f(P("stdout.txt"));
  const std::string out(std::istreambuf_iterator<char>(f), {});
  EXPECT_EQ(out, std::string("fendri ") + FENDRI_VERSION_STRING + "\n");
  EXPECT_TRUE(std::regex_match(out, std::regex("fendri [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << out;
  EXPECT_EQ(Stderr(), "");
}

// Whatever the command line cannot run is refused before any frame is read,
// in one line, with the usage status; a missing input names its cause.
TEST_F(ToolRunTest, ProblemsFoundBeforeAnyFrameAreUsageErrors) {
  fs::create_directories(P("plates"));
  for (const char* name : {"a.png", "b.png", "c.png"})
    Write(P(std::string("plates/") + name), 4, 4, 4, TypeDesc::UINT8, StraightPixels(16, 3));
  const std::string plates = P("plates/a.png") + " " + P("plates/b.png") + " " + P("plates/c.png");
  struct Case {
    std::string args;
    int status;
    std::string line;  // the one error line holds this
  };
  const Case cases[] = {
      {P("plates/a.png") + " " + P("out.xyz"), 64, "out.xyz: cannot write this format"},
      {plates + " " + P("plates/") + " --force", 64, "would overwrite an input (and 2 more outputs would)"},
      {plates + " " + P("plates"), 64, "would overwrite an input"},
      {P("plates/a.png") + " " + P("plates/a.png") + " --force", 64, "would overwrite an input"},
      {P("plates/a.png") + " " + P("out.png") + " --force --skip-existing", 64, "choose one"},
      {P("plates/a.png") + " " + P("out.png") + " --forc", 64, "did you mean --force?"},
      {P("plates/none.png") + " " + P("out.png"), 1, "none.png: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Fendri(c.args), c.status) << Stderr();
    const auto errors = StderrLines("error");
    ASSERT_EQ(errors.size(), 1u) << Stderr();
    EXPECT_NE(errors[0].find(c.line), std::string::npos) << errors[0];
    EXPECT_EQ(Names(P("plates")), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
    EXPECT_FALSE(fs::exists(P("out.png")));
  }
}

// Twelve frames with NaN values, one warning each; the first is the largest,
// so that with several jobs it finishes last.
TEST_F(ToolRunTest, LogLevelsChooseTheLinesAndWarningsComeInFrameOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int f = 1; f <= 12; ++f) {
    const int side = f == 1 ? 768 : 4;
    std::vector<float> px(static_cast<std::size_t>(side) * side * 4, 0.5f);
    px[0] = nan;
    Write(P("n." + std::to_string(f) + ".exr"), side, side, 4, TypeDesc::FLOAT, px, false);
  }
  std::ofstream(P("bad.5.exr")) << "not an image";
  struct Case {
    const char* options;
    std::size_t warnings, errors, summaries;
  };
  const Case cases[] = {
      {"", 12, 0, 0},  // the fixture's --no-progress: no summary
      {"--log-level info --progress /dev/null", 12, 0, 0},
      {"--quiet", 0, 0, 0},
      {"-v warning", 12, 0, 0},
      {"-v error", 0, 0, 0},
      {"-v quiet", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    fs::remove_all(P("out"));
    ASSERT_EQ(Fendri(P("n.#.exr") + " " + P("out/") + " --jobs 4 " + c.options), 0) << Stderr();
    const auto warnings = StderrLines("warning: ");
    ASSERT_EQ(warnings.size(), c.warnings) << Stderr();
    for (std::size_t k = 0; k < warnings.size(); ++k)
      EXPECT_NE(warnings[k].find("n." + std::to_string(k + 1) + ".exr: "), std::string::npos) << Stderr();
    EXPECT_EQ(StderrLines("frames/s").size(), c.summaries) << Stderr();
  }
  // A failed frame: its error line shows at error level, nothing at quiet.
  for (const auto& [level, lines] : {std::pair{"error", 1u}, {"quiet", 0u}}) {
    fs::remove_all(P("out"));
    EXPECT_EQ(Fendri(P("bad.5.exr") + " " + P("out/") + " -v " + level), 1);
    EXPECT_EQ(StderrLines("").size(), lines) << Stderr();
  }
  // Without --no-progress the summary is one more line at info level only.
  fs::remove_all(P("out"));
  EXPECT_EQ(Wait(Spawn(P("n.#.exr") + " " + P("out/") + " --quiet")), 0);
  EXPECT_EQ(Stderr(), "");
  fs::remove_all(P("out"));
  EXPECT_EQ(Wait(Spawn(P("n.#.exr") + " " + P("out/"))), 0);
  EXPECT_EQ(StderrLines("frames/s").size(), 1u) << Stderr();
}

}  // namespace
}  // namespace fendri::tool
