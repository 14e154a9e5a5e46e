#include "tools/fendri/base/say.h"

#include <csignal>
#include <cstdio>
#include <algorithm>

namespace fendri::tool {

namespace {

// One line of a terminal whatever a file name or a message holds: control
// bytes escaped.
std::string OneLine(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    }
  }
  return out;
}

}  // namespace

void Messages::Error(const std::string& file, const std::string& message) {
  progress_->Message("fendri: error: " + OneLine(file) + ": " + OneLine(message));
}

void Messages::Warning(const std::string& file, const std::string& message) {
  progress_->Message("fendri: warning: " + OneLine(file) + ": " + OneLine(message));
}

void Messages::Note(const std::string& line) { progress_->Message("fendri: " + line); }

int ExitStatus(std::size_t failed, int signal) {
  if (signal) return 128 + signal;
  return static_cast<int>(std::min<std::size_t>(failed, 63));
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "fendri: error: %s\ntry 'fendri --help'\n", message.c_str());
  return kUsageError;
}

std::string Summary(const RunCounts& c, double seconds, int signal) {
  const std::size_t total = c.done + c.failed + c.skipped + c.not_run;
  char buf[256];
  std::snprintf(buf, sizeof buf, "%zu frame%s, %zu failed", total, total == 1 ? "" : "s", c.failed);
  std::string s = buf;
  if (c.skipped) s += ", " + std::to_string(c.skipped) + " skipped (already there)";
  if (c.not_run) s += ", " + std::to_string(c.not_run) + " not rendered";
  if (c.missing) s += ", " + std::to_string(c.missing) + " missing from the sequence";
  std::snprintf(buf, sizeof buf, ", %.2f s, %.1f frames/s", seconds,
                seconds > 0 ? static_cast<double>(c.done) / seconds : 0.0);
  s += buf;
  if (signal)
    s += signal == SIGINT    ? "; stopped by SIGINT"
         : signal == SIGTERM ? "; stopped by SIGTERM"
         : signal == SIGHUP  ? "; stopped by SIGHUP"
                             : "; stopped by a signal";
  return s;
}

}  // namespace fendri::tool
