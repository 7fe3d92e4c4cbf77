/*
 * Checks how many processors the program may use. The first part builds a small tree of cgroup
 * files for each case and compares the quota read from it; the second narrows the real affinity
 * mask of the test's thread and expects the count to follow. A guard puts the mask back, since
 * later tests in the same process would otherwise run on fewer processors.
 */
#include "platform/processors.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

struct GroupFile {
  std::string path;  // under the mount root
  std::string text;
};

struct QuotaCase {
  const char* name;
  std::string membership;  // as /proc/self/cgroup
  std::vector<GroupFile> files;
  // Empty when no limit is set or none can be read.
  std::optional<unsigned> quota;
};

class CgroupCpuQuotaTest : public testing::TestWithParam<QuotaCase> {};

TEST_P(CgroupCpuQuotaTest, ReadsTheSmallestQuotaOnTheWayToTheRoot) {
  TempDir dir;
  for (const GroupFile& file : GetParam().files) {
    fs::create_directories((dir / "mount" / file.path).parent_path());
    WriteFileBytes(dir / "mount" / file.path, file.text);
  }
  WriteFileBytes(dir / "cgroup", GetParam().membership);
  EXPECT_EQ(platform::CgroupCpuQuota(dir / "cgroup", dir / "mount"), GetParam().quota);
}

// The quota is the allowed time divided by the period, rounded up: 150000 / 100000 gives 2. With
// 200000 on the parent and 800000 on the child, the limits are 2 and 8, and the parent's 2 wins.
// The word max and a legacy quota of -1 mean no limit.
INSTANTIATE_TEST_SUITE_P(
    Groups, CgroupCpuQuotaTest,
    testing::Values(
        QuotaCase{"UnifiedWithoutQuota",
                  "0::/user.slice/build\n",
                  {{"user.slice/build/cpu.max", "max 100000\n"}},
                  std::nullopt},
        // A quota of 1.5 processors keeps two threads busy part of the time.
        QuotaCase{"UnifiedRoundsUp", "0::/job\n", {{"job/cpu.max", "150000 100000\n"}}, 2u},
        QuotaCase{
            "UnifiedParentIsSmaller",
            "0::/outer/inner\n",
            {{"outer/cpu.max", "200000 100000\n"}, {"outer/inner/cpu.max", "800000 100000\n"}},
            2u},
        // Inside a container the named path is not mounted; the mount root is its own group.
        QuotaCase{
            "UnifiedInsideAContainer", "0::/docker/3f2a\n", {{"cpu.max", "300000 100000"}}, 3u},
        QuotaCase{"LegacyCpuController",
                  "12:memory:/x\n4:cpu,cpuacct:/docker/3f2a\n",
                  {{"cpu,cpuacct/docker/3f2a/cpu.cfs_quota_us", "400000\n"},
                   {"cpu,cpuacct/docker/3f2a/cpu.cfs_period_us", "100000\n"}},
                  4u},
        QuotaCase{"LegacyWithoutQuota",
                  "4:cpu,cpuacct:/\n",
                  {{"cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
                   {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
                  std::nullopt},
        QuotaCase{"NothingReadable", "0::/gone\n", {}, std::nullopt},
        QuotaCase{"GarbledFiles", "garbage\n0::/g\n", {{"g/cpu.max", "lots 0\n"}}, std::nullopt}),
    [](const testing::TestParamInfo<QuotaCase>& test) { return std::string(test.param.name); });

// The mask of the calling thread, which the process's threads inherit.
class AffinityGuard {
 public:
  AffinityGuard() { sched_getaffinity(0, sizeof saved_, &saved_); }
  // Also runs when a failed ASSERT leaves the test early.
  ~AffinityGuard() { sched_setaffinity(0, sizeof saved_, &saved_); }
  const cpu_set_t& saved() const { return saved_; }

 private:
  cpu_set_t saved_{};
};

TEST(UsableProcessors, FollowsTheAffinityMask) {
  AffinityGuard guard;
  const unsigned all = platform::UsableProcessors();
  ASSERT_GE(all, 1u);
  ASSERT_LE(all, static_cast<unsigned>(CPU_COUNT(&guard.saved())));

  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &guard.saved())) allowed.push_back(cpu);
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  // Taken from the saved mask, since the kernel refuses a mask that holds no processor the thread
  // may use.
  CPU_SET(allowed.front(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(platform::UsableProcessors(), 1u);

  // The first count may be 1 even with several processors in the mask; two could not be expected
  // then.
  if (allowed.size() >= 2 && all >= 2) {
    // The mask still holds the first processor, so this makes two.
    CPU_SET(allowed.back(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(platform::UsableProcessors(), 2u);
  }
}

}  // namespace
