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
  // Around a file taking its final name: false (and no file may take one)
  // once a stop has come.
  bool (*begin_commit)();
  void (*end_commit)();
  // The end of the closing line if the stop watch ends the run.
  void (*set_stop_note)(const std::string& note);
  // The run says how it ended: the stop watch stays out of it.
  void (*settle)();
  // After a stop, unless settled: the stop watch's end, at once.
  void (*end_stopped)();
};

// The process's state: this binary's own, or the one ShareProcess handed it.
const ProcessState& Process();
// For a module loaded by the program: the program's state becomes its own.
void ShareProcess(const ProcessState& program);

// SIGHUP, SIGINT and SIGTERM ask the run to stop; a second one ends the
// process. A run that has not settled (SettleRun) 250 ms after the stop is
// ended by a watch: its temporary files removed, "fendri: stopped by
// SIGTERM" (or the other's name) and the stop note, the signal's status.
inline void InstallStopSignals() { Process().install_stop_signals(); }
inline void SetStopNote(const std::string& note) { Process().set_stop_note(note); }
inline void SettleRun() { Process().settle(); }
// For a run with nothing left to save after a stop: ends the process as the
// watch would, without waiting for threads that finish frames no one needs.
inline void EndStoppedRun() { Process().end_stopped(); }
inline int StopSignal() { return Process().stop_signal(); }  // the signal that asked to stop, or 0
inline bool StopRequested() { return StopSignal() != 0; }

// Removes every temporary file still open. For the signal path, after the
// workers have stopped.
inline void RemoveAllTempFiles() { Process().remove_all_temps(); }
// Number of temporary files open now.
inline std::size_t OpenTempFiles() { return Process().open_temps(); }

// What becomes of the temporary files that runs which ended without removing
// theirs (killed, crashed) left in `folder`: the removed ones, and those
// whose process number belongs to a process that may still be that run.
struct StaleTemps {
  std::vector<std::string> removed, kept;
};
// Only this user's regular files named as this tool names its temporary
// files, which no process holds locked (every run locks its own, so a run on
// another machine sharing the folder keeps them), and whose process is gone
// or started after the file last changed.
StaleTemps RemoveStaleTemps(const std::string& folder);

// For the tests of stops: with FENDRI_TEST_HOLD=STAGE[:FRAME] in the
// environment, the run says "fendri: test: holding at STAGE" when it reaches
// that stage (at that frame) and waits there for a stop signal (at most
// 60 s), then says "fendri: test: left STAGE" and goes on as it would have;
// with ",busy" after it, it stays the 60 s whatever comes, as a codec thread
// that finishes its frame first.
void HoldForTest(const char* stage, std::int64_t frame = -1);

}  // namespace fendri::tool
