// Download passes: several workers claim the items of the work list in order and apply them.
//
// Nothing unverified ever reaches a file's real path: a compressed blob is decoded as it arrives
// into a file in the work folder (a container's blob is stored there as it is), checked by
// Adler-32 and MD5, and only then renamed over the target. Nothing is written beside the target,
// whose neighbours are the game's own files. A failed item leaves the target as it was, which also
// keeps a running launcher's own files intact.

#include "update/download_pass.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread_group.h"
#include "update/local_files.h"
#include "update/patch_codec.h"
#include "update/update_engine.h"
#include "update/update_steps.h"

namespace update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMovedAsideSuffix = ".old";

fs::path WithSuffix(fs::path path, std::string_view suffix) {
  path += std::string(suffix);
  return path;
}

bool Md5Matches(std::string_view actual, std::string_view expected) {
  return base::EqualsIgnoringCase(actual, expected);
}

// Missing directories on the way to `target`; one that exists already (perhaps made by another
// worker a moment ago) is fine, and anything else makes the following steps fail on their own.
void CreateParentDirectories(const fs::path& target) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
}

void RemoveQuietly(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
}

bool IsDirectory(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

// The blob's own bytes beside what is decoded from them, for a large blob: a stop that cuts it
// leaves them for the next run to continue from.
class KeptBytes {
 public:
  // `path` holds `kept` bytes of the blob already; none: a new file.
  KeptBytes(fs::path path, std::uint64_t kept) : path_(std::move(path)) {
    if (kept == 0) {
      out_.open(path_, std::ios::binary | std::ios::trunc);
    } else {
      out_.open(path_, std::ios::binary | std::ios::in | std::ios::out);
      out_.seekp(static_cast<std::streamoff>(kept));
    }
  }

  bool Append(const char* data, std::streamsize count) {
    out_.write(data, count);
    return static_cast<bool>(out_);
  }
  // The blob starts over.
  bool Truncate() {
    out_.close();
    out_.open(path_, std::ios::binary | std::ios::trunc);
    return out_.is_open();
  }

 private:
  fs::path path_;
  std::ofstream out_;
};

// The body of a download handed to a decoder as it arrives. The download asks where it stands
// to resume after a cut, and goes back to the start when a server ignores the range it asked
// for; both are answered from the bytes taken so far.
class DecodingStream : public std::ostream {
 public:
  explicit DecodingStream(LzmaFileDecoder& decoder) : std::ostream(&buffer_), buffer_(decoder) {}

  // Every byte taken from now on is also written to `keep`, which must outlive the stream.
  void Keep(KeptBytes* keep) { buffer_.keep = keep; }

  // Decodes the first `bytes` of the blob from `file`, as if they had just arrived; false when
  // they cannot be read or decoded.
  bool Replay(const fs::path& file, std::uint64_t bytes) {
    std::ifstream source(file, std::ios::binary);
    std::vector<char> piece(1 << 20);
    while (bytes > 0 && source) {
      const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(bytes, piece.size()));
      source.read(piece.data(), want);
      if (source.gcount() != want || !buffer_.Take(piece.data(), want)) return false;
      bytes -= static_cast<std::uint64_t>(want);
    }
    return bytes == 0;
  }

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(LzmaFileDecoder& decoder) : decoder_(decoder) {}

    bool Take(const char* data, std::streamsize count) {
      if (!decoder_.Write(data, static_cast<std::size_t>(count))) return false;
      taken_ += count;
      return true;
    }

    KeptBytes* keep = nullptr;

   protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
      if (keep != nullptr && !keep->Append(data, count)) return 0;
      return Take(data, count) ? count : 0;
    }
    int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      const char byte = traits_type::to_char_type(c);
      return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }
    pos_type seekoff(off_type offset, std::ios::seekdir direction,
                     std::ios::openmode which) override {
      if (direction == std::ios::cur && offset == 0) return pos_type(taken_);
      if (direction == std::ios::beg) return seekpos(pos_type(offset), which);
      return pos_type(off_type(-1));
    }
    pos_type seekpos(pos_type position, std::ios::openmode) override {
      if (position != pos_type(0) || !decoder_.Restart()) return pos_type(off_type(-1));
      if (keep != nullptr && !keep->Truncate()) return pos_type(off_type(-1));
      taken_ = 0;
      return position;
    }

   private:
    LzmaFileDecoder& decoder_;
    std::streamsize taken_ = 0;
  };

  Buffer buffer_;
};

