// The tool's one frame loop with an in-memory source and sink: order, jobs,
// the frames in flight, lost and skipped frames, a fatal error, a stop.
#include "tools/fendri/base/frame_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fendri::tool {
namespace {

struct TestFrame {
  int index = -1;
};

// A source of `count` frames and a sink that records what reaches it.
struct Harness {
  explicit Harness(int count) : count(count) {}
  const int count;
  std::atomic<int> next{0}, read{0}, written{0}, max_in_flight{0};
  std::mutex mu;
  std::vector<int> order;
  std::vector<Step> steps;
  std::set<unsigned> workers_seen;
  std::function<Step(int)> read_step = [](int) { return Step::kOk; };
  std::function<Step(int)> render_step = [](int) { return Step::kOk; };
  std::function<Step(int)> write_step = [](int) { return Step::kOk; };

  FrameStages<TestFrame> Stages() {
    FrameStages<TestFrame> s;
    s.read = [this](TestFrame& f, std::string* error) {
      if (next >= count) return Step::kEnd;
      f.index = next++;
      const Step step = read_step(f.index);
      if (step == Step::kOk) {
        const int in_flight = ++read - written;
        for (int m = max_in_flight; in_flight > m && !max_in_flight.compare_exchange_weak(m, in_flight);) {
        }
      }
      *error = "cannot read " + std::to_string(f.index);
      return step;
    };
    s.render = [this](TestFrame& f, unsigned worker, std::string* error) {
      // Frames finish out of order.
      std::this_thread::sleep_for(std::chrono::microseconds((f.index * 7919) % 500));
      {
        std::lock_guard<std::mutex> lock(mu);
        workers_seen.insert(worker);
      }
      *error = "cannot render " + std::to_string(f.index);
      return render_step(f.index);
    };
    s.write = [this](TestFrame& f, Step rendered, std::string* error) {
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(f.index);
      steps.push_back(rendered);
      ++written;
      *error = "cannot write " + std::to_string(f.index);
      return write_step(f.index);
    };
    s.name = [](const TestFrame& f) { return "frame " + std::to_string(f.index); };
    return s;
  }
};

LoopResult RunLoop(Harness& h, unsigned workers, std::int64_t in_flight, bool (*stop)() = [] { return false; },
               std::FILE* messages_to = nullptr) {
  std::FILE* out = messages_to ? messages_to : std::tmpfile();
  Progress progress(static_cast<std::size_t>(h.count), ProgressMode::kOff, out);
  Messages messages(&progress);
  const FrameStages<TestFrame> stages = h.Stages();
  LoopResult r = RunFrameLoop(stages, LoopLimits{workers, in_flight, stop}, progress, messages);
  if (!messages_to) std::fclose(out);
  return r;
}

struct Shape {
  unsigned workers;
  std::int64_t in_flight;
};

class FrameLoopShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(FrameLoopShapes, EveryFrameReachesTheSinkInOrderWithinTheBound) {
  const Shape shape = GetParam();
  Harness h(60);
  const LoopResult r = RunLoop(h, shape.workers, shape.in_flight);
  std::vector<int> expected(60);
  for (int i = 0; i < 60; ++i) expected[i] = i;
  EXPECT_EQ(h.order, expected);
  EXPECT_LE(h.max_in_flight.load(), shape.in_flight);
  EXPECT_LE(h.workers_seen.size(), shape.workers);
  EXPECT_EQ(r.counts.done, 60u);
  EXPECT_EQ(r.counts.failed + r.counts.skipped, 0u);
  EXPECT_TRUE(r.fatal.empty());
  EXPECT_FALSE(r.stopped);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FrameLoopShapes,
                         ::testing::Values(Shape{1, 1}, Shape{1, 4}, Shape{3, 1}, Shape{3, 5}, Shape{8, 2},
                                           Shape{8, 10}),
                         [](const auto& info) {
                           return std::to_string(info.param.workers) + "jobs_" +
                                  std::to_string(info.param.in_flight) + "inflight";
                         });

// A frame the source cannot read is counted and never reaches the sink; one
// that fails or is skipped on a worker reaches it in its place, marked so;
// a render that throws fails its frame alone, named in one message.
TEST(FrameLoop, LostAndSkippedFramesKeepTheirPlace) {
  Harness h(12);
  h.read_step = [](int i) { return i == 3 ? Step::kLost : Step::kOk; };
  h.render_step = [](int i) {
    if (i == 9) throw std::runtime_error("no luck");
    return i == 5 ? Step::kLost : i == 7 ? Step::kSkipped : Step::kOk;
  };
  std::FILE* out = std::tmpfile();
  const LoopResult r = RunLoop(h, 4, 3, [] { return false; }, out);
  EXPECT_EQ(h.order, (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(h.steps[4], Step::kLost);
  EXPECT_EQ(h.steps[6], Step::kSkipped);
  EXPECT_EQ(h.steps[8], Step::kLost);
  EXPECT_EQ(r.counts.done, 8u);
  EXPECT_EQ(r.counts.failed, 3u);
  EXPECT_EQ(r.counts.skipped, 1u);
  EXPECT_TRUE(r.fatal.empty());
  std::rewind(out);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  EXPECT_STREQ(line, "fendri: error: frame 9: no luck\n");
  EXPECT_EQ(std::fgets(line, sizeof line, out), nullptr);
  std::fclose(out);
}

// A fatal error in any stage ends the run at once with that error: nothing
// after it is written, and the source is not read far past it.
TEST(FrameLoop, AFatalErrorInAnyStageEndsTheRun) {
  struct Case {
    const char* stage;
    std::string error;
  };
  for (const Case& c : {Case{"read", "cannot read 20"}, Case{"render", "cannot render 20"},
                        Case{"write", "cannot write 20"}}) {
    Harness h(1000);
    auto fatal_at_20 = [](int i) { return i == 20 ? Step::kFatal : Step::kOk; };
    if (c.stage == std::string("read")) h.read_step = fatal_at_20;
    if (c.stage == std::string("render")) h.render_step = fatal_at_20;
    if (c.stage == std::string("write")) h.write_step = fatal_at_20;
    const LoopResult r = RunLoop(h, 4, 4);
    EXPECT_EQ(r.fatal, c.error) << c.stage;
    EXPECT_FALSE(r.stopped) << c.stage;
    ASSERT_FALSE(h.order.empty()) << c.stage;
    EXPECT_LE(h.order.back(), 20) << c.stage;
    EXPECT_LE(h.next.load(), 20 + 4 + 2) << c.stage;
  }
}

// A stop signal ends the run after the frame being written, with no error.
TEST(FrameLoop, AStopEndsTheRunWithoutAnError) {
  Harness h(1000);
  static Harness* current = nullptr;
  current = &h;
  const LoopResult r = RunLoop(h, 3, 3, [] { return current->written >= 10; });
  EXPECT_TRUE(r.stopped);
  EXPECT_TRUE(r.fatal.empty());
  EXPECT_GE(h.order.size(), 10u);
  EXPECT_LE(h.order.size(), 11u);
  EXPECT_LE(h.next.load(), 10 + 3 + 2);
  EXPECT_EQ(r.counts.done, h.order.size());
}

}  // namespace
}  // namespace fendri::tool
