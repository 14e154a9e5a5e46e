#include "tools/fendri/base/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tools/fendri/base/say.h"

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;

volatile std::sig_atomic_t g_stop_signal = 0;
sem_t g_stopped;  // posted by the signal: the watch begins

extern "C" void OnStopSignal(int sig) {
  g_stop_signal = sig;
  sem_post(&g_stopped);
}

void RemoveAllTemps();
void EndStopped();

std::mutex g_commit_mu;  // held while a file takes its name, and by the watch for good
std::mutex g_settle_mu;  // the run or the watch: whoever says first how the run ended
bool g_settled = false;
std::string g_stop_note = "; unfinished files removed";

// FFmpeg's codecs finish the frame each of their threads holds before they
// give control back or close, seconds at 8K. A run that has not said how it
// ended a quarter of a second after a stop is ended here as it would have
// ended: no file takes its name any more, the temporary files go, its
// closing line, the status of the signal.
void WatchForStop() {
  pthread_setname_np(pthread_self(), "fendri-stop");
  while (sem_wait(&g_stopped) != 0) {
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard<std::mutex> lock(g_settle_mu);
      if (g_settled) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EndStopped();
}

void InstallOwnStopSignals() {
  static std::once_flag watching;
  std::call_once(watching, [] {
    sem_init(&g_stopped, 0, 0);
    std::thread(WatchForStop).detach();
  });
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;  // a second signal ends the process at once
  // A closed terminal sends SIGHUP: the run stops as for the other two, so
  // no temporary file is left behind.
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int OwnStopSignal() { return g_stop_signal; }

bool BeginCommit() {
  g_commit_mu.lock();
  if (!g_stop_signal) return true;
  g_commit_mu.unlock();
  return false;
}

void EndCommit() { g_commit_mu.unlock(); }

void SetStopNote(const std::string& note) {
  std::lock_guard<std::mutex> lock(g_settle_mu);
  g_stop_note = note;
}

void Settle() {
  std::lock_guard<std::mutex> lock(g_settle_mu);
  g_settled = true;
}

// Unless the run has said how it ended: no file takes its name any more,
// the temporary files go, the closing line, the status of the signal.
void EndStopped() {
  std::lock_guard<std::mutex> lock(g_settle_mu);
  if (g_settled) return;
  g_commit_mu.lock();  // never given back: the process ends
  RemoveAllTemps();
  // On a terminal the progress bar may hold the line.
  const std::string line =
      (::isatty(2) ? "\r\033[K" : "") + NoteLine(StoppedBy(g_stop_signal) + g_stop_note) + "\n";
  if (::write(2, line.data(), line.size()) < 0) {
    // The status says it all the same.
  }
  ::_exit(128 + g_stop_signal);
}

std::mutex g_temp_mu;
std::set<std::string>& TempFiles() {
  static std::set<std::string> files;
  return files;
}

// A temporary name in the same folder, so that the rename cannot cross file
// systems, with the same extension for writers that go by it. The stem is cut
// so that a long output name does not make the temporary name too long.
std::string TempPathFor(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string stem = path.stem().string();
  if (stem.size() > 120) stem.resize(120);
  std::string ext = path.extension().string();
  if (ext.size() > 16) ext.clear();
  const std::string name = "." + stem + ".fendri-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter++) + ext;
  return (dir / name).string();
}

// Takes a write lock on the whole file, which lasts as long as `fd` stays
// open, whoever else opens the file: false if another holds one.
bool LockWhole(int fd) {
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lk) == 0;
}

// The lock tells a later run that the file is being written, by this
// process or by one on another machine that shares the folder.
int CreateTemp(const std::string& path, std::string* temp) {
  std::lock_guard<std::mutex> lock(g_temp_mu);
  *temp = TempPathFor(path);
  const int fd = ::open(temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fd;
  LockWhole(fd);  // where the file system has no locks, the process number alone tells
  TempFiles().insert(*temp);
  return fd;
}

void ReleaseTemp(const std::string& temp, bool remove) {
  std::lock_guard<std::mutex> lock(g_temp_mu);
  if (remove) ::unlink(temp.c_str());
  TempFiles().erase(temp);
}

void RemoveAllTemps() {
  std::lock_guard<std::mutex> lock(g_temp_mu);
  for (const std::string& t : TempFiles()) ::unlink(t.c_str());
  TempFiles().clear();
}

std::size_t OpenTemps() {
  std::lock_guard<std::mutex> lock(g_temp_mu);
  return TempFiles().size();
}

constexpr ProcessState kOwn{InstallOwnStopSignals, OwnStopSignal, CreateTemp,  ReleaseTemp, RemoveAllTemps,
                            OpenTemps,             BeginCommit,   EndCommit,   SetStopNote, Settle,
                            EndStopped};
ProcessState g_process = kOwn;

// A name TempPathFor makes: ".STEM.fendri-PID-N[.EXT]"; the process number.
bool TempNamePid(const std::string& name, pid_t* pid) {
  static const std::regex pattern(R"(\..+\.fendri-([1-9][0-9]{0,9})-[0-9]{1,10}(\.[^.]{1,15})?)");
  std::smatch m;
  if (!std::regex_match(name, m, pattern)) return false;
  const long long n = std::stoll(m[1].str());
  if (n > INT32_MAX) return false;
  *pid = static_cast<pid_t>(n);
  return true;
}

enum class Staleness { kNotOurs, kLive, kPidTaken, kStale };

// When the process `pid` started, in seconds since the epoch, or -1.
double ProcessStart(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat"), machine("/proc/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t paren = text.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(text.substr(paren + 2));
  std::string skip;
  for (int k = 3; k < 22; ++k) fields >> skip;  // state .. itrealvalue
  double ticks = -1, boot = -1;
  fields >> ticks;
  for (std::string key; machine >> key;)
    if (key == "btime") machine >> boot;
  const long hz = ::sysconf(_SC_CLK_TCK);
  return ticks < 0 || boot < 0 || hz <= 0 ? -1 : boot + ticks / static_cast<double>(hz);
}

// Opened without following a link, the file must be the one looked at, a
// regular file of this user's, that nobody holds locked. Then its process
// decides: gone, or started after the file last changed (its number used
// again), it left the file.
Staleness Judge(const fs::path& file, pid_t pid, int* fd) {
  struct stat seen {}, opened {};
  if (::lstat(file.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid())
    return Staleness::kNotOurs;
  *fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (*fd < 0 || ::fstat(*fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
    return Staleness::kNotOurs;
  // A file system without locks says ENOLCK: the process number alone tells.
  if (!LockWhole(*fd) && (errno == EAGAIN || errno == EACCES)) return Staleness::kLive;
  if (pid == ::getpid()) return Staleness::kLive;
  // EPERM: a process of another user's has the number now.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return Staleness::kStale;
  const double changed = static_cast<double>(seen.st_mtim.tv_sec) + seen.st_mtim.tv_nsec * 1e-9;
  const double start = ProcessStart(pid);
  // The boot time is in whole seconds.
  return start > changed + 2 ? Staleness::kStale : Staleness::kPidTaken;
}

std::string HeldStage() {
  const char* hold = std::getenv("FENDRI_TEST_HOLD");
  return hold ? hold : "";
}

}  // namespace

StaleTemps RemoveStaleTemps(const std::string& folder) {
  StaleTemps found;
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end; it.increment(ec)) {
    pid_t pid = 0;
    if (!TempNamePid(it->path().filename().string(), &pid)) continue;
    int fd = -1;
    const Staleness s = Judge(it->path(), pid, &fd);
    if (s == Staleness::kStale && ::unlink(it->path().c_str()) == 0) found.removed.push_back(it->path().string());
    if (s == Staleness::kPidTaken) found.kept.push_back(it->path().string());
    if (fd >= 0) ::close(fd);
  }
  return found;
}

void HoldForTest(const char* stage, std::int64_t frame) {
  static const std::string held = HeldStage();
  if (held.empty()) return;
  const std::string here = frame < 0 ? stage : std::string(stage) + ":" + std::to_string(frame);
  const bool busy = held == here + ",busy";
  if (held != here && !busy) return;
  Say(NoteLine("test: holding at " + here));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((busy || !StopRequested()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Say(NoteLine("test: left " + here));
}

const ProcessState& Process() { return g_process; }

void ShareProcess(const ProcessState& program) { g_process = program; }

}  // namespace fendri::tool
