// Every line the tool prints, in one voice: names and quoted text with their
// control bytes escaped, "fendri: error: FILE: MESSAGE" for errors, the same
// form for warnings and notes, the closing lines, and the exit status that
// goes with them. Lines of a run go through its progress so that they never
// land in the middle of the bar; lines before or after one go straight out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/fendri/base/progress.h"
#include "tools/fendri/base/run_plan.h"

namespace fendri::tool {

// `text` fit for one line of a terminal: control bytes as \xNN; with
// `ascii`, every byte outside printable ASCII too (text of a library, which
// holds no name).
std::string Escaped(const std::string& text, bool ascii = false);
// Text quoted from a file or an image library: lines trimmed and joined,
// each once, escaped as ASCII and shortened to about `limit` bytes.
std::string Printable(const std::string& text, std::size_t limit = 240);
// "a, b and c" with `last` " and ", "a, b or c" with " or ".
std::string WordList(const std::vector<std::string>& words, const char* last);

// "fendri: error: FILE: MESSAGE", "fendri: warning: FILE: MESSAGE", "fendri: LINE".
std::string ErrorLine(const std::string& file, const std::string& message);
std::string WarningLine(const std::string& file, const std::string& message);
std::string NoteLine(const std::string& line);

// The process's --log-level (a module loaded by the program sets its own
// from the plan), and whether a line of `level` is shown.
void SetLogLevel(LogLevel level);
bool Logs(LogLevel level);

// A line outside a run's progress, on standard error, if its level is shown.
void Say(const std::string& line, LogLevel level = LogLevel::kError);
inline void SayError(const std::string& file, const std::string& message) { Say(ErrorLine(file, message)); }
// "fendri: error: MESSAGE", for a failure that belongs to no file.
void SayError(const std::string& message);

// The lines of a run, each shown at its log level. Lines of a thread that
// holds (HeldMessages) wait in its list.
class Messages {
 public:
  explicit Messages(Progress* progress) : progress_(progress) {}
  void Error(const std::string& file, const std::string& message);
  void Warning(const std::string& file, const std::string& message);
  void Note(const std::string& line);  // "fendri: LINE", at info level
  void Line(const std::string& line, LogLevel level);  // a line made by ErrorLine, NoteLine...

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

// 0 when all went well; 128 + the signal after a stop; else the failures,
// at most 63.
int ExitStatus(std::size_t failed, int signal);

// The status of a command line the tool cannot run: nothing was attempted.
inline constexpr int kUsageError = 64;
// Prints `message` as a usage error and returns kUsageError.
int UsageError(const std::string& message);

// "stopped by SIGTERM".
std::string StoppedBy(int signal);
// The closing line of every run: "3 frames, 1 failed, 0.52 s, 3.8 frames/s",
// the frames skipped, not rendered and missing where there are any, what it
// made where it names one output ("-> out.mov (ProRes 4444)", `made`), and
// the stop.
std::string Summary(const RunCounts& counts, double seconds, int signal, const std::string& made = "");

}  // namespace fendri::tool
