// windows.h first: the other system headers build on it.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/native_file.h"

namespace platform::native {
namespace {

HANDLE Handle(const File& file) { return reinterpret_cast<HANDLE>(file.handle()); }
File Own(HANDLE handle) { return File(reinterpret_cast<std::intptr_t>(handle)); }

Outcome Failed(DWORD error, Failure failure = Failure::kOther) {
  return {failure, std::system_category().message(static_cast<int>(error))};
}
Outcome Failed() { return Failed(::GetLastError()); }

// Windows cannot replace a file that any handle has open. Readers in this process hold this
// lock while their handle is open and the replacement takes it alone, so they never stand in
// each other's way; other programs are waited out (IsBusy).
std::shared_mutex& OpenFilesLock() {
  static auto* lock = new std::shared_mutex;  // never destroyed: workers may outlive main
  return *lock;
}

constexpr int kBusyAttempts = 100;
constexpr DWORD kBusyWaitMs = 5;

// Whether `error` on `path` means that another handle is in the way for the moment, not that
// the operation cannot succeed (access denied is also the answer for a directory).
bool IsBusy(DWORD error, const std::filesystem::path& path) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

// A security descriptor whose DACL grants the current user alone full access, inheriting
// nothing from the directory. Empty when the user cannot be determined.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    const File ownedToken = Own(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return;
    user_.resize(size);
    if (!::GetTokenInformation(token, TokenUser, user_.data(), size, &size)) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;

    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    valid_ = true;
  }

  SECURITY_ATTRIBUTES* get() { return valid_ ? &attributes_ : nullptr; }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;  // DWORD-aligned by the allocator
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool valid_ = false;
};

// The lock file's name inside a locked directory; it goes away with the lock.
constexpr wchar_t kDirectoryLockName[] = L".publish-lock";

}  // namespace

void File::Reset() {
  if (open()) ::CloseHandle(reinterpret_cast<HANDLE>(Release()));
}

Outcome CreateNew(const std::filesystem::path& path, Access access, File& file) {
  // Asked of the process token only for the files that need it.
  std::optional<OwnerOnlySecurity> security;
  SECURITY_ATTRIBUTES* attributes = nullptr;
  if (access == Access::kOwnerOnly) {
    attributes = security.emplace().get();
    if (attributes == nullptr) {
      return {Failure::kOther,
              "no access list for the current user alone: " +
                  std::system_category().message(static_cast<int>(::GetLastError()))};
    }
  }
  // CREATE_NEW fails on any existing name, a link or junction included; the reparse-point flag
  // states the same for the reader.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A directory in the way is refused as access denied.
    const bool exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                        (error == ERROR_ACCESS_DENIED &&
                         ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES);
    return Failed(error, exists ? Failure::kExists : Failure::kOther);
  }
  file = Own(handle);
  return {};
}

Outcome OpenForReading(const std::filesystem::path& path, File& file) {
  DWORD error = ERROR_SUCCESS;
  // A file being replaced cannot be opened for a moment.
  for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      file = Own(handle);
      return {};
    }
    error = ::GetLastError();
    if (!IsBusy(error, path)) break;
    ::Sleep(kBusyWaitMs);
  }
  const bool absent = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  return Failed(error, absent ? Failure::kAbsent : Failure::kOther);
}

bool IsRegularFile(const File& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileType(Handle(file)) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandle(Handle(file), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Outcome Read(const File& file, void* buffer, std::size_t capacity, std::size_t& got) {
  const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(capacity, 1u << 30));
  DWORD n = 0;
  if (!::ReadFile(Handle(file), buffer, piece, &n, nullptr)) return Failed();
  got = n;
  return {};
}

Outcome WriteAt(const File& file, std::uint64_t offset, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    // Each write names its offset instead of moving a shared file position.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(Handle(file), bytes, piece, &written, &at)) return Failed();
    if (written == 0) return Failed(ERROR_WRITE_FAULT);
    bytes += written;
    offset += written;
    length -= written;
  }
  return {};
}

Outcome Flush(const File& file) { return ::FlushFileBuffers(Handle(file)) ? Outcome{} : Failed(); }

Outcome Close(File& file) {
  return ::CloseHandle(reinterpret_cast<HANDLE>(file.Release())) ? Outcome{} : Failed();
}

Outcome Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Windows refuses to replace a file while anyone has it open (the game client, or a reader of
  // our own); such a reader lets go within moments, so the rename waits that out rather than
  // dropping the write.
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
    {
      const std::unique_lock exclusive(OpenFilesLock());
      if (::MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
      }
      error = ::GetLastError();
    }
    if (!IsBusy(error, to)) break;
    ::Sleep(kBusyWaitMs);
  }
  return Failed(error);
}

