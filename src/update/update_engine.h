#pragma once

// Brings the installation in the working directory to the newest commit of the content
// repository: fetch the commit head, walk the commit documents back to the installed commit (or
// take the full file tree), merge them into one work list, keep what applies to this Windows,
// check local files by Adler-32, apply the rest in parallel download passes and record the
// installed commit in update.ini.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/deployment_settings.h"
#include "config/launcher_paths.h"
#include "crypto/blowfish.h"
#include "net/http_client.h"
#include "platform/system.h"
#include "update/document_fetch.h"
#include "update/download_pass.h"
#include "update/format/repository.h"
#include "update/kept_blob.h"
#include "update/local_files.h"
#include "update/scan_ahead.h"
#include "update/staging_area.h"
#include "update/update_progress.h"

namespace update {

struct UpdateEngineSettings {
  std::string documentBaseUrl;  // https, no trailing slash
  std::string blobBaseUrl;      // http, no trailing slash
  std::string documentKey;      // the 56 raw key bytes of the update documents
  // Ed25519 public keys (32 raw bytes each) that sign the documents; none: documents are taken
  // unsigned. With keys, a document is decoded only after its signature held, and a head older
  // than the installed one is refused.
  std::vector<std::string> documentSigningKeys;
  net::NetworkOptions network;

  std::filesystem::path workDir;  // the installation directory; made absolute if it is not
  std::filesystem::path iniPath;  // update.ini; empty: the one in workDir

  // Repository paths of files that are in use while the launcher runs, compared exactly with a
  // record's "client_path" + "client_file_name".
  std::string launcherPath = ".\\launcher.exe";
  std::vector<std::string> gameExecutables = {".\\main.exe"};
  std::vector<std::string> uiLibraries = {".\\noesis.dll", ".\\noesisapp.dll"};

  // 0: by the processors this process may use (platform::UsableProcessors)
  unsigned downloadThreads = 0;  // 0: two per usable processor
  unsigned scanThreads = 0;      // 0: one per usable processor
  // Memory the LZMA decoders of the download workers may hold together; a decode waits for its
  // share, and one that needs more than all of it fails.
  std::uint64_t decoderMemoryBudget = std::uint64_t{256} << 20;
  // A blob larger than this that a stop cuts keeps what it received for the next run.
  std::uint64_t resumableBlobBytes = std::uint64_t{64} << 20;
  int passLimit = 6;  // the first pass and up to five repeats; at least 1
  // Between passes, on average: spread by network.jitter like the transfers' own waits, and no
  // shorter than a busy blob host's last Retry-After asked (up to network.retryWindow).
  std::chrono::milliseconds passInterval{1000};
  std::chrono::milliseconds terminateWait{5000};  // after ending a running game
  // A parent chain longer than this never reaches the installed commit: the run fails.
  std::size_t commitChainLimit = 10000;
};

// The settings of a deployment, with update.ini and the working directory of `paths`.
UpdateEngineSettings EngineSettingsFor(const config::DeploymentSettings& deployment,
                                       const config::LauncherPaths& paths);

// What a file in use while the launcher runs needs when it is replaced.
enum class FileRole : std::uint8_t {
  kOrdinary,
  kLauncher,        // the running launcher: moved aside, and the update is its own alone
  kGameExecutable,  // a running game is ended first
  kUiLibrary,       // loaded by the launcher: moved aside
};

// What the download passes know of an item: its workers share it, and it carries over from one
// pass to the next.
struct ItemPassState {
  std::atomic<bool> inProgress{false};  // a download worker holds the item
  std::atomic<bool> applied{false};
  int attempts = 0;
};

// One file record on its way through planning and the download passes: what the planning steps
// decided, and the state of the passes beside it.
struct WorkItem {
  explicit WorkItem(FileRecord fileRecord) : record(std::move(fileRecord)) {}

  // record.clientPath + record.clientFileName, as the repository writes it.
  std::string RepositoryPath() const { return record.clientPath + record.clientFileName; }
  // The record puts new content at a file's path: a plain file or a container, not a delete.
  bool ReplacesContent() const {
    return record.action == kActionAddOrReplace &&
           (record.fileType == kFilePlain || record.fileType == kFileContainer);
  }
  // Something is to be done at the item's path; other records are carried but mean no work.
  bool MeansWork() const { return ReplacesContent() || record.action == kActionDelete; }

