/*
 * Puts files in place whole, and reads and locks, with POSIX calls. A StagedFile goes from Create
 * through Write or WriteAt to Commit, and its descriptor doubles as its state: while it is open
 * the temporary file is the object's to delete, and -1 means committed, moved from or given up.
 * Errors carry the text of errno, so they are built before any cleanup call can change it. Commit
 * flushes the content but not the directory entry; a caller that needs the new name to survive a
 * crash follows it with SyncDirectory.
 */
#include "publish/file_output.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

namespace publish {
namespace {

std::string Cause() { return std::strerror(errno); }

base::Error IoError(std::string_view what, const std::filesystem::path& path) {
  return base::Fail(std::string(what) + " " + path.string() + ": " + Cause());
}

// Unique among the threads of this process; the process id separates concurrent processes.
std::filesystem::path TemporaryName(const std::filesystem::path& target) {
  static std::atomic<unsigned long> counter{0};
  // For a target named head this gives something like .head.tmp-4711-1. It lies in the target's
  // own directory because rename cannot cross file systems.
  return target.parent_path() / ("." + target.filename().string() + ".tmp-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

}  // namespace

StagedFile::StagedFile(int fd, std::filesystem::path temp, std::filesystem::path target)
    : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}

// The source is left with -1, so its destructor does not delete the file that now belongs to the
// new object.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      size_(other.size_) {}

StagedFile::~StagedFile() { Discard(); }

void StagedFile::Discard() {
  // Makes the destructor harmless after Commit, which has already given up the descriptor.
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(temp_.c_str());
  fd_ = -1;
}

base::Result<StagedFile> StagedFile::Create(const std::filesystem::path& target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto temp = TemporaryName(target);
    // O_EXCL refuses a name that exists, perhaps left by a dead process whose id was reused; the
    // loop then tries the next counter value. The mode 0666 is narrowed by the umask, as for
    // ordinary files.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return StagedFile(fd, std::move(temp), target);
    if (errno != EEXIST) return IoError("cannot create", temp);
  }
  return base::Fail("cannot find a free temporary name beside " + target.string());
}

// Appends at size_, which grows only when the whole piece was written. WriteAt does not move it,
// so size() counts what went through Write alone.
base::Status StagedFile::Write(const void* data, std::size_t length) {
  auto status = WriteAt(size_, data, length);
  if (status) size_ += length;
  return status;
}

base::Status StagedFile::WriteAt(std::uint64_t offset, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    // pwrite takes its own offset and leaves the shared file position alone. It may write less
    // than asked, hence the loop, and an interrupted call is simply repeated.
    const ssize_t written = ::pwrite(fd_, bytes, length, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return IoError("cannot write", temp_);
    }
    bytes += written;
    offset += static_cast<std::uint64_t>(written);
    length -= static_cast<std::size_t>(written);
  }
  return {};
}

base::Status StagedFile::Commit() {
  // Flushing has to precede the rename, or a crash could leave the final name on a file whose data
  // never reached the disk. If it fails the descriptor is still held, and the destructor cleans
  // up.
  if (::fsync(fd_) != 0) return IoError("cannot flush", temp_);
  // The descriptor is given up before the result is known, since it must not be closed twice.
  // Discard will then do nothing, so the failure paths from here on unlink the temporary file
  // themselves.
  if (::close(std::exchange(fd_, -1)) != 0) {
    auto error = IoError("cannot close", temp_);
    ::unlink(temp_.c_str());
    return error;
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    auto error = IoError("cannot rename " + temp_.string() + " to", target_);
    ::unlink(temp_.c_str());
    return error;
  }
  return {};
}

base::Status WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
  auto file = StagedFile::Create(target);
  if (!file) return base::Fail(file.error());
  // On this early return the destructor of file removes the temporary file, and the target keeps
  // its old content.
  if (auto status = file->Write(bytes.data(), bytes.size()); !status) return status;
  return file->Commit();
}

base::Status WritePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  // Written under its final name, without staging: a rename would replace an existing file, while
  // O_EXCL fails on one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return IoError("cannot create", path);
  const auto fail = [&](std::string_view what) {
    // The message is made first, because close and unlink may overwrite errno.
    auto error = IoError(what, path);
    ::close(fd);
    ::unlink(path.c_str());
    return error;
  };
  // The mode asked for is only narrowed by the umask; this makes sure of it.
  if (::fchmod(fd, 0600) != 0) return fail("cannot restrict");
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail("cannot write");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd) != 0) return fail("cannot flush");
  // Does not use fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    auto error = IoError("cannot close", path);
    ::unlink(path.c_str());
    return error;
  }
  return {};
}

base::Status SyncDirectory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return IoError("cannot open", directory);
  const bool ok = ::fsync(fd) == 0;
  // Built before the close so that errno still belongs to fsync.
  auto error = ok ? base::Status() : base::Status(IoError("cannot flush", directory));
  ::close(fd);
  return error;
}

base::Result<InputFile> InputFile::Open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IoError("cannot open", path);
  return InputFile(fd, path);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::size_t> InputFile::Read(void* buffer, std::size_t capacity) {
  // Only an interrupted read is repeated; a short one is handed to the caller as it is.
  while (true) {
    const ssize_t got = ::read(fd_, buffer, capacity);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return IoError("cannot read", path_);
  }
}

base::Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  auto file = InputFile::Open(path);
  if (!file) return base::Fail(file.error());
  std::string content;
  char buffer[64 * 1024];
  while (true) {
    auto got = file->Read(buffer, sizeof buffer);
    if (!got) return base::Fail(got.error());
    // Reads until a read returns 0 instead of asking for the size first; an empty file gives an
    // empty string.
    if (*got == 0) return content;
    content.append(buffer, *got);
  }
}

base::Result<DirectoryLock> DirectoryLock::Acquire(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return IoError("cannot open", directory);
  // LOCK_NB makes a second publisher fail at once instead of waiting. The lock belongs to the open
  // directory, so the system drops it when the descriptor closes, even if the process dies.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    auto error = busy ? base::Fail("another publisher is working on " + directory.string())
                      : IoError("cannot lock", directory);
    ::close(fd);
    return error;
  }
  return DirectoryLock(fd);
}

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace publish
