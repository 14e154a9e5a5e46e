/*
 * Carries the services a run leans on: rendering a frame through the plug-in's entry point,
 * noticing stop signals, rationing memory between threads, and wording what the user reads. A
 * Renderer must have loaded before it renders. Reservations take bytes from a shared budget and
 * give them back when reset or destroyed. Message lines pass the log level first, then go either
 * to the calling thread's held list or to the progress display. The stop handlers and the log
 * level are state of the whole process, the held list of one thread.
 */
#include "tools/fendri/run/pipeline.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace fendri::tool {
namespace {

// The handler does no more than store the number, since little else is allowed inside a signal
// handler; the run has to poll StopSignal to notice it.
volatile std::sig_atomic_t g_stop_signal = 0;
void (*g_shared_install)() = nullptr;
int (*g_shared_signal)() = nullptr;

extern "C" void OnStopSignal(int sig) { g_stop_signal = sig; }

}  // namespace

Renderer::Renderer(PF_EntryPointFunc entry) : host_(entry) {}

Renderer::~Renderer() {
  if (loaded_) host_.Unload();
}

bool Renderer::Load(std::string* error) {
  if (const PF_Err err = host_.Load(); err != PF_Err_NONE) {
    *error = "the effect failed to load (error " + std::to_string(err) + ")";
    return false;
  }
  loaded_ = true;
  return true;
}

bool Renderer::Render(sim::SimWorld& input, sim::SimWorld& output, std::string* error) {
  const sim::CoreFrameResult r =
      host_.RenderFrame(input, output, input.bitdepth(), sim::HostCore::WholeFrameRequest(output));
  // A pre-render error wins over a render error, as the earlier of the two.
  const PF_Err err = r.pre_render_err ? r.pre_render_err : r.render_err;
  if (err != PF_Err_NONE) {
    *error = "the effect failed with error " + std::to_string(err);
    return false;
  }
  return true;
}

std::unique_ptr<sim::SimWorld> NewFrameWorld(std::int32_t width, std::int32_t height, int bitdepth) {
  const std::int64_t row = static_cast<std::int64_t>(width > 0 ? width : 0) *
                          static_cast<std::int64_t>(sim::BytesPerPixelForDepth(bitdepth));
  // Pads up to the next multiple of 64, then adds 64 spare bytes: a 400-byte row gets 48 + 64 =
  // 112, making 512; a 64-byte row gets 64, making 128.
  const auto pad = static_cast<std::int32_t>((64 - row % 64) % 64 + 64);
  return std::make_unique<sim::SimWorld>(width, height, bitdepth, pad, false, 0, sim::WorldFill::kNone);
}

void InstallStopSignals() {
  // With shared functions set, no handler is installed here, so ShareStopSignals has to come
  // before this call.
  if (g_shared_install) return g_shared_install();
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

int StopSignal() { return g_shared_signal ? g_shared_signal() : g_stop_signal; }

void ShareStopSignals(void (*install)(), int (*signal)()) {
  g_shared_install = install;
  g_shared_signal = signal;
}

bool MemoryBudget::Reserve(std::uint64_t bytes, std::string* error) {
  // Without this check such a request would wait forever, as even an empty budget could not hold
  // it.
  if (bytes > limit_) {
    *error = "needs " + FormatBytes(bytes) + " of memory, more than --max-memory " +
             FormatBytes(limit_);
    return false;
  }
  std::unique_lock<std::mutex> lock(mu_);
  freed_.wait(lock, [&] { return used_ + bytes <= limit_; });
  used_ += bytes;
  return true;
}

void MemoryBudget::Release(std::uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    used_ -= bytes;
  }
  // Waiters want different amounts, so all are woken and each tests again whether its own request
  // fits.
  freed_.notify_all();
}

bool MemoryReservation::Reserve(MemoryBudget& budget, std::uint64_t bytes, std::string* error) {
  // Gives back the old bytes first, so that the thread never waits for memory it holds itself.
  // After a failure nothing is held.
  Reset();
  if (!budget.Reserve(bytes, error)) return false;
  budget_ = &budget;
  bytes_ = bytes;
  return true;
}

