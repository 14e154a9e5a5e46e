#include "tools/fendri/base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;

volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void OnStopSignal(int sig) { g_stop_signal = sig; }

void InstallOwnStopSignals() {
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

int CreateTemp(const std::string& path, std::string* temp) {
  std::lock_guard<std::mutex> lock(g_temp_mu);
  *temp = TempPathFor(path);
  const int fd = ::open(temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) TempFiles().insert(*temp);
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

constexpr ProcessState kOwn{InstallOwnStopSignals, OwnStopSignal, CreateTemp, ReleaseTemp, RemoveAllTemps, OpenTemps};
ProcessState g_process = kOwn;

}  // namespace

const ProcessState& Process() { return g_process; }

void ShareProcess(const ProcessState& program) { g_process = program; }

}  // namespace fendri::tool
