// The one frame loop of every run, whatever the source and the sink: a
// reader thread takes frames from the source in order, worker threads render
// them in any order, and the calling thread hands them to the sink in the
// source's order, with a bounded number of frames between the two ends.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tools/fendri/base/process.h"
#include "tools/fendri/base/say.h"

namespace fendri::tool {

// What a stage made of a frame.
enum class Step {
  kOk,
  kEnd,      // read: the source has no more frames
  kLost,     // this frame failed (the stage said why); the others go on
  kSkipped,  // render: nothing to do (its output is there already)
  kFatal,    // the run stops; `error` says why
};

template <typename Frame>
struct FrameStages {
  // On the reader thread, in order.
  std::function<Step(Frame& frame, std::string* error)> read;
  // On worker `worker` (0 .. workers-1), in any order. kLost and kSkipped
  // frames still go to `write`, in their place.
  std::function<Step(Frame& frame, unsigned worker, std::string* error)> render;
  // On the calling thread, in order, with what `render` made of the frame;
  // kOk or kFatal.
  std::function<Step(Frame& frame, Step rendered, std::string* error)> write;
  // Names a frame in the message of an exception that ended its render.
  std::function<std::string(const Frame& frame)> name;
};

struct LoopLimits {
  unsigned workers = 1;
  std::int64_t in_flight = 1;  // frames read and not yet written, at most
  bool (*stop_requested)() = &StopRequested;  // a stop signal has come
};

struct LoopResult {
  RunCounts counts;   // done, lost (failed) and skipped frames
  std::string fatal;  // the first fatal error, empty if none
  bool stopped = false;  // a stop signal ended the run
};

namespace loop_detail {

template <typename Frame>
struct Slot {
  Frame frame{};
  Step rendered = Step::kOk;
};

template <typename Frame>
class Loop {
 public:
  Loop(const FrameStages<Frame>& stages, const LoopLimits& limits, Progress& progress, Messages& messages)
      : stages_(stages), limits_(limits), progress_(progress), messages_(messages) {}

  LoopResult Run() {
    std::thread reader([this] { Read(); });
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < std::max(1u, limits_.workers); ++w) pool.emplace_back([this, w] { Work(w); });
    Write();
    reader.join();
    for (std::thread& t : pool) t.join();
    progress_.Finish();
    return result_;
  }

 private:
  void Halt() {  // with mu_ held
    stop_ = true;
    cv_.notify_all();
  }
  void Fail(const std::string& error) {  // with mu_ held
    if (result_.fatal.empty() && !stop_) result_.fatal = error;
    Halt();
  }
  // The reader and the writer: what throws (an allocation that failed, say)
  // stops the run with what it threw.
  template <typename F>
  static Step Guarded(F&& stage, std::string* error) {
    try {
      return stage();
    } catch (const std::bad_alloc&) {
      *error = "out of memory";
    } catch (const std::exception& e) {
      *error = e.what();
    }
    return Step::kFatal;
  }

  // A frame is read only once there is room for it, so that no more than
  // `in_flight` frames exist between the source and the sink.
  void Read() {
    for (std::int64_t seq = 0;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return stop_ || seq - written_ < limits_.in_flight; });
        if (stop_) break;
      }
      Slot<Frame> slot;
      std::string error;
      const Step step = limits_.stop_requested() ? Step::kEnd
                                                 : Guarded([&] { return stages_.read(slot.frame, &error); }, &error);
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_ || step == Step::kEnd) break;
      if (step == Step::kFatal) {
        Fail(error);
        break;
      }
      if (step == Step::kLost) {
        ++result_.counts.failed;
        continue;
      }
      queue_.emplace_back(seq++, std::move(slot));
      issued_ = seq;
      cv_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mu_);
    reader_done_ = true;
    cv_.notify_all();
  }

  void Work(unsigned worker) {
    while (true) {
      std::pair<std::int64_t, Slot<Frame>> item;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return stop_ || !queue_.empty() || reader_done_; });
        if (stop_ || queue_.empty()) return;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      std::string error;
      Step step = Step::kLost;
      try {  // what throws fails its frame alone
        step = stages_.render(item.second.frame, worker, &error);
      } catch (const std::bad_alloc&) {
        messages_.Error(stages_.name(item.second.frame), "out of memory");
      } catch (const std::exception& e) {
        messages_.Error(stages_.name(item.second.frame), e.what());
      }
      std::lock_guard<std::mutex> lock(mu_);
      if (step == Step::kFatal) return Fail(error);
      item.second.rendered = step;
      done_.emplace(item.first, std::move(item.second));
      cv_.notify_all();
    }
  }

  void Write() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      cv_.wait_for(lock, std::chrono::milliseconds(100),
                   [&] { return stop_ || done_.count(written_) || (reader_done_ && written_ == issued_); });
      progress_.Tick();
      if (limits_.stop_requested()) {
        result_.stopped = true;
        Halt();
      }
      if (stop_ || (reader_done_ && written_ == issued_)) break;
      auto it = done_.find(written_);
      if (it == done_.end()) continue;
      Slot<Frame> slot = std::move(it->second);
      done_.erase(it);
      lock.unlock();
      std::string error;
      const Step rendered = slot.rendered;
      const Step step = Guarded([&] { return stages_.write(slot.frame, rendered, &error); }, &error);
      slot = Slot<Frame>{};  // its memory goes before the next frame is read
      lock.lock();
      if (step == Step::kFatal) {
        Fail(error);
        break;
      }
      Count(rendered);
      ++written_;
      progress_.FrameDone();
      cv_.notify_all();
    }
  }

  void Count(Step step) {  // with mu_ held
    if (step == Step::kOk) ++result_.counts.done;
    else if (step == Step::kSkipped) ++result_.counts.skipped;
    else ++result_.counts.failed;
  }

  const FrameStages<Frame>& stages_;
  const LoopLimits limits_;
  Progress& progress_;
  Messages& messages_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::int64_t, Slot<Frame>>> queue_;
  std::map<std::int64_t, Slot<Frame>> done_;
  std::int64_t issued_ = 0, written_ = 0;
  bool reader_done_ = false, stop_ = false;
  LoopResult result_;
};

}  // namespace loop_detail

// Runs the stages until the source ends, a stage fails fatally or a stop
// signal arrives; a fatal error or a stop ends every stage at its next frame.
template <typename Frame>
LoopResult RunFrameLoop(const FrameStages<Frame>& stages, const LoopLimits& limits, Progress& progress,
                        Messages& messages) {
  return loop_detail::Loop<Frame>(stages, limits, progress, messages).Run();
}

}  // namespace fendri::tool
