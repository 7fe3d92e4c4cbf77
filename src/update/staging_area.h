#pragma once

// The update's work folder: where blobs are downloaded and decoded before a checked file is
// renamed onto its path. It lies below the installation directory, so the rename never crosses
// a volume, and it holds nothing but the engine's own files, so no name chosen here can meet a
// file of the game. It is cleared when an engine starts (what a stopped run left behind) and at
// the end of every run that had work to do; only the large blobs a stop cut are spared
// (kept_blob.h), for the next run to continue.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "update/kept_blob.h"

namespace update {

// The work folder below the installation directory, as a repository path.
inline constexpr std::string_view kWorkFolder = ".\\80131f3b6d4445e89078e5104118a58b\\";

class StagingArea {
 public:
  // `folder`: the work folder's local path (empty: staging fails and clearing does nothing).
  explicit StagingArea(std::filesystem::path folder) : folder_(std::move(folder)) {}
  StagingArea(const StagingArea&) = delete;
  StagingArea& operator=(const StagingArea&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // A path in the folder that no other call gives out, creating the folder on the way; empty
  // when the folder cannot be made. `kind` ends the name, for whoever looks into the folder.
  std::filesystem::path NewFile(std::string_view kind);

  // Where the blob named by `md5` (32 hex digits, either case) is kept, creating the folder on
  // the way, for the caller alone until it calls ReleaseKeptFiles: two files of the same content
  // share a blob, and only one may write its kept bytes. Empty paths for any other name, when the
  // folder cannot be made, or while another caller holds them.
  KeptBlobFiles KeptFiles(std::string_view md5);
  void ReleaseKeptFiles(const KeptBlobFiles& files);

  // Removes the files in the folder, then the folder, except with `spareKept` the files of kept
  // blobs. Folders in it are left alone: the engine never makes any, so they are not its own.
  void Clear(bool spareKept = false);
  // Removes the kept blobs whose MD5 (in lower case) is not in `wanted`.
  void ClearKeptExcept(const std::set<std::string>& wanted);

 private:
  const std::filesystem::path folder_;
  std::atomic<std::uint64_t> serial_{0};
  std::mutex keptLock_;
  std::set<std::filesystem::path> keptHeld_;  // the bytes files KeptFiles gave out
};

}  // namespace update
