/*
 * Stages files, writes private ones, reads and locks on Windows. C runtime calls leave their cause
 * in errno and Windows calls in GetLastError, so each failure must be reported through Cause or
 * SystemCause to match the call that failed. A StagedFile owns its temporary file while its
 * descriptor is open; since Windows refuses to rename or delete a file held open without sharing
 * for it, the code closes first and moves or deletes afterwards. The lock rests on the same
 * sharing rules.
 */
#include "publish/file_output.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

// The same staged files through the C runtime's descriptors, with Windows calls where the runtime
// has no equivalent: positional writes, renames over an existing name, the directory lock.

namespace publish {
namespace {

std::string Cause() { return std::strerror(errno); }
// The last error is kept per thread and later Windows calls may overwrite it, so this has to be
// asked before any cleanup.
std::string SystemCause() {
  return std::system_category().message(static_cast<int>(::GetLastError()));
}

base::Error IoError(std::string_view what, const std::filesystem::path& path,
                    const std::string& cause) {
  return base::Fail(std::string(what) + " " + path.string() + ": " + cause);
}

// Unique among the threads of this process; the process id separates concurrent processes.
std::filesystem::path TemporaryName(const std::filesystem::path& target) {
  static std::atomic<unsigned long> counter{0};
  // A target named head gives something like .head.tmp-812-3, in the same directory, so the final
  // move is a rename within one volume.
  return target.parent_path() /
         ("." + target.filename().string() + ".tmp-" + std::to_string(::GetCurrentProcessId()) +
          "-" + std::to_string(++counter));
}

// The lock file's name inside the locked directory; it goes away with the lock.
constexpr wchar_t kLockName[] = L".publish-lock";

}  // namespace

StagedFile::StagedFile(int fd, std::filesystem::path temp, std::filesystem::path target)
    : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}

// Taking the descriptor and leaving -1 passes on the duty to delete the temporary file; otherwise
// both destructors would try.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      size_(other.size_) {}

StagedFile::~StagedFile() { Discard(); }

void StagedFile::Discard() {
  // After Commit, or in a moved-from object, there is nothing left to remove. Otherwise the close
  // comes first, because the file cannot be deleted while this descriptor holds it open.
  if (fd_ < 0) return;
  ::_close(fd_);
  ::DeleteFileW(temp_.c_str());
  fd_ = -1;
}

base::Result<StagedFile> StagedFile::Create(const std::filesystem::path& target) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto temp = TemporaryName(target);
    // _O_EXCL fails on an existing name and the loop moves to the next one. _O_NOINHERIT keeps
    // child processes from holding the file open, which could block the rename. Without _S_IWRITE
    // the file would become read-only and could not be replaced later.
    const int fd = ::_wopen(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd >= 0) return StagedFile(fd, std::move(temp), target);
    if (errno != EEXIST) return IoError("cannot create", temp, Cause());
  }
  return base::Fail("cannot find a free temporary name beside " + target.string());
}

// Appends at size_ and advances it only on success; pieces placed with WriteAt are not counted in
// it.
base::Status StagedFile::Write(const void* data, std::size_t length) {
  auto status = WriteAt(size_, data, length);
  if (status) size_ += length;
  return status;
}

// Threads write their pieces of one file at their own offsets: each write names its offset
// instead of moving a shared file position.
base::Status StagedFile::WriteAt(std::uint64_t offset, const void* data, std::size_t length) {
  // The handle is borrowed from the descriptor, which still owns it, so it must not be closed
  // here.
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd_));
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    OVERLAPPED at{};
    // The 64-bit offset is split into two halves: 5 GiB, 0x140000000, becomes Offset 0x40000000
    // and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes pieces of 1, 1 and 0.5.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
    DWORD written = 0;
    // The file was not opened for overlapped work, so the structure only supplies the position and
    // the call returns when the write is done.
    if (!::WriteFile(handle, bytes, piece, &written, &at)) {
      return IoError("cannot write", temp_, SystemCause());
    }
    bytes += written;
    offset += written;
    length -= written;
  }
  return {};
}

base::Status StagedFile::Commit() {
  // The data must be on disk before the file gets its final name. On failure the descriptor is
  // still open and the destructor deletes the file.
  if (::_commit(fd_) != 0) return IoError("cannot flush", temp_, Cause());
  // Gives up the descriptor whatever the close returns, so it is not closed again. From here the
  // destructor no longer acts, and each failure deletes the temporary file itself.
  if (::_close(std::exchange(fd_, -1)) != 0) {
    auto error = IoError("cannot close", temp_, Cause());
    ::DeleteFileW(temp_.c_str());
    return error;
  }
  // Without MOVEFILE_REPLACE_EXISTING the move would fail whenever an earlier version of the
  // target is there.
  if (!::MoveFileExW(temp_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    auto error = IoError("cannot rename " + temp_.string() + " to", target_, SystemCause());
    ::DeleteFileW(temp_.c_str());
    return error;
  }
  return {};
}

base::Status WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
  auto file = StagedFile::Create(target);
  if (!file) return base::Fail(file.error());
  // Leaving here destroys file uncommitted, which removes the temporary and leaves the target as
  // it was.
  if (auto status = file->Write(bytes.data(), bytes.size()); !status) return status;
  return file->Commit();
}

