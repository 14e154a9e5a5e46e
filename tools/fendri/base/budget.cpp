/*
 * Settles how many threads and how much frame memory a run may use, and makes frames wait for
 * their share of that memory. A MemoryReservation takes bytes from a shared MemoryBudget and gives
 * them back when reset or destroyed, so the budget must outlive it. The defaults combine what the
 * machine has with what its control group allows: the membership text is split into groups, and
 * the control files are read from the group's folder up to the mount. A value that cannot be read
 * counts as no limit, which leaves the machine's own figures.
 */
#include "tools/fendri/base/budget.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace fendri::tool {

bool MemoryBudget::Reserve(std::uint64_t bytes, std::string* error) {
  // Checked before waiting: a request above the limit could never meet the condition below, even
  // with nothing in use.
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
  // Wakes every waiter, since each may want a different amount: with 3 bytes free, one that needs
  // 5 sleeps on while one that needs 2 can go.
  freed_.notify_all();
}

bool MemoryReservation::Reserve(MemoryBudget& budget, std::uint64_t bytes, std::string* error) {
  // Gives back what is held before asking again; otherwise the wait could be for bytes that only
  // this object would release. A failed call therefore leaves the reservation empty.
  Reset();
  if (!budget.Reserve(bytes, error)) return false;
  budget_ = &budget;
  bytes_ = bytes;
  return true;
}

void MemoryReservation::Reset() {
  if (budget_) budget_->Release(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

namespace {

namespace fs = std::filesystem;

std::string CgroupRoot() {
  const char* root = std::getenv("FENDRI_CGROUP_ROOT");
  return root && *root ? root : "/sys/fs/cgroup";
}

// The first line of a control file, or empty.
std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// A count from a control file: nullopt for "max", a negative number (v1's
// "no quota") or anything else that is no count.
std::optional<std::uint64_t> Count(const std::string& text) {
  std::istringstream in(text);
  long long v = -1;
  if (!(in >> v) || v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

// The place in each hierarchy: "" for v2's, else v1's controller list
// ("cpu,cpuacct"), with its path.
std::vector<std::pair<std::string, fs::path>> Groups(const std::string& membership) {
  std::vector<std::pair<std::string, fs::path>> groups;
  std::istringstream in(membership);
  for (std::string line; std::getline(in, line);) {
    // "4:cpu,cpuacct:/a/b" has its colons at 1 and 13, giving "cpu,cpuacct" and "a/b"; later
    // colons stay in the path. The leading slash must go, because joining an absolute path to the
    // mount would discard the mount.
    const std::size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    groups.emplace_back(line.substr(a + 1, b - a - 1), fs::path(line.substr(b + 1)).relative_path());
  }
  return groups;
}

// `read` over the group's folder and each of its parents up to `mount` (a
// container sees its own group as the root, whatever path the file names),
// the least of what they state.
template <typename Read>
std::uint64_t Tightest(const fs::path& mount, fs::path group, Read read) {
  std::uint64_t least = 0;
  // For "a/b" this reads mount/a/b, mount/a and the mount itself, where the empty path ends the
  // loop. `group` must be relative: the parent of "/" is "/" again.
  for (;; group = group.parent_path()) {
    if (const std::optional<std::uint64_t> v = read(mount / group); v && *v > 0 && (least == 0 || *v < least))
      least = *v;
    if (group.empty()) return least;
  }
}

std::optional<std::uint64_t> CpusOfQuota(std::optional<std::uint64_t> quota, std::optional<std::uint64_t> period) {
  if (!quota || !period || *period == 0) return std::nullopt;
  // Rounds up: 150000 over 100000 is 249999 / 100000 = 2. A quota of 0 still gives 1, as 0 would
  // read as no limit.
  return std::max<std::uint64_t>(1, (*quota + *period - 1) / *period);
}

std::optional<std::uint64_t> V2Cpus(const fs::path& dir) {  // "max 100000", "150000 100000"
  std::istringstream in(FirstLine(dir / "cpu.max"));
  std::string quota, period;
  in >> quota >> period;
  return CpusOfQuota(Count(quota), Count(period));
}

std::optional<std::uint64_t> V1Cpus(const fs::path& dir) {
  return CpusOfQuota(Count(FirstLine(dir / "cpu.cfs_quota_us")), Count(FirstLine(dir / "cpu.cfs_period_us")));
}

bool HasController(const std::string& list, const std::string& controller) {
  std::istringstream in(list);
  // Whole names are compared, so "cpuset" does not pass for "cpu".
  for (std::string c; std::getline(in, c, ',');)
    if (c == controller) return true;
  return false;
}

std::uint64_t MachineMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                               : std::uint64_t{4} << 30;
}

}  // namespace

CgroupLimits ReadCgroupLimits(const std::string& root, const std::string& membership) {
  CgroupLimits limits;
  const fs::path mount(root);
  std::error_code ec;
  // Selects which lines count: v2's alone when the file is there, v1's alone otherwise. With `ec`,
  // a check that fails reads as v1 instead of throwing.
  const bool unified = fs::exists(mount / "cgroup.controllers", ec);
  for (const auto& [controllers, group] : Groups(membership)) {
    if (unified && controllers.empty()) {
      limits.cpus = static_cast<unsigned>(Tightest(mount, group, V2Cpus));
      limits.memory = Tightest(mount, group, [](const fs::path& d) { return Count(FirstLine(d / "memory.max")); });
    } else if (!unified && HasController(controllers, "cpu")) {
      limits.cpus = static_cast<unsigned>(Tightest(mount / controllers, group, V1Cpus));
    } else if (!unified && HasController(controllers, "memory")) {
      limits.memory = Tightest(mount / controllers, group,
                               [](const fs::path& d) { return Count(FirstLine(d / "memory.limit_in_bytes")); });
    }
  }
  return limits;
}

CgroupLimits OwnCgroupLimits() {
  std::ifstream in("/proc/self/cgroup");
  const std::string membership(std::istreambuf_iterator<char>(in), {});
  return ReadCgroupLimits(CgroupRoot(), membership);
}

unsigned AvailableCpus() {
  unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    cpus = static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned quota = OwnCgroupLimits().cpus;
  return quota > 0 ? std::min(cpus, quota) : cpus;
}

std::uint64_t DefaultMemoryBudget() {
  const std::uint64_t machine = MachineMemory(), limit = OwnCgroupLimits().memory;
  // No 512 MiB floor here, as it could exceed the limit: 600 MiB gives 300 MiB. A v1 group without
  // a limit reports a huge number, which the comparison with the machine's memory discards.
  if (limit > 0 && limit < machine) return std::min<std::uint64_t>(limit / 2, std::uint64_t{4} << 30);
  return std::clamp<std::uint64_t>(machine / 2, std::uint64_t{512} << 20, std::uint64_t{4} << 30);
}

std::string FormatBytes(std::uint64_t bytes) {
  char buf[32];
  if (bytes >= (std::uint64_t{1} << 30))
    std::snprintf(buf, sizeof buf, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
  else
    std::snprintf(buf, sizeof buf, "%.0f MiB", static_cast<double>(bytes) / (1 << 20));
  return buf;
}

unsigned ThreadBudget(unsigned jobs) { return jobs ? jobs : AvailableCpus(); }

}  // namespace fendri::tool
