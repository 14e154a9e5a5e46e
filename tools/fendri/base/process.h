// What there is one of per process: the stop signals and the temporary files
// that a stop removes. The image module, loaded by the program, takes the
// program's (ShareProcess), so that a signal during a clip run removes the
// temporary files of every writer.
#pragma once

#include <cstddef>
#include <string>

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

}  // namespace fendri::tool
