#pragma once

// The calls on files that differ between systems, one set in posix/ and one in win32/; the file
// primitives of files.h are built on them once. A failure carries what kind it was and the
// system's cause in words, which the caller puts beside the path and what it was doing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace platform::native {

// An open descriptor (POSIX) or HANDLE (Windows), closed with the object.
class File {
 public:
  File() = default;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, kNone);
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Reset(); }

  bool open() const { return handle_ != kNone; }
  std::intptr_t handle() const { return handle_; }
  std::intptr_t Release() { return std::exchange(handle_, kNone); }

 private:
  static constexpr std::intptr_t kNone = -1;  // also INVALID_HANDLE_VALUE
  void Reset();                               // closes, ignoring errors
  std::intptr_t handle_ = kNone;
};

enum class Failure { kNone, kExists, kAbsent, kBusy, kOther };

struct Outcome {
  Failure failure = Failure::kNone;
  std::string cause;  // the system's words for it
  explicit operator bool() const { return failure == Failure::kNone; }
};

// Who may open a new file: everyone the umask or the folder lets in, or the current user alone
// (nothing inherited from the folder).
enum class Access { kShared, kOwnerOnly };

// A new file for writing; anything already at `path`, a symbolic link included, is kExists and
// never opened.
Outcome CreateNew(const std::filesystem::path& path, Access access, File& file);
// kAbsent when nothing is there. A file another program holds for a moment is waited out.
Outcome OpenForReading(const std::filesystem::path& path, File& file);
// A regular file on a disk, not a directory, device or pipe.
bool IsRegularFile(const File& file);

// Up to `capacity` bytes into `got`; 0 at the end of the file.
Outcome Read(const File& file, void* buffer, std::size_t capacity, std::size_t& got);
// All `length` bytes at `offset`; threads may write pieces of one file at their own offsets.
Outcome WriteAt(const File& file, std::uint64_t offset, const void* data, std::size_t length);
// The data reaches the disk.
Outcome Flush(const File& file);
// Closes `file`; a failure may mean written data was lost.
Outcome Close(File& file);

// Renames `from` over `to`, replacing a file there; the rename itself is durable where the
// system can make it so without a directory flush.
Outcome Rename(const std::filesystem::path& from, const std::filesystem::path& to);
void Remove(const std::filesystem::path& path);  // errors ignored
// Makes the renames inside `directory` durable.
Outcome SyncDirectory(const std::filesystem::path& directory);

// Readers of this process that must not stand in the way of a Rename of their file hold one of
// these while their file is open (Windows refuses to replace an open file; elsewhere nothing).
class ReaderScope {
 public:
  ReaderScope();
  ~ReaderScope();
  ReaderScope(const ReaderScope&) = delete;
  ReaderScope& operator=(const ReaderScope&) = delete;
};

// The file that stands for a lock, created when missing; opened for reading alone when this user
// may not write it.
Outcome OpenLockFile(const std::filesystem::path& path, File& file);
// An exclusive lock on the whole of `file` without waiting: kBusy while another holds it. The
// system lets go when the file is closed, by a crash too.
Outcome TryLock(const File& file);
// An exclusive lock on `directory`, held while `lock` is open: kBusy while another holds it.
Outcome LockDirectory(const std::filesystem::path& directory, File& lock);

unsigned long CurrentProcessId();

}  // namespace platform::native
