#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle Own(HANDLE handle) {
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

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

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// A security descriptor whose DACL grants the current user alone full access, inheriting
// nothing from the directory. Empty when the user cannot be determined.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    const UniqueHandle ownedToken(token);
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

}  // namespace

bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  std::wstring temporary = path.native();
  temporary +=
      L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);

  bool written = false;
  {
    const UniqueHandle file = Own(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    written = WriteAll(file.get(), bytes) && ::FlushFileBuffers(file.get());
  }
  // Windows refuses to replace a file while anyone has it open (the game client, or a reader of
  // our own); such a reader lets go within moments, so the replacement waits that out rather
  // than dropping the write.
  for (int attempt = 0; written && attempt < kBusyAttempts; ++attempt) {
    DWORD error = ERROR_SUCCESS;
    {
      const std::unique_lock exclusive(OpenFilesLock());
      if (::MoveFileExW(temporary.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
      }
      error = ::GetLastError();
    }
    if (!IsBusy(error, path)) break;
    ::Sleep(kBusyWaitMs);
  }
  ::DeleteFileW(temporary.c_str());
  return false;
}

FileContents ReadFileContents(const std::filesystem::path& path, std::size_t maxBytes) {
  FileContents contents;
  const std::shared_lock shared(OpenFilesLock());
  UniqueHandle file;
  DWORD error = ERROR_SUCCESS;
  // A file being replaced cannot be opened for a moment.
  for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
    file = Own(::CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) break;
    error = ::GetLastError();
    if (!IsBusy(error, path)) break;
    ::Sleep(kBusyWaitMs);
  }
  if (!file) {
    contents.status = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                          ? ReadStatus::kAbsent
                          : ReadStatus::kFailed;
    return contents;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return contents;
  }
  contents.status = ReadStatus::kOk;
  char chunk[64 * 1024];
  while (true) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) {
      contents.status = ReadStatus::kFailed;
      break;
    }
    if (n == 0) break;
    if (contents.bytes.size() + n > maxBytes) {
      contents.status = ReadStatus::kTooLarge;
      break;
    }
    contents.bytes.append(chunk, n);
  }
  if (contents.status != ReadStatus::kOk) contents.bytes.clear();
  return contents;
}

CreateStatus CreateNewFile(const std::filesystem::path& path, std::string_view bytes) {
  OwnerOnlySecurity security;
  // CREATE_NEW fails on any existing name, a link or junction included; the reparse-point flag
  // states the same for the reader.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, security.get(), CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return CreateStatus::kExists;
    // A directory in the way is refused as access denied.
    if (error == ERROR_ACCESS_DENIED &&
        ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return CreateStatus::kExists;
    }
    return CreateStatus::kFailed;
  }
  bool written = false;
  {
    const UniqueHandle file(handle);
    written = WriteAll(handle, bytes);
  }
  if (!written) {
    ::DeleteFileW(path.c_str());
    return CreateStatus::kFailed;
  }
  return CreateStatus::kCreated;
}

}  // namespace platform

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
