// The default thread count and memory budget: the affinity mask and the
// control group's CPU quota and memory limit.
#include "tools/fendri/base/budget.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tool/cgroup_fixture.h"

namespace fendri::tool {
namespace {

namespace fs = std::filesystem;
using cgroup_testing::LimitOwnGroups;
using cgroup_testing::WriteGroup;

class BudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("fendri_cgroup_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    unsetenv("FENDRI_CGROUP_ROOT");
    fs::remove_all(root_);
  }
  fs::path root_;
};

constexpr unsigned long long kGiB = 1ull << 30;

struct GroupFile {
  const char* group;  // below the root
  const char* name;
  const char* content;
};

// Limits stated at several levels: the tightest counts, a quota rounds up,
// "max" and v1's -1 are none, a container that sees its own group as the
// root finds its limits there, and a v1 machine has a folder per controller.
TEST_F(BudgetTest, TheTightestLimitOfTheGroupAndItsParents) {
  struct Case {
    const char* what;
    const char* membership;
    bool unified;
    std::vector<GroupFile> files;
    unsigned cpus;
    unsigned long long memory;
  };
  const Case cases[] = {
      {"v2, the parent's tighter", "0::/farm/task7\n", true,
       {{"farm/task7", "cpu.max", "max 100000"}, {"farm", "cpu.max", "250000 100000"},
        {"farm/task7", "memory.max", "1073741824"}, {"farm", "memory.max", "max"}},
       3, kGiB},
      {"v2, the group's tighter", "0::/farm/task7\n", true,
       {{"farm/task7", "cpu.max", "50000 100000"}, {"farm", "cpu.max", "400000 100000"},
        {"farm/task7", "memory.max", "2147483648"}, {"farm", "memory.max", "4294967296"}},
       1, 2 * kGiB},
      {"v2, no limits", "0::/farm/task7\n", true,
       {{"farm/task7", "cpu.max", "max 100000"}, {"farm/task7", "memory.max", "max"}}, 0, 0},
      {"v2, a container's own root", "0::/docker/abc\n", true,
       {{"", "cpu.max", "200000 100000"}, {"", "memory.max", "536870912"}}, 2, kGiB / 2},
      {"v1", "5:memory:/farm/task7\n4:cpu,cpuacct:/farm/task7\n0::/\n", false,
       {{"cpu,cpuacct/farm/task7", "cpu.cfs_quota_us", "150000"},
        {"cpu,cpuacct/farm/task7", "cpu.cfs_period_us", "100000"},
        {"memory/farm/task7", "memory.limit_in_bytes", "536870912"},
        {"memory/farm", "memory.limit_in_bytes", "9223372036854771712"}},
       2, kGiB / 2},
      {"v1, no quota", "4:cpu,cpuacct:/farm\n", false,
       {{"cpu,cpuacct/farm", "cpu.cfs_quota_us", "-1"}, {"cpu,cpuacct/farm", "cpu.cfs_period_us", "100000"}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    fs::create_directories(root_);
    if (c.unified) WriteGroup(root_, "", {{"cgroup.controllers", "cpu memory"}});
    for (const GroupFile& f : c.files) WriteGroup(root_, f.group, {{f.name, f.content}});
    const CgroupLimits limits = ReadCgroupLimits(root_.string(), c.membership);
    EXPECT_EQ(limits.cpus, c.cpus);
    EXPECT_EQ(limits.memory, c.memory);
  }
}

// The defaults follow this process's own groups, read where the tests say.
TEST_F(BudgetTest, TheDefaultsFollowTheProcessOwnGroups) {
  LimitOwnGroups(root_, 2, 256ull << 20);
  setenv("FENDRI_CGROUP_ROOT", root_.c_str(), 1);
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(ThreadBudget(0), std::min(2u, static_cast<unsigned>(CPU_COUNT(&set))));
  EXPECT_EQ(ThreadBudget(5), 5u);  // --jobs says
  EXPECT_EQ(DefaultMemoryBudget(), 128ull << 20);
}

// The affinity mask is this thread's: one CPU of it left, one thread.
TEST_F(BudgetTest, TheDefaultThreadsFollowTheAffinityMask) {
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned threads = ThreadBudget(0);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(threads, 1u);
}

}  // namespace
}  // namespace fendri::tool