base::Error Mismatch(std::string message) {
  return base::Fail(base::ErrorKind::Decode, std::move(message));
}

}  // namespace

RecordCheck CheckAgainstRecord(const FileRecord& record, const StagedContent& staged) {
  if (staged.content.adler32 != record.fileHashAdler32) return RecordCheck::kAdler32Differs;
  if (Md5Matches(staged.content.md5, record.fileHashMd5)) return RecordCheck::kPasses;
  if (staged.blobMd5 && Md5Matches(*staged.blobMd5, record.fileHashMd5)) {
    return RecordCheck::kPasses;
  }
  return RecordCheck::kMd5Differs;
}

bool UpdateEngine::DownloadPass() {
  progress_.state = UpdateState::Downloading;

  if (launcherUpdatePending_) {
    // Only the launcher is touched in such a run, whatever its file type.
    for (WorkItem& item : workList_) {
      if (item.role != FileRole::kLauncher) continue;
      net::DownloadSession session;
      item.pass->attempts += 1;
      return ApplyFile(item, session);
    }
  }

  // Largest first: the pass then ends on small files rather than on a large one decoded by one
  // core while the other has nothing left to do.
  std::vector<WorkItem*> order;
  order.reserve(workList_.size());
  for (WorkItem& item : workList_) order.push_back(&item);
  const auto bytes = [](const WorkItem* item) {
    return item->patch ? item->patch->patchSize : item->record.fileSizeCompressed;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](const WorkItem* a, const WorkItem* b) { return bytes(a) > bytes(b); });

  std::mutex passLock;
  std::atomic<bool> passResult{true};
  const unsigned workers = DownloadWorkers();
  const auto work = [&] { DownloadWorker(order, passLock, passResult); };
  base::ThreadGroup threads(workers, work);
  if (threads.empty()) work();
  threads.Join();
  // Workers end early on a stop request and leave the items they never reached unclaimed: nothing
  // failed, yet those files are still missing or outdated.
  return passResult && std::all_of(order.begin(), order.end(), [](const WorkItem* item) {
           return item->pass->applied || !item->MeansWork();
         });
}

void UpdateEngine::DownloadWorker(const std::vector<WorkItem*>& order, std::mutex& passLock,
                                  std::atomic<bool>& passResult) {
  net::DownloadSession session;
  for (WorkItem* claimed : order) {
    WorkItem& item = *claimed;
    if (stopRequested()) return;
    {
      const std::lock_guard lock(passLock);
      if (item.pass->inProgress || item.pass->applied) continue;
      item.pass->inProgress = true;
    }
    item.pass->attempts += 1;

    const FileRecord& record = item.record;
    try {
      if (item.ReplacesContent() && item.patch && ApplyPatch(item, session)) {
        // Patched in place; a failed patch falls through to the blob at once.
      } else if (record.action == kActionAddOrReplace && record.fileType == kFilePlain) {
        if (!ApplyFile(item, session)) passResult = false;
      } else if (record.action == kActionAddOrReplace && record.fileType == kFileContainer) {
        if (!ApplyContainer(item, session)) passResult = false;
      } else if (record.action == kActionDelete) {
        // A missing file is already deleted; a directory of that name is not ours to remove.
        const fs::path target = LocalPath(item);
        if (!IsDirectory(target)) RemoveQuietly(target);
        item.pass->applied = true;
      }
      // Any other action or file type is carried but means no work.
    } catch (const std::exception& error) {
      // Out of memory and the like: the item stays undone and a later pass takes it again.
      CountOutcome(item, base::Fail(error.what()));
      passResult = false;
    }

    const std::lock_guard lock(passLock);
    item.pass->inProgress = false;
  }
}

base::Status UpdateEngine::DownloadBlob(WorkItem& item, net::DownloadSession& session,
                                        const fs::path& blob, const PatchRecord* patch,
                                        std::uint64_t resumeFrom) {
  if (blob.empty()) return base::Fail("no staging file in the work folder");
  errno = 0;
  auto stream = std::make_unique<std::ofstream>(
      blob, resumeFrom > 0 ? std::ios::binary | std::ios::in | std::ios::out
                           : std::ios::binary | std::ios::trunc);
  if (!stream->is_open()) return base::WriteFailure(errno, "cannot create " + blob.string());
  stream->seekp(static_cast<std::streamoff>(resumeFrom));
  return Download(item, session, std::move(stream), patch, resumeFrom);
}

