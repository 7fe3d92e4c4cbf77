#include "update/update_steps.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "base/thread_group.h"
#include "platform/processors.h"
#include "update/local_files.h"
#include "update/patch_codec.h"

namespace update {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

FileRole RoleOf(const std::string& repositoryPath, const ScanInputs& inputs) {
  if (repositoryPath == inputs.launcherPath) return FileRole::kLauncher;
  if (Contains(inputs.gameExecutables, repositoryPath)) return FileRole::kGameExecutable;
  if (Contains(inputs.uiLibraries, repositoryPath)) return FileRole::kUiLibrary;
  return FileRole::kOrdinary;
}

// About a thousand records: below that, the files are read by the scan alone, as a small tree
// parses in less time than a thread takes to start.
constexpr std::size_t kReadAheadTreeBytes = std::size_t{256} << 10;

base::Error Stopped() { return base::Fail(base::ErrorKind::Stop, "stopped on request"); }

}  // namespace

// The deployment setting a failure at the document host most likely comes from, if one does: a
// name or address that leads nowhere, a certificate nobody told the launcher to trust, a key
// other than the repository's, a base URL under which there is no repository.
base::Error AtDocumentHost(base::Error error, std::string_view step) {
  std::move(error).At(step);
  if (error.kind == base::ErrorKind::Key) return std::move(error).Blame("documentKey");
  if (error.kind == base::ErrorKind::HttpStatus && error.code.value == 404) {
    return std::move(error).Blame("documentBaseUrl");
  }
  return base::BlameUrl(std::move(error), "documentBaseUrl", "caBundle");
}

base::Result<FetchedCommits> FetchFullTree(DocumentSource& documents, std::uint64_t headSequence,
                                           const TreeReadAhead& ahead) {
  constexpr std::string_view kStep = "full file tree";
  base::Result<FetchedDocument> fetched =
      documents.Fetch(kFullFileTreeName, CacheBusterQuery(CacheBusterTick()));
  if (!fetched) return AtDocumentHost(std::move(fetched).failure(), kStep);
  // Every publish writes the tree before the head, both with its sequence: an older tree is one
  // of an earlier commit served beside a newer head.
  if (documents.checksSignatures() && fetched->sequence < headSequence) {
    return AtDocumentHost(base::Fail(base::ErrorKind::Signature,
                                     std::string(kFullFileTreeName) + " is sequence " +
                                         std::to_string(fetched->sequence) +
                                         ", older than the head's " + std::to_string(headSequence))
                              .From(net::UrlPeer(documents.baseUrl())),
                          kStep);
  }
  FetchedCommits out;
  out.treeSequence = fetched->sequence;
  const std::string& document = fetched->text;

  // The tree names every file of the game, and each must be read: spare readers take the first
  // files while the rest of the tree is parsed.
  ScanAhead reader(ahead.workDir, document.size() >= kReadAheadTreeBytes ? ahead.threads : 0,
                   ahead.stop);
  std::size_t position = 0;
  base::Result<CommitDocument> tree = ParseCommitDocument(document, [&](const FileRecord& record) {
    if (record.action != kActionDelete && RecordApplies(record, ahead.windows)) {
      reader.Add(position, record.localPath);
    }
    ++position;
  });
  out.readAhead = reader.Finish();
  if (!tree) return std::move(tree).failure().At(kStep);
  out.commits.push_front(std::move(tree).value());
  return out;
}

