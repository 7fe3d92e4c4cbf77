#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Processors in the calling thread's affinity mask; 0 when the system does not say. Masks
// larger than the default set are asked for with room to spare.
unsigned AffinityProcessors() {
  for (int room = CPU_SETSIZE; room <= (1 << 16); room *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(room));
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(static_cast<std::size_t>(room));
    CPU_ZERO_S(size, set);
    const int result = sched_getaffinity(0, size, set);
    const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (result == 0) return static_cast<unsigned>(count);
    if (errno != EINVAL) return 0;
  }
  return 0;
}

// quota / period rounded up: 1.5 processors' worth of time keeps 2 threads busy part of it.
std::optional<unsigned> Processors(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  const long long whole = (quota + period - 1) / period;
  return static_cast<unsigned>(std::min<long long>(whole, std::numeric_limits<unsigned>::max()));
}

std::optional<std::string> FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<long long> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str()) return std::nullopt;
  return value;
}

// cgroup v2: "cpu.max" holds "QUOTA PERIOD", QUOTA "max" for none.
std::optional<unsigned> UnifiedQuota(const fs::path& group) {
  const auto line = FirstLine(group / "cpu.max");
  if (!line) return std::nullopt;
  std::istringstream fields(*line);
  std::string quota, period;
  fields >> quota >> period;
  if (quota == "max") return std::nullopt;
  const auto q = Number(quota), p = Number(period);
  return q && p ? Processors(*q, *p) : std::nullopt;
}

// cgroup v1: "cpu.cfs_quota_us" (-1 for none) over "cpu.cfs_period_us".
std::optional<unsigned> LegacyQuota(const fs::path& group) {
  const auto quota = FirstLine(group / "cpu.cfs_quota_us");
  const auto period = FirstLine(group / "cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  const auto q = Number(*quota), p = Number(*period);
  return q && p ? Processors(*q, *p) : std::nullopt;
}

// The smallest quota from `group` up to `hierarchy`, the root of its mount. Inside a container
// the path the process names may lie outside what is mounted there: the parts that exist count.
template <typename Quota>
std::optional<unsigned> SmallestOnTheWay(const fs::path& hierarchy, const std::string& groupPath,
                                         Quota quotaOf) {
  std::optional<unsigned> smallest;
  fs::path group = fs::path(groupPath).relative_path();
  for (;;) {
    if (const auto quota = quotaOf(hierarchy / group)) {
      smallest = smallest ? std::min(*smallest, *quota) : *quota;
    }
    if (group.empty()) break;
    group = group.parent_path();
  }
  return smallest;
}

}  // namespace

std::optional<unsigned> CgroupCpuQuota(const fs::path& membership, const fs::path& mountRoot) {
  std::ifstream in(membership);
  std::optional<unsigned> smallest;
  const auto keep = [&](std::optional<unsigned> quota) {
    if (quota) smallest = smallest ? std::min(*smallest, *quota) : *quota;
  };
  // Lines "ID:CONTROLLERS:PATH"; the unified hierarchy has ID 0 and no controllers.
  std::string line;
  while (std::getline(in, line)) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      keep(SmallestOnTheWay(mountRoot, path, UnifiedQuota));
      continue;
    }
    std::vector<std::string> names;
    std::istringstream list(controllers);
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    if (std::find(names.begin(), names.end(), "cpu") == names.end()) continue;
    // Mounted under the list's own name ("cpu,cpuacct"), often linked as "cpu" too.
    for (const fs::path& hierarchy : {mountRoot / controllers, mountRoot / "cpu"}) {
      std::error_code error;
      if (!fs::is_directory(hierarchy, error)) continue;
      keep(SmallestOnTheWay(hierarchy, path, LegacyQuota));
      break;
    }
  }
  return smallest;
}

unsigned UsableProcessors() {
  unsigned count = AffinityProcessors();
  if (count == 0) count = static_cast<unsigned>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  if (const auto quota = CgroupCpuQuota("/proc/self/cgroup", "/sys/fs/cgroup")) {
    count = std::min(count, *quota);
  }
  return std::max(1u, count);
}

}  // namespace platform