base::Status UpdateEngine::Download(WorkItem& item, net::DownloadSession& session,
                                    std::unique_ptr<std::ostream> sink, const PatchRecord* patch,
                                    std::uint64_t resumeFrom) {
  // The record's size is the whole blob: a host that sends more is not followed.
  const std::uint64_t size =
      patch != nullptr ? patch->patchSize : std::uint64_t{item.record.fileSizeCompressed};
  net::TransferRequest request;
  request.stream = std::move(sink);
  request.progressSink = &progress_.bytesDownloaded;
  request.resumeFrom = static_cast<std::int64_t>(resumeFrom);
  request.bodyLimit = size;
  // Every attempt counts its bytes again, so each one adds its size to the total, in place of
  // what the plan held for the item; what an attempt did not take leaves the total with it. The
  // bytes done thus never pass the total.
  std::atomic<std::uint64_t>& total = progress_.bytesToDownload;
  if (size >= item.bytesPlanned) {
    total += size - item.bytesPlanned;
  } else {
    total -= item.bytesPlanned - size;
  }
  item.bytesPlanned = 0;
  // Kept by the last run: done already.
  progress_.bytesDownloaded += resumeFrom;
  const std::string url = BlobUrl(settings_.blobBaseUrl,
                                  patch != nullptr ? patch->patchHashMd5 : item.record.fileHashMd5);
  net::TransferResult result = session.Download(url, std::move(request), settings_.network);
  total -= size - std::min(size, resumeFrom + result.bytesCounted);
  if (result.busyUntil != std::chrono::steady_clock::time_point{}) {
    const auto until = result.busyUntil.time_since_epoch().count();
    auto latest = blobHostBusyUntil_.load();
    while (until > latest && !blobHostBusyUntil_.compare_exchange_weak(latest, until)) {
    }
  }
  if (result.ok()) return {};
  return base::BlameUrl(
      std::move(result.status).failure().At("download of " + url).From(net::UrlPeer(url)),
      "blobBaseUrl", "caBundle");
}

bool UpdateEngine::CountOutcome(WorkItem& item, base::Status outcome) {
  // An item cut short by a stop request has not failed; the next run takes it again.
  if (!outcome && stopRequested()) return false;
  const bool applied = outcome.ok();
  (applied ? progress_.filesUpdated : progress_.filesFailed) += 1;
  item.pass->applied = applied;
  if (!applied) {
    base::Error failure = std::move(outcome).failure();
    base::Log(base::LogLevel::Warning, "update",
              item.RepositoryPath() + " (attempt " + std::to_string(item.pass->attempts) +
                  "): " + base::Describe(failure));
    failure.step = item.RepositoryPath() + (failure.step.empty() ? "" : ", " + failure.step);
    const std::lock_guard lock(lastItemFailureLock_);
    lastItemFailure_ = std::move(failure);
  }
  return applied;
}

bool UpdateEngine::Resumable(const WorkItem& item) const {
  return KeptOnStop(item, settings_.resumableBlobBytes);
}

KeptBlob UpdateEngine::KeptBlobOf(const WorkItem& item) const {
  return {BlobUrl(settings_.blobBaseUrl, item.record.fileHashMd5), item.record.fileSizeCompressed,
          item.record.fileHashMd5, 0};
}

void UpdateEngine::SettleKeptBlob(const WorkItem& item, const KeptBlobFiles& files, bool placed) {
  if (files.bytes.empty()) return;
  std::error_code error;
  const std::uintmax_t received = placed ? 0 : fs::file_size(files.bytes, error);
  KeptBlob kept = KeptBlobOf(item);
  kept.receivedBytes = error ? 0 : received;
  if (stopRequested() && kept.receivedBytes > 0 && kept.receivedBytes < kept.size &&
      WriteKeptRecord(files, kept)) {
    base::Log(base::LogLevel::Info, "update",
              item.RepositoryPath() + ": " + std::to_string(kept.receivedBytes) + " of " +
                  std::to_string(kept.size) + " bytes of its blob kept for the next run");
    return;
  }
  RemoveKeptBlob(files);
}

