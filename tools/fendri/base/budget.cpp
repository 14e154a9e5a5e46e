#include "tools/fendri/base/budget.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace fendri::tool {

bool MemoryBudget::Reserve(std::uint64_t bytes, std::string* error) {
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
  freed_.notify_all();
}

bool MemoryReservation::Reserve(MemoryBudget& budget, std::uint64_t bytes, std::string* error) {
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

std::uint64_t DefaultMemoryBudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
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

unsigned ThreadBudget(unsigned jobs) {
  return jobs ? jobs : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace fendri::tool