void MemoryReservation::Reset() {
  if (budget_) budget_->Release(bytes_);
  // Cleared so that a second Reset, or the destructor after one, releases nothing twice.
  budget_ = nullptr;
  bytes_ = 0;
}

std::uint64_t DefaultMemoryBudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot tell; 4 GiB is then assumed, which makes the budget 2
  // GiB.
  const std::uint64_t total =
      pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                            : std::uint64_t{4} << 30;
  return std::clamp<std::uint64_t>(total / 2, std::uint64_t{512} << 20, std::uint64_t{4} << 30);
}

std::string FormatBytes(std::uint64_t bytes) {
  char buf[32];
  if (bytes >= (std::uint64_t{1} << 30))
    std::snprintf(buf, sizeof buf, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
  else
    std::snprintf(buf, sizeof buf, "%.0f MiB", static_cast<double>(bytes) / (1 << 20));
  return buf;
}

namespace {

// One line of a terminal whatever a file name or a message holds: control
// bytes escaped.
std::string OneLine(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, pass unchanged; a newline becomes
    // \x0a.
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

LogLevel g_log_level = LogLevel::kInfo;
thread_local std::vector<std::string>* t_held = nullptr;

}  // namespace

void SetLogLevel(LogLevel level) { g_log_level = level; }
// Compares enumerator values, so their order in LogLevel matters.
bool Logs(LogLevel level) { return level <= g_log_level; }
bool ShowsProgress(const Options& o) { return Logs(LogLevel::kInfo) && !o.no_progress; }
ProgressMode ProgressModeFor(const Options& o) {
  return !ShowsProgress(o) ? ProgressMode::kOff : ::isatty(2) ? ProgressMode::kTerminal : ProgressMode::kLog;
}

// Keeps the list that was active before, so holders can nest; they must end in reverse order on
// the thread that made them.
HeldMessages::HeldMessages(std::vector<std::string>* held) : outer_(t_held) { t_held = held; }
HeldMessages::~HeldMessages() { t_held = outer_; }

void Messages::Line(LogLevel level, const std::string& line) {
  if (!Logs(level)) return;
  if (t_held) t_held->push_back("fendri: " + line);
  else progress_->Message("fendri: " + line);
}

void Messages::Error(const std::string& file, const std::string& message) {
  Line(LogLevel::kError, "error: " + OneLine(file) + ": " + OneLine(message));
}

void Messages::Warning(const std::string& file, const std::string& message) {
  Line(LogLevel::kWarning, "warning: " + OneLine(file) + ": " + OneLine(message));
}

void Messages::Note(const std::string& line) { Line(LogLevel::kInfo, line); }

unsigned ThreadBudget(unsigned jobs) {
  // hardware_concurrency may return 0 when the count is unknown.
  return jobs ? jobs : std::max(1u, std::thread::hardware_concurrency());
}

int ExitStatus(std::size_t failed, int signal) {
  if (signal) return 128 + signal;
  // The cap keeps failures apart from kUsageError (64), and 256 failures from wrapping round to 0
  // in an 8-bit status.
  return static_cast<int>(std::min<std::size_t>(failed, 63));
}

int UsageError(const std::string& message) {
  if (Logs(LogLevel::kError)) std::fprintf(stderr, "fendri: error: %s\ntry 'fendri --help'\n", message.c_str());
  return kUsageError;
}

std::string Summary(const RunCounts& c, double seconds, int signal) {
  // Gaps in a sequence stay out of the total and are reported separately.
  const std::size_t total = c.done + c.failed + c.skipped + c.not_run;
  char buf[256];
  std::snprintf(buf, sizeof buf, "%zu frame%s, %zu failed", total, total == 1 ? "" : "s", c.failed);
  std::string s = buf;
  if (c.skipped) s += ", " + std::to_string(c.skipped) + " skipped (already there)";
  if (c.not_run) s += ", " + std::to_string(c.not_run) + " not rendered";
  if (c.missing) s += ", " + std::to_string(c.missing) + " missing from the sequence";
  // Only finished frames count towards the speed: 10 done in 4 s is 2.5 frames/s, however many
  // were skipped.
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
