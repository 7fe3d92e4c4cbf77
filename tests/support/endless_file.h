#pragma once

// A file that never ends, for readers that must notice a stop request in the middle of a file:
// a named pipe that a thread of the test keeps filling with zeros until the test ends it. POSIX
// only (Windows has no named pipes in the file system).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

namespace testing_support {

class EndlessFile {
 public:
  explicit EndlessFile(const std::filesystem::path& path) : path_(path) {
    // A reader that gives up closes its end; the next write must fail, not end the test.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous_);
    made_ = ::mkfifo(path.c_str(), 0644) == 0;
    if (made_) writer_ = std::thread([this] { Fill(); });
  }
  ~EndlessFile() { End(); }
  EndlessFile(const EndlessFile&) = delete;
  EndlessFile& operator=(const EndlessFile&) = delete;

  bool made() const { return made_; }
  // Bytes a reader has taken so far.
  std::uint64_t written() const { return written_; }
  // True once a reader has taken `bytes`; false when it has not within `limit`.
  bool WaitForReader(std::uint64_t bytes, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (written_ < bytes) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // The file ends: a reader still at it sees the end, one that never came is let go.
  void End() {
    if (!writer_.joinable()) return;
    ending_ = true;
    // Opening the reading end releases a writer still waiting for a reader.
    const int unblock = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    writer_.join();
    if (unblock >= 0) ::close(unblock);
    ::sigaction(SIGPIPE, &previous_, nullptr);
  }

 private:
  void Fill() {
    const int fd = ::open(path_.c_str(), O_WRONLY);
    if (fd < 0) return;
    // Never blocked in a write: a reader that stops reading must not hold up End.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const std::vector<char> zeros(64 * 1024, '\0');
    while (!ending_) {
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      const ssize_t count = ::write(fd, zeros.data(), zeros.size());
      if (count < 0 && errno == EAGAIN) continue;
      if (count <= 0) break;
      written_ += static_cast<std::uint64_t>(count);
    }
    ::close(fd);
  }

  std::filesystem::path path_;
  struct sigaction previous_ {};
  bool made_ = false;
  std::atomic<bool> ending_{false};
  std::atomic<std::uint64_t> written_{0};
  std::thread writer_;
};

}  // namespace testing_support
