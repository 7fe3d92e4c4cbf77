#pragma once

// How many threads of work the machine gives this process at once.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

// The processors this process may run on: those of its affinity mask (a container, `taskset` or
// a CPU-limited virtual machine may allow fewer than the machine has) and, on Linux, no more
// than the CPU quota of its control group, rounded up. At least 1, also where the system cannot
// tell. Asked at the time of the call: the mask may change while the process runs.
unsigned UsableProcessors();

#ifndef _WIN32
// The CPU quota, in whole processors rounded up, that the control groups of a process hold it to:
// `membership` is its /proc/<pid>/cgroup, `mountRoot` where the hierarchies are mounted
// (/sys/fs/cgroup). Each group on the way from the process's own to the root may set one; the
// smallest counts. Nothing where no group sets a quota or the files cannot be read.
std::optional<unsigned> CgroupCpuQuota(const std::filesystem::path& membership,
                                       const std::filesystem::path& mountRoot);
#endif

}  // namespace platform
