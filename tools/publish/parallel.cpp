/*
 * Spreads a numbered batch of tasks over worker threads that claim indexes from one shared
 * counter, while the calling thread waits on a condition variable and calls the tick between
 * waits. Workers stop claiming after a failure or a cancellation. Each counts itself out under the
 * mutex, and the count reaching zero ends the wait before the join.
 */
#include "publish/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "base/thread_group.h"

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
  // At least one thread, but no more than there are tasks: jobs 0 with count 5 gives 1, jobs 8
  // with count 3 gives 3, and count 0 gives none, so the wait below ends at once.
  const auto threadCount = static_cast<unsigned>(std::min<std::size_t>(std::max(jobs, 1u), count));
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

  base::ThreadGroup threads(threadCount, worker);
  if (const std::size_t missing = threadCount - threads.size(); missing > 0) {
    {
      // Threads that did not start will not count themselves out; without any, this thread
      // does the work.
      std::lock_guard lock(mutex);
      running -= missing;
      if (threads.empty()) running = 1;
    }
    if (threads.empty()) worker();
  }
  {
    std::unique_lock lock(mutex);
    while (!done.wait_for(lock, interval, [&] { return running == 0; })) {
      // Released so that workers can count themselves out while the callback runs.
      lock.unlock();
      if (tick) tick();
      lock.lock();
    }
  }
  threads.Join();

  if (firstError) return base::Fail(*firstError);
  if (cancel != nullptr && cancel->load()) return base::Fail("interrupted");
  return {};
}

}  // namespace publish
