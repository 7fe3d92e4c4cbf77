/*
 * Reads and writes whole files through POSIX descriptors, reporting failure by return value. Both
 * writers create their file with O_EXCL, so they never write into an existing one, and unlink it
 * when a later step fails. Replacing differs in that it fills a temporary neighbour and renames it
 * into place.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace platform {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  // A write may take only part of the bytes: if 4 of 10 go out, the next round offers the
  // remaining 6. On false, some bytes may already be in the file, so callers remove it.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  auto temporary = path;
  // The process id separates concurrent launchers, the atomic counter concurrent calls within one.
  // Appending to the full path keeps the file in the same directory, since rename cannot cross
  // file systems.
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  // The rename is tried only after write, fsync and close have succeeded, so incomplete content
  // never takes the name `path`.
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

FileContents ReadFileContents(const std::filesystem::path& path, std::size_t maxBytes) {
  FileContents contents;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    contents.status =
        (errno == ENOENT || errno == ENOTDIR) ? ReadStatus::kAbsent : ReadStatus::kFailed;
    return contents;
  }
  struct stat info {};
  // Opening a directory for reading succeeds, so the type is checked here; the status is still the
  // initial kFailed.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return contents;
  }
  contents.status = ReadStatus::kOk;
  char chunk[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      contents.status = ReadStatus::kFailed;
      break;
    }
    // Checked before appending and against the bytes actually read, so a file that grows meanwhile
    // is caught too. Exactly `maxBytes` is still accepted.
    if (contents.bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
      contents.status = ReadStatus::kTooLarge;
      break;
    }
    contents.bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (contents.status != ReadStatus::kOk) contents.bytes.clear();
  return contents;
}

CreateStatus CreateNewFile(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL with O_CREAT fails on any existing name, a dangling link included; O_NOFOLLOW
  // states the same for the reader.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    return errno == EEXIST || errno == ELOOP ? CreateStatus::kExists : CreateStatus::kFailed;
  }
  const bool written = WriteAll(fd, bytes);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(path.c_str());
    return CreateStatus::kFailed;
  }
  return CreateStatus::kCreated;
}

}  // namespace platform