  FileRecord record;
  FileRole role = FileRole::kOrdinary;
  std::uint64_t localSize = 0;  // of the file at its path when scanned; 0 when there is none
  std::uint32_t localAdler32 = 0;
  bool localRead = false;    // localSize and localAdler32 hold the file's checksum already
  std::string sourceCommit;  // the commit whose record this is
  // What progress().bytesToDownload holds for the item's next download: its blob's or its
  // patch's size until a download takes it, nothing after.
  std::uint64_t bytesPlanned = 0;
  // A patch from the local content to the record's, tried before the blob; cleared when it
  // fails, so that the blob is fetched instead. Few items have one: held apart, it keeps every
  // item small.
  std::unique_ptr<PatchRecord> patch;
  // Held apart, so that the item moves (while no pass runs) as its parts do.
  std::unique_ptr<ItemPassState> pass = std::make_unique<ItemPassState>();
};

class UpdateEngine {
 public:
  // Deletes the ".old" copies a previous run moved aside and what it left in the work folder,
  // reads the installed commit and version
  // and prepares the transfer library. `system` must outlive the engine.
  UpdateEngine(UpdateEngineSettings settings, platform::System& system);
  UpdateEngine(const UpdateEngine&) = delete;
  UpdateEngine& operator=(const UpdateEngine&) = delete;

  // The whole update, once; the outcome is progress().state. Runs on the update worker.
  void Run();
  // From any thread: the run ends at its next safe point, within about a second, with the state
  // Stopped. Transfers under way are aborted and their partial files removed; every file is
  // either its old or its new content, and update.ini keeps the installed commit, so the next
  // run checks and fetches only what this one did not apply.
  void RequestStop() { stop_.request_stop(); }
  bool stopRequested() const { return stop_.stop_requested(); }

  // True when every item of the work list that means work has been applied: a pass that a stop
  // request cut short has not passed, even though none of its items failed.
  bool DownloadPass();

  // Read by the UI while Run is under way.
  const UpdateProgress& progress() const { return progress_; }
  // How many download passes a run makes at most.
  int passLimit() const { return settings_.passLimit; }
  // Written once while the state is CheckingVersion; read it only once the state is past that.
  const std::string& headVersion() const { return headVersion_; }
  const std::string& localVersion() const { return localVersion_; }
  // Meaningful once the state is Finished.
  bool launcherReplaced() const { return launcherReplaced_.load(); }

  // Read after Run has returned (or between steps on the thread that runs them).
  const std::string& installedCommit() const { return installedCommit_; }
  const std::vector<WorkItem>& workList() const { return workList_; }
  bool launcherUpdatePending() const { return launcherUpdatePending_; }
  const DecoderMemoryBudget& decoderMemory() const { return decoderMemory_; }
  // Why the run failed, as its log line says it; "" when it did not.
  const std::string& failureReason() const { return failureReason_; }
  // The same as a typed error: its kind, step, peer, code and the setting likely at fault.
  const base::Error& failure() const { return failure_; }
  // What the run's transfers retried, by cause.
  const net::RetryCounts& retries() const { return retryCounts_; }
  // Read once the state is Failed (written before it is published).
  FailureKind failureKind() const { return failureKind_; }
  // The figures of a NotEnoughSpace failure.
  const SpaceShortage& spaceShortage() const { return spaceShortage_; }
  // The time spent fetching and checking the documents' signatures.
  std::chrono::steady_clock::duration signatureTime() const {
    return documents_ ? documents_->signatureTime() : std::chrono::steady_clock::duration{};
  }

 private:
  friend class UpdateManager;  // fails a run whose worker could not be started

