// The parts of a run that every kind of input and output shares: the render
// through the plug-in's entry point, the frame loop on worker threads, the
// stop signals, the memory budget and the messages.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostsim/host_core.h"
#include "tools/fendri/cli/options.h"
#include "tools/fendri/run/progress.h"

namespace fendri::tool {

// The plug-in, loaded once and driven through EntryPointFunc by the host
// core (none of the tests' bookkeeping); Render may be called from several
// threads at once.
class Renderer {
 public:
  explicit Renderer(PF_EntryPointFunc entry);
  ~Renderer();
  bool Load(std::string* error);
  // The smart pre-render and render of one frame from `input` into `output`
  // (same size and depth as `input`).
  bool Render(sim::SimWorld& input, sim::SimWorld& output, std::string* error);

 private:
  sim::HostCore host_;
  bool loaded_ = false;
};

// A host world for a frame of the tool: no sentinels, no cleared pixels,
// since every pixel is written before it is read. Rows start on 64-byte
// boundaries with at least 64 bytes to spare after each, so that FFmpeg's
// converter, whose vector loops run past the end of a row, can read and
// write the world itself (ConverterRows in video_util.h).
std::unique_ptr<sim::SimWorld> NewFrameWorld(std::int32_t width, std::int32_t height, int bitdepth);

// SIGHUP, SIGINT and SIGTERM ask the run to stop; a second one ends the
// process.
void InstallStopSignals();
int StopSignal();  // the signal that asked to stop, or 0
// For a module loaded by the program: its InstallStopSignals and StopSignal
// become the program's, so that there is one stop per process.
void ShareStopSignals(void (*install)(), int (*signal)());
inline bool StopRequested() { return StopSignal() != 0; }

// The bytes that the frames in flight may hold at once. A frame that alone
// needs more fails; otherwise it waits for others to finish.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
  bool Reserve(std::uint64_t bytes, std::string* error);
  void Release(std::uint64_t bytes);
  std::uint64_t limit() const { return limit_; }

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  std::uint64_t limit_, used_ = 0;
};

class MemoryReservation {
 public:
  MemoryReservation() = default;
  ~MemoryReservation() { Reset(); }
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  bool Reserve(MemoryBudget& budget, std::uint64_t bytes, std::string* error);
  void Reset();

 private:
  MemoryBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// Half the machine's memory, at least 512 MiB, at most 4 GiB.
std::uint64_t DefaultMemoryBudget();
// "1.5 GiB", "300 MiB".
std::string FormatBytes(std::uint64_t bytes);

// The process's --log-level (a module loaded by the program sets its own
// from the plan), and whether a line of `level` is shown.
void SetLogLevel(LogLevel level);
bool Logs(LogLevel level);
// The progress display and the summary: at info level, without --no-progress.
bool ShowsProgress(const Options& o);

// A bar on a terminal, plain lines elsewhere, or none.
ProgressMode ProgressModeFor(const Options& o);

// Error and warning lines: "fendri: error: FILE: MESSAGE", each shown at its
// log level. Lines of a thread that holds (HeldMessages) wait in its list.
class Messages {
 public:
  explicit Messages(Progress* progress) : progress_(progress) {}
  void Error(const std::string& file, const std::string& message);
  void Warning(const std::string& file, const std::string& message);
  void Note(const std::string& line);  // "fendri: LINE", at info level
  void Line(LogLevel level, const std::string& line);  // "fendri: LINE"

 private:
  Progress* progress_;
};

// While one lives, the Messages lines of its thread go into `held` instead
// of to the terminal: a frame's lines wait for the frame's turn, so that
// they come in frame order whichever worker made them.
class HeldMessages {
 public:
  explicit HeldMessages(std::vector<std::string>* held);
  ~HeldMessages();
  HeldMessages(const HeldMessages&) = delete;
  HeldMessages& operator=(const HeldMessages&) = delete;

 private:
  std::vector<std::string>* outer_;
};

struct RunCounts {
  std::size_t done = 0, failed = 0, skipped = 0, not_run = 0;
  std::size_t missing = 0;  // gaps of a sequence, which no frame stands for
};

// Threads for the whole run: `jobs`, or every core.
unsigned ThreadBudget(unsigned jobs);

// 0 when all went well; 128 + the signal after a stop; else the failures,
// at most 63.
int ExitStatus(std::size_t failed, int signal);

// The status of a command line the tool cannot run: nothing was attempted.
inline constexpr int kUsageError = 64;
// Prints `message` as a usage error and returns kUsageError.
int UsageError(const std::string& message);

// The closing line.
std::string Summary(const RunCounts& counts, double seconds, int signal);

}  // namespace fendri::tool
