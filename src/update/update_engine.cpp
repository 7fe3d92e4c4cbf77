// Construction, the run and its planning steps: head, commit documents, work list, scan.

#include "update/update_engine.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread_group.h"
#include "config/ini_file.h"
#include "config/launcher_ini.h"
#include "platform/processors.h"
#include "update/document_fetch.h"
#include "update/local_files.h"
#include "update/patch_codec.h"

namespace update {
namespace {

namespace fs = std::filesystem;

// About a thousand records: below that, the files are read by the scan alone.
constexpr std::size_t kReadAheadTreeBytes = std::size_t{256} << 10;

bool Contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Every file operation goes below one absolute working directory, every transfer ends on the
// engine's stop request and says when its host cannot be reached.
UpdateEngineSettings Completed(UpdateEngineSettings settings, std::stop_token stop,
                               std::atomic<bool>* hostUnreachable, net::RetryCounts* retries) {
  settings.network.stop = std::move(stop);
  settings.network.hostUnreachable = hostUnreachable;
  settings.network.retries = retries;
  settings.passLimit = std::max(settings.passLimit, 1);
  std::error_code error;
  if (settings.workDir.is_relative()) {
    fs::path absolute = fs::absolute(settings.workDir, error);
    if (!error) settings.workDir = std::move(absolute);
  }
  if (settings.iniPath.empty()) settings.iniPath = settings.workDir / "update.ini";
  return settings;
}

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

}  // namespace

std::uint32_t CacheBusterTick() { return static_cast<std::uint32_t>(base::SteadyMilliseconds()); }

UpdateEngineSettings EngineSettingsFor(const config::DeploymentSettings& deployment,
                                       const config::LauncherPaths& paths) {
  UpdateEngineSettings settings;
  settings.documentBaseUrl = deployment.documentBaseUrl;
  settings.blobBaseUrl = deployment.blobBaseUrl;
  settings.documentKey = deployment.documentKey;
  settings.documentSigningKeys = deployment.documentSigningKeys;
  settings.network = net::NetworkOptionsFor(deployment);
  settings.workDir = paths.workDir;
  settings.iniPath = paths.updateIniPath;
  return settings;
}

WorkItem::WorkItem(WorkItem&& other) noexcept
    : transfer(std::move(other.transfer)),
      record(std::move(other.record)),
      inProgress(other.inProgress.load()),
      applied(other.applied.load()),
      attempts(other.attempts),
      localSize(other.localSize),
      localAdler32(other.localAdler32),
      localRead(other.localRead),
      sourceCommit(std::move(other.sourceCommit)),
      bytesPlanned(other.bytesPlanned),
      patch(std::move(other.patch)),
      isLauncher(other.isLauncher),
      isGameExecutable(other.isGameExecutable),
      isUiLibrary(other.isUiLibrary) {}

WorkItem& WorkItem::operator=(WorkItem&& other) noexcept {
  transfer = std::move(other.transfer);
  record = std::move(other.record);
  inProgress = other.inProgress.load();
  applied = other.applied.load();
  attempts = other.attempts;
  localSize = other.localSize;
  localAdler32 = other.localAdler32;
  localRead = other.localRead;
  sourceCommit = std::move(other.sourceCommit);
  bytesPlanned = other.bytesPlanned;
  patch = std::move(other.patch);
  isLauncher = other.isLauncher;
  isGameExecutable = other.isGameExecutable;
  isUiLibrary = other.isUiLibrary;
  return *this;
}

UpdateEngine::UpdateEngine(UpdateEngineSettings settings, platform::System& system)
    : settings_(Completed(std::move(settings), stop_.get_token(), &progress_.hostUnreachable,
                          &retryCounts_)),
      system_(system),
      staging_(LocalPath(kWorkFolder.substr(0, kWorkFolder.size() - 1)).value_or(fs::path())),
      decoderMemory_(settings_.decoderMemoryBudget) {
  if (!settings_.documentKey.empty()) {
    documents_.emplace(settings_.documentBaseUrl, settings_.documentKey,
                       settings_.documentSigningKeys, settings_.network);
  }

  // What the previous run moved aside is no longer in use.
  std::vector<std::string> movedAside = settings_.uiLibraries;
  movedAside.insert(movedAside.begin(), settings_.launcherPath);
  for (const std::string& path : movedAside) {
    if (auto local = LocalPath(path + ".old")) {
      std::error_code error;
      if (!fs::is_directory(fs::symlink_status(*local, error))) fs::remove(*local, error);
    }
  }
  // A large blob that a stop cut stays, for this run to continue.
  staging_.Clear(/*spareKept=*/true);

  config::InstalledCommit installed =
      config::ReadInstalledCommit(config::IniFile(settings_.iniPath));
  installedCommit_ = std::move(installed.commit);
  localVersion_ = std::move(installed.version);
  if (!settings_.documentSigningKeys.empty()) {
    installedHeadSequence_ = config::ReadHeadSequence(config::IniFile(settings_.iniPath));
  }

  net::InitializeNetwork();
  progress_.state = UpdateState::Idle;
}

std::optional<fs::path> UpdateEngine::LocalPath(std::string_view repositoryPath) const {
  auto mapped = MapRepositoryPath(repositoryPath);
  if (!mapped) return std::nullopt;
  return settings_.workDir / *mapped;
}

fs::path UpdateEngine::LocalPath(const WorkItem& item) const {
  return settings_.workDir / item.record.localPath;
}

void UpdateEngine::Finish(UpdateState state, base::Error reason, FailureKind kind) {
  // Apart by cause: a host that turned the launcher away is not one that could not be reached.
  const std::uint32_t busy = retryCounts_.busy;
  const std::uint32_t unreachable = retryCounts_.unreachable;
  const std::uint32_t cut = retryCounts_.cut;
  if (busy + unreachable + cut > 0) {
    base::Log(base::LogLevel::Info, "update",
              "transfers tried again " + std::to_string(busy) +
                  " times after a busy host (HTTP 429 or 503), " + std::to_string(unreachable) +
                  " after a host out of reach, " + std::to_string(cut) +
                  " after a connection cut inside a body");
  }
  // Whatever failed after a stop request failed because of it.
  if (state == UpdateState::Failed && stopRequested()) {
    state = UpdateState::Stopped;
    reason = base::Fail(base::ErrorKind::Stop, "stopped on request");
  }
  if (state == UpdateState::Stopped) {
    base::Log(base::LogLevel::Info, "update", base::Describe(reason));
    reason = {};
  }
  if (state == UpdateState::Failed) {
    failureReason_ = base::Describe(reason);
    base::Log(base::LogLevel::Error, "update", failureReason_);
    failure_ = std::move(reason);
  } else {
    failureReason_.clear();
    failure_ = {};
  }
  failureKind_ = state == UpdateState::Failed ? kind : FailureKind::None;
  progress_.state = state;
}

void UpdateEngine::Run() {
  try {
    RunSteps();
  } catch (const std::exception& error) {
    Finish(UpdateState::Failed, base::Fail(error.what()));
  }
}

void UpdateEngine::RunSteps() {
  progress_.state = UpdateState::CheckingVersion;
  constexpr std::string_view kHeadStep = "commit head";
  if (!documents_) {
    return Finish(UpdateState::Failed,
                  base::Fail(base::ErrorKind::Key, "no document key").Blame("documentKey"));
  }

  const auto headFailed = [&](base::Error error) {
    Finish(
        UpdateState::Failed,
        AtDocumentHost(std::move(error).From(net::UrlPeer(settings_.documentBaseUrl)), kHeadStep));
  };
  const base::Result<FetchedDocument> head =
      documents_->Fetch(kCommitHeadName, CacheBusterQuery(CacheBusterTick()));
  if (!head) return headFailed(head.failure());
  // A validly signed old head would walk the installation back to an older, perhaps vulnerable,
  // launcher and game. A studio that goes back publishes the old content as a new commit.
  if (documents_->checksSignatures() && head->sequence < installedHeadSequence_) {
    return headFailed(
        base::Fail(base::ErrorKind::Signature,
                   std::string(kCommitHeadName) + " is sequence " + std::to_string(head->sequence) +
                       ", older than " + std::to_string(installedHeadSequence_) +
                       ", the head this installation was brought to (a replayed old head?)"));
  }
  headSequence_ = head->sequence;
  base::Result<CommitHead> headDocument = ParseCommitHead(head->text);
  if (!headDocument) return headFailed(headDocument.failure());
  headVersion_ = headDocument->version;

  // The commit update.ini will name: the head's, unless the files come from another commit; and
  // the sequence of the document that named it.
  std::string installing = headDocument->head;
  std::uint64_t installingSequence = headSequence_;
  const auto recordInstalled = [&] {
    const config::IniFile updateIni(settings_.iniPath);
    config::WriteInstalledCommit(updateIni, {installing, headVersion_});
    if (documents_->checksSignatures()) config::WriteHeadSequence(updateIni, installingSequence);
  };

  if (base::EqualsIgnoringCase(headDocument->head, installedCommit_)) {
    staging_.Clear();
    recordInstalled();
    return Finish(UpdateState::Finished);
  }

  base::Status fetched =
      installedCommit_.empty() ? FetchFullTree() : FetchCommitChain(headDocument->head);
  if (!fetched) return Finish(UpdateState::Failed, std::move(fetched).failure());
  // The tree is rewritten by every publish, before the head: read between the two, it describes
  // a newer commit than the head that was read. Its files are what gets installed, so its commit
  // is what the installation is at; the next start walks on from there.
  if (installedCommit_.empty() && !commits_.empty()) {
    const CommitDocument& tree = commits_.front();
    if (!tree.commitHash.empty() && !base::EqualsIgnoringCase(tree.commitHash, installing)) {
      base::Log(base::LogLevel::Info, "update",
                "the full file tree is at commit " + tree.commitHash + " (" + tree.version +
                    "), the head named " + installing + " (" + headVersion_ +
                    "): installing the tree's commit");
      installing = tree.commitHash;
      installingSequence = treeSequence_;
      headVersion_ = tree.version;
    }
  }

  BuildWorkList();
  ScanFiles();
  FindPatches();
  if (stopRequested()) {
    return Finish(UpdateState::Stopped, base::Fail(base::ErrorKind::Stop, "stopped on request"));
  }

  // An update that cannot fit is refused before it touches anything, rather than failing when
  // the volume fills up halfway with the player's disk full. Nothing is remembered: the next
  // start checks again.
  const std::uint64_t needed = SpaceNeeded();
  const std::optional<std::uint64_t> available = system_.AvailableSpace(settings_.workDir);
  if (!available) {
    base::Log(base::LogLevel::Warning, "update",
              "free space of " + settings_.workDir.string() + " unknown; not checked");
  } else if (needed > *available) {
    spaceShortage_ = {needed, *available};
    return Finish(
        UpdateState::Failed,
        base::Fail(base::ErrorKind::Space,
                   "the update needs " + std::to_string(needed) + " bytes on the volume of " +
                       settings_.workDir.string() + ", " + std::to_string(*available) + " are free")
            .At("free space"),
        FailureKind::NotEnoughSpace);
  }

  // Kept blobs that no item of this run names are of no more use.
  std::set<std::string> resumable;
  for (const WorkItem& item : workList_) {
    if (item.ReplacesContent() && Resumable(item)) {
      resumable.insert(base::AsciiLowercase(item.record.fileHashMd5));
    }
  }
  staging_.ClearKeptExcept(resumable);

  int passes = 1;
  progress_.downloadPass = 1;
  // What the document host did says nothing of the blob host.
  progress_.hostUnreachable = false;
  bool passed = DownloadPass();
  while (!passed && passes < settings_.passLimit &&
         base::SleepUnlessStopped(PassWait(), settings_.network.stop)) {
    progress_.downloadPass = static_cast<std::uint32_t>(++passes);
    passed = DownloadPass();
  }
  staging_.Clear(/*spareKept=*/stopRequested());
  // Whatever the passes reached, a stopped run records nothing: the next start checks again.
  if (stopRequested()) {
    return Finish(UpdateState::Stopped, base::Fail(base::ErrorKind::Stop, "stopped on request"));
  }

  // The final state is published last: the UI may end the process as soon as it sees it.
  if (passed && !launcherUpdatePending_) recordInstalled();
  if (passed) return Finish(UpdateState::Finished);
  base::Error last;
  {
    const std::lock_guard lock(lastItemFailureLock_);
    last = lastItemFailure_;
  }
  last.step = std::to_string(passes) + " download passes failed (" +
              std::to_string(progress_.filesFailed.load()) +
              " failed attempts to apply a file), the last at " + last.step;
  Finish(UpdateState::Failed, std::move(last));
}

std::chrono::milliseconds UpdateEngine::PassWait() const {
  using std::chrono::milliseconds;
  std::chrono::milliseconds wait =
      net::SpreadWait(settings_.passInterval, settings_.network.jitter.get());
  const auto busyUntil = std::chrono::steady_clock::time_point(
      std::chrono::steady_clock::duration(blobHostBusyUntil_));
  const auto asked = std::chrono::ceil<milliseconds>(busyUntil - std::chrono::steady_clock::now());
  if (asked > milliseconds::zero()) {
    wait = std::max(wait, net::WaitAfterAsked(std::min(asked, settings_.network.retryWindow),
                                              settings_.network.jitter.get()));
  }
  return wait;
}

base::Status UpdateEngine::FetchFullTree() {
  progress_.state = UpdateState::CheckingVersion;
  constexpr std::string_view kStep = "full file tree";
  if (!documents_) {
    return base::Fail(base::ErrorKind::Key, "no document key").Blame("documentKey");
  }
  base::Result<FetchedDocument> fetched =
      documents_->Fetch(kFullFileTreeName, CacheBusterQuery(CacheBusterTick()));
  if (!fetched) return AtDocumentHost(std::move(fetched).failure(), kStep);
  // Every publish writes the tree before the head, both with its sequence: an older tree is one
  // of an earlier commit served beside a newer head.
  if (documents_->checksSignatures() && fetched->sequence < headSequence_) {
    return AtDocumentHost(base::Fail(base::ErrorKind::Signature,
                                     std::string(kFullFileTreeName) + " is sequence " +
                                         std::to_string(fetched->sequence) +
                                         ", older than the head's " + std::to_string(headSequence_))
                              .From(net::UrlPeer(settings_.documentBaseUrl)),
                          kStep);
  }
  treeSequence_ = fetched->sequence;
  const std::string& document = fetched->text;

  // The tree names every file of the game, and each must be read: spare cores read the first
  // files while the rest of the tree is parsed. A small tree parses in less time than a thread
  // takes to start.
  const unsigned aheadThreads = document.size() >= kReadAheadTreeBytes ? ScanThreads() - 1 : 0;
  ScanAhead ahead(settings_.workDir, aheadThreads, stop_.get_token());
  const platform::WindowsIdentity windows = system_.Windows();
  std::size_t position = 0;
  base::Result<CommitDocument> tree = ParseCommitDocument(document, [&](const FileRecord& record) {
    if (record.action != kActionDelete && RecordApplies(record, windows)) {
      ahead.Add(position, record.localPath);
    }
    ++position;
  });
  readAhead_ = ahead.Finish();
  if (!tree) return std::move(tree).failure().At(kStep);
  commits_.push_front(std::move(tree).value());
  return {};
}

base::Status UpdateEngine::FetchCommitChain(const std::string& headHash) {
  progress_.state = UpdateState::CheckingVersion;
  if (!documents_) {
    return base::Fail(base::ErrorKind::Key, "no document key").Blame("documentKey");
  }

  // A chain that never meets the installed commit must still end: at a commit seen before, or
  // after far more documents than any real history between two launcher starts.
  std::set<std::string> seen;
  std::string hash = headHash;
  const auto fail = [this](base::Error error) {
    commits_.clear();
    return error;
  };
  std::size_t fetched = 0;
  while (!hash.empty()) {
    if (stopRequested()) return fail(base::Fail(base::ErrorKind::Stop, "stopped on request"));
    if (!seen.insert(base::AsciiLowercase(hash)).second) {
      return fail(base::Fail(base::ErrorKind::Decode, "commit chain returns to " + hash));
    }
    // Counted on its own: the limit must end the walk whatever `seen` holds.
    if (++fetched > settings_.commitChainLimit) {
      return fail(base::Fail(
          base::ErrorKind::Decode,
          "commit chain longer than " + std::to_string(settings_.commitChainLimit) + " documents"));
    }
    const std::string step = "commit " + hash;
    base::Result<FetchedDocument> document = documents_->Fetch(CommitDocumentName(hash));
    if (!document) return fail(AtDocumentHost(std::move(document).failure(), step));
    base::Result<CommitDocument> commit = ParseCommitDocument(document->text);
    if (!commit) return fail(std::move(commit).failure().At(step));
    std::string parent = commit->parentCommitHash;
    commits_.push_front(std::move(commit).value());
    if (base::EqualsIgnoringCase(parent, installedCommit_)) break;
    hash = std::move(parent);
  }
  return {};
}

void UpdateEngine::BuildWorkList() {
  progress_.state = UpdateState::BuildingWorkList;

  // Oldest commit first; a newer record of the same path supersedes the older one, so items
  // stand in the order of their latest change. The records are numbered in that order, and only
  // those nobody superseded become items: each item is built once, in place.
  std::size_t records = 0;
  for (const CommitDocument& commit : commits_) records += commit.commitFileData.size();
  std::vector<char> superseded(records, 0);
  std::size_t survivors = records;
  // One document never names a file twice (its parser refuses that): only a chain has records
  // to merge.
  if (commits_.size() > 1) {
    std::unordered_map<std::string, std::size_t> latest;
    latest.reserve(records);
    std::size_t position = 0;
    for (const CommitDocument& commit : commits_) {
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
  std::sort(
      readAhead_.begin(), readAhead_.end(),
      [](const ScanAhead::Read& a, const ScanAhead::Read& b) { return a.position < b.position; });
  auto readAhead = readAhead_.begin();

  const platform::WindowsIdentity windows = system_.Windows();
  workList_.clear();
  workList_.reserve(survivors);
  std::size_t position = 0;
  while (!commits_.empty()) {
    CommitDocument commit = std::move(commits_.front());
    commits_.pop_front();
    for (FileRecord& record : commit.commitFileData) {
      const std::size_t at = position++;
      if (superseded[at] != 0 || !RecordApplies(record, windows)) continue;
      WorkItem& item = workList_.emplace_back(std::move(record));
      item.sourceCommit = commit.commitHash;
      while (readAhead != readAhead_.end() && readAhead->position < at) ++readAhead;
      // The path is compared too: a checksum is only ever taken for the file it was read from.
      if (readAhead != readAhead_.end() && readAhead->position == at &&
          readAhead->path.native() == item.record.localPath.native()) {
        item.localRead = true;
        item.localSize = readAhead->checksum.size;
        item.localAdler32 = readAhead->checksum.adler32;
      }
    }
  }
  readAhead_ = {};
  progress_.filesTotal = static_cast<std::uint32_t>(workList_.size());
}

void UpdateEngine::ScanFiles() {
  progress_.state = UpdateState::Scanning;
  const std::size_t count = workList_.size();

  std::size_t launcherIndex = count;
  for (std::size_t i = 0; i < count; ++i) {
    WorkItem& item = workList_[i];
    item.transfer.progressSink = &progress_.bytesDownloaded;
    const std::string path = item.RepositoryPath();
    item.isLauncher = path == settings_.launcherPath;
    item.isGameExecutable = Contains(settings_.gameExecutables, path);
    item.isUiLibrary = Contains(settings_.uiLibraries, path);
    if (item.isLauncher && launcherIndex == count) launcherIndex = i;
  }

  std::vector<FileChecksum> checksums(count);
  std::vector<char> read(count, 0);  // each slot is written by the one reader that claimed it
  std::uint32_t readBefore = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const WorkItem& item = workList_[i];
    if (!item.localRead) continue;
    checksums[i] = {item.localAdler32, item.localSize};
    read[i] = 1;
    ++readBefore;
  }
  progress_.filesScanned += readBefore;
  const auto readItem = [&](std::size_t index, std::span<char> buffer) {
    try {
      const WorkItem& item = workList_[index];
      if (item.record.action != kActionDelete) {
        checksums[index] = FileAdler32(LocalPath(item), buffer, stop_.get_token());
      }
    } catch (const std::exception&) {
      // Out of memory: the file counts as outdated and is fetched again.
    }
    // A read the stop cut short says nothing about the file: it stays unscanned.
    if (stopRequested()) return;
    read[index] = 1;
    progress_.filesScanned += 1;
  };
  const auto ownBuffer = std::make_unique_for_overwrite<char[]>(kChecksumPiece);

  // An outdated launcher replaces itself first and the rest waits for the new launcher's run, so
  // nothing behind it needs reading now.
  std::size_t end = count;
  if (launcherIndex < count && workList_[launcherIndex].record.action != kActionDelete) {
    if (read[launcherIndex] == 0) readItem(launcherIndex, {ownBuffer.get(), kChecksumPiece});
    if (checksums[launcherIndex].adler32 != workList_[launcherIndex].record.fileHashAdler32) {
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
  const unsigned readers = static_cast<unsigned>(std::min<std::size_t>(end, ScanThreads()));
  {
    base::ThreadGroup threads(readers, [&] {
      const auto buffer = std::make_unique_for_overwrite<char[]>(kChecksumPiece);
      readAll({buffer.get(), kChecksumPiece});
    });
    readAll({ownBuffer.get(), kChecksumPiece});
    threads.Join();
  }

  std::vector<char> keep(count, 0);
  std::size_t scanned = 0;
  for (; scanned < end && read[scanned] != 0; ++scanned) {
    WorkItem& item = workList_[scanned];
    const FileChecksum checksum = checksums[scanned];
    const bool isDelete = item.record.action == kActionDelete;
    const bool outdated = checksum.adler32 != item.record.fileHashAdler32;
    item.localSize = checksum.size;
    item.localAdler32 = checksum.adler32;
    // The running launcher is never deleted: without it the player could not start the game
    // again, and a self-replacement for a delete would reinstall the old file on every start.
    if (item.isLauncher && isDelete) continue;
    if (!isDelete && !outdated) continue;

    keep[scanned] = 1;
    progress_.filesToUpdate += 1;
    if (!isDelete) {
      item.bytesPlanned = item.record.fileSizeCompressed;
      progress_.bytesToDownload += item.bytesPlanned;
    }
    if (item.isLauncher) {
      launcherUpdatePending_ = true;
      break;
    }
  }

  // Items behind a stop or an outdated launcher stay in the list unscanned.
  std::vector<WorkItem> remaining;
  for (std::size_t i = 0; i < count; ++i) {
    if (i >= scanned || keep[i] != 0) remaining.push_back(std::move(workList_[i]));
  }
  workList_ = std::move(remaining);
  progress_.filesToUpdate = static_cast<std::uint32_t>(workList_.size());
}

void UpdateEngine::FindPatches() {
  // A self-update applies the launcher alone, and the launcher is small.
  if (launcherUpdatePending_ || !documents_) return;
  std::unordered_map<std::string, WorkItem*> byFile;
  std::vector<std::string> commits;
  for (WorkItem& item : workList_) {
    // Nothing to start from, or a base too large for the decoder budget.
    if (!item.ReplacesContent() || item.localSize == 0 ||
        PatchApplyMemory(item.localSize, item.localSize) > decoderMemory_.total()) {
      continue;
    }
    byFile.emplace(LocalFileKey(item.record.localPath), &item);
    if (std::find(commits.begin(), commits.end(), item.sourceCommit) == commits.end()) {
      commits.push_back(item.sourceCommit);
    }
  }
  for (const std::string& commit : commits) {
    if (stopRequested() || commit.empty()) return;
    const base::Result<FetchedDocument> document = documents_->Fetch(PatchDocumentName(commit));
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
      progress_.bytesToDownload -= before - patch.patchSize;
      item.bytesPlanned = patch.patchSize;
      item.patch = std::make_unique<PatchRecord>(std::move(patch));
    }
  }
}

unsigned UpdateEngine::ScanThreads() const {
  return settings_.scanThreads != 0 ? settings_.scanThreads : platform::UsableProcessors();
}

unsigned UpdateEngine::DownloadWorkers() const {
  return settings_.downloadThreads != 0 ? settings_.downloadThreads
                                        : 2 * platform::UsableProcessors();
}

std::uint64_t UpdateEngine::SpaceNeeded() const {
  // Records give a blob's size only. A blob is about as large as its file when the file does not
  // compress and smaller when it does, so it stands for the file: the figure errs low rather
  // than refuse an update that would have fitted.
  std::uint64_t growth = 0;
  // Per item, what it holds while it is applied beyond its growth: the old file stays until the
  // new one is renamed over it. A plain file's blob is decoded as it arrives and never stored.
  std::vector<std::uint64_t> held;
  for (const WorkItem& item : workList_) {
    const FileRecord& record = item.record;
    // A self-update applies the launcher alone, always as a plain file.
    if (launcherUpdatePending_ && !item.isLauncher) continue;
    const bool plain = record.fileType == kFilePlain || launcherUpdatePending_;
    if (record.action != kActionAddOrReplace || (!plain && record.fileType != kFileContainer)) {
      continue;  // a delete frees room only once applied; other records mean no work
    }
    const std::uint64_t file = record.fileSizeCompressed;
    if (file > item.localSize) growth += file - item.localSize;
    // A large plain file's blob is kept beside it while it is decoded.
    const std::uint64_t kept = plain && Resumable(item) ? file : 0;
    held.push_back(std::min(file, item.localSize) + kept);
  }
  const std::size_t atOnce = std::min<std::size_t>(held.size(), DownloadWorkers());
  std::partial_sort(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(atOnce), held.end(),
                    std::greater<>());
  std::uint64_t staging = 0;
  for (std::size_t i = 0; i < atOnce; ++i) staging += held[i];
  return growth + staging;
}

}  // namespace update