base::Result<FetchedCommits> FetchCommitChain(DocumentSource& documents,
                                              const std::string& headHash,
                                              const std::string& installedCommit, std::size_t limit,
                                              const std::stop_token& stop) {
  // A chain that never meets the installed commit must still end: at a commit seen before, or
  // after far more documents than any real history between two launcher starts.
  FetchedCommits out;
  std::set<std::string> seen;
  std::string hash = headHash;
  std::size_t fetched = 0;
  while (!hash.empty()) {
    if (stop.stop_requested()) return Stopped();
    if (!seen.insert(base::AsciiLowercase(hash)).second) {
      return base::Fail(base::ErrorKind::Decode, "commit chain returns to " + hash);
    }
    // Counted on its own: the limit must end the walk whatever `seen` holds.
    if (++fetched > limit) {
      return base::Fail(base::ErrorKind::Decode,
                        "commit chain longer than " + std::to_string(limit) + " documents");
    }
    const std::string step = "commit " + hash;
    base::Result<FetchedDocument> document = documents.Fetch(CommitDocumentName(hash));
    if (!document) return AtDocumentHost(std::move(document).failure(), step);
    base::Result<CommitDocument> commit = ParseCommitDocument(document->text);
    if (!commit) return std::move(commit).failure().At(step);
    std::string parent = commit->parentCommitHash;
    out.commits.push_front(std::move(commit).value());
    if (base::EqualsIgnoringCase(parent, installedCommit)) break;
    hash = std::move(parent);
  }
  return out;
}

std::vector<WorkItem> BuildWorkList(FetchedCommits fetched,
                                    const platform::WindowsIdentity& windows) {
  std::deque<CommitDocument>& commits = fetched.commits;
  // Oldest commit first; a newer record of the same path supersedes the older one, so items
  // stand in the order of their latest change. The records are numbered in that order, and only
  // those nobody superseded become items: each item is built once, in place.
  std::size_t records = 0;
  for (const CommitDocument& commit : commits) records += commit.commitFileData.size();
  std::vector<char> superseded(records, 0);
  std::size_t survivors = records;
  // One document never names a file twice (its parser refuses that): only a chain has records
  // to merge.
  if (commits.size() > 1) {
    std::unordered_map<std::string, std::size_t> latest;
    latest.reserve(records);
    std::size_t position = 0;
    for (const CommitDocument& commit : commits) {
      for (const FileRecord& record : commit.commitFileData) {
        // Any spelling of one file is the same item: the newer record replaces the older.
        const auto [slot, inserted] = latest.try_emplace(LocalFileKey(record.localPath), position);
        if (!inserted) {
          superseded[slot->second] = 1;
          slot->second = position;
        }
        ++position;
      }
    }
    survivors = latest.size();
  }

  // Only the full tree is read ahead, and its records are numbered as above.
  std::vector<ScanAhead::Read>& readAhead = fetched.readAhead;
  std::sort(
      readAhead.begin(), readAhead.end(),
      [](const ScanAhead::Read& a, const ScanAhead::Read& b) { return a.position < b.position; });
  auto read = readAhead.begin();

  std::vector<WorkItem> workList;
  workList.reserve(survivors);
  std::size_t position = 0;
  while (!commits.empty()) {
    CommitDocument commit = std::move(commits.front());
    commits.pop_front();
    for (FileRecord& record : commit.commitFileData) {
      const std::size_t at = position++;
      if (superseded[at] != 0 || !RecordApplies(record, windows)) continue;
      WorkItem& item = workList.emplace_back(std::move(record));
      item.sourceCommit = commit.commitHash;
      while (read != readAhead.end() && read->position < at) ++read;
      // The path is compared too: a checksum is only ever taken for the file it was read from.
      if (read != readAhead.end() && read->position == at &&
          read->path.native() == item.record.localPath.native()) {
        item.localRead = true;
        item.localSize = read->checksum.size;
        item.localAdler32 = read->checksum.adler32;
      }
    }
  }
  return workList;
}

ScanInputs ScanInputsFor(const UpdateEngineSettings& settings, std::stop_token stop) {
  return {settings.workDir,
          settings.launcherPath,
          settings.gameExecutables,
          settings.uiLibraries,
          settings.scanThreads != 0 ? settings.scanThreads : platform::UsableProcessors(),
          std::move(stop)};
}

