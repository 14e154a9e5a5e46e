// The run on a clip: jobs, the memory budget, full disks, stops, existing
// outputs and bad frames.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/tool/cgroup_fixture.h"
#include "tests/tool/video_fixture.h"

namespace fendri::tool {
namespace {

using namespace video_testing;

// Frames moving from one to the next come out the same and in order at any
// thread count, whether the decoder takes a frame per thread (H.264) or the
// slices of one frame (ProRes), and with the muxer on a thread of its own.
TEST_F(VideoRunTest, ParallelJobsGiveTheSameFrames) {
  const int w = 64, h = 40, frames = 12;
  struct Case {
    const char* input;
    const char* args;
  };
  const Case cases[] = {
      {"in.mp4", "-c:v libx264 -pix_fmt yuv420p"},
      {"in.mov", "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string one = P(std::string(c.input) + ".one.mkv"), many = P(std::string(c.input) + ".many.mkv");
    MakeClip(P(c.input), w, h, "rgba", Glow(w, h, frames), c.args);
    ASSERT_EQ(Fendri(P(c.input) + " " + one + " --jobs 1 --no-progress"), 0) << Stderr();
    ASSERT_EQ(Fendri(P(c.input) + " " + many + " --jobs 5 --no-progress"), 0) << Stderr();
    const auto first = Decode<std::uint16_t>(one, "rgba64le");
    const std::size_t frame = static_cast<std::size_t>(w) * h * 4;
    ASSERT_EQ(first.size(), frame * frames);
    for (int f = 1; f < frames; ++f)  // each frame differs from the one before
      EXPECT_FALSE(std::equal(first.begin() + f * frame, first.begin() + (f + 1) * frame,
                              first.begin() + (f - 1) * frame))
          << f;
    EXPECT_EQ(first, Decode<std::uint16_t>(many, "rgba64le"));
  }
}

// A range late in a clip gives the frames the whole clip gives there, whether
// the frames before it are counted from their packets (ProRes), decoded from
// a key frame before it (H.264 with B-frames, closed or open GOPs, in MP4 and
// Matroska) or all decoded (MPEG-TS).
TEST_F(VideoRunTest, ALateRangeGivesTheWholeClipsFrames) {
  const int w = 64, h = 40, frames = 60;
  struct Case {
    const char* input;
    const char* args;
  };
  const Case cases[] = {
      {"late.mov", "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le"},
      {"late.mp4", "-c:v libx264 -pix_fmt yuv420p -g 10 -bf 3"},
      {"late.mkv", "-c:v libx264 -pix_fmt yuv420p -g 10 -bf 3 -x264opts open-gop=1"},
      {"late.ts", "-c:v libx264 -pix_fmt yuv420p -g 10 -bf 3"},
  };
  const std::size_t frame = static_cast<std::size_t>(w) * h * 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    MakeClip(P(c.input), w, h, "rgba", Glow(w, h, frames), c.args);
    ASSERT_EQ(Fendri(P(c.input) + " " + P("whole.mkv") + " --force --quiet"), 0) << Stderr();
    const auto whole = Decode<std::uint16_t>(P("whole.mkv"), "rgba64le");
    ASSERT_EQ(whole.size(), frame * frames);
    for (const auto& [first, last] : {std::pair{37, 52}, std::pair{50, 59}, std::pair{3, 5}}) {
      SCOPED_TRACE(first);
      ASSERT_EQ(Fendri(P(c.input) + " " + P("part.mkv") + " --force --quiet --frames " + std::to_string(first) +
                       "-" + std::to_string(last)),
                0)
          << Stderr();
      const auto part = Decode<std::uint16_t>(P("part.mkv"), "rgba64le");
      EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + first * frame, whole.begin() + (last + 1) * frame) &&
                  part.size() == (last - first + 1) * frame);
    }
  }
  // Past the end, the clip's length is still told.
  EXPECT_NE(Fendri(P("late.mp4") + " " + P("past.mkv") + " --quiet --frames 70-80"), 0);
  EXPECT_NE(Stderr().find("but the clip has 60 frames"), std::string::npos) << Stderr();
}

