// What there is one of per process: the stop signals and the temporary files
// that a stop removes. The image module, loaded by the program, takes the
// program's (ShareProcess), so that a signal during a clip run removes the
// temporary files of every writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fendri::tool {

struct ProcessState {
  void (*install_stop_signals)();
  int (*stop_signal)();
  // Creates a new temporary file beside `path` (same folder, same extension)
  // and records it: its descriptor with its name in `temp`, or -1 with errno.
  int (*create_temp)(const std::string& path, std::string* temp);
  // Forgets `temp` (renamed into place), after removing it with `remove`.
  void (*release_temp)(const std::string& temp, bool remove);
  void (*remove_all_temps)();
  std::size_t (*open_temps)();
};

// The process's state: this binary's own, or the one ShareProcess handed it.
const ProcessState& Process();
// For a module loaded by the program: the program's state becomes its own.
void ShareProcess(const ProcessState& program);

// SIGHUP, SIGINT and SIGTERM ask the run to stop; a second one ends the
// process.
inline void InstallStopSignals() { Process().install_stop_signals(); }
inline int StopSignal() { return Process().stop_signal(); }  // the signal that asked to stop, or 0
inline bool StopRequested() { return StopSignal() != 0; }

// Removes every temporary file still open. For the signal path, after the
// workers have stopped.
inline void RemoveAllTempFiles() { Process().remove_all_temps(); }
// Number of temporary files open now.
inline std::size_t OpenTempFiles() { return Process().open_temps(); }

// What becomes of the temporary files that runs which ended without removing
// theirs (killed, crashed) left in `folder`: the removed ones, and those
// whose process number is taken again, which may be that run's still.
struct StaleTemps {
  std::vector<std::string> removed, kept;
};
// Only this user's regular files named as this tool names its temporary files,
// whose process is gone and which no process holds locked (every run locks
// its own, so a run on another machine sharing the folder keeps them).
StaleTemps RemoveStaleTemps(const std::string& folder);

// For the tests of stops: with FENDRI_TEST_HOLD=STAGE[:FRAME] in the
// environment, the run says "fendri: test: holding at STAGE" when it reaches
// that stage (at that frame) and waits there for a stop signal (at most
// 60 s), then goes on as it would have.
void HoldForTest(const char* stage, std::int64_t frame = -1);

}  // namespace fendri::tool
