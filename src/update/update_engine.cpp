// Construction and the run: the head, then the planning steps of update_steps.h, the room the
// update needs and the download passes.

#include "update/update_engine.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <system_error>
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
#include "update/update_steps.h"

namespace update {
namespace {

namespace fs = std::filesystem;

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

  const ScanInputs scan = ScanInputsFor(settings_, stop_.get_token());
  base::Result<FetchedCommits> fetched =
      installedCommit_.empty() ? FetchFullTree(*documents_, headSequence_,
                                               {settings_.workDir, scan.threads - 1,
                                                system_.Windows(), stop_.get_token()})
                               : FetchCommitChain(*documents_, headDocument->head, installedCommit_,
                                                  settings_.commitChainLimit, stop_.get_token());
  if (!fetched) return Finish(UpdateState::Failed, std::move(fetched).failure());
  // The tree is rewritten by every publish, before the head: read between the two, it describes
  // a newer commit than the head that was read. Its files are what gets installed, so its commit
  // is what the installation is at; the next start walks on from there.
  if (installedCommit_.empty() && !fetched->commits.empty()) {
    const CommitDocument& tree = fetched->commits.front();
    if (!tree.commitHash.empty() && !base::EqualsIgnoringCase(tree.commitHash, installing)) {
      base::Log(base::LogLevel::Info, "update",
                "the full file tree is at commit " + tree.commitHash + " (" + tree.version +
                    "), the head named " + installing + " (" + headVersion_ +
                    "): installing the tree's commit");
      installing = tree.commitHash;
      installingSequence = fetched->treeSequence;
      headVersion_ = tree.version;
    }
  }

  progress_.state = UpdateState::BuildingWorkList;
  std::vector<WorkItem> planned = BuildWorkList(std::move(fetched).value(), system_.Windows());
  progress_.filesTotal = static_cast<std::uint32_t>(planned.size());
  progress_.state = UpdateState::Scanning;
  ScanResult scanned = ScanFiles(std::move(planned), scan, progress_);
  workList_ = std::move(scanned.workList);
  launcherUpdatePending_ = scanned.launcherUpdatePending;
  // A self-update applies the launcher alone, and the launcher is small.
  if (!launcherUpdatePending_) {
    FindPatches(workList_, *documents_, decoderMemory_.total(), stop_.get_token(), progress_);
  }
  if (stopRequested()) {
    return Finish(UpdateState::Stopped, base::Fail(base::ErrorKind::Stop, "stopped on request"));
  }

  // An update that cannot fit is refused before it touches anything, rather than failing when
  // the volume fills up halfway with the player's disk full. Nothing is remembered: the next
  // start checks again.
  const std::uint64_t needed = SpaceNeeded(workList_, launcherUpdatePending_, DownloadWorkers(),
                                           settings_.resumableBlobBytes);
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

unsigned UpdateEngine::DownloadWorkers() const {
  return settings_.downloadThreads != 0 ? settings_.downloadThreads
                                        : 2 * platform::UsableProcessors();
}

}  // namespace update
