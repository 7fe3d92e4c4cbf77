#include "platform/files.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <utility>

#include "platform/system.h"

namespace platform {
namespace {

// Paths in messages as UTF-8, which every path converts to.
std::string Shown(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

base::Error IoError(std::string_view what, const std::filesystem::path& path,
                    const native::Outcome& outcome) {
  return base::Fail(std::string(what) + " " + Shown(path) + ": " + outcome.cause);
}

// Unique among the threads of this process; the process id separates concurrent processes.
std::filesystem::path TemporaryName(const std::filesystem::path& target, StagedName name) {
  static std::atomic<unsigned long> counter{0};
  const std::string suffix =
      ".tmp-" + std::to_string(native::CurrentProcessId()) + "-" + std::to_string(++counter);
  if (name == StagedName::kBeside) {
    auto temporary = target;
    temporary += suffix;
    return temporary;
  }
  std::filesystem::path hidden(".");
  hidden += target.filename();
  hidden += suffix;
  return target.parent_path() / hidden;
}

// Reads to the end; stops with `tooLarge` set once the content would pass `maxBytes`.
native::Outcome ReadToEnd(const native::File& file, std::size_t maxBytes, std::string& bytes,
                          bool& tooLarge) {
  char chunk[64 * 1024];
  while (true) {
    std::size_t got = 0;
    if (auto read = native::Read(file, chunk, sizeof chunk, got); !read) return read;
    if (got == 0) return {};
    if (bytes.size() + got > maxBytes) {
      tooLarge = true;
      return {native::Failure::kOther, "larger than " + std::to_string(maxBytes) + " bytes"};
    }
    bytes.append(chunk, got);
  }
}

// A new file holding `bytes`, removed again when it could not be written completely; `durable`
// flushes it to disk before it counts as written.
native::Outcome WriteNewFile(const std::filesystem::path& path, std::string_view bytes,
                             native::Access access, bool durable, std::string& what) {
  native::File file;
  what = "cannot create";
  if (auto created = native::CreateNew(path, access, file); !created) return created;
  native::Outcome outcome = native::WriteAt(file, 0, bytes.data(), bytes.size());
  what = "cannot write";
  if (outcome && durable) {
    outcome = native::Flush(file);
    what = "cannot flush";
  }
  if (auto closed = native::Close(file); outcome && !closed) {
    outcome = closed;
    what = "cannot close";
  }
  if (!outcome) native::Remove(path);
  return outcome;
}

}  // namespace

base::Result<StagedFile> StagedFile::Create(const std::filesystem::path& target, StagedName name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto temp = TemporaryName(target, name);
    native::File file;
    const auto created = native::CreateNew(temp, native::Access::kShared, file);
    if (created) return StagedFile(std::move(file), std::move(temp), target);
    if (created.failure != native::Failure::kExists) return IoError("cannot create", temp, created);
  }
  return base::Fail("cannot find a free temporary name beside " + Shown(target));
}

StagedFile::~StagedFile() {
  if (!file_.open()) return;
  native::Close(file_);
  native::Remove(temp_);
}

base::Status StagedFile::Write(const void* data, std::size_t length) {
  auto status = WriteAt(size_, data, length);
  if (status) size_ += length;
  return status;
}

base::Status StagedFile::WriteAt(std::uint64_t offset, const void* data, std::size_t length) {
  if (auto written = native::WriteAt(file_, offset, data, length); !written) {
    return IoError("cannot write", temp_, written);
  }
  return {};
}

base::Status StagedFile::Commit() {
  if (auto flushed = native::Flush(file_); !flushed) return IoError("cannot flush", temp_, flushed);
  if (auto closed = native::Close(file_); !closed) {
    native::Remove(temp_);
    return IoError("cannot close", temp_, closed);
  }
  if (auto renamed = native::Rename(temp_, target_); !renamed) {
    native::Remove(temp_);
    return IoError("cannot rename " + Shown(temp_) + " to", target_, renamed);
  }
  return {};
}

base::Status WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                 StagedName name) {
  auto file = StagedFile::Create(target, name);
  if (!file) return base::Fail(file.error());
  if (auto status = file->Write(bytes.data(), bytes.size()); !status) return status;
  return file->Commit();
}

bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  return WriteFileAtomically(path, bytes, StagedName::kBeside).ok();
}

base::Status WritePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  std::string what;
  if (auto written = WriteNewFile(path, bytes, native::Access::kOwnerOnly, true, what); !written) {
    return IoError(what, path, written);
  }
  return {};
}

CreateStatus CreateNewFile(const std::filesystem::path& path, std::string_view bytes) {
  std::string what;
  const auto written = WriteNewFile(path, bytes, native::Access::kOwnerOnly, false, what);
  if (written) return CreateStatus::kCreated;
  return written.failure == native::Failure::kExists ? CreateStatus::kExists
                                                     : CreateStatus::kFailed;
}

base::Status SyncDirectory(const std::filesystem::path& directory) {
  if (auto synced = native::SyncDirectory(directory); !synced) {
    return IoError("cannot flush", directory, synced);
  }
  return {};
}

base::Result<InputFile> InputFile::Open(const std::filesystem::path& path) {
  native::File file;
  if (auto opened = native::OpenForReading(path, file); !opened) {
    return IoError("cannot open", path, opened);
  }
  return InputFile(std::move(file), path);
}

base::Result<std::size_t> InputFile::Read(void* buffer, std::size_t capacity) {
  std::size_t got = 0;
  if (auto read = native::Read(file_, buffer, capacity, got); !read) {
    return IoError("cannot read", path_, read);
  }
  return got;
}

base::Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  native::File file;
  if (auto opened = native::OpenForReading(path, file); !opened) {
    return IoError("cannot open", path, opened);
  }
  std::string content;
  bool tooLarge = false;
  if (auto read = ReadToEnd(file, std::numeric_limits<std::size_t>::max(), content, tooLarge);
      !read) {
    return IoError("cannot read", path, read);
  }
  return content;
}

FileContents ReadFileContents(const std::filesystem::path& path, std::size_t maxBytes) {
  FileContents contents;
  const native::ReaderScope reading;
  native::File file;
  if (auto opened = native::OpenForReading(path, file); !opened) {
    if (opened.failure == native::Failure::kAbsent) contents.status = ReadStatus::kAbsent;
    return contents;
  }
  if (!native::IsRegularFile(file)) return contents;
  bool tooLarge = false;
  const auto read = ReadToEnd(file, maxBytes, contents.bytes, tooLarge);
  contents.status = read ? ReadStatus::kOk : tooLarge ? ReadStatus::kTooLarge : ReadStatus::kFailed;
  if (contents.status != ReadStatus::kOk) contents.bytes.clear();
  return contents;
}

DirectoryLock::Outcome DirectoryLock::Acquire(const std::filesystem::path& directory,
                                              std::optional<DirectoryLock>& lock,
                                              std::string& cause) {
  native::File file;
  const auto locked = native::LockDirectory(directory, file);
  if (locked) {
    lock.emplace(DirectoryLock(std::move(file)));
    return Outcome::kAcquired;
  }
  cause = locked.cause;
  return locked.failure == native::Failure::kBusy ? Outcome::kHeldElsewhere : Outcome::kFailed;
}

InstanceLock::Outcome InstanceLock::Acquire(const std::filesystem::path& file,
                                            std::chrono::milliseconds wait,
                                            std::unique_ptr<InstanceLock>& lock) {
  native::File locked;
  if (!native::OpenLockFile(file, locked)) return Outcome::kFailed;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto attempt = native::TryLock(locked);
    if (attempt) {
      lock.reset(new InstanceLock(locked.Release()));
      return Outcome::kAcquired;
    }
    if (attempt.failure != native::Failure::kBusy) return Outcome::kFailed;
    if (std::chrono::steady_clock::now() >= deadline) return Outcome::kHeldElsewhere;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

InstanceLock::~InstanceLock() { native::File closing(handle_); }

}  // namespace platform
