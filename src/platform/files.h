#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Replaces `path` with `bytes` so that a reader or a crash sees either the old file or the new
// one, never a torn mix: the bytes go to a temporary file in the same directory, reach the
// disk, and are renamed over `path`. Returns false (leaving `path` untouched) on failure.
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Whether the file system takes names that differ only in letter case for the same file.
#ifdef _WIN32
inline constexpr bool kFileNamesIgnoreCase = true;
#else
inline constexpr bool kFileNamesIgnoreCase = false;
#endif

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