base::Status WritePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  // A protected access list (nothing inherited from the folder) that lets the owner alone in.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return IoError("cannot restrict", path, SystemCause());
  }
  // The access list is given at creation, so the file does not exist for a moment with the
  // folder's wider permissions.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // CREATE_NEW fails when the path exists, and the share mode 0 keeps others from opening the file
  // while it is being written.
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  // LocalFree may change the last error, so the code is saved here and put back before the message
  // is made.
  const DWORD created = ::GetLastError();
  ::LocalFree(descriptor);
  if (handle == INVALID_HANDLE_VALUE) {
    ::SetLastError(created);
    return IoError("cannot create", path, SystemCause());
  }
  bool ok = true;
  while (ok && !bytes.empty()) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    ok = ::WriteFile(handle, bytes.data(), piece, &written, nullptr) != 0;
    // written was set to 0 before the call, so a failed write removes nothing and ok ends the
    // loop.
    bytes.remove_prefix(written);
  }
  ok = ok && ::FlushFileBuffers(handle) != 0;
  // One message covers a failed write and a failed flush. It is built before CloseHandle can
  // replace the last error.
  auto error = ok ? base::Status() : base::Status(IoError("cannot write", path, SystemCause()));
  ::CloseHandle(handle);
  // Reached only when CREATE_NEW made the file, so this removes a half-written file of our own and
  // not one that was there before.
  if (!ok) ::DeleteFileW(path.c_str());
  return error;
}

// Renames reach the disk with MOVEFILE_WRITE_THROUGH; a directory cannot be flushed on its own.
base::Status SyncDirectory(const std::filesystem::path& directory) {
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) {
    // Tells a failed query, with the system's message, from a path that was found to be something
    // else.
    return IoError("cannot open", directory, error ? error.message() : "not a directory");
  }
  return {};
}

base::Result<InputFile> InputFile::Open(const std::filesystem::path& path) {
  // _O_BINARY matters for encrypted or compressed bytes: text mode would turn CR LF into LF and
  // take a Ctrl-Z as the end of the file.
  const int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return IoError("cannot open", path, Cause());
  return InputFile(fd, path);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InputFile::~InputFile() {
  if (fd_ >= 0) ::_close(fd_);
}

base::Result<std::size_t> InputFile::Read(void* buffer, std::size_t capacity) {
  // _read returns an int, so a request must stay below 2 GiB. A larger capacity just yields a
  // shorter read, which callers must expect anyway.
  const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(capacity, 1u << 30));
  const int got = ::_read(fd_, buffer, piece);
  if (got < 0) return IoError("cannot read", path_, Cause());
  return static_cast<std::size_t>(got);
}

base::Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  auto file = InputFile::Open(path);
  if (!file) return base::Fail(file.error());
  std::string content;
  char buffer[64 * 1024];
  while (true) {
    auto got = file->Read(buffer, sizeof buffer);
    if (!got) return base::Fail(got.error());
    // Only a read of 0 bytes ends the loop; a short read is appended and followed by another.
    if (*got == 0) return content;
    content.append(buffer, *got);
  }
}

// Windows locks no directory: a lock file inside it, opened without sharing, stands for it and
// is deleted when the lock is released or the process ends.
base::Result<DirectoryLock> DirectoryLock::Acquire(const std::filesystem::path& directory) {
  const std::filesystem::path lockFile = directory / kLockName;
  // OPEN_ALWAYS accepts a lock file that is already there, so its mere presence does not count as
  // locked. What counts is the share mode 0: while one handle is open, a second open fails.
  const HANDLE handle =
      ::CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    // This code alone means another holder; other failures, such as missing rights, are reported
    // with their own cause.
    if (code == ERROR_SHARING_VIOLATION) {
      return base::Fail("another publisher is working on " + directory.string());
    }
    ::SetLastError(code);
    return IoError("cannot lock", directory, SystemCause());
  }
  // On success the descriptor owns the handle, and closing it closes both, which also deletes the
  // lock file. On failure the handle is still ours and has to be closed directly.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR);
  if (fd < 0) {
    ::CloseHandle(handle);
    return IoError("cannot lock", directory, Cause());
  }
  return DirectoryLock(fd);
}

DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirectoryLock::~DirectoryLock() {
  // A moved-from lock holds -1 and releases nothing, so the lock lasts as long as the object it
  // was moved to.
  if (fd_ >= 0) ::_close(fd_);
}

}  // namespace publish
