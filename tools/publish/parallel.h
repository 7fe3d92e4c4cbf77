#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

#include "base/result.h"

namespace publish {

// Runs task(i) for every i in [0, count) on up to `jobs` threads, which take the indexes in
// order. After the first failure, or once `cancel` is set, no further index is started; the
// first failure is the result. `tick` runs on the calling thread about every `interval` while
// the tasks run, so that progress can be shown without a thread of its own.
base::Status RunParallel(std::size_t count, unsigned jobs,
                         const std::function<base::Status(std::size_t)>& task,
                         const std::atomic<bool>* cancel, const std::function<void()>& tick,
                         std::chrono::milliseconds interval = std::chrono::milliseconds(200));

}  // namespace publish
