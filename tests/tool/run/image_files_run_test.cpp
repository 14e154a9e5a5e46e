// The program on image files: every depth, jobs, failures, signals, full
// disks, memory, long sequences and names.
#include <sched.h>

#include "tests/tool/cgroup_fixture.h"
#include "tests/tool/tool_fixture.h"

namespace fendri::tool {
namespace {

using namespace tool_testing;

// ---- the program -------------------------------------------------------------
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
  const auto png = Read<float>(P("out.png"));
  ASSERT_EQ(png.size(), 32u * 8 * 4);
  for (std::size_t i = 0; i < rgb8.size() / 3; ++i)
    for (int c = 0; c < 3; ++c)
      ASSERT_NEAR(png[i * 4 + c] * png[i * 4 + 3], rgb8[i * 3 + c] / 255.0f, 2.5f / 255.0f) << i;

  std::vector<float> rgbf(32 * 8 * 3);
  for (auto& v : rgbf) v = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
  Write(P("in.exr"), 32, 8, 3, TypeDesc::HALF, rgbf, false);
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
  std::ofstream(P("seq.1003.png"), std::ios::trunc) << "not an image";
  fs::create_directories(P("out"));
  EXPECT_EQ(Fendri(P("seq.####.png") + " " + P("out")), 1);
  EXPECT_NE(Stderr().find("seq.1003.png"), std::string::npos) << Stderr();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(P("out"))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"seq.1001.png", "seq.1002.png", "seq.1004.png"}));

  // Explicit frames, one of them missing; outputs named by an output pattern.
  EXPECT_EQ(Fendri(P("seq.%04d.png") + " " + P("o_####.png") + " --frames 1001-1002,1009"), 1);
  EXPECT_TRUE(fs::exists(P("o_1001.png")) && fs::exists(P("o_1002.png")));
  EXPECT_FALSE(fs::exists(P("o_1009.png")));
  EXPECT_EQ(Fendri(P("nothing.####.png") + " " + P("out")), 1);
}

TEST_F(ToolRunTest, ExistingOutputsAreKeptUnlessForced) {
  std::vector<std::uint8_t> rgb(4 * 4 * 3, 90);
  Write(P("in.png"), 4, 4, 3, TypeDesc::UINT8, rgb);
  std::ofstream(P("out.png")) << "precious";
  EXPECT_EQ(Fendri(P("in.png") + " " + P("out.png")), 1);
  EXPECT_NE(Stderr().find("--force"), std::string::npos);
  EXPECT_EQ(fs::file_size(P("out.png")), 8u);
  // Never over its input: refused before anything is read.
  EXPECT_EQ(Fendri(P("in.png") + " " + P("in.png") + " --force"), 64);
  EXPECT_EQ(Read<std::uint8_t>(P("in.png")), rgb);
  EXPECT_EQ(Fendri(P("in.png") + " " + P("out.png") + " --force"), 0) << Stderr();
  EXPECT_EQ(Read<std::uint8_t>(P("out.png")).size(), 4u * 4 * 4);
}

TEST_F(ToolRunTest, ParallelJobsGiveTheSameFilesAsOne) {
  std::mt19937 rng(5);
  for (int f = 0; f < 12; ++f) {
    std::vector<std::uint16_t> rgba(16 * 9 * 4);
    for (auto& v : rgba) v = static_cast<std::uint16_t>(rng());
    Write(P("s." + std::to_string(f) + ".png"), 16, 9, 4, TypeDesc::UINT16, rgba);
  }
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
  EXPECT_EQ(Fendri(P("five.exr") + " " + P("c.xyz")), 64);  // no format of that name
  EXPECT_EQ(Fendri(P("a.png b.png c.png")), 64);  // several inputs, no folder
}

