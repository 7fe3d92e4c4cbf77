#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/native_file.h"

namespace platform::native {
namespace {

int Descriptor(const File& file) { return static_cast<int>(file.handle()); }

Outcome Failed(Failure failure = Failure::kOther) {
  return {failure, std::generic_category().message(errno)};
}

}  // namespace

void File::Reset() {
  if (open()) ::close(static_cast<int>(Release()));
}

Outcome CreateNew(const std::filesystem::path& path, Access access, File& file) {
  // O_EXCL with O_CREAT fails on any existing name, a dangling link included; O_NOFOLLOW
  // states the same for the reader.
  const mode_t mode = access == Access::kOwnerOnly ? 0600 : 0666;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Failed(errno == EEXIST || errno == ELOOP ? Failure::kExists : Failure::kOther);
  file = File(fd);
  // The mode asked for is only narrowed by the umask; this makes sure of it.
  if (access == Access::kOwnerOnly && ::fchmod(fd, 0600) != 0) {
    auto failed = Failed();
    file = File();
    ::unlink(path.c_str());
    return failed;
  }
  return {};
}

Outcome OpenForReading(const std::filesystem::path& path, File& file) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return Failed(errno == ENOENT || errno == ENOTDIR ? Failure::kAbsent : Failure::kOther);
  file = File(fd);
  return {};
}

bool IsRegularFile(const File& file) {
  struct stat info {};
  return ::fstat(Descriptor(file), &info) == 0 && S_ISREG(info.st_mode);
}

Outcome Read(const File& file, void* buffer, std::size_t capacity, std::size_t& got) {
  while (true) {
    const ssize_t n = ::read(Descriptor(file), buffer, capacity);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    if (errno != EINTR) return Failed();
  }
}

Outcome WriteAt(const File& file, std::uint64_t offset, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = ::pwrite(Descriptor(file), bytes, length, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return Failed();
    }
    bytes += written;
    offset += static_cast<std::uint64_t>(written);
    length -= static_cast<std::size_t>(written);
  }
  return {};
}

Outcome Flush(const File& file) { return ::fsync(Descriptor(file)) == 0 ? Outcome{} : Failed(); }

Outcome Close(File& file) {
  return ::close(static_cast<int>(file.Release())) == 0 ? Outcome{} : Failed();
}

Outcome Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? Outcome{} : Failed();
}

void Remove(const std::filesystem::path& path) { ::unlink(path.c_str()); }

Outcome SyncDirectory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed();
  const File opened(fd);
  return Flush(opened);
}

// Nothing stands in the way of a rename here.
ReaderScope::ReaderScope() = default;
ReaderScope::~ReaderScope() = default;

// flock needs no write access: a lock file left by another user (a program run with more rights)
// is locked through a descriptor for reading. The lock belongs to the open file description,
// which the system closes when the process dies, and the descriptor is closed on exec, so a
// program that replaces itself lets go before its successor asks.
Outcome OpenLockFile(const std::filesystem::path& path, File& file) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed();
  file = File(fd);
  return {};
}

Outcome TryLock(const File& file) {
  if (::flock(Descriptor(file), LOCK_EX | LOCK_NB) == 0) return {};
  return Failed(errno == EWOULDBLOCK || errno == EINTR ? Failure::kBusy : Failure::kOther);
}

Outcome LockDirectory(const std::filesystem::path& directory, File& lock) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed();
  File opened(fd);
  if (auto locked = TryLock(opened); !locked) return locked;
  lock = std::move(opened);
  return {};
}

unsigned long CurrentProcessId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace platform::native

// Files seen as memory.

namespace platform {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

}  // namespace

MappedFile::~MappedFile() { (void)Close(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      fd_(std::exchange(other.fd_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::error_code MappedFile::OpenForReading(const std::filesystem::path& path) {
  (void)Close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return LastError();
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return LastError();
  if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  if (static_cast<std::uint64_t>(info.st_size) > SIZE_MAX) {
    return std::make_error_code(std::errc::value_too_large);
  }
  size_ = static_cast<std::size_t>(info.st_size);
  if (size_ == 0) return {};  // nothing to map
  void* address = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
  if (address == MAP_FAILED) {
    size_ = 0;
    return LastError();
  }
  data_ = static_cast<char*>(address);
  return {};
}

std::error_code MappedFile::CreateForWriting(const std::filesystem::path& path,
                                             std::uint64_t size) {
  (void)Close();
  if (size > SIZE_MAX || size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::make_error_code(std::errc::value_too_large);
  }
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return LastError();
  if (size == 0) return {};
  // Writing a page of a file without room for it would end the process with SIGBUS.
  if (const int error = ::posix_fallocate(fd_, 0, static_cast<off_t>(size)); error != 0) {
    return {error, std::generic_category()};
  }
  void* address =
      ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (address == MAP_FAILED) return LastError();
  data_ = static_cast<char*>(address);
  size_ = static_cast<std::size_t>(size);
  return {};
}

void MappedFile::Release(std::size_t offset, std::size_t length) {
  if (data_ == nullptr || offset >= size_) return;
  length = std::min(length, size_ - offset);
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Whole pages only; the mapping starts at one.
  const std::size_t first = offset / page * page;
  const std::size_t end = std::min(size_, (offset + length + page - 1) / page * page);
  // Shared file pages: dropping them keeps their content, written or not, in the file.
  (void)::madvise(data_ + first, end - first, MADV_DONTNEED);
}

std::error_code MappedFile::Close() {
  std::error_code error;
  if (data_ != nullptr && ::munmap(data_, size_) != 0) error = LastError();
  data_ = nullptr;
  size_ = 0;
  if (fd_ >= 0 && ::close(fd_) != 0 && !error) error = LastError();
  fd_ = -1;
  return error;
}

}  // namespace platform
