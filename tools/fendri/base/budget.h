// How much of the machine a run takes: threads and the memory of the frames
// in flight.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace fendri::tool {

// The bytes that the frames in flight may hold at once. A frame that alone
// needs more fails; otherwise it waits for others to finish.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
  bool Reserve(std::uint64_t bytes, std::string* error);
  void Release(std::uint64_t bytes);
  std::uint64_t limit() const { return limit_; }

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  std::uint64_t limit_, used_ = 0;
};

class MemoryReservation {
 public:
  MemoryReservation() = default;
  ~MemoryReservation() { Reset(); }
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  bool Reserve(MemoryBudget& budget, std::uint64_t bytes, std::string* error);
  void Reset();

 private:
  MemoryBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// Half the machine's memory, at least 512 MiB, at most 4 GiB; under a
// control group's memory limit lower than that, half the limit (at most
// 4 GiB): the kernel ends a process that goes over it.
std::uint64_t DefaultMemoryBudget();
// "1.5 GiB", "300 MiB".
std::string FormatBytes(std::uint64_t bytes);

// Threads for the whole run: `jobs`, or every CPU the process may use.
unsigned ThreadBudget(unsigned jobs);

// What a control group allows (cgroup v2, or v1's cpu and memory
// controllers), the tightest of its own and its parents' limits, read under
// `root` for the groups that `membership` (as /proc/self/cgroup) names. 0
// where there is no limit.
struct CgroupLimits {
  unsigned cpus = 0;         // the CPU quota over its period, rounded up
  std::uint64_t memory = 0;  // bytes
};
CgroupLimits ReadCgroupLimits(const std::string& root, const std::string& membership);
// This process's, under /sys/fs/cgroup (FENDRI_CGROUP_ROOT names another
// root for the tests).
CgroupLimits OwnCgroupLimits();
// The CPUs of the affinity mask (taskset, a farm's slot), within the
// control group's quota.
unsigned AvailableCpus();

}  // namespace fendri::tool