// A write that fails while the muxer's thread writes fails the run, and
// leaves no output and no temporary file.
TEST_F(VideoRunTest, AFailedWriteLeavesNothingBehind) {
  if (Sh("/bin/sh -c 'trap \"\" XFSZ; ulimit -f 64' 2>/dev/null") != 0)
    GTEST_SKIP() << "no file-size limit is available";
  const int w = 256, h = 128, frames = 24;
  MakeClip(P("in.mkv"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4 * frames, 5), "-c:v ffv1");
  const std::string cmd = "trap \"\" XFSZ; ulimit -f 64; " + std::string(FENDRI_TOOL) + " " + P("in.mkv") +
                          " " + P("out.mkv") + " --jobs 3 --no-progress 2>" + P("stderr.txt");
  EXPECT_EQ(Sh("/bin/sh -c '" + cmd + "'"), 1) << Stderr();
  EXPECT_NE(Stderr().find("cannot write to the output"), std::string::npos) << Stderr();
  EXPECT_NE(Stderr().find("no output written"), std::string::npos) << Stderr();
  EXPECT_FALSE(fs::exists(P("out.mkv")));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// --max-memory bounds the frames in flight: with room for a single one the
// frames are the same; with room for none the run refuses to start.
TEST_F(VideoRunTest, MemoryLimitBoundsTheFramesInFlight) {
  const int w = 256, h = 128, frames = 6;  // a worker needs 640 KiB, a frame in flight 512 KiB
  MakeClip(P("in.mkv"), w, h, "rgba", Glow(w, h, frames), "-c:v ffv1");
  ASSERT_EQ(Fendri(P("in.mkv") + " " + P("free.mkv") + " --jobs 1 --no-progress"), 0) << Stderr();
  ASSERT_EQ(Fendri(P("in.mkv") + " " + P("tight.mkv") + " --jobs 3 --max-memory 2M --no-progress"), 0) << Stderr();
  EXPECT_EQ(Decode<std::uint16_t>(P("free.mkv"), "rgba64le"), Decode<std::uint16_t>(P("tight.mkv"), "rgba64le"));
  EXPECT_EQ(Fendri(P("in.mkv") + " " + P("none.mkv") + " --jobs 1 --max-memory 1M --no-progress"), 1);
  EXPECT_NE(Stderr().find("raise --max-memory"), std::string::npos) << Stderr();
  EXPECT_FALSE(fs::exists(P("none.mkv")));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// Without --max-memory the budget is half the control group's memory limit
// where that is lower than the machine's: a limit of 2 MiB leaves no room
// for one frame of 1.1 MiB, one of 4 MiB leaves it.
TEST_F(VideoRunTest, TheDefaultMemoryBudgetFollowsTheControlGroup) {
  MakeClip(P("in.mkv"), 256, 128, "rgba", Glow(256, 128, 4), "-c:v ffv1");
  for (const auto& [mib, status] : {std::pair{2, 1}, std::pair{4, 0}}) {
    SCOPED_TRACE(mib);
    const std::string root = P("cgroup" + std::to_string(mib));
    cgroup_testing::LimitOwnGroups(root, 64, static_cast<unsigned long long>(mib) << 20);
    const std::string out = P("out" + std::to_string(mib) + ".mkv");
    EXPECT_EQ(Sh("FENDRI_CGROUP_ROOT=" + root + " " + FENDRI_TOOL + " " + P("in.mkv") + " " + out +
                 " --jobs 1 --quiet 2>" + P("stderr.txt")),
              status)
        << Stderr();
    EXPECT_EQ(fs::exists(out), status == 0);
    if (status) {
      EXPECT_NE(Stderr().find("more than the default memory budget 1 MiB"), std::string::npos) << Stderr();
    }
  }
}

// The budget bounds what the tool itself holds, whatever --jobs says: eight
// jobs with room for one renderer and one frame peak no higher than one job
// with its three frames in flight, give or take the codecs' threads (before,
// every job kept its own world and conversion buffers: 50 MiB more here),
// and give the same frames. The sanitizers' quarantine of freed blocks would
// blur the peaks.
TEST_F(VideoRunTest, MemoryLimitBoundsThePeakWhateverTheJobs) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "peak memory is not the tool's own under AddressSanitizer";
#endif
  // 8-bit: a renderer needs 20 MiB, a frame in flight 16 MiB.
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=1024x1024:r=24 -frames:v 40 "
               "-pix_fmt rgba -c:v ffv1 " + P("in.mkv")),
            0);
  const long one = PeakKib("in.mkv", "one.mkv", "--jobs 1");
  const long tight = PeakKib("in.mkv", "tight.mkv", "--jobs 8 --max-memory 40M");
  EXPECT_LT(tight, one + 24 * 1024) << "peaks: " << tight << " KiB with the budget, " << one << " KiB with one job";
  EXPECT_EQ(Decode<std::uint8_t>(P("one.mkv"), "rgba"), Decode<std::uint8_t>(P("tight.mkv"), "rgba"));
}