// Picks up what an earlier run kept of the item's blob.
std::uint64_t UpdateEngine::AdoptKept(const WorkItem& item, const KeptBlobFiles& files) {
  if (files.bytes.empty()) return 0;
  const std::uint64_t kept = AdoptKeptBlob(files, KeptBlobOf(item));
  if (kept > 0) {
    base::Log(base::LogLevel::Info, "update",
              item.RepositoryPath() + ": going on from " + std::to_string(kept) + " of " +
                  std::to_string(item.record.fileSizeCompressed) +
                  " bytes of its blob that the last run kept");
  }
  return kept;
}

bool UpdateEngine::ApplyFile(WorkItem& item, net::DownloadSession& session) {
  const FileRecord& record = item.record;
  AttemptFiles files;
  if (Resumable(item)) files.kept = staging_.KeptFiles(record.fileHashMd5);
  const fs::path decoded = files.scratch.emplace_back(staging_.NewFile("decoded"));

  base::Status outcome = [&]() -> base::Status {
    if (decoded.empty()) return base::Fail("no staging file in the work folder");
    for (;;) {
      // Digesting every blob as well as its content would cost a pass over all the bytes
      // downloaded, so it starts only once a file turns out to be named by its blob, and that
      // file is fetched again.
      const bool digestBlob = blobNamedMd5Seen_;
      LzmaFileDecoder decoder(
          decoded,
          {.budget = &decoderMemory_, .stop = settings_.network.stop, .digestBlob = digestBlob});
      if (decoder.failed()) return decoder.failure();
      auto stream = std::make_unique<DecodingStream>(decoder);
      const std::uint64_t resumeFrom = AdoptKept(item, files.kept);
      if (resumeFrom > 0 && !stream->Replay(files.kept.bytes, resumeFrom)) {
        if (decoder.failed()) return decoder.failure();
        return base::Fail("cannot read back " + files.kept.bytes.string());
      }
      std::unique_ptr<KeptBytes> keep;
      if (!files.kept.bytes.empty()) {
        keep = std::make_unique<KeptBytes>(files.kept.bytes, resumeFrom);
        stream->Keep(keep.get());
      }
      base::Status downloaded = Download(item, session, std::move(stream), nullptr, resumeFrom);
      keep.reset();
      // The decoder knows best why the body stopped going in: a damaged blob, a full disk.
      if (decoder.failed() || (downloaded && !decoder.Finish())) {
        base::Error failure = decoder.failure();
        if (!downloaded) failure.host = downloaded.failure().host;
        return std::move(failure).At("decoding the blob of " + item.RepositoryPath());
      }
      if (!downloaded) return downloaded;
      StagedContent staged{decoded, decoder.content(), std::nullopt};
      if (digestBlob) staged.blobMd5 = decoder.blobMd5();
      if (digestBlob || CheckAgainstRecord(record, staged) != RecordCheck::kMd5Differs) {
        return VerifyAndPlace(item, staged);
      }
      blobNamedMd5Seen_ = true;
      base::Log(base::LogLevel::Info, "update",
                item.RepositoryPath() + ": the MD5 may name the blob; fetching it again to check");
    }
  }();
  EndAttempt(item, files, outcome.ok());
  return CountOutcome(item, std::move(outcome));
}

bool UpdateEngine::ApplyPatch(WorkItem& item, net::DownloadSession& session) {
  const fs::path target = LocalPath(item);
  const PatchRecord& patch = *item.patch;
  AttemptFiles files;
  const fs::path patchFile = files.scratch.emplace_back(staging_.NewFile("patch"));
  const fs::path patched = files.scratch.emplace_back(staging_.NewFile("patched"));

  base::Status outcome = [&]() -> base::Status {
    if (base::Status downloaded = DownloadBlob(item, session, patchFile, &patch); !downloaded) {
      return downloaded;
    }
    StagedContent staged{patched, {}, std::nullopt};
    const PatchOutcome applied =
        ApplyPatchFile(target, {patch.baseHashAdler32, patch.baseSize}, patchFile, patched,
                       staged.content, &decoderMemory_, settings_.network.stop);
    if (applied != PatchOutcome::kApplied) {
      return base::Fail("cannot apply " + patchFile.string() + " to " + target.string() + ": " +
                        std::string(PatchOutcomeText(applied)));
    }
    RemoveQuietly(patchFile);
    return VerifyAndPlace(item, staged);
  }();
  EndAttempt(item, files, outcome.ok());
  if (outcome) return CountOutcome(item, std::move(outcome));
  if (stopRequested()) return false;
  base::Log(base::LogLevel::Warning, "update",
            item.RepositoryPath() + ": patch " + patch.patchHashMd5 +
                " failed, fetching the blob (" + base::Describe(outcome.failure()) + ")");
  // The blob is still to come; its download adds it to what is left.
  item.patch.reset();
  return false;
}