ScanResult ScanFiles(std::vector<WorkItem> items, const ScanInputs& inputs,
                     UpdateProgress& progress) {
  const std::size_t count = items.size();
  const auto stopRequested = [&] { return inputs.stop.stop_requested(); };

  std::size_t launcherIndex = count;
  for (std::size_t i = 0; i < count; ++i) {
    WorkItem& item = items[i];
    item.role = RoleOf(item.RepositoryPath(), inputs);
    if (item.role == FileRole::kLauncher && launcherIndex == count) launcherIndex = i;
  }

  std::vector<FileChecksum> checksums(count);
  std::vector<char> read(count, 0);  // each slot is written by the one reader that claimed it
  std::uint32_t readBefore = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const WorkItem& item = items[i];
    if (!item.localRead) continue;
    checksums[i] = {item.localAdler32, item.localSize};
    read[i] = 1;
    ++readBefore;
  }
  progress.filesScanned += readBefore;
  const auto readItem = [&](std::size_t index, std::span<char> buffer) {
    try {
      const WorkItem& item = items[index];
      if (item.record.action != kActionDelete) {
        checksums[index] = FileAdler32(inputs.workDir / item.record.localPath, buffer, inputs.stop);
      }
    } catch (const std::exception&) {
      // Out of memory: the file counts as outdated and is fetched again.
    }
    // A read the stop cut short says nothing about the file: it stays unscanned.
    if (stopRequested()) return;
    read[index] = 1;
    progress.filesScanned += 1;
  };
  const auto ownBuffer = std::make_unique_for_overwrite<char[]>(kChecksumPiece);

  // An outdated launcher replaces itself first and the rest waits for the new launcher's run, so
  // nothing behind it needs reading now.
  std::size_t end = count;
  if (launcherIndex < count && items[launcherIndex].record.action != kActionDelete) {
    if (read[launcherIndex] == 0) readItem(launcherIndex, {ownBuffer.get(), kChecksumPiece});
    if (checksums[launcherIndex].adler32 != items[launcherIndex].record.fileHashAdler32) {
      end = launcherIndex + 1;
    }
  }

  // Readers take the files in list order, one at a time, and the decision waits for all of them:
  // handing each file over as it is read cost more than its checksum over many small files.
  std::atomic<std::size_t> next{0};
  const auto readAll = [&](std::span<char> buffer) {
    for (;;) {
      const std::size_t index = next++;
      if (index >= end || stopRequested()) return;
      if (read[index] == 0) readItem(index, buffer);
    }
  };
  const unsigned readers = static_cast<unsigned>(std::min<std::size_t>(end, inputs.threads));
  {
    base::ThreadGroup threads(readers, [&] {
      const auto buffer = std::make_unique_for_overwrite<char[]>(kChecksumPiece);
      readAll({buffer.get(), kChecksumPiece});
    });
    readAll({ownBuffer.get(), kChecksumPiece});
    threads.Join();
  }

  ScanResult result;
  std::vector<char> keep(count, 0);
  std::size_t scanned = 0;
  for (; scanned < end && read[scanned] != 0; ++scanned) {
    WorkItem& item = items[scanned];
    const FileChecksum checksum = checksums[scanned];
    const bool isDelete = item.record.action == kActionDelete;
    const bool outdated = checksum.adler32 != item.record.fileHashAdler32;
    item.localSize = checksum.size;
    item.localAdler32 = checksum.adler32;
    // The running launcher is never deleted: without it the player could not start the game
    // again, and a self-replacement for a delete would reinstall the old file on every start.
    const bool isLauncher = item.role == FileRole::kLauncher;
    if (isLauncher && isDelete) continue;
    if (!isDelete && !outdated) continue;

    keep[scanned] = 1;
    progress.filesToUpdate += 1;
    if (!isDelete) {
      item.bytesPlanned = item.record.fileSizeCompressed;
      progress.bytesToDownload += item.bytesPlanned;
    }
    if (isLauncher) {
      result.launcherUpdatePending = true;
      break;
    }
  }

  // Items behind a stop or an outdated launcher stay in the list unscanned.
  for (std::size_t i = 0; i < count; ++i) {
    if (i >= scanned || keep[i] != 0) result.workList.push_back(std::move(items[i]));
  }
  progress.filesToUpdate = static_cast<std::uint32_t>(result.workList.size());
  return result;
}

