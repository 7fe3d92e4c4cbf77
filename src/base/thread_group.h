#pragma once

// Fanning work out to threads. The work of each thread takes its pieces from a shared counter or
// list, so a group that got fewer threads than asked for (the system may refuse to start more)
// still does all of it; a caller that got none does the work itself.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace base {

class ThreadGroup {
 public:
  // Starts up to `count` threads, each running `work`.
  ThreadGroup(unsigned count, const std::function<void()>& work) {
    threads_.reserve(count);
    try {
      for (unsigned i = 0; i < count; ++i) threads_.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads do the same work.
    }
  }
  ~ThreadGroup() { Join(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // How many threads started.
  std::size_t size() const { return threads_.size(); }
  bool empty() const { return threads_.empty(); }

  // Waits for every thread of the group.
  void Join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace base
