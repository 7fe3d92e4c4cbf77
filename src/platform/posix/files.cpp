#include "platform/files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace platform {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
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
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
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
