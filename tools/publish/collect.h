#pragma once

// Frees a repository's storage: deletes the blobs and patch blobs that neither the full file tree
// nor any of the last N commits installs or patches with, and the patch documents of the commits
// before those. Commit documents stay, so the chain every installed launcher walks back along is
// whole; what goes is only what the head does not need, so players install and update as before,
// and the last N commits can still be restored.
//
// Deletion order: the patch documents first, then the blobs, one at a time. Nothing the head
// needs is ever deleted, and a patch document goes before the patch blobs it names, so a run that
// ends at any moment (an interrupt, a kill, a failed delete) leaves a repository that installs
// and updates as before; running it again finishes the work.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace publish {

struct CollectOptions {
  std::filesystem::path repository;
  std::string documentKey;  // the 56 raw key bytes
  unsigned keep = 3;        // commits whose files stay, the head's included; at least 1
  bool dryRun = false;      // list what would go, delete nothing
  // Called for each file once it is deleted (in a dry run: for each that would be), with its path
  // relative to the repository ("blobs/ab/ab...jpg") and its size.
  std::function<void(const std::string& path, std::uint64_t bytes)> onDeleted;
};

struct CollectSummary {
  bool dryRun = false;
  std::vector<std::string> keptVersions;  // the versions of the commits kept, oldest first
  std::size_t blobsDeleted = 0;
  std::size_t patchDocumentsDeleted = 0;
  std::uint64_t bytesFreed = 0;
  std::size_t blobsKept = 0;
  std::uint64_t bytesKept = 0;
  // Files under blobs/ that are not blobs, such as the temporary file of a publisher that was
  // killed; they are left alone.
  std::size_t otherFiles = 0;
};

base::Result<CollectSummary> Collect(const CollectOptions& options,
                                     const std::atomic<bool>* cancel = nullptr);

}  // namespace publish