void Remove(const std::filesystem::path& path) { ::DeleteFileW(path.c_str()); }

// Renames reach the disk with MOVEFILE_WRITE_THROUGH; a directory cannot be flushed on its own.
Outcome SyncDirectory(const std::filesystem::path& directory) {
  const DWORD attributes = ::GetFileAttributesW(directory.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Failed();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Failed(ERROR_DIRECTORY);
  return {};
}

ReaderScope::ReaderScope() { OpenFilesLock().lock_shared(); }
ReaderScope::~ReaderScope() { OpenFilesLock().unlock_shared(); }

// LockFileEx needs only read access: a lock file that this user may not write (left by a program
// run with more rights, or marked read-only) is locked through a handle for reading. The handle
// is not inheritable, so a program started by the holder does not hold it.
Outcome OpenLockFile(const std::filesystem::path& path, File& file) {
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    handle = ::CreateFileW(path.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) return Failed();
  file = Own(handle);
  return {};
}

Outcome TryLock(const File& file) {
  OVERLAPPED whole{};
  if (::LockFileEx(Handle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &whole)) {
    return {};
  }
  const DWORD error = ::GetLastError();
  return Failed(error, error == ERROR_LOCK_VIOLATION ? Failure::kBusy : Failure::kOther);
}

// Windows locks no directory: a lock file inside it, opened without sharing, stands for it and
// is deleted when the lock is released or the process ends.
Outcome LockDirectory(const std::filesystem::path& directory, File& lock) {
  const std::filesystem::path lockFile = directory / kDirectoryLockName;
  const HANDLE handle =
      ::CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return Failed(error, error == ERROR_SHARING_VIOLATION ? Failure::kBusy : Failure::kOther);
  }
  lock = Own(handle);
  return {};
}

unsigned long CurrentProcessId() { return ::GetCurrentProcessId(); }

}  // namespace platform::native

// Files seen as memory.

namespace platform {
namespace {

std::error_code LastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

}  // namespace

MappedFile::~MappedFile() { (void)Close(); }

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      file_(std::exchange(other.file_, nullptr)),
      mapping_(std::exchange(other.mapping_, nullptr)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    file_ = std::exchange(other.file_, nullptr);
    mapping_ = std::exchange(other.mapping_, nullptr);
  }
  return *this;
}

std::error_code MappedFile::OpenForReading(const std::filesystem::path& path) {
  (void)Close();
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  file_ = file;
  if (::GetFileType(file) != FILE_TYPE_DISK)
    return std::make_error_code(std::errc::invalid_argument);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return LastError();
  if (static_cast<std::uint64_t>(size.QuadPart) > SIZE_MAX) {
    return std::make_error_code(std::errc::value_too_large);
  }
  if (size.QuadPart == 0) return {};  // an empty file cannot be mapped, nor needs to be
  mapping_ = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping_ == nullptr) return LastError();
  void* view = ::MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return LastError();
  data_ = static_cast<char*>(view);
  size_ = static_cast<std::size_t>(size.QuadPart);
  return {};
}

std::error_code MappedFile::CreateForWriting(const std::filesystem::path& path,
                                             std::uint64_t size) {
  (void)Close();
  if (size > SIZE_MAX) return std::make_error_code(std::errc::value_too_large);
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  file_ = file;
  if (size == 0) return {};
  // Setting the end allocates the file's clusters: a full disk fails here, not on a write into
  // the view, which would raise an exception in whatever code touched the page.
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
    return LastError();
  }
  mapping_ = ::CreateFileMappingW(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                  static_cast<DWORD>(size & 0xffffffffu), nullptr);
  if (mapping_ == nullptr) return LastError();
  void* view = ::MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  if (view == nullptr) return LastError();
  data_ = static_cast<char*>(view);
  size_ = static_cast<std::size_t>(size);
  return {};
}

void MappedFile::Release(std::size_t offset, std::size_t length) {
  if (data_ == nullptr || offset >= size_) return;
  length = std::min(length, size_ - offset);
  // Unlocking pages that were never locked takes them out of the working set; it answers with
  // ERROR_NOT_LOCKED all the same. Written pages stay the view's, and so the file's.
  (void)::VirtualUnlock(data_ + offset, length);
}

std::error_code MappedFile::Close() {
  std::error_code error;
  if (data_ != nullptr && !::UnmapViewOfFile(data_)) error = LastError();
  data_ = nullptr;
  size_ = 0;
  if (mapping_ != nullptr && !::CloseHandle(mapping_) && !error) error = LastError();
  mapping_ = nullptr;
  if (file_ != nullptr && !::CloseHandle(file_) && !error) error = LastError();
  file_ = nullptr;
  return error;
}

}  // namespace platform
