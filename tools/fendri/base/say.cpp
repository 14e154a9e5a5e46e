/*
 * Builds the tool's output lines and sends them to where they are shown. Say writes straight to
 * standard error, while Messages hands a line to its Progress or, when the calling thread has a
 * HeldMessages, to that thread's list. Both drop a line above the global log level first, so a
 * held list contains only lines that passed the level when they were made. ErrorLine, WarningLine
 * and NoteLine escape their parts, but Say and Line print what they are given, so raw text must be
 * escaped before it gets there.
 */
#include "tools/fendri/base/say.h"

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <vector>

namespace fendri::tool {

std::string Escaped(const std::string& text, bool ascii) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // The cast to unsigned keeps bytes from 0x80 up from being negative where char is signed;
    // without `ascii` they pass unchanged, so UTF-8 names stay readable.
    if (u >= 0x20 && u != 0x7f && (!ascii || u < 0x7f)) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    }
  }
  return out;
}

std::string WordList(const std::vector<std::string>& words, const char* last) {
  std::string s;
  // The first word is tested before the last, so a single word gets no joiner.
  for (std::size_t i = 0; i < words.size(); ++i) s += (i == 0 ? "" : i + 1 == words.size() ? last : ", ") + words[i];
  return s;
}

std::string Printable(const std::string& text, std::size_t limit) {
  // Lines trimmed, each once; a line that another one contains says nothing more.
  std::vector<std::string> lines;
  // The end of the text closes the last line, and start then moves past size() and ends the loop.
  // The empty line between "\r" and "\n" is dropped below.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    const std::size_t a = line.find_first_not_of(" \t"), b = line.find_last_not_of(" \t");
    line = a == std::string::npos ? "" : line.substr(a, b - a + 1);
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool said = false;
    // Of equal lines the first stays (j < i), and a line within a longer one goes: "bad header",
    // "png: bad header", "bad header" leaves only "png: bad header".
    for (std::size_t j = 0; j < lines.size() && !said; ++j)
      said = j != i && lines[j].find(lines[i]) != std::string::npos && (lines[j] != lines[i] || j < i);
    if (!said) joined += (joined.empty() ? "" : "; ") + lines[i];
  }
  std::string out;
  for (const char c : joined) {
    out += Escaped(std::string(1, c), true);
    // Everything in `out` is ASCII by now, so the cut cannot split a multibyte character. The size
    // added is that of the whole original text, not of the joined lines.
    if (out.size() > limit) {
      out.resize(limit);
      return out + "... (" + std::to_string(text.size()) + " bytes)";
    }
  }
  return out;
}

std::string ErrorLine(const std::string& file, const std::string& message) {
  return "fendri: error: " + Escaped(file) + ": " + Escaped(message);
}

std::string WarningLine(const std::string& file, const std::string& message) {
  return "fendri: warning: " + Escaped(file) + ": " + Escaped(message);
}

std::string NoteLine(const std::string& line) { return "fendri: " + Escaped(line); }

namespace {

LogLevel g_log_level = LogLevel::kInfo;
// One per thread, null until that thread makes a HeldMessages, so holding on one worker leaves the
// others' lines alone.
thread_local std::vector<std::string>* t_held = nullptr;

}  // namespace

void SetLogLevel(LogLevel level) { g_log_level = level; }
bool Logs(LogLevel level) { return level <= g_log_level; }

void Say(const std::string& line, LogLevel level) {
  if (!Logs(level)) return;
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

void SayError(const std::string& message) { Say("fendri: error: " + Escaped(message)); }

// The previous list is kept and put back by the destructor, so these nest. Each must end on the
// thread that made it, innermost first, and `held` must outlive it.
HeldMessages::HeldMessages(std::vector<std::string>* held) : outer_(t_held) { t_held = held; }
HeldMessages::~HeldMessages() { t_held = outer_; }

void Messages::Line(const std::string& line, LogLevel level) {
  if (!Logs(level)) return;
  if (t_held) t_held->push_back(line);
  else progress_->Message(line);
}

void Messages::Error(const std::string& file, const std::string& message) {
  Line(ErrorLine(file, message), LogLevel::kError);
}

void Messages::Warning(const std::string& file, const std::string& message) {
  Line(WarningLine(file, message), LogLevel::kWarning);
}

void Messages::Note(const std::string& line) { Line(NoteLine(line), LogLevel::kInfo); }

int ExitStatus(std::size_t failed, int signal) {
  // A stop outranks failures: SIGTERM (15) gives 143 however many frames failed.
  if (signal) return 128 + signal;
  // The cap keeps a failure count below kUsageError (64) and the signal statuses, and stops 256
  // failures from wrapping to 0.
  return static_cast<int>(std::min<std::size_t>(failed, 63));
}

int UsageError(const std::string& message) {
  // The line break is added outside Escaped, which would print it as \x0a.
  Say("fendri: error: " + Escaped(message) + "\ntry 'fendri --help'");
  return kUsageError;
}

std::string Summary(const RunCounts& c, double seconds, int signal, const std::string& made) {
  // Missing frames stay out of the total and get their own phrase.
  const std::size_t total = c.done + c.failed + c.skipped + c.not_run;
  char buf[256];
  std::snprintf(buf, sizeof buf, "%zu frame%s, %zu failed", total, total == 1 ? "" : "s", c.failed);
  std::string s = buf;
  if (c.skipped) s += ", " + std::to_string(c.skipped) + " skipped (already there)";
  if (c.not_run) s += ", " + std::to_string(c.not_run) + " not rendered";
  if (c.missing) s += ", " + std::to_string(c.missing) + " missing from the sequence";
  // The rate counts only frames done: 2 done and 1 failed in 0.52 s is "3 frames" at 3.8 frames/s.
  std::snprintf(buf, sizeof buf, ", %.2f s, %.1f frames/s", seconds,
                seconds > 0 ? static_cast<double>(c.done) / seconds : 0.0);
  s += buf;
  if (!made.empty()) s += " -> " + made;
  if (signal) s += "; " + StoppedBy(signal);
  return s;
}

std::string StoppedBy(int signal) {
  return signal == SIGINT    ? "stopped by SIGINT"
         : signal == SIGTERM ? "stopped by SIGTERM"
         : signal == SIGHUP  ? "stopped by SIGHUP"
                             : "stopped by a signal";
}

}  // namespace fendri::tool

