// Progress and messages of a run on standard error.
//
// On a terminal: a bar redrawn in place with frames done, frames per second
// and the time left. Elsewhere (logs, farm managers): one plain line every
// few seconds. Messages from any thread go through here so that they never
// land in the middle of the bar.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace fendri::tool {

enum class ProgressMode { kOff, kTerminal, kLog };

// kTerminal when standard error is a terminal, else kLog.
ProgressMode ProgressModeOfTerminal();

// "1:02:03", "4:05", "0:09".
std::string FormatDuration(double seconds);

class Progress {
 public:
  using Clock = std::function<double()>;  // seconds since any fixed point

  Progress(std::size_t total, ProgressMode mode, std::FILE* out = stderr, Clock clock = {},
           double log_interval = 5.0);

  // Call as frames finish (any thread).
  void FrameDone();
  // Redraws the bar, or writes a log line when one is due (any thread).
  void Tick();
  // One message line, written between redraws (any thread).
  void Message(const std::string& line);
  // Clears the bar.
  void Finish();

  std::size_t done() const;
  double elapsed() const;
  // The current status, as the bar and log lines show it.
  std::string Status() const;

 private:
  std::string StatusLocked() const;
  void ClearLocked();

  mutable std::mutex mu_;
  std::size_t total_, done_ = 0;
  ProgressMode mode_;
  std::FILE* out_;
  Clock clock_;
  double start_, log_interval_, last_log_;
  bool bar_shown_ = false;
};

}  // namespace fendri::tool
