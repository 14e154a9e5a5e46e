/*
 * Counts finished frames and turns the count and a clock into a redrawn bar or spaced log lines.
 * Workers call FrameDone, which only counts; nothing is drawn until Tick. One mutex guards the
 * count, the bar flag and the writes, so a message first clears the bar, and the next Tick draws
 * it again below. With kOff, Tick prints nothing, while Message still prints.
 */
#include "tools/fendri/base/progress.h"

#include <unistd.h>

#include <chrono>
#include <cmath>

namespace fendri::tool {

ProgressMode ProgressModeOfTerminal() { return ::isatty(2) ? ProgressMode::kTerminal : ProgressMode::kLog; }

std::string FormatDuration(double seconds) {
  // The negated test also catches NaN, which compares false with everything, so llround gets only
  // values it can represent.
  if (!(seconds >= 0) || seconds > 1e8) return "?";
  // Rounding comes before the split into fields, so 59.6 gives "1:00" and never "0:60".
  const long long s = std::llround(seconds);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

Progress::Progress(std::size_t total, ProgressMode mode, std::FILE* out, Clock clock,
                   double log_interval)
    : total_(total), mode_(mode), out_(out), clock_(std::move(clock)), log_interval_(log_interval) {
  if (!clock_)
    clock_ = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  // The log interval counts from construction, so a run shorter than it writes no log line.
  start_ = last_log_ = clock_();
}

void Progress::FrameDone() {
  std::lock_guard<std::mutex> lock(mu_);
  ++done_;
}

std::size_t Progress::done() const {
  std::lock_guard<std::mutex> lock(mu_);
  return done_;
}

double Progress::elapsed() const { return clock_() - start_; }

std::string Progress::Status() const {
  std::lock_guard<std::mutex> lock(mu_);
  return StatusLocked();
}

// The caller must hold mu_: the mutex is not recursive, so Tick calls this and not Status. With 25
// of 100 frames after 5 s it gives 5.00 frames/s and 75 / 5 = "0:15 left".
std::string Progress::StatusLocked() const {
  const double t = clock_() - start_;
  const double fps = t > 0 ? static_cast<double>(done_) / t : 0.0;
  char buf[160];
  // Without a finished frame there is no rate to divide by, so the elapsed time stands in for the
  // time left.
  if (done_ == 0 || fps <= 0)
    std::snprintf(buf, sizeof buf, "%zu/%zu frames, %s elapsed", done_, total_,
                  FormatDuration(t).c_str());
  else
    std::snprintf(buf, sizeof buf, "%zu/%zu frames, %.2f frames/s, %s left", done_, total_, fps,
                  FormatDuration(static_cast<double>(total_ > done_ ? total_ - done_ : 0) / fps).c_str());
  return buf;
}

void Progress::ClearLocked() {
  if (bar_shown_) std::fprintf(out_, "\r\033[K");
  bar_shown_ = false;
}

void Progress::Tick() {
  std::lock_guard<std::mutex> lock(mu_);
  if (mode_ == ProgressMode::kTerminal) {
    const int width = 30;
    // 25 of 100 frames fill 30 * 25 / 100 = 7 cells; a total of 0 shows a full bar instead of
    // dividing by zero.
    const int filled = total_ ? static_cast<int>(width * done_ / total_) : width;
    std::fprintf(out_, "\r[%s%s] %s\033[K", std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(), StatusLocked().c_str());
    std::fflush(out_);
    bar_shown_ = true;
  } else if (mode_ == ProgressMode::kLog) {
    const double now = clock_();
    if (now - last_log_ < log_interval_) return;
    // Set to the present, not moved on by one interval, so a late Tick is not followed by a burst
    // of lines.
    last_log_ = now;
    std::fprintf(out_, "fendri: %s\n", StatusLocked().c_str());
    std::fflush(out_);
  }
}

void Progress::Message(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  ClearLocked();
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

void Progress::Finish() {
  std::lock_guard<std::mutex> lock(mu_);
  ClearLocked();
  std::fflush(out_);
}

}  // namespace fendri::tool