void FindPatches(std::vector<WorkItem>& items, DocumentSource& documents,
                 std::uint64_t decoderBudget, const std::stop_token& stop,
                 UpdateProgress& progress) {
  std::unordered_map<std::string, WorkItem*> byFile;
  std::vector<std::string> commits;
  for (WorkItem& item : items) {
    // Nothing to start from, or a base too large for the decoder budget.
    if (!item.ReplacesContent() || item.localSize == 0 ||
        PatchApplyMemory(item.localSize, item.localSize) > decoderBudget) {
      continue;
    }
    byFile.emplace(LocalFileKey(item.record.localPath), &item);
    if (std::find(commits.begin(), commits.end(), item.sourceCommit) == commits.end()) {
      commits.push_back(item.sourceCommit);
    }
  }
  for (const std::string& commit : commits) {
    if (stop.stop_requested() || commit.empty()) return;
    const base::Result<FetchedDocument> document = documents.Fetch(PatchDocumentName(commit));
    // A commit without patches.
    if (!document && document.failure().kind == base::ErrorKind::HttpStatus &&
        document.failure().code.value == 404) {
      continue;
    }
    base::Result<PatchDocument> patches = document
                                              ? ParsePatchDocument(document->text)
                                              : base::Result<PatchDocument>(document.failure());
    if (!patches) {
      base::Log(base::LogLevel::Warning, "update",
                PatchDocumentName(commit) +
                    " ignored, files come from blobs: " + base::Describe(patches.failure()));
      continue;
    }
    for (PatchRecord& patch : patches->patches) {
      const auto found = byFile.find(LocalFileKey(patch.localPath));
      if (found == byFile.end() || patch.patchFormat != kPatchFormatZstd) continue;
      WorkItem& item = *found->second;
      const bool fits = base::EqualsIgnoringCase(patch.fileHashMd5, item.record.fileHashMd5) &&
                        patch.baseSize == item.localSize &&
                        patch.baseHashAdler32 == item.localAdler32 &&
                        patch.patchSize < item.record.fileSizeCompressed;
      if (!fits || (item.patch && item.patch->patchSize <= patch.patchSize)) continue;
      // What is left to download shrinks by what the patch spares.
      const std::uint32_t before =
          item.patch ? item.patch->patchSize : item.record.fileSizeCompressed;
      progress.bytesToDownload -= before - patch.patchSize;
      item.bytesPlanned = patch.patchSize;
      item.patch = std::make_unique<PatchRecord>(std::move(patch));
    }
  }
}

std::uint64_t SpaceNeeded(const std::vector<WorkItem>& items, bool launcherUpdatePending,
                          unsigned downloadWorkers, std::uint64_t resumableBlobBytes) {
  // Records give a blob's size only. A blob is about as large as its file when the file does not
  // compress and smaller when it does, so it stands for the file: the figure errs low rather
  // than refuse an update that would have fitted.
  std::uint64_t growth = 0;
  // Per item, what it holds while it is applied beyond its growth: the old file stays until the
  // new one is renamed over it. A plain file's blob is decoded as it arrives and never stored.
  std::vector<std::uint64_t> held;
  for (const WorkItem& item : items) {
    const FileRecord& record = item.record;
    // A self-update applies the launcher alone, always as a plain file.
    if (launcherUpdatePending && item.role != FileRole::kLauncher) continue;
    const bool plain = record.fileType == kFilePlain || launcherUpdatePending;
    if (record.action != kActionAddOrReplace || (!plain && record.fileType != kFileContainer)) {
      continue;  // a delete frees room only once applied; other records mean no work
    }
    const std::uint64_t file = record.fileSizeCompressed;
    if (file > item.localSize) growth += file - item.localSize;
    // A large plain file's blob is kept beside it while it is decoded.
    const std::uint64_t kept = plain && KeptOnStop(item, resumableBlobBytes) ? file : 0;
    held.push_back(std::min(file, item.localSize) + kept);
  }
  const std::size_t atOnce = std::min<std::size_t>(held.size(), downloadWorkers);
  std::partial_sort(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(atOnce), held.end(),
                    std::greater<>());
  std::uint64_t staging = 0;
  for (std::size_t i = 0; i < atOnce; ++i) staging += held[i];
  return growth + staging;
}

}  // namespace update
