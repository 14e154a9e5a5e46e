// A control-group tree of the tests' own making, for FENDRI_CGROUP_ROOT.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fendri::tool::cgroup_testing {

namespace fs = std::filesystem;

// Writes each (file, content) of `files` in `root`/`group`.
inline void WriteGroup(const fs::path& root, const std::string& group,
                       const std::vector<std::pair<std::string, std::string>>& files) {
  const fs::path dir = root / fs::path(group).relative_path();
  fs::create_directories(dir);
  for (const auto& [name, content] : files) std::ofstream(dir / name) << content << "\n";
}

// A tree under `root` where this process's own groups (and every parent of
// theirs) allow `cpus` CPUs and `memory` bytes: a v2 tree where the process
// is in one, else v1's cpu and memory controllers.
inline void LimitOwnGroups(const fs::path& root, unsigned cpus, unsigned long long memory) {
  std::ifstream in("/proc/self/cgroup");
  std::vector<std::pair<std::string, fs::path>> groups;  // controllers, path
  bool unified = false;
  for (std::string line; std::getline(in, line);) {
    const std::size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    groups.emplace_back(line.substr(a + 1, b - a - 1), line.substr(b + 1));
    unified = unified || (line.compare(0, a, "0") == 0 && b == a + 1);
  }
  const std::string quota = std::to_string(cpus * 100000ull);
  for (const auto& [controllers, own] : groups)
    for (fs::path p = own;; p = p.parent_path()) {
      if (unified && controllers.empty())
        WriteGroup(root, p.string(), {{"cpu.max", quota + " 100000"}, {"memory.max", std::to_string(memory)}});
      if (!unified && (controllers == "cpu" || controllers.find("cpu,") == 0))
        WriteGroup(root / controllers, p.string(), {{"cpu.cfs_quota_us", quota}, {"cpu.cfs_period_us", "100000"}});
      if (!unified && controllers == "memory")
        WriteGroup(root / controllers, p.string(), {{"memory.limit_in_bytes", std::to_string(memory)}});
      if (p == p.root_path() || p.empty()) break;
    }
  if (unified) std::ofstream(root / "cgroup.controllers") << "cpu memory\n";
}

}  // namespace fendri::tool::cgroup_testing