bool UpdateEngine::ApplyContainer(WorkItem& item, net::DownloadSession& session) {
  // A container's blob is the file itself: the download is put in place as it is. A large one
  // is downloaded where a stop would keep it.
  AttemptFiles files;
  if (Resumable(item)) files.kept = staging_.KeptFiles(item.record.fileHashMd5);
  const fs::path blob = files.kept.bytes.empty()
                            ? files.scratch.emplace_back(staging_.NewFile("blob"))
                            : files.kept.bytes;

  base::Status outcome = [&]() -> base::Status {
    const std::uint64_t resumeFrom = AdoptKept(item, files.kept);
    if (base::Status downloaded = DownloadBlob(item, session, blob, nullptr, resumeFrom);
        !downloaded) {
      return downloaded;
    }
    StagedContent staged{blob, {}, std::nullopt};
    if (!DigestFile(blob, staged.content, settings_.network.stop)) {
      return base::Fail("cannot read back " + blob.string());
    }
    return VerifyAndPlace(item, staged);
  }();
  EndAttempt(item, files, outcome.ok());
  return CountOutcome(item, std::move(outcome));
}

base::Status UpdateEngine::VerifyAndPlace(WorkItem& item, const StagedContent& staged) {
  switch (CheckAgainstRecord(item.record, staged)) {
    case RecordCheck::kPasses:
      return PutInPlace(item, staged.file, LocalPath(item));
    case RecordCheck::kAdler32Differs:
      return Mismatch("Adler-32 of " + staged.file.string() + " differs from the record");
    case RecordCheck::kMd5Differs:
      break;
  }
  return Mismatch("MD5 of " + staged.file.string() + " differs from the record");
}

void UpdateEngine::EndAttempt(const WorkItem& item, const AttemptFiles& files, bool placed) {
  for (const fs::path& file : files.scratch) RemoveQuietly(file);
  if (files.kept.bytes.empty()) return;
  SettleKeptBlob(item, files.kept, placed);
  staging_.ReleaseKeptFiles(files.kept);
}

base::Status UpdateEngine::PutInPlace(WorkItem& item, const fs::path& staged,
                                      const fs::path& target) {
  CreateParentDirectories(target);
  // Marked before the rename: a file that reaches its path and passes the scan must also start.
  if (item.role == FileRole::kLauncher || item.role == FileRole::kGameExecutable) {
    system_.MarkExecutable(staged);
  }

  const fs::path movedAside = WithSuffix(target, kMovedAsideSuffix);
  const auto exists = [](const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
  };
  bool movedAsideHere = false;
  if (item.role == FileRole::kLauncher) {
    launcherReplaced_ = true;
    // The running executable cannot be overwritten, but it can be moved. Without one (a launcher
    // started from elsewhere) there is nothing to move.
    if (exists(target)) {
      if (const std::error_code error = system_.RenameFile(target, movedAside)) {
        return base::WriteFailure(error, "cannot move " + target.string() + " aside");
      }
      movedAsideHere = true;
    }
  }
  if (item.role == FileRole::kGameExecutable) TerminateProcessesByName(item.record.clientFileName);
  // Loaded by this process; a failure shows in the rename below if it matters.
  if (item.role == FileRole::kUiLibrary && exists(target) &&
      !system_.RenameFile(target, movedAside)) {
    movedAsideHere = true;
  }

  if (const std::error_code error = system_.RenameFile(staged, target)) {
    // The file moved aside goes back to its path: the next start deletes what is left as ".old",
    // and the launcher needs both its executable and its libraries.
    if (movedAsideHere) (void)system_.RenameFile(movedAside, target);
    return base::WriteFailure(error, "cannot put " + staged.string() + " in place");
  }
  return {};
}

void UpdateEngine::TerminateProcessesByName(std::string_view executableName) {
  if (system_.TerminateProcessesByName(executableName) > 0) {
    // Give the system time to release the ended processes' files.
    base::SleepUnlessStopped(settings_.terminateWait, settings_.network.stop);
  }
}

}  // namespace update