// Into a clip the encoder sets the pace: more jobs give the codecs more
// threads but no more renderers or frames in flight, so eight jobs peak
// about as high as three (each renderer and frame held here is 8 MiB; eight
// renderers with their ten frames held 120 MiB more). ProRes decodes by
// slices, so the decoder holds no frame per thread either.
TEST_F(VideoRunTest, JobsIntoAClipAddNoRenderers) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "peak memory is not the tool's own under AddressSanitizer";
#endif
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=1024x1024:r=24 -frames:v 24 "
               "-pix_fmt yuva444p10le -c:v prores_ks -profile:v 4444 " + P("in.mov")),
            0);
  const long three = PeakKib("in.mov", "three.mkv", "--jobs 3");
  const long eight = PeakKib("in.mov", "eight.mkv", "--jobs 8");
  EXPECT_LT(eight, three + 32 * 1024) << "peaks: " << eight << " KiB with eight jobs, " << three << " KiB with three";
}

TEST_F(VideoRunTest, ExistingOutputsAndInputsAreKept) {
  MakeClip(P("in.mov"), 8, 4, "rgba", Random8(8 * 4 * 4 * 2, 17), "-c:v png");
  std::ofstream(P("out.mov")) << "precious";
  EXPECT_EQ(Fendri(P("in.mov") + " " + P("out.mov") + " --no-progress"), 1);
  EXPECT_NE(Stderr().find("--force"), std::string::npos) << Stderr();
  EXPECT_EQ(Slurp(P("out.mov")), "precious");
  const std::string before = Slurp(P("in.mov"));
  EXPECT_EQ(Fendri(P("in.mov") + " " + P("in.mov") + " --force --no-progress"), 64);
  EXPECT_EQ(Slurp(P("in.mov")), before);
  EXPECT_EQ(Fendri(P("in.mov") + " " + P("out.mov") + " --force --no-progress"), 0) << Stderr();
  EXPECT_NE(Slurp(P("out.mov")), "precious");
  EXPECT_EQ(Fendri(P("in.mov") + " " + P("out.mp4") + " --no-progress"), 64);  // no alpha codec for .mp4
  EXPECT_EQ(Fendri(P("in.mov") + " " + P("out.webm") + " --codec prores --no-progress"), 64);
}