  void RunSteps();
  void Finish(UpdateState state, base::Error reason = {}, FailureKind kind = FailureKind::Other);
  // The wait before the next download pass.
  std::chrono::milliseconds PassWait() const;
  unsigned DownloadWorkers() const;
  void DownloadWorker(const std::vector<WorkItem*>& order, std::mutex& passLock,
                      std::atomic<bool>& passResult);
  // `session` is the calling worker's: its connections serve every item the worker takes.
  bool ApplyFile(WorkItem& item, net::DownloadSession& session);
  bool ApplyContainer(WorkItem& item, net::DownloadSession& session);
  // Applies the item's patch to its local file; false, with the patch dropped and the blob's
  // bytes added to those left to download, when anything fails.
  bool ApplyPatch(WorkItem& item, net::DownloadSession& session);
  // Downloads the item's blob, or the blob of its `patch`, into `blob` (in the work folder) with
  // a fresh transfer.
  base::Status DownloadBlob(WorkItem& item, net::DownloadSession& session,
                            const std::filesystem::path& blob, const PatchRecord* patch = nullptr,
                            std::uint64_t resumeFrom = 0);
  // The same into any sink. A body longer than the record gives fails the transfer. With
  // `resumeFrom`, the sink holds that many bytes of the blob already and the rest is asked for.
  base::Status Download(WorkItem& item, net::DownloadSession& session,
                        std::unique_ptr<std::ostream> sink, const PatchRecord* patch = nullptr,
                        std::uint64_t resumeFrom = 0);
  // A blob that a stop should not throw away: larger than resumableBlobBytes.
  bool Resumable(const WorkItem& item) const;
  // What an earlier run kept of the item's blob, as a KeptBlob with its files.
  KeptBlob KeptBlobOf(const WorkItem& item) const;
  // After a download into kept files: keeps them for the next run when a stop cut it, else
  // removes them (placed, or failed for good).
  void SettleKeptBlob(const WorkItem& item, const KeptBlobFiles& files, bool placed);
  // The bytes of the item's blob that an earlier run kept in `files` (logged), 0 for none.
  std::uint64_t AdoptKept(const WorkItem& item, const KeptBlobFiles& files);
  // Counts the item as updated when `outcome` is ok, else as failed with the failure logged and
  // kept as the pass's last; true when it was updated.
  bool CountOutcome(WorkItem& item, base::Status outcome);
  // The stage every kind of item ends in: content that passes its record's check is put in place.
  base::Status VerifyAndPlace(WorkItem& item, const StagedContent& staged);
  // Clears what an attempt left in the work folder; a large blob that a stop cut is kept.
  void EndAttempt(const WorkItem& item, const AttemptFiles& files, bool placed);
  base::Status PutInPlace(WorkItem& item, const std::filesystem::path& staged,
                          const std::filesystem::path& target);
  void TerminateProcessesByName(std::string_view executableName);
  std::filesystem::path LocalPath(const WorkItem& item) const;
  std::optional<std::filesystem::path> LocalPath(std::string_view repositoryPath) const;

  std::stop_source stop_;  // before settings_, whose network options carry its token
  net::RetryCounts retryCounts_;
  const UpdateEngineSettings settings_;
  platform::System& system_;
  StagingArea staging_;
  DecoderMemoryBudget decoderMemory_;
  std::optional<DocumentSource> documents_;  // none without a document key
  std::string installedCommit_;
  // Of the newest head the installation was brought to, and of the head of this run; 0 when
  // documents are not signed.
  std::uint64_t installedHeadSequence_ = 0;
  std::uint64_t headSequence_ = 0;
  std::string localVersion_;
  std::string headVersion_;
  std::vector<WorkItem> workList_;
  bool launcherUpdatePending_ = false;
  std::atomic<bool> launcherReplaced_{false};
  // A file's MD5 named its blob rather than its content: blobs are digested from then on.
  std::atomic<bool> blobNamedMd5Seen_{false};
  // When the blob host's latest Retry-After lets it be asked again, on the steady clock.
  std::atomic<std::chrono::steady_clock::rep> blobHostBusyUntil_{0};
  std::mutex lastItemFailureLock_;
  base::Error lastItemFailure_;  // of the download passes, under lastItemFailureLock_
  std::string failureReason_;
  base::Error failure_;
  FailureKind failureKind_ = FailureKind::None;
  SpaceShortage spaceShortage_;
  UpdateProgress progress_;
};

// The 32-bit millisecond tick that defeats caches in document URLs.
std::uint32_t CacheBusterTick();

}  // namespace update