// ---- writes that fail, signals, file system errors -----------------------------
// Frames 1 and 3 are small, 2, 4 and 5 larger than the disk holds.
TEST_F(ToolRunTest, AFullDiskFailsFramesAndLeavesNothingBehind) {
  const std::string disk = P("disk");
  std::string limit;  // without a file system of our own: a file-size limit
  if (!MountTmpfs(disk, "200k")) {
    if (std::system("/bin/sh -c 'trap \"\" XFSZ; ulimit -f 200' 2>/dev/null") != 0)
      GTEST_SKIP() << "neither a tmpfs mount nor a file-size limit is available";
    limit = "trap \"\" XFSZ; ulimit -f 200; ";
    fs::create_directories(disk);
  }
  for (int f = 1; f <= 5; ++f) {
    const int side = f % 2 == 1 && f != 5 ? 16 : 400;
    Write(P("seq." + std::to_string(f) + ".png"), side, side, 4, TypeDesc::UINT8,
          Noise(static_cast<std::size_t>(side) * side * 4, f));
  }
  const char* cases[] = {"png", "jpg", "exr", "tif", "dpx"};
  for (const char* ext : cases) {
    SCOPED_TRACE(ext);
    for (const std::string& n : Names(disk)) fs::remove_all(disk + "/" + n);
    const std::string out = disk + "/o.#." + ext;
    // One job: frames in flight together share the disk, and a small one
    // could find it full (the test of every writer on a full disk runs
    // frames together).
    const int status = Fendri(P("seq.#.png") + " " + out + " --colour-only --jobs 1", limit);
    EXPECT_EQ(status, 3) << Stderr();
    for (int f : {2, 4, 5}) {
      const std::string name = disk + "/o." + std::to_string(f) + "." + ext;
      EXPECT_EQ(StderrLines(name + ":").size(), 1u) << Stderr();
      EXPECT_FALSE(fs::exists(name));
    }
    EXPECT_EQ(Names(disk), (std::vector<std::string>{std::string("o.1.") + ext, std::string("o.3.") + ext}));
    for (int f : {1, 3}) {  // complete and readable
      const auto px = Read<float>(disk + "/o." + std::to_string(f) + "." + ext);
      EXPECT_GE(px.size(), 16u * 16 * 3);
    }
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
  std::vector<float> px(static_cast<std::size_t>(side) * side * 4);
  for (float& v : px) v = std::uniform_real_distribution<float>(0, 1)(rng);
  auto o = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(o && o->open(path, 2, descs));
  ASSERT_TRUE(o->write_image(TypeDesc::FLOAT, px.data()));
  ASSERT_TRUE(o->open(path, other, OIIO::ImageOutput::AppendSubimage));
  ASSERT_TRUE(o->write_image(TypeDesc::FLOAT, px.data(), 4 * sizeof(float)));
  ASSERT_TRUE(o->close());
}

// Leaves `free` bytes on the file system of `folder`.
void FillDiskBut(const std::string& folder, std::uint64_t free) {
  struct statvfs st {};
  ASSERT_EQ(statvfs(folder.c_str(), &st), 0);
  const std::uint64_t avail = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  std::ofstream fill(folder + "/fill", std::ios::binary);
  const std::vector<char> block(64 * 1024, 0);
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
      const std::string name = std::string(w, 1) + std::to_string(f) + (w + 1), path = P(name);
      inputs += " " + path;
      outputs.push_back(name);
      if (w[0] == 'p') WriteTwoPartExr(path, kSide, f);
      else Write(path, kSide, kSide, 4, TypeDesc::UINT8, Noise(static_cast<std::size_t>(kSide) * kSide * 4, f));
    }
  fs::create_directories(P("ref"));
  ASSERT_EQ(Fendri(inputs + " " + P("ref")), 0) << Stderr();
  const bool clip_tools = std::system("ffprobe -version >/dev/null 2>&1") == 0;
  // Each run writes every format's frames, or a clip of them.
  std::map<std::string, std::pair<int, int>> outcomes;  // by writer: whole, failed
  for (int run = 0; run < 16; ++run) {
    SCOPED_TRACE(run);
    const bool clip = run >= 10;
    if (clip && !clip_tools) break;
    for (const std::string& n : Names(disk)) fs::remove_all(disk + "/" + n);
    // From no frame's room to all of them, across page boundaries.
    const std::uint64_t room = (clip ? run % 5 * 140000 : run % 9 * 250000) + static_cast<std::uint64_t>(run) * 1237 % 4096;
    std::string limit;
    if (tmpfs) FillDiskBut(disk, room);
    else limit = "trap \"\" XFSZ; ulimit -f " + std::to_string(room / 8 / 512 + 1) + "; ";
    // One job: the failing frame's own write tells its cause; else several.
    const std::string jobs = run % 3 == 0 ? " --jobs 1" : " --jobs 8";
    if (clip) Fendri(P("n#.png") + " " + disk + "/o.mov" + jobs, limit);
    else Fendri(inputs + " " + disk + jobs, limit);
    for (const std::string& name : clip ? std::vector<std::string>{"o.mov"} : outputs) {
      const std::string path = disk + "/" + name, writer = name[0] == 'p' ? "exr, parts" : fs::path(name).extension().string();
      if (!fs::exists(path)) {
        ++outcomes[writer].second;
        const std::vector<std::string> lines = StderrLines(path + ":");
        ASSERT_EQ(lines.size(), 1u) << Stderr();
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
        EXPECT_EQ(std::system(("test \"$(" + frames + ")\" = " + std::to_string(kFrames)).c_str()), 0);
      } else {
        // A damaged TIFF may crash OpenImageIO's reader here: that fails the test too.
        EXPECT_TRUE(SameImages(path, P("ref/" + name))) << name;
      }
    }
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
  for (int f = 2; f <= 120; ++f) fs::create_hard_link(P("seq.1.exr"), P("seq." + std::to_string(f) + ".exr"));
  const std::pair<int, int> cases[] = {{SIGHUP, 129}, {SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& [sig, expected] : cases) {
    SCOPED_TRACE(sig);
    const std::string out = P("out" + std::to_string(sig));
    fs::create_directories(out);
    const pid_t pid = Spawn(P("seq.#.exr") + " " + out + " --jobs 3");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto visible = [&] {
      std::size_t n = 0;
      for (const std::string& name : Names(out)) n += name[0] != '.';
      return n;
    };
    while (visible() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(visible(), 0u);
    kill(pid, sig);
    EXPECT_EQ(Wait(pid), expected) << Stderr();
    EXPECT_EQ(Hidden(out), std::vector<std::string>{});
    EXPECT_LT(visible(), 120u);
    EXPECT_EQ(StderrLines("stopped by SIG").size(), 1u) << Stderr();
    for (const std::string& name : Names(out))  // what is there is whole
      EXPECT_EQ(Read<float>(out + "/" + name).size(), px.size()) << name;
  }
}

TEST_F(ToolRunTest, FileSystemErrorsFailTheFrameNamingTheRealPath) {
  Write(P("in.1.png"), 4, 4, 4, TypeDesc::UINT8, Noise(64, 1));
  fs::create_directory_symlink(P("loopdir"), P("loopdir"));
  fs::create_symlink(P("loop.png"), P("loop.png"));
  fs::create_directories(P("o_1.png"));
  std::ofstream(P("afile")) << "x";
  struct Case {
    const char* what;
    std::string output;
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
    const std::string input = std::string(c.output).find('#') != std::string::npos ? P("in.#.png") : P("in.1.png");
    EXPECT_EQ(Fendri(input + " " + c.output), c.status) << Stderr();
    if (c.status == 0) {
      EXPECT_TRUE(fs::exists(P("new/deeper/p_1.png")));
      continue;
    }
    EXPECT_EQ(StderrLines("error").size(), 1u) << Stderr();
    EXPECT_EQ(StderrLines(c.named + ":").size(), 1u) << Stderr();
    EXPECT_EQ(StderrLines(".fendri-"), std::vector<std::string>{});
  }
  EXPECT_EQ(Hidden(dir_.string()), std::vector<std::string>{});
}


TEST_F(ToolRunTest, AFrameTooLargeForTheMemoryBudgetFailsAlone) {
  struct Case {
    std::uint32_t side;
    int bits;
    const char* options;
  };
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
    EXPECT_EQ(Names(out), (std::vector<std::string>{"s.1.png", "s.3.png"}));
  }
}

TEST_F(ToolRunTest, TwoInputsWithOneOutputNameCollideAtAnyJobCount) {
  fs::create_directories(P("a"));
  fs::create_directories(P("b"));
  const auto first = Noise(8 * 8 * 4, 1);
  Write(P("a/x.png"), 8, 8, 4, TypeDesc::UINT8, first);
  Write(P("b/x.png"), 8, 8, 4, TypeDesc::UINT8, Noise(8 * 8 * 4, 2));
  ASSERT_EQ(Fendri(P("a/x.png") + " " + P("alone.png")), 0) << Stderr();
  const char* cases[] = {"--jobs 1", "--jobs 4", "--jobs 4 --force"};
  for (const char* options : cases) {
    SCOPED_TRACE(options);
    fs::remove_all(P("out"));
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
      {"over the input", P("keep.png"), "--force", 64, false},  // refused before anything is read
      {"over the output", P("out.png"), "--force", 1, false},
      {"over an existing file", P("old.png"), "", 1, false},
      {"over an existing file, forced", P("old.png"), "--force", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(P("keep.png"), 6, 4, 4, TypeDesc::UINT8, keep);
    Write(P("old.png"), 3, 3, 4, TypeDesc::UINT8, Noise(36, 6));
    const auto before = fs::exists(c.preview) ? Read<std::uint8_t>(c.preview) : std::vector<std::uint8_t>{};
    EXPECT_EQ(Fendri(P("keep.png") + " " + P("out.png") + " --preview " + c.preview + " " + c.options),
              c.status) << Stderr();
    EXPECT_EQ(Read<std::uint8_t>(P("keep.png")), keep);
    if (c.replaced) {
      EXPECT_EQ(DescOf(c.preview).width, 12);
    } else if (c.preview != P("out.png")) {
      EXPECT_EQ(Read<std::uint8_t>(c.preview), before);
    }
    if (c.status) {
      EXPECT_EQ(StderrLines(c.preview + ":").size(), 1u) << Stderr();
    }
    fs::remove(P("out.png"));
  }
}

// ---- long sequences ------------------------------------------------------------
TEST_F(ToolRunTest, SkipExistingResumesAndNeverTrustsATempFile) {
  for (int f = 1; f <= 4; ++f) Write(P("s." + std::to_string(f) + ".png"), 4, 4, 4, TypeDesc::UINT8, Noise(64, f));
  ASSERT_EQ(Fendri(P("s.#.png") + " " + P("o.#.png")), 0) << Stderr();
  std::ofstream(P("o.1.png"), std::ios::trunc) << "kept";  // stands for a finished frame
  fs::remove(P("o.3.png"));
  std::ofstream(P(".o.fendri-99999-0.png")) << "half";      // left by an interrupted run
  EXPECT_EQ(Fendri(P("s.#.png") + " " + P("o.#.png") + " --skip-existing"), 0) << Stderr();
  std::ifstream kept(P("o.1.png"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
  EXPECT_EQ(Read<std::uint8_t>(P("o.3.png")).size(), 64u);
  EXPECT_EQ(Fendri(P("s.#.png") + " " + P("o.#.png")), 4);  // without it: each one exists
}

TEST_F(ToolRunTest, MissingFramesAreOneLinePerSequence) {
  for (int f = 1; f <= 3; ++f) Write(P("s." + std::to_string(f) + ".png"), 4, 4, 4, TypeDesc::UINT8, Noise(64, f));
  const std::pair<const char*, int> cases[] = {{"1-100000", 63}, {"1-5,8,10-12", 6}};
  for (const auto& [range, status] : cases) {
    SCOPED_TRACE(range);
    fs::remove_all(P("out"));
    EXPECT_EQ(Fendri(P("s.#.png") + " " + P("out/") + " --frames " + range), status) << Stderr();
    const auto lines = StderrLines("missing");
    ASSERT_EQ(lines.size(), 1u) << Stderr().substr(0, 2000);
    EXPECT_NE(lines[0].find(std::string("missing: ") + (status == 63 ? "4-100000" : "4-5, 8, 10-12")),
              std::string::npos) << lines[0];
    EXPECT_EQ(Names(P("out")).size(), 3u);
  }
}

// Threads of the running `pid` that did a share of the work until it ended,
// by their CPU time in clock ticks (10 ms): libraries may start idle ones
// when loaded, which wake once or twice at most, and under the sanitizers
// a thread that only waits takes a few ticks to start: a thread counts with
// 3 ticks and `share` of the busiest one's (the workers share the frames
// about evenly). `seen` lists them all.
std::size_t WorkingThreads(pid_t pid, std::string* seen, double share = 0) {
  std::map<std::string, unsigned long> ticks;  // thread: its name and ticks
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == 0) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tasks, ec)) {
      const std::string t = e.path().filename().string();
      // A thread may end while it is read: plain reads that simply fail.
      std::string text(1024, '\0');
      std::FILE* st = std::fopen((tasks + "/" + t + "/stat").c_str(), "r");
      if (st == nullptr) continue;
      text.resize(std::fread(text.data(), 1, text.size(), st));
      std::fclose(st);
      const std::size_t open = text.find('('), paren = text.rfind(')');
      if (open == std::string::npos || paren == std::string::npos || paren < open) continue;
      std::istringstream fields(text.substr(paren + 2));
      std::string skip;
      for (int k = 0; k < 11; ++k) fields >> skip;  // state .. cmajflt
      unsigned long utime = 0, stime = 0;
      fields >> utime >> stime;
      ticks[t + " " + text.substr(open + 1, paren - open - 1)] = utime + stime;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  unsigned long busiest = 0;
  for (const auto& entry : ticks) busiest = std::max(busiest, entry.second);
  const double least = std::max(3.0, share * static_cast<double>(busiest));
  std::size_t working = 0;
  for (const auto& [thread, used] : ticks) {
    working += static_cast<double>(used) >= least;
    *seen += thread + ": " + std::to_string(used) + " ticks; ";
  }
  return working;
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
    std::string seen;
    const std::size_t working = WorkingThreads(pid, &seen, 0.25);
    EXPECT_EQ(Wait(pid), 0) << Stderr();
    EXPECT_EQ(Names(out).size(), 24u) << Stderr();
    // The workers and one that keeps the progress.
    EXPECT_LE(working, jobs + 1) << seen;
    EXPECT_GE(working, 1u) << seen;
  }
}

// Without --jobs a run takes the CPUs it is given: those of its affinity
// mask (taskset, a farm's slot) within its control group's CPU quota.
TEST_F(ToolRunTest, TheDefaultThreadsAreTheCpusGiven) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  int first = 0;
  while (!CPU_ISSET(first, &mask)) ++first;
  cgroup_testing::LimitOwnGroups(P("cgroup"), 2, 64ull << 30);
  // Frames that keep a worker busy for some ticks each.
  const int side = 512;
  std::vector<float> px(static_cast<std::size_t>(side) * side * 4);
  std::mt19937 rng(3);
  for (float& v : px) v = std::uniform_real_distribution<float>(0, 1)(rng);
  Write(P("s.1.exr"), side, side, 4, TypeDesc::FLOAT, px, false);
  for (int f = 2; f <= 16; ++f) fs::create_hard_link(P("s.1.exr"), P("s." + std::to_string(f) + ".exr"));
  struct Case {
    const char* what;
    std::string prefix;
    unsigned cpus;
  };
  const Case cases[] = {
      {"taskset", "taskset -c " + std::to_string(first) + " ", 1},
      {"a quota of 2 CPUs", "env FENDRI_CGROUP_ROOT=" + P("cgroup") + " ",
       static_cast<unsigned>(std::min(2, CPU_COUNT(&mask)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = P(std::string("out_") + c.what + "/");
    const pid_t pid = Spawn("'" + P("s.#.exr") + "' '" + out + "' --quiet", c.prefix);
    std::string seen;
    const std::size_t working = WorkingThreads(pid, &seen, 0.25);
    EXPECT_EQ(Wait(pid), 0) << Stderr();
    EXPECT_EQ(Names(out).size(), 16u) << Stderr();
    EXPECT_LE(working, c.cpus + 1) << seen;  // and the progress's
    EXPECT_GE(working, 1u) << seen;
  }
}

TEST_F(ToolRunTest, SurprisingInputIsReportedOncePerFrame) {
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
      if (std::isnan(want)) EXPECT_TRUE(std::isnan(got[i * 4 + c])) << i << "," << c;
      else EXPECT_EQ(got[i * 4 + c], want) << i << "," << c;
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
    EXPECT_EQ(Wait(Spawn(c.args)), c.status) << Stderr();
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
  EXPECT_EQ(Wait(pid), 0) << Stderr();
  const auto lines = StderrLines("missing");
  ASSERT_EQ(lines.size(), 2u) << Stderr();
  EXPECT_NE(lines[0].find("missing from the sequence: 3-4, 6, 9-11"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("6 frames, 0 failed, 6 missing from the sequence"), std::string::npos) << lines[1];
  EXPECT_EQ(Names(P("out")).size(), 6u);
}

}  // namespace
}  // namespace fendri::tool