// --skip-existing resumes: a finished clip is skipped with one note, a
// temporary file left by a stopped run is no finished clip, and frames of an
// image sequence that are there already are kept as they are.
TEST_F(VideoRunTest, SkipExistingKeepsFinishedOutputsOnly) {
  const int w = 8, h = 4, frames = 3;
  const auto rgba = Random8(static_cast<std::size_t>(w) * h * 4 * frames, 21);
  MakeClip(P("in.mov"), w, h, "rgba", rgba, "-c:v png");
  std::ofstream(P("done.mov")) << "finished";
  EXPECT_EQ(Fendri(P("in.mov") + " " + P("done.mov") + " --skip-existing --no-progress"), 0);
  EXPECT_EQ(Slurp(P("done.mov")), "finished");
  const std::string err = Stderr();
  EXPECT_NE(err.find("note: " + P("done.mov") + " is there already; skipped (--skip-existing)"), std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

  std::ofstream(P(".next.fendri-1-0.mov")) << "partial";
  ASSERT_EQ(Fendri(P("in.mov") + " " + P("next.mov") + " --skip-existing --no-progress"), 0) << Stderr();
  EXPECT_EQ(Probe(P("next.mov"))["nb_read_frames"], std::to_string(frames));

  fs::create_directories(P("seq"));
  std::ofstream(P("seq/f.0001.png")) << "kept";
  ASSERT_EQ(Fendri(P("in.mov") + " " + P("seq/f.####.png") + " --skip-existing"), 0) << Stderr();
  EXPECT_NE(Stderr().find("3 frames, 0 failed, 1 skipped (already there)"), std::string::npos) << Stderr();
  EXPECT_EQ(Slurp(P("seq/f.0001.png")), "kept");
  const auto expected = Expected8(rgba);
  const std::size_t frame_bytes = static_cast<std::size_t>(w) * h * 4;
  for (int f : {0, 2}) {
    const auto got = Decode<std::uint8_t>(P("seq/f.000" + std::to_string(f) + ".png"), "rgba");
    EXPECT_TRUE(got.size() == frame_bytes && std::equal(got.begin(), got.end(), expected.begin() + f * frame_bytes))
        << f;
  }
  // Without it, a frame that is there stops the run and only this run's frames go.
  fs::remove(P("seq/f.0000.png"));
  EXPECT_EQ(Fendri(P("in.mov") + " " + P("seq/f.####.png") + " --jobs 1 --no-progress"), 1);
  EXPECT_NE(Stderr().find("--force"), std::string::npos) << Stderr();
  EXPECT_EQ(Slurp(P("seq/f.0001.png")), "kept");
  EXPECT_TRUE(fs::exists(P("seq/f.0002.png")));
}

// The program loads the image libraries only for runs with image files: a
// copy of it without its image module still turns clips into clips, and says
// in one line what it lacks for the rest.
TEST_F(VideoRunTest, ClipToClipNeedsNoImageModule) {
  MakeClip(P("in.mov"), 8, 4, "rgba", Random8(8 * 4 * 4 * 2, 29), "-c:v png");
  fs::create_directories(P("alone"));
  fs::copy_file(FENDRI_TOOL, P("alone/fendri"));
  const std::string alone = P("alone/fendri");
  EXPECT_EQ(Sh(alone + " " + P("in.mov") + " " + P("out.mkv") + " --no-progress 2>" + P("stderr.txt")), 0) << Stderr();
  EXPECT_EQ(Probe(P("out.mkv"))["nb_read_frames"], "2");
  for (const std::string& args : {P("in.mov") + " " + P("seq/f.####.png"), P("a.png") + " " + P("b.png")}) {
    EXPECT_EQ(Sh(alone + " " + args + " 2>" + P("stderr.txt")), 1) << args;
    const std::string err = Stderr();
    EXPECT_NE(err.find("fendri: error: cannot load the image module"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  EXPECT_FALSE(fs::exists(P("seq")));
}

// Stopped by SIGINT midway, the run leaves neither the output nor a temporary
// file, and says so in its exit status.
TEST_F(VideoRunTest, AStopSignalLeavesNothingBehind) {
  ASSERT_EQ(Sh("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=640x360:r=24 -frames:v 600 "
               "-c:v libx264 -preset ultrafast " + P("long.mp4")),
            0);
  const std::string cmd = std::string(FENDRI_TOOL) + " " + P("long.mp4") + " " + P("out.mov") +
                          " --jobs 1 --no-progress 2>" + P("stderr.txt") + " & pid=$!; sleep 1; kill -INT $pid; wait $pid";
  const int status = Sh("sh -c '" + cmd + "'");
  EXPECT_EQ(status, 128 + 2) << Stderr();
  EXPECT_FALSE(fs::exists(P("out.mov")));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// Runs the tool with FENDRI_TEST_HOLD=`hold` in the background, sends
// `signal` once it says it holds there, and gives its exit status; its
// process number goes to `err`.pid.
int StoppedAt(const std::string& hold, const std::string& args, const std::string& err, const char* signal = "TERM") {
  const std::string script = "rm -f " + err + "; FENDRI_TEST_HOLD=" + hold + " " + std::string(FENDRI_TOOL) + " " +
                             args + " --quiet 2>" + err + " & pid=$!; echo $pid >" + err +
                             ".pid; n=0; until grep -q \"holding at\" " + err +
                             " || [ $n -ge 1000 ]; do sleep 0.02; n=$((n+1)); done; kill -" + signal +
                             " $pid; wait $pid";
  const int status = std::system(("/bin/sh -c '" + script + "'").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A stop is taken at every stage of a clip run, the encoder's drain and the
// muxer's trailer after the last frame too: the status says which signal,
// and nothing is left under the output's name or a temporary one.
TEST_F(VideoRunTest, AStopIsTakenAtEveryStage) {
  MakeClip(P("in.mkv"), 64, 32, "rgba", Glow(64, 32, 12), "-c:v ffv1");
  struct Case {
    const char* hold;
    const char* output;
    const char* signal;
    int status;
  };
  const Case cases[] = {
      {"read:4", "out.mov", "TERM", 143},  {"render:4", "out.mov", "INT", 130}, {"write:4", "out.mkv", "TERM", 143},
      {"drain", "out.mov", "TERM", 143},   {"drain", "out.mkv", "HUP", 129},    {"trailer", "out.mov", "TERM", 143},
      {"trailer", "out.mkv", "INT", 130},
      // Stages that do not give control back soon after the stop (at 8K a
      // codec's threads finish their frames first, seconds): the run is
      // ended for them.
      {"render:4,busy", "out.mov", "TERM", 143}, {"drain,busy", "out.mkv", "INT", 130},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hold) + " " + c.output);
    EXPECT_EQ(StoppedAt(c.hold, P("in.mkv") + " " + P(c.output) + " --jobs 2", P("stderr.txt"), c.signal), c.status)
        << Stderr();
    const std::string hold(c.hold);
    EXPECT_NE(Stderr().find("holding at " + hold.substr(0, hold.find(','))), std::string::npos) << Stderr();
    // A busy stage is not waited for: the run ends while it still holds.
    if (hold.find(",busy") == std::string::npos) {
      EXPECT_NE(Stderr().find("test: left " + hold), std::string::npos) << Stderr();
    } else {
      EXPECT_EQ(Stderr().find("test: left"), std::string::npos) << Stderr();
    }
    EXPECT_NE(Stderr().find("fendri: stopped by SIG" + std::string(c.signal) + "; no output written"),
              std::string::npos)
        << Stderr();
    EXPECT_FALSE(fs::exists(P(c.output)));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// Into an image sequence each frame is whole under its own number: a stop
// or a fatal damaged frame keeps the frames finished (only the one being
// written goes), and --skip-existing makes the rest, the same as one run.
TEST_F(VideoRunTest, AStoppedSequenceKeepsItsFinishedFramesAndResumes) {
  const int w = 32, h = 16, frames = 20;
  MakeClip(P("in.mkv"), w, h, "rgba", Glow(w, h, frames), "-c:v ffv1");
  ASSERT_EQ(Fendri(P("in.mkv") + " " + P("whole/f.####.png") + " --quiet"), 0) << Stderr();
  auto frame = [&](const std::string& dir, int f) {
    char name[32];
    std::snprintf(name, sizeof name, "/f.%04d.png", f);
    return P(dir) + name;
  };
  for (const char* signal : {"TERM", "INT"}) {
    SCOPED_TRACE(signal);
    const std::string dir = std::string("stopped_") + signal;
    EXPECT_EQ(StoppedAt("write:10", P("in.mkv") + " " + P(dir + "/f.####.png") + " --jobs 1", P("stderr.txt"),
                        signal),
              signal == std::string("TERM") ? 143 : 130)
        << Stderr();
    EXPECT_NE(Stderr().find("the frames finished are kept"), std::string::npos) << Stderr();
    std::size_t kept = 0;
    for (int f = 0; f < frames; ++f) {
      if (!fs::exists(frame(dir, f))) continue;
      ++kept;
      EXPECT_EQ(Slurp(frame(dir, f)), Slurp(frame("whole", f))) << f;  // whole, and the right frame
    }
    for (int f = 0; f < 10; ++f) EXPECT_TRUE(fs::exists(frame(dir, f))) << f;
    EXPECT_LT(kept, static_cast<std::size_t>(frames));
    for (const auto& e : fs::directory_iterator(P(dir)))
      EXPECT_EQ(e.path().filename().string()[0], 'f') << e.path();  // no temporary file
    ASSERT_EQ(Fendri(P("in.mkv") + " " + P(dir + "/f.####.png") + " --skip-existing"), 0) << Stderr();
    EXPECT_NE(Stderr().find(std::to_string(kept) + " skipped (already there)"), std::string::npos) << Stderr();
    for (int f = 0; f < frames; ++f) EXPECT_EQ(Slurp(frame(dir, f)), Slurp(frame("whole", f))) << f;
  }
  // A damaged frame ends the run; what came before it stays.
  const std::string bytes = Slurp(P("in.mkv"));
  std::ofstream(P("cut.mkv"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() * 0.6));
  EXPECT_EQ(Fendri(P("cut.mkv") + " " + P("cut/f.####.png") + " --jobs 1 --quiet"), 1) << Stderr();
  EXPECT_NE(Stderr().find("the frames finished are kept"), std::string::npos) << Stderr();
  EXPECT_TRUE(fs::exists(frame("cut", 0)));
  for (int f = 0; f < frames; ++f)
    if (fs::exists(frame("cut", f))) {
      EXPECT_EQ(Slurp(frame("cut", f)), Slurp(frame("whole", f))) << f;
    }
}

// A run killed outright leaves its temporary file; the next run into that
// folder removes it, and only what is surely such a file: this user's, named
// as the tool names them, that nobody holds locked (a run on another machine
// sharing the folder), of a process that is gone or younger than the file's
// last change. One whose process may still be its run is named, not removed.
TEST_F(VideoRunTest, ALaterRunRemovesTheTemporaryFilesOfKilledRuns) {
  MakeClip(P("in.mkv"), 64, 32, "rgba", Glow(64, 32, 8), "-c:v ffv1");
  ASSERT_EQ(StoppedAt("write:3", P("in.mkv") + " " + P("out.mov"), P("stderr.txt"), "KILL"), 128 + SIGKILL);
  const std::string dead = Slurp(P("stderr.txt.pid")).substr(0, Slurp(P("stderr.txt.pid")).find('\n'));
  const std::string killed = ".out.fendri-" + dead + "-0.mov";
  ASSERT_EQ(Leftovers(), std::vector<std::string>{killed});

  const pid_t alive = fork();  // a process that holds a number and no lock
  if (alive == 0) {
    execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string taken = ".taken.fendri-" + std::to_string(alive) + "-0.mov";
  const std::string reused = ".reused.fendri-" + std::to_string(alive) + "-1.mov";  // an hour older than it
  const std::string kept[] = {".locked.fendri-" + dead + "-1.mov", ".others.fendri-" + dead + "-2.mov",
                              ".link.fendri-" + dead + "-3.mov", "plain.fendri-" + dead + "-4.mov",
                              ".odd.fendri-x" + dead + "-5.mov"};
  for (const std::string& n : kept) std::ofstream(P(n)) << "x";
  std::ofstream(P(taken)) << "x";
  std::ofstream(P(reused)) << "x";
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(P(reused), hour_ago);
  fs::remove(P(kept[2]));
  fs::create_symlink(P(kept[3]), P(kept[2]));
  const bool others = chown(P(kept[1]).c_str(), 65534, 65534) == 0;  // as root only
  if (!others) fs::remove(P(kept[1]));
  const int locked = open(P(kept[0]).c_str(), O_RDWR);
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(locked, F_OFD_SETLK, &lk), 0);

  EXPECT_EQ(Fendri(P("in.mkv") + " " + P("again.mov")), 0) << Stderr();
  close(locked);
  kill(alive, SIGKILL);
  waitpid(alive, nullptr, 0);
  const std::string err = Stderr();
  for (const std::string& gone : {killed, reused}) {
    EXPECT_FALSE(fs::exists(P(gone))) << gone;
    EXPECT_NE(err.find("fendri: note: removed " + P(gone) + ", a temporary file left by a run that ended"),
              std::string::npos)
        << err;
  }
  EXPECT_TRUE(fs::exists(P(taken)));
  EXPECT_NE(err.find("fendri: warning: " + P(taken) + ": a temporary file left by a run that ended, kept"),
            std::string::npos)
      << err;
  for (const std::string& n : kept) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(P(n))) || (n == kept[1] && !others)) << n;
    EXPECT_EQ(err.find(n), std::string::npos) << n << ": " << err;
  }
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;  // the three and the closing line
}

TEST_F(VideoRunTest, KeepGoingSkipsAndCountsBadFrames) {
  const int w = 16, h = 8, frames = 12;
  MakeClip(P("whole.mkv"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4 * frames, 19), "-c:v ffv1");
  const std::string bytes = Slurp(P("whole.mkv"));
  std::ofstream(P("trunc.mkv"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() * 0.6));
  const int status = Fendri(P("trunc.mkv") + " " + P("out.mov") + " --keep-going");
  const int written = std::stoi(Probe(P("out.mov"))["nb_read_frames"]);
  EXPECT_GT(written, 0);
  EXPECT_LT(written, frames);
  EXPECT_EQ(status, frames - written) << Stderr();  // the exit status counts the frames lost
  EXPECT_NE(Stderr().find(std::to_string(frames) + " frames, " + std::to_string(frames - written) + " failed"), std::string::npos) << Stderr();
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A clip's name reaches the terminal with its control bytes escaped on every
// path that names it: a refusal before the run, and a fatal error inside it.
TEST_F(VideoRunTest, ErrorLinesEscapeControlBytesInClipNames) {
  const int w = 16, h = 8, frames = 12;
  MakeClip(P("whole.mkv"), w, h, "rgba", Random8(static_cast<std::size_t>(w) * h * 4 * frames, 23), "-c:v ffv1");
  const std::string bytes = Slurp(P("whole.mkv"));
  const std::string name = "clip\n\x1b[31mred.mkv";
  struct Case {
    const char* what;
    std::string content;
  };
  const Case cases[] = {
      {"a clip that ends inside a packet", bytes.substr(0, bytes.size() * 6 / 10)},
      {"no clip at all", "not a clip"},
  };
  for (const Case& c : cases) {
    std::ofstream(P(name), std::ios::binary).write(c.content.data(), static_cast<std::streamsize>(c.content.size()));
    EXPECT_EQ(Fendri("'" + P(name) + "' " + P("out.mov")), 1) << c.what << ": " << Stderr();
    const std::string err = Stderr();
    EXPECT_NE(err.find("fendri: error: " + P("clip\\x0a\\x1b[31mred.mkv") + ": "), std::string::npos)
        << c.what << ": " << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(err.find(P("clip") + "\n"), std::string::npos) << c.what << ": " << err;
    EXPECT_FALSE(fs::exists(P("out.mov"))) << c.what;
  }
}

}  // namespace
}  // namespace fendri::tool
