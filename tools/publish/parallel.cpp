#include "publish/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace publish {

base::Status RunParallel(std::size_t count, unsigned jobs,
                         const std::function<base::Status(std::size_t)>& task,
                         const std::atomic<bool>* cancel, const std::function<void()>& tick,
                         std::chrono::milliseconds interval) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::string> firstError;
  const std::size_t threadCount = std::min<std::size_t>(std::max(jobs, 1u), count);
  std::size_t running = threadCount;  // guarded by `mutex`

  auto worker = [&] {
    while (!failed.load() && !(cancel != nullptr && cancel->load())) {
      const std::size_t index = next.fetch_add(1);
      if (index >= count) break;
      auto status = task(index);
      if (!status) {
        std::lock_guard lock(mutex);
        if (!firstError) firstError = status.error();
        failed = true;
      }
    }
    std::lock_guard lock(mutex);
    --running;
    done.notify_all();
  };

  std::vector<std::thread> threads;
  threads.reserve(threadCount);
  for (std::size_t i = 0; i < threadCount; ++i) threads.emplace_back(worker);
  {
    std::unique_lock lock(mutex);
    while (!done.wait_for(lock, interval, [&] { return running == 0; })) {
      lock.unlock();
      if (tick) tick();
      lock.lock();
    }
  }
  for (auto& thread : threads) thread.join();

  if (firstError) return base::Fail(*firstError);
  if (cancel != nullptr && cancel->load()) return base::Fail("interrupted");
  return {};
}

}  // namespace publish
