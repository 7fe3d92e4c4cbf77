#pragma once

// Files that appear under their names only when complete, whole-file reads and directory locks:
// one set for the launcher and the tools beside it, over the system calls of native_file.h.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "platform/native_file.h"

namespace platform {

// Where a staged file waits for its rename: beside its target under the target's name with a
// suffix, or hidden (a leading dot), so that a web server serving the folder never hands it out.
enum class StagedName { kBeside, kHidden };

// A file written under a temporary name in the directory of its target and renamed over the
// target once complete and on disk: a reader or a crash sees the old file or the new one, never
// a torn mix.
class StagedFile {
 public:
  // Creates the temporary file; the directory must exist.
  static base::Result<StagedFile> Create(const std::filesystem::path& target,
                                         StagedName name = StagedName::kHidden);

  StagedFile(StagedFile&& other) noexcept = default;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~StagedFile();

  base::Status Write(const void* data, std::size_t length);
  base::Status WriteAt(std::uint64_t offset, const void* data, std::size_t length);
  std::uint64_t size() const { return size_; }

  // Flushes the data to disk and renames the file to its target name.
  base::Status Commit();

 private:
  StagedFile(native::File file, std::filesystem::path temp, std::filesystem::path target)
      : file_(std::move(file)), temp_(std::move(temp)), target_(std::move(target)) {}

  native::File file_;
  std::filesystem::path temp_;
  std::filesystem::path target_;
  std::uint64_t size_ = 0;
};

// `bytes` as the new content of `target`, through a StagedFile.
base::Status WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                 StagedName name = StagedName::kHidden);

// The same as a yes or no, the temporary file beside `path`. Leaves `path` untouched on failure.
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// A new file that only its owner can read or write (a private key), flushed to disk; fails when
// `path` exists already, which it never replaces.
base::Status WritePrivateFile(const std::filesystem::path& path, std::string_view bytes);

// Makes the renames inside `directory` durable before anything that refers to them is written.
base::Status SyncDirectory(const std::filesystem::path& directory);

// Whether the file system takes names that differ only in letter case for the same file.
#ifdef _WIN32
inline constexpr bool kFileNamesIgnoreCase = true;
#else
inline constexpr bool kFileNamesIgnoreCase = false;
#endif

// Reads a file in pieces; an open failure or read error comes back with the path and the cause.
class InputFile {
 public:
  static base::Result<InputFile> Open(const std::filesystem::path& path);

  // Up to `capacity` bytes; 0 at the end of the file.
  base::Result<std::size_t> Read(void* buffer, std::size_t capacity);

 private:
  InputFile(native::File file, std::filesystem::path path)
      : file_(std::move(file)), path_(std::move(path)) {}
  native::File file_;
  std::filesystem::path path_;
};

base::Result<std::string> ReadWholeFile(const std::filesystem::path& path);

enum class ReadStatus { kOk, kAbsent, kFailed, kTooLarge };

struct FileContents {
  ReadStatus status = ReadStatus::kFailed;
  std::string bytes;
};

// The whole content of a regular file of at most `maxBytes`. Never throws: a directory, a
// device or a read error is kFailed, a missing file kAbsent.
FileContents ReadFileContents(const std::filesystem::path& path, std::size_t maxBytes);

enum class CreateStatus { kCreated, kExists, kFailed };

// Creates `path` as a new file that only the current user can read and write, and writes
// `bytes` to it. Anything already at `path`, a symbolic link included, is left alone and never
// opened: kExists. A file that could not be written completely is removed again: kFailed.
// For files in directories other users can write to, such as the temporary directory.
CreateStatus CreateNewFile(const std::filesystem::path& path, std::string_view bytes);

// An exclusive lock on a directory, held for the object's lifetime and released by the system
// when the process ends.
class DirectoryLock {
 public:
  enum class Outcome { kAcquired, kHeldElsewhere, kFailed };
  // Takes the lock at once or not at all; `cause` says why on kFailed.
  static Outcome Acquire(const std::filesystem::path& directory, std::optional<DirectoryLock>& lock,
                         std::string& cause);

 private:
  explicit DirectoryLock(native::File file) : file_(std::move(file)) {}
  native::File file_;
};

// A file's content seen as memory. The system reads pages in as they are touched and may take
// them back, so a large file costs address space rather than memory of the process's own: the
// update engine patches files of up to 128 MiB this way without holding them on its heap.
// Another program that shortens a mapped file makes the pages past its new end unreadable, as it
// would for any program reading it this way; the engine maps only files of its installation and
// checks what it read.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;

  // Maps the whole of the existing regular file `path` for reading.
  std::error_code OpenForReading(const std::filesystem::path& path);
  // Creates or truncates `path` to `size` bytes, with the room for them taken on its volume
  // first (a full disk fails here, never later while the pages are written), and maps it for
  // reading and writing.
  std::error_code CreateForWriting(const std::filesystem::path& path, std::uint64_t size);

  const char* data() const { return data_; }
  char* data() { return data_; }
  std::size_t size() const { return size_; }

  // Lets the system take back the resident pages of [offset, offset + length); touched again,
  // they are read in from the file, which holds what was written to them.
  void Release(std::size_t offset, std::size_t length);

  // Unmaps the file and closes it; what was written stays in it.
  std::error_code Close();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
#ifdef _WIN32
  void* file_ = nullptr;
  void* mapping_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace platform
