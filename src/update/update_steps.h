#pragma once

// The planning steps of an update, each with its inputs and outputs: the commit walk (or the full
// file tree), the work list, the scan of the local files, the patch lookup and the room the
// update needs. UpdateEngine::Run holds what passes between them; tests call them one by one.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/system.h"
#include "update/document_fetch.h"
#include "update/format/repository.h"
#include "update/scan_ahead.h"
#include "update/update_engine.h"
#include "update/update_progress.h"

namespace update {

// The documents a run installs from, oldest first.
struct FetchedCommits {
  std::deque<CommitDocument> commits;
  // Files of the full tree read while it was parsed, by the position of their record.
  std::vector<ScanAhead::Read> readAhead;
  std::uint64_t treeSequence = 0;  // of the full file tree, when one was fetched and signed
};

// The same failure with the document step it happened at and the setting most likely at fault.
base::Error AtDocumentHost(base::Error error, std::string_view step);

// How the full file tree's files are read while it is parsed.
struct TreeReadAhead {
  std::filesystem::path workDir;
  unsigned threads = 0;  // spare readers for a large tree; a small one is not read ahead
  platform::WindowsIdentity windows;
  std::stop_token stop;
};

// The full file tree; when documents are signed, no older than the head's `headSequence`.
base::Result<FetchedCommits> FetchFullTree(DocumentSource& documents, std::uint64_t headSequence,
                                           const TreeReadAhead& ahead);

// The commit documents from `headHash` back to the one whose parent is `installedCommit` (or to
// one without a parent); at most `limit` of them, and a chain that comes back to a commit fails.
base::Result<FetchedCommits> FetchCommitChain(DocumentSource& documents,
                                              const std::string& headHash,
                                              const std::string& installedCommit, std::size_t limit,
                                              const std::stop_token& stop);

// The fetched records merged, oldest commit first, the newest record of a file standing at its
// latest change, and only those that apply to `windows`. Pure.
std::vector<WorkItem> BuildWorkList(FetchedCommits fetched,
                                    const platform::WindowsIdentity& windows);

struct ScanInputs {
  std::filesystem::path workDir;
  // Repository paths of the files in use while the launcher runs.
  std::string launcherPath;
  std::vector<std::string> gameExecutables;
  std::vector<std::string> uiLibraries;
  unsigned threads = 1;  // readers, the calling thread included; at least 1
  std::stop_token stop;
};
ScanInputs ScanInputsFor(const UpdateEngineSettings& settings, std::stop_token stop);

struct ScanResult {
  // The items that need work, and those behind a stop or an outdated launcher unscanned.
  std::vector<WorkItem> workList;
  bool launcherUpdatePending = false;  // an outdated launcher replaces itself alone first
};

// Reads the local files of `items` and keeps those that are outdated or deleted. Counts into
// `progress`: files scanned and to update, bytes to download.
ScanResult ScanFiles(std::vector<WorkItem> items, const ScanInputs& inputs,
                     UpdateProgress& progress);

// Reads the patch documents of the commits that outdated items come from and gives each item
// a patch from its scanned content, where one exists and a decoder within `decoderBudget` can
// apply it; what is left to download in `progress` shrinks by what the patches spare. A missing
// or unusable document only means no patches.
void FindPatches(std::vector<WorkItem>& items, DocumentSource& documents,
                 std::uint64_t decoderBudget, const std::stop_token& stop,
                 UpdateProgress& progress);

// Whether a stop keeps what the item's blob received for the next run: a blob larger than
// `resumableBlobBytes`.
inline bool KeptOnStop(const WorkItem& item, std::uint64_t resumableBlobBytes) {
  return item.record.fileSizeCompressed > resumableBlobBytes;
}

// The room on the installation's volume that applying the scanned `items` takes at its peak:
// the growth of every file it replaces or adds, and what `downloadWorkers` hold in the work
// folder at once, a blob larger than `resumableBlobBytes` kept beside its file among it.
std::uint64_t SpaceNeeded(const std::vector<WorkItem>& items, bool launcherUpdatePending,
                          unsigned downloadWorkers, std::uint64_t resumableBlobBytes);

}  // namespace update
