#pragma once

// Files of the repository appear under their final names only when complete: each one is
// written to a hidden temporary name in its own directory, flushed to disk and renamed over the
// final name, so a web server never hands out a half-written document or blob.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace publish {

class StagedFile {
 public:
  // Creates the temporary file beside `target`; the directory must exist.
  static base::Result<StagedFile> Create(const std::filesystem::path& target);

  StagedFile(StagedFile&& other) noexcept;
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
  StagedFile(int fd, std::filesystem::path temp, std::filesystem::path target);
  void Discard();

  int fd_ = -1;
  std::filesystem::path temp_;
  std::filesystem::path target_;
  std::uint64_t size_ = 0;
};

base::Status WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// A new file that only its owner can read or write (a private key), flushed to disk; fails when
// `path` exists already, which it never replaces.
base::Status WritePrivateFile(const std::filesystem::path& path, std::string_view bytes);

// Makes the renames inside `directory` durable before anything that refers to them is written.
base::Status SyncDirectory(const std::filesystem::path& directory);

// Reads a file in pieces; an open failure or read error comes back with the path and the cause.
class InputFile {
 public:
  static base::Result<InputFile> Open(const std::filesystem::path& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Up to `capacity` bytes; 0 at the end of the file.
  base::Result<std::size_t> Read(void* buffer, std::size_t capacity);

 private:
  InputFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

base::Result<std::string> ReadWholeFile(const std::filesystem::path& path);

// An exclusive advisory lock on a directory, held for the object's lifetime: two publishers
// working on one repository at once would fork its history.
class DirectoryLock {
 public:
  static base::Result<DirectoryLock> Acquire(const std::filesystem::path& directory);
  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&&) = delete;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();

 private:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace publish
