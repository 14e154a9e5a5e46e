#include "tools/fendri/base/progress.h"

#include <unistd.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace fendri::tool {

ProgressMode ProgressModeOfTerminal() { return ::isatty(2) ? ProgressMode::kTerminal : ProgressMode::kLog; }

std::string FormatDuration(double seconds) {
  if (!(seconds >= 0) || seconds > 1e8) return "?";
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
  start_ = last_log_ = clock_();
}

Progress::~Progress() {
  if (!report_) return;
  ReportLocked(true);  // the run is over, its output closed
  if (report_owned_) std::fclose(report_);
}

bool Progress::ReportTo(const std::string& path, std::string* error, double interval) {
  std::lock_guard<std::mutex> lock(mu_);
  report_ = path == "-" ? stdout : std::fopen(path.c_str(), "w");
  if (!report_) {
    *error = path + ": cannot write the progress there: " + std::strerror(errno);
    return false;
  }
  report_owned_ = path != "-";
  report_interval_ = interval;
  last_report_ = start_;
  return true;
}

// The block FFmpeg's -progress writes, with the keys a frame count needs; a
// reader that has stopped reading never stops the run (the writes are not
// checked: the report is a copy of what the run does, not its output).
void Progress::ReportLocked(bool end) {
  const double t = clock_() - start_;
  std::fprintf(report_, "frame=%zu\ntotal_frames=%zu\nfps=%.2f\nelapsed=%.3f\nprogress=%s\n", done_, total_,
               t > 0 ? static_cast<double>(done_) / t : 0.0, t, end ? "end" : "continue");
  std::fflush(report_);
}

int Progress::Columns() const {
  if (columns_ > 0) return columns_;
  winsize size{};
  if (::ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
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

std::string Progress::StatusLocked() const {
  const double t = clock_() - start_;
  const double fps = t > 0 ? static_cast<double>(done_) / t : 0.0;
  char buf[160];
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
  if (report_ && clock_() - last_report_ >= report_interval_) {
    last_report_ = clock_();
    ReportLocked(false);
  }
  if (mode_ == ProgressMode::kTerminal) {
    // The line stays shorter than the terminal, or it would wrap and every
    // redraw would start a new line: the bar narrows first, then the
    // status is cut.
    const int room = std::max(Columns() - 1, 1);
    std::string status = StatusLocked();
    const int width = std::clamp(room - static_cast<int>(status.size()) - 3, 10, 30);
    const int filled = total_ ? static_cast<int>(width * std::min(done_, total_) / total_) : width;
    std::string line = "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "] " + status;
    if (static_cast<int>(line.size()) > room) line.resize(room);
    std::fprintf(out_, "\r%s\033[K", line.c_str());
    std::fflush(out_);
    bar_shown_ = true;
  } else if (mode_ == ProgressMode::kLog) {
    const double now = clock_();
    if (now - last_log_ < log_interval_) return;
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
