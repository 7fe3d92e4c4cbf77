/*
 * Turns a game directory, or an earlier commit, into a new commit in a repository directory made
 * of blobs named by content, patches and documents. Publisher::Run is the spine: it takes the
 * lock, reads the previous tree, fills one vector of NewFile, compares it with that tree by
 * RecordKey, stores blobs and patches, and writes the documents last. The vector is the shared
 * state: each stage fills in more of its elements and later stages keep pointers to them, so the
 * order of the stages matters. A dry run follows the same path, but measures blobs instead of
 * storing them and stops before the documents.
 */
#include "publish/publisher.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <system_error>

#include "base/text.h"
#include "crypto/blowfish.h"
#include "crypto/ed25519.h"
#include "platform/files.h"
#include "publish/blob_store.h"
#include "publish/document_output.h"
#include "publish/document_writer.h"
#include "publish/history.h"
#include "publish/parallel.h"
#include "publish/source_tree.h"
#include "update/format/repository.h"
#include "update/local_files.h"
#include "update/patch_codec.h"

namespace publish {
namespace {

namespace fs = std::filesystem;
using update::FileRecord;

const std::string kHeadName(update::kCommitHeadName);
const std::string kTreeName(update::kFullFileTreeName);
// Both the limit CheckVersionText enforces and the length ShortVersionText cuts to, so a suggested
// short form passes the length check.
constexpr std::size_t kMaxVersionLength = 14;
constexpr std::uint32_t kMaxPreset = 9;
// The launcher treats its own executable specially and always decodes it as a plain file.
constexpr std::string_view kLauncherRepositoryPath = "launcher.exe";

// Progress of one phase, added to by the workers and read by the observer.
class Phase {
 public:
  // The name is kept as a view, so its text must outlive the phase; the callers pass string
  // literals.
  Phase(PublishObserver* observer, std::string_view name, std::uint64_t filesTotal,
        std::uint64_t bytesTotal)
      : observer_(observer), name_(name), filesTotal_(filesTotal), bytesTotal_(bytesTotal) {}

  // Atomic because several workers add to them while the calling thread reads them. Report loads
  // the two one after the other, so one report may pair a file count with a byte count from a
  // moment later.
  std::atomic<std::uint64_t> files{0};
  std::atomic<std::uint64_t> bytes{0};

  // Called with false from RunParallel's tick and with true once after the phase has succeeded. A
  // phase that fails returns before the final call, so an observer cannot count on seeing
  // `phaseDone`.
  void Report(bool phaseDone) const {
    if (observer_ == nullptr) return;
    observer_->OnProgress({name_, files.load(), filesTotal_, bytes.load(), bytesTotal_}, phaseDone);
  }

 private:
  PublishObserver* observer_;
  std::string_view name_;
  std::uint64_t filesTotal_;
  std::uint64_t bytesTotal_;
};

// A private directory for what a dry run must decode, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory() = default;
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  // path_ stays empty until Create has succeeded, so a run that is not a dry run removes nothing.
  // The error is dropped because a destructor must not throw; at worst the directory is left
  // behind.
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }

  base::Status Create() {
    std::error_code error;
    const fs::path parent = fs::temp_directory_path(error);
    if (error) return base::Fail("no temporary directory: " + error.message());
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate = parent / ("publish-dry-run-" + std::to_string(random()));
      // create_directory returns false without an error when the name already exists, so only that
      // case goes on to another random number, up to 100 times. A real error, such as a parent
      // that cannot be written to, ends the loop and gives the message its reason.
      if (fs::create_directory(candidate, error)) {
        path_ = candidate;
        return {};
      }
      if (error) break;
    }
    return base::Fail("cannot create a directory in " + parent.string() +
                      (error ? ": " + error.message() : ""));
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class Publisher {
 public:
  // Options are held by reference, and the observer and the cancel flag by pointer, so they must
  // outlive the object. The cipher is keyed here, so the length of the document key has to be
  // checked before construction, which Publish does.
  Publisher(const PublishOptions& options, PublishObserver* observer,
            const std::atomic<bool>* cancel)
      : options_(options), observer_(observer), cancel_(cancel), cipher_(options.documentKey) {}

  base::Result<PublishSummary> Run();

 private:
  // The full tree of the commit the new one is based on. Run keeps pointers to the records in it
  // while it compares.
  struct Previous {
    update::CommitDocument tree;
  };
  // Filled in stages: the scan gives `source`, AssignAttributes the path and rule fields of
  // `record`, Digest the hashes, and WriteBlobs the compressed size. A restore sets `record`
  // alone, complete from the history, so code that also runs for a restore must not rely on
  // `source` or `digest`. Run takes pointers to the elements, so the vector must not grow or be
  // reordered after that.
  struct NewFile {
    SourceFile source;
    FileRecord record;
    ContentDigest digest;
  };

  void Notice(const std::string& message) const {
    if (observer_ != nullptr) observer_->OnNotice(message);
  }

  base::Status CheckOptions() const;
  base::Result<std::optional<Previous>> ReadPrevious() const;
  // The files of the commit to restore, each with its blob at hand.
  base::Status RestoredFiles(const History& history, std::vector<NewFile>& files,
                             PublishSummary& summary) const;
  base::Result<update::CommitDocument> ReadDocument(const std::string& name) const;
  // The game directory's files that the rules leave in, with their records and digests.
  base::Status SourceFiles(std::vector<NewFile>& files, PublishSummary& summary);
  base::Status AssignAttributes(std::vector<NewFile>& files);
  base::Status Digest(std::vector<NewFile>& files);
  base::Status WriteBlobs(std::vector<NewFile>& files, PublishSummary& summary);
  // Through output_: signed when there is a key, its signature in place first.
  base::Status WriteDocument(const std::string& name, const base::Result<std::string>& json);
  // The documents of a new commit, once its blobs and patches are on disk: each names only what
  // is already in place, and the head comes last, so a launcher reading the repository at any
  // moment finds either the old head or the new commit complete. Then the signatures no
  // launcher asks for any more go.
  base::Status WriteDocumentsInOrder(const update::PatchDocument& patches,
                                     const update::CommitDocument& commit,
                                     const update::CommitDocument& tree);

  // An older content of a changed file that a patch may start from.
  struct PatchJob {
    // Points into the vector of NewFile that Run owns.
    const NewFile* file;
    FileRecord base;
    bool previous;  // the content the previous commit had
  };
  base::Result<std::vector<PatchJob>> PlanPatches(const Previous& previous,
                                                  const std::vector<const NewFile*>& changed) const;
  // `number` tells the job from the others of the run: jobs of identical files share the rest.
  base::Result<std::optional<update::PatchRecord>> MakePatch(const PatchJob& job,
                                                             std::size_t number) const;
  base::Result<update::PatchDocument> WritePatches(const Previous& previous,
                                                   const std::vector<const NewFile*>& changed,
                                                   PublishSummary& summary);

  const PublishOptions& options_;
  PublishObserver* observer_;
  const std::atomic<bool>* cancel_;
  crypto::CBlowFish cipher_;
  std::optional<DocumentOutput> output_;  // from the start of Run
  // One flag per rule, set both by the scan in SourceFiles and by AssignAttributes. Run sizes it
  // before either, since both index it without growing it.
  std::vector<bool> ruleUsed_;
  ScratchDirectory scratch_;  // a dry run's only place to write
};

// Runs before anything is created or locked. The version may be empty only for a restore, because
// Run then takes over the version of the restored commit; a version given with a restore is
// checked like any other.
base::Status Publisher::CheckOptions() const {
  const bool restoring = !options_.restore.empty();
  if (!(restoring && options_.version.empty())) {
    if (auto status = CheckVersionText(options_.version); !status) return status;
  }
  if (options_.preset > kMaxPreset) return base::Fail("the LZMA preset must be 0 to 9");
  if (restoring) return {};  // no game directory
  std::error_code error;
  if (!fs::is_directory(options_.input, error)) {
    return base::Fail("the input " + options_.input.string() + " is not a directory");
  }
  // The weakly canonical form is used because the output need not exist yet. The test below
  // compares whole path components: with input /game, the output /game/repo runs through all of
  // the input's components and is refused, while /game-repo differs at its last component and
  // passes.
  const auto input = fs::weakly_canonical(options_.input, error);
  const auto output = fs::weakly_canonical(options_.output, error);
  if (error) {
    return base::Fail("cannot resolve " + options_.output.string() + ": " + error.message());
  }
  // The repository would end up publishing itself.
  if (std::mismatch(input.begin(), input.end(), output.begin(), output.end()).first ==
      input.end()) {
    return base::Fail("the output directory must not be the input directory or inside it");
  }
  return {};
}

base::Result<update::CommitDocument> Publisher::ReadDocument(const std::string& name) const {
  return ReadCommitDocumentAt(options_.output, name, cipher_);
}

// The full file tree is what the new commit is computed against, so its commit is the parent.
// The head is written after the tree, so after an interrupted publish it may lag behind.
base::Result<std::optional<Publisher::Previous>> Publisher::ReadPrevious() const {
  // Neither head nor tree means a first publish, returned as an empty optional. A head without a
  // tree is an error, since there would be nothing to compare against, and treating it as a first
  // publish would lose the parent.
  std::error_code error;
  const bool hasHead = fs::exists(options_.output / kHeadName, error);
  const bool hasTree = fs::exists(options_.output / kTreeName, error);
  if (!hasTree) {
    if (hasHead) {
      return base::Fail(std::string(kHeadName) + " exists but " + kTreeName + " is missing");
    }
    return std::optional<Previous>();
  }
  auto tree = ReadDocument(kTreeName);
  if (!tree) return base::Fail(tree.error());
  // The new commit will name this one as its parent, and PlanPatches starts its walk at this
  // document, so a tree whose commit is gone is refused here.
  if (!fs::exists(options_.output / update::CommitDocumentName(tree->commitHash), error)) {
    return base::Fail(std::string(kTreeName) + " describes commit " + tree->commitHash + " but " +
                      update::CommitDocumentName(tree->commitHash) + " is missing");
  }
  // A tree without a head is accepted: a first publish that stopped just before writing its head
  // leaves that state. When both exist the head is only compared. With the tree at B and the head
  // still at A, the notice is given and B becomes the parent.
  if (hasHead) {
    auto body = platform::ReadWholeFile(options_.output / kHeadName);
    if (!body) return base::Fail(body.error());
    auto text = update::DecodeDocument(*body, cipher_);
    // A decoding error is carried over into `head`, so one check below reports a failure to decode
    // and a failure to parse alike.
    auto head = text ? update::ParseCommitHead(*text)
                     : base::Result<update::CommitHead>(base::Fail(text.error()));
    if (!head) return base::Fail(std::string(kHeadName) + " cannot be decoded: " + head.error());
    if (head->head != tree->commitHash) {
      Notice(std::string(kHeadName) + " names commit " + head->head + " but " + kTreeName +
             " is at " + tree->commitHash +
             " (an earlier publish was interrupted); continuing from " + tree->commitHash);
    }
  }
  return std::optional<Previous>(Previous{std::move(tree.value())});
}

// Copies the paths and the attributes from the rules into each record. Problems are gathered over
// all files and returned as one error, so a user sees every bad setting in one run.
base::Status Publisher::AssignAttributes(std::vector<NewFile>& files) {
  auto& ruleUsed = ruleUsed_;
  std::vector<std::string> problems;
  for (auto& file : files) {
    std::vector<bool> matched;
    const auto attributes = AttributesFor(options_.rules, file.source.repositoryPath, matched);
    // The marks are added to those the scan left. A rule that matched nothing but excluded files
    // is known only from the scan, and would be reported as unused if this overwrote them.
    for (std::size_t i = 0; i < matched.size(); ++i) ruleUsed[i] = ruleUsed[i] || matched[i];
    if (!attributes.winX86 && !attributes.winX64) {
      problems.push_back(file.source.repositoryPath +
                         ": win_x86 and win_x64 are both false, which the launcher reads as "
                         "every Windows; leave the file out (\"exclude\": true) to publish it "
                         "for none");
    }
    if (attributes.fileType == update::kFileContainer &&
        base::AsciiLowercase(file.source.repositoryPath) == kLauncherRepositoryPath) {
      problems.push_back(file.source.repositoryPath +
                         ": the launcher always decodes its own executable as a plain file");
    }
    auto& record = file.record;
    record.clientPath = file.source.clientPath;
    record.clientFileName = file.source.clientFileName;
    record.winComparer = attributes.winComparer;
    record.winVersion = attributes.winVersion;
    record.winX86 = attributes.winX86;
    record.winX64 = attributes.winX64;
    record.action = update::kActionAddOrReplace;
    record.fileType = attributes.fileType;
  }
  // Runs before the problems are returned, so unused rules are reported even when the publish then
  // fails. Rules are numbered from 1 in the notice: index 0 is rule 1.
  for (std::size_t i = 0; i < ruleUsed.size(); ++i) {
    if (!ruleUsed[i]) {
      Notice("rule " + std::to_string(i + 1) + " (\"" + options_.rules[i].pattern +
             "\") matches no file");
    }
  }
  if (problems.empty()) return {};
  std::string message = "the rules give files settings the launcher cannot use:";
  for (const auto& problem : problems) message += "\n  " + problem;
  return base::Fail(message);
}

// Each task writes only to its own element, and the vector keeps its size, so the workers need no
// lock. The byte total for the progress comes from the sizes the scan recorded.
base::Status Publisher::Digest(std::vector<NewFile>& files) {
  std::uint64_t bytes = 0;
  for (const auto& file : files) bytes += file.source.size;
  Phase phase(observer_, "checksums", files.size(), bytes);
  auto status = RunParallel(
      files.size(), options_.jobs,
      [&](std::size_t i) -> base::Status {
        auto digest = DigestFile(files[i].source.path, &phase.bytes, cancel_);
        if (!digest) return base::Fail(digest.error());
        files[i].digest = std::move(digest.value());
        ++phase.files;
        return {};
      },
      cancel_, [&] { phase.Report(false); });
  if (!status) return status;
  phase.Report(true);

  // One blob name cannot hold both forms of the same content.
  std::map<std::string, const NewFile*> byMd5;
  // emplace keeps the first file with a given content, and each later one with that content is
  // compared with it. Files with equal content and equal type pass. WriteBlobs relies on this: it
  // takes the type of a blob from the first file it meets with that content.
  for (auto& file : files) {
    auto& record = file.record;
    record.fileHashMd5 = file.digest.md5;
    record.fileHashAdler32 = file.digest.adler32;
    auto [at, inserted] = byMd5.emplace(record.fileHashMd5, &file);
    if (!inserted && at->second->record.fileType != record.fileType) {
      return base::Fail(file.source.repositoryPath + " and " + at->second->source.repositoryPath +
                        " have the same content but different file types, and blobs are named by "
                        "content; give them the same file_type");
    }
  }
  return {};
}

// Finds the contents that still need a blob, compresses them in parallel, and then copies the
// resulting sizes into the records. Needs the digests and file types from the earlier stages, and
// must run before any record is copied into a document.
base::Status Publisher::WriteBlobs(std::vector<NewFile>& files, PublishSummary& summary) {
  // One job per distinct content; a blob already stored in the right form is kept as it is.
  std::map<std::string, std::uint64_t> blobSizes;
  std::vector<BlobJob> jobs;
  std::uint64_t bytes = 0;
  for (const auto& file : files) {
    const auto& md5 = file.record.fileHashMd5;
    if (blobSizes.count(md5) != 0) continue;
    // Entered at once as a placeholder, so a second file with the same content makes no second
    // job. The real size replaces it either just below, for a blob already stored, or after the
    // jobs have run.
    blobSizes[md5] = 0;
    const auto blob = BlobPath(options_.output, md5);
    if (BlobHasForm(blob, file.record.fileType, file.digest)) {
      std::error_code error;
      blobSizes[md5] = fs::file_size(blob, error);
      if (error) return base::Fail("cannot read the size of " + blob.string());
      ++summary.blobsReused;
      continue;
    }
    jobs.push_back({file.source.path, blob, file.record.fileType, file.digest, options_.preset});
    // Counts contents before compression; it serves as the progress total and as bytesCompressed
    // in the summary. The sizes after compression go into blobBytesWritten.
    bytes += file.digest.size;
  }
  // Largest first, so that one big file does not start last and hold up the end.
  std::stable_sort(jobs.begin(), jobs.end(), [](const BlobJob& a, const BlobJob& b) {
    return a.expected.size > b.expected.size;
  });

  Phase phase(observer_, "blobs", jobs.size(), bytes);
  // Indexed like `jobs`, so the sort has to be finished before this. Each worker fills only its
  // own slot, and the map is updated after the workers have ended.
  std::vector<std::uint64_t> sizes(jobs.size());
  auto status = RunParallel(
      jobs.size(), options_.jobs,
      [&](std::size_t i) -> base::Status {
        // Both branches yield a compressed size. In a dry run the measured one takes the place of
        // the written one in the records, in the limit for patches and in the download estimates.
        auto size = options_.dryRun ? MeasureBlob(jobs[i], &phase.bytes, cancel_)
                                    : WriteBlob(jobs[i], &phase.bytes, cancel_);
        if (!size) return base::Fail(size.error());
        sizes[i] = *size;
        ++phase.files;
        return {};
      },
      cancel_, [&] { phase.Report(false); });
  if (!status) return status;
  phase.Report(true);

  // A set, so a directory that received many blobs is synced once. The blobs directory is added
  // because a subdirectory newly made in it has its entry there. A dry run has written nothing and
  // may not even have these directories, so its set is emptied.
  std::set<fs::path> directories;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    blobSizes[jobs[i].expected.md5] = sizes[i];
    directories.insert(jobs[i].blob.parent_path());
    summary.blobBytesWritten += sizes[i];
  }
  summary.blobsWritten = jobs.size();
  summary.bytesCompressed = bytes;
  if (!directories.empty()) directories.insert(options_.output / "blobs");
  if (options_.dryRun) directories.clear();
  for (const auto& directory : directories) {
    if (auto synced = platform::SyncDirectory(directory); !synced) return synced;
  }

  // Goes over the files rather than the jobs, because several files can share one blob and each
  // record needs the size. The largest accepted size is 4294967295; without the check, 4294967296
  // would be narrowed to 0 in the record.
  for (auto& file : files) {
    const auto size = blobSizes[file.record.fileHashMd5];
    if (size > std::numeric_limits<std::uint32_t>::max()) {
      return base::Fail("the blob of " + file.source.repositoryPath + " is " +
                        std::to_string(size) +
                        " bytes; the repository format records blob sizes below 4 GiB");
    }
    file.record.fileSizeCompressed = static_cast<std::uint32_t>(size);
  }
  return {};
}

// Needs output_ to be set, since it is dereferenced without a test; Run opens it before any other
// stage can get here.
base::Status Publisher::WriteDocument(const std::string& name,
                                      const base::Result<std::string>& json) {
  return output_->Write(name, json);
}

base::Status Publisher::WriteDocumentsInOrder(const update::PatchDocument& patches,
                                              const update::CommitDocument& commit,
                                              const update::CommitDocument& tree) {
  // The 3 stands for the commit, the tree and the head. The patch document is not counted, as it
  // is written only when there are patches, and there is no byte count to show.
  Phase phase(observer_, "documents", 3, 0);
  // The patches before the commit that lists the files they patch.
  if (!patches.patches.empty()) {
    // The patch document is named after the commit hash, so it can be found from the commit alone.
    // With no patches no such document is written.
    if (auto status =
            WriteDocument(update::PatchDocumentName(commit.commitHash), PatchDocumentJson(patches));
        !status) {
      return status;
    }
  }
  if (auto status =
          WriteDocument(update::CommitDocumentName(commit.commitHash), CommitDocumentJson(commit));
      !status) {
    return status;
  }
  ++phase.files;
  // An interruption before this line leaves the old tree in force, and the next publish starts
  // from the old parent again. One after it leaves the tree ahead of the head, which ReadPrevious
  // notices and continues from.
  if (auto status = WriteDocument(kTreeName, CommitDocumentJson(tree)); !status) return status;
  ++phase.files;
  // Durable before the head that names them, whatever happens to the machine.
  if (auto status = platform::SyncDirectory(options_.output); !status) return status;
  if (auto status = WriteDocument(kHeadName, CommitHeadJson({commit.commitHash, commit.version}));
      !status) {
    return status;
  }
  ++phase.files;
  // The first sync could not cover the head, which was written after it. Success is reported only
  // once the head's own directory entry has been synced too.
  if (auto status = platform::SyncDirectory(options_.output); !status) return status;
  phase.Report(true);
  // The commit is complete by now, so a signature that cannot be removed gives a notice and not a
  // failure.
  for (const std::string& left : output_->RemoveStaleSignatures()) {
    Notice("cannot remove the stale signature " + left);
  }
  return {};
}

// The last `patchDepth` contents of each changed file, newest first, from the commit documents
// back from the previous head. The walk ends once every file has its contents or the history
// ends.
base::Result<std::vector<Publisher::PatchJob>> Publisher::PlanPatches(
    const Previous& previous, const std::vector<const NewFile*>& changed) const {
  // Follows parentCommitHash back from the previous commit. With a depth of 2 and a file whose
  // contents were A, B and C before becoming D, the bases are C and B. If the new content is B
  // again, they are C and A, because a file needs no patch from its own content.
  std::map<std::string, const NewFile*> wanted;
  std::map<std::string, std::vector<FileRecord>> bases;
  for (const NewFile* file : changed) wanted[RecordKey(file->record)] = file;
  // Guards the walk against a chain of parents that leads back to a commit already read, which
  // would otherwise never end.
  std::set<std::string> visited;
  std::string hash = previous.tree.commitHash;
  std::size_t complete = 0;
  while (!hash.empty() && complete < wanted.size() && visited.insert(hash).second) {
    auto commit = ReadDocument(update::CommitDocumentName(hash));
    if (!commit) return base::Fail(commit.error());
    for (const auto& record : commit->commitFileData) {
      const auto key = RecordKey(record);
      auto file = wanted.find(key);
      // Delete records are passed over, as they bring no new content. Contents from before a
      // deletion still count when the same key appears further back.
      if (file == wanted.end() || record.action != update::kActionAddOrReplace) continue;
      auto& list = bases[key];
      // Skips a record when the file's list is full, when it has the new content, or when the same
      // content is already listed, so a content that came back later is taken once.
      if (list.size() >= options_.patchDepth ||
          record.fileHashMd5 == file->second->record.fileHashMd5 ||
          std::any_of(list.begin(), list.end(), [&](const FileRecord& known) {
            return known.fileHashMd5 == record.fileHashMd5;
          })) {
        continue;
      }
      list.push_back(record);
      // Tested right after the push, so each file is counted once, at the moment its list fills
      // up; a full list never gets this far again. The outer loop depends on that count to stop
      // early.
      if (list.size() == options_.patchDepth) ++complete;
    }
    hash = commit->parentCommitHash;
  }
  std::map<std::string, std::string> previousMd5;
  for (const auto& record : previous.tree.commitFileData) {
    previousMd5[RecordKey(record)] = record.fileHashMd5;
  }
  std::vector<PatchJob> jobs;
  // The maps are ordered, so the jobs come by key and, within a key, newest first. WritePatches
  // keeps this order in the patch document however the workers finish.
  for (const auto& [key, list] : bases) {
    for (const auto& older : list) {
      jobs.push_back({wanted[key], older, previousMd5[key] == older.fileHashMd5});
    }
  }
  return jobs;
}

// The patch from one older content, stored as a blob; none when it would not pay off or the
// older content cannot be had from its blob any more.
base::Result<std::optional<update::PatchRecord>> Publisher::MakePatch(const PatchJob& job,
                                                                      std::size_t number) const {
  // Has three outcomes: a record, an empty optional when this patch is simply not offered, and an
  // error, which fails the whole publish. Several workers run it at once, so it changes no member
  // and gives its temporary file a name of its own.
  const auto& target = job.file->record;
  if (job.file->digest.size > update::kLargestPatchedFile)
    return std::optional<update::PatchRecord>();
  const auto oldBlob = BlobPath(options_.output, job.base.fileHashMd5);
  std::string older;
  update::FileDigest baseDigest;
  // A container's blob is the content itself, so it is read directly. Other types are stored as
  // LZMA and have to be decoded first.
  if (job.base.fileType == update::kFileContainer) {
    auto stored = platform::ReadWholeFile(oldBlob);
    if (!stored) return std::optional<update::PatchRecord>();
    older = std::move(stored.value());
    baseDigest.md5 = Md5Hex(older);
  } else {
    // Decoded beside the blob under a name no blob and no other job has (two files with the same
    // contents make two jobs with the same blobs); removed whatever happens.
    const auto decoded = (options_.dryRun ? scratch_.path() : oldBlob.parent_path()) /
                         ("." + job.base.fileHashMd5 + "." + std::to_string(number) + ".base");
    // The decoder also fills in baseDigest, which is checked below. The temporary file is removed
    // before the result is looked at, so a failed decode or read leaves nothing behind either.
    const bool ok = update::DecodeLzmaFile(oldBlob, decoded, baseDigest);
    auto content =
        ok ? platform::ReadWholeFile(decoded) : base::Result<std::string>(base::Fail(""));
    std::error_code ignored;
    fs::remove(decoded, ignored);
    if (!content) return std::optional<update::PatchRecord>();
    older = std::move(content.value());
  }
  if (baseDigest.md5 != base::AsciiLowercase(job.base.fileHashMd5) ||
      older.size() > update::kLargestPatchedFile) {
    // A launcher applies the patch to the content with the recorded hash, so a patch made from
    // other bytes would not fit. The full blob still serves those players. This runs on a worker
    // thread, so the observer can receive the notice outside the calling thread.
    Notice("no patch for " + job.file->source.repositoryPath + " from its content " +
           job.base.fileHashMd5 + ": the stored blob does not hold that content");
    return std::optional<update::PatchRecord>();
  }
  // The source is read again, long after Digest, and compared with the hash taken then. A patch to
  // different bytes would disagree with the blob and the records, so this ends the publish instead
  // of skipping the patch.
  auto content = platform::ReadWholeFile(job.file->source.path);
  if (!content) return base::Fail(content.error());
  if (Md5Hex(*content) != target.fileHashMd5) {
    return base::Fail(job.file->source.repositoryPath + " changed while it was being published");
  }
  // The result is kept only if it is smaller than half the compressed blob, rounded down: for a
  // blob of 1001 bytes the limit is 500, so 499 is kept and 500 is dropped. This needs the
  // compressed size, so WriteBlobs must have run before.
  auto patch = update::CreatePatch(older, *content, options_.patchLevel);
  if (!patch) return base::Fail(job.file->source.repositoryPath + ": " + patch.error());
  // Not worth a second download path otherwise.
  if (patch->size() >= target.fileSizeCompressed / 2) return std::optional<update::PatchRecord>();

  update::PatchRecord record;
  record.clientPath = target.clientPath;
  record.clientFileName = target.clientFileName;
  record.fileHashMd5 = target.fileHashMd5;
  record.baseSize = older.size();
  record.baseHashAdler32 = job.base.fileHashAdler32;
  record.baseHashMd5 = job.base.fileHashMd5;
  record.patchHashMd5 = Md5Hex(*patch);
  // The cast loses nothing: the patch is smaller than half of a size that itself fits in 32 bits.
  record.patchSize = static_cast<std::uint32_t>(patch->size());
  record.patchFormat = update::kPatchFormatZstd;
  const auto blob = BlobPath(options_.output, record.patchHashMd5);
  std::error_code error;
  // Patches are named by their own MD5, so an existing blob of that name is taken as this patch
  // and not written again. A dry run writes nothing but still returns the record, so that the
  // summary and the estimates can count it.
  if (!options_.dryRun && !fs::exists(blob, error)) {
    fs::create_directories(blob.parent_path(), error);
    if (auto written = platform::WriteFileAtomically(blob, *patch); !written) {
      return base::Fail(written.error());
    }
  }
  return std::optional<update::PatchRecord>(std::move(record));
}

base::Result<update::PatchDocument> Publisher::WritePatches(
    const Previous& previous, const std::vector<const NewFile*>& changed, PublishSummary& summary) {
  const auto started = std::chrono::steady_clock::now();
  auto jobs = PlanPatches(previous, changed);
  if (!jobs) return base::Fail(jobs.error());

  std::uint64_t bytes = 0;
  for (const auto& job : *jobs) bytes += job.file->digest.size;
  Phase phase(observer_, "patches", jobs->size(), bytes);
  // One slot per job, written only by that job's worker. A slot still empty after a successful run
  // means that no patch is offered for it.
  std::vector<std::optional<update::PatchRecord>> made(jobs->size());
  // Each job holds both contents and a compressor whose window covers them (about 180 MB for
  // an archive of 63 MB at level 11), so fewer run at once than blobs are compressed. Most of a
  // job's time goes into decoding the older blob, on one core: four at once made the patches of
  // eight such archives in 12 s instead of 20, within the peak the blobs' encoders set anyway.
  const unsigned parallel = std::max(1u, std::min(options_.jobs, 4u));
  // With 16 jobs allowed this gives 4, with 2 it gives 2, and with 0 it still gives 1.
  auto status = RunParallel(
      jobs->size(), parallel,
      [&](std::size_t i) -> base::Status {
        auto patch = MakePatch((*jobs)[i], i);
        if (!patch) return base::Fail(patch.error());
        made[i] = std::move(patch.value());
        ++phase.files;
        // Added when the job is finished, since MakePatch has no counter to report into. Jobs that
        // yield no patch count too, so the phase still reaches its total.
        phase.bytes += (*jobs)[i].file->digest.size;
        return {};
      },
      cancel_, [&] { phase.Report(false); });
  if (!status) return base::Fail(status.error());
  phase.Report(true);

  update::PatchDocument document;
  // Sets of files, because one file can have several patches: three patches for one file make
  // patchesWritten 3 and filesPatched 1.
  std::set<const NewFile*> patched;
  std::set<const NewFile*> patchedFromPrevious;
  std::set<fs::path> directories;
  for (std::size_t i = 0; i < jobs->size(); ++i) {
    if (!made[i]) continue;
    const auto& job = (*jobs)[i];
    patched.insert(job.file);
    if (job.previous) {
      patchedFromPrevious.insert(job.file);
      summary.patchBytesOneBehind += made[i]->patchSize;
    }
    summary.patchBytesWritten += made[i]->patchSize;
    directories.insert(BlobPath(options_.output, made[i]->patchHashMd5).parent_path());
    // Moves the record out of its slot, so the size and hash have to be read before this line.
    document.patches.push_back(std::move(*made[i]));
  }
  // Works out what a player exactly one commit behind downloads for changed files, with and
  // without patches. If one file has a blob of 100 bytes and a patch of 10 from the previous
  // content, and another has a blob of 50 and no such patch, blobBytesOneBehind is 150 and
  // patchBytesOneBehind is 60.
  for (const NewFile* file : changed) {
    summary.blobBytesOneBehind += file->record.fileSizeCompressed;
    if (patchedFromPrevious.count(file) == 0) {
      summary.patchBytesOneBehind += file->record.fileSizeCompressed;
    }
  }
  summary.patchesWritten = document.patches.size();
  summary.filesPatched = patched.size();
  if (options_.dryRun) directories.clear();
  for (const auto& directory : directories) {
    if (auto synced = platform::SyncDirectory(directory); !synced)
      return base::Fail(synced.error());
  }
  summary.patchSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return document;
}

base::Status Publisher::SourceFiles(std::vector<NewFile>& files, PublishSummary& summary) {
  // Asked by the scan whether to leave a path out. The rule marks must be set here as well,
  // because excluded files never reach AssignAttributes.
  const auto leaveOut = [&](const std::string& path) {
    std::vector<bool> matched;
    const bool excluded = AttributesFor(options_.rules, path, matched).exclude;
    for (std::size_t i = 0; i < matched.size(); ++i) ruleUsed_[i] = ruleUsed_[i] || matched[i];
    return excluded;
  };
  auto sources = ScanSourceTree(options_.input, leaveOut, &summary.leftOut);
  if (!sources) return base::Fail(sources.error());
  if (sources->empty()) {
    return base::Fail("the input " + options_.input.string() +
                      " holds no files; publishing it would delete the whole game");
  }
  // Compares the whole repository path without regard to letter case: Launcher.exe counts, but
  // bin/launcher.exe does not.
  const bool hasLauncher = std::any_of(sources->begin(), sources->end(), [](const auto& source) {
    return base::AsciiLowercase(source.repositoryPath) == kLauncherRepositoryPath;
  });
  if (!hasLauncher && !options_.withoutLauncher) {
    return base::Fail("the input " + options_.input.string() + " holds no " +
                      std::string(kLauncherRepositoryPath) +
                      "; players could no longer update the launcher (--without-launcher "
                      "publishes it anyway)");
  }
  files.reserve(sources->size());
  for (auto& source : *sources) files.push_back({std::move(source), {}, {}});
  // Attributes come before digests, because Digest compares the file types of files with equal
  // content.
  if (auto status = AssignAttributes(files); !status) return status;
  return Digest(files);
}

// Rebuilds the tree of the chosen commit from the history and takes over its records unchanged.
// Nothing is compressed or copied; the blobs only have to be there still.
base::Status Publisher::RestoredFiles(const History& history, std::vector<NewFile>& files,
                                      PublishSummary& summary) const {
  auto index = history.Find(options_.restore);
  if (!index) return base::Fail("cannot restore: " + index.error());
  const auto& restored = history.commits()[*index];
  summary.restoredCommitHash = restored.commitHash;
  summary.restoredVersion = restored.version;
  const FileTree tree = history.TreeAt(*index);
  const FileTree head = history.TreeAt(history.commits().size() - 1);
  // The result points into the tree it is given, so `tree` and `head` must stay alive and
  // unchanged until the last use below.
  const auto launcherOf = [](const FileTree& some) -> const FileRecord* {
    for (const auto& [key, record] : some.files()) {
      if (base::AsciiLowercase(RepositoryPath(record)) == kLauncherRepositoryPath) return &record;
    }
    return nullptr;
  };
  std::vector<std::string> missing;
  for (const auto& [key, record] : tree.files()) {
    // Without its blob the commit would install nowhere; collected blobs are gone for good.
    const fs::path blob = BlobPath(options_.output, base::AsciiLowercase(record.fileHashMd5));
    std::error_code error;
    const auto size = fs::file_size(blob, error);
    // A blob counts as present when its size equals the recorded one; a missing file shows up as
    // the error. The loop goes on after a miss, so that the message can give the full number.
    if (error || size != record.fileSizeCompressed) {
      missing.push_back(RepositoryPath(record) + " (" +
                        blob.lexically_relative(options_.output).generic_string() + ")");
    }
    NewFile file;
    file.record = record;
    files.push_back(std::move(file));
  }
  if (!missing.empty()) {
    std::string message = "cannot restore commit " + restored.commitHash + " (version " +
                          restored.version + "): the blobs of " + std::to_string(missing.size()) +
                          " of its files are no longer in the repository (collected?):";
    // Names ten files at most: with 13 missing, ten are listed and the last line says 3 more.
    for (std::size_t i = 0; i < missing.size() && i < 10; ++i) message += "\n  " + missing[i];
    if (missing.size() > 10)
      message += "\n  ... and " + std::to_string(missing.size() - 10) + " more";
    return base::Fail(message);
  }
  // Players would see a delete record for the launcher they run.
  const FileRecord* launcher = launcherOf(tree);
  const FileRecord* headLauncher = launcherOf(head);
  // Refused only when the head does have a launcher. If neither tree holds one, the restore makes
  // no delete record for it.
  if (!options_.withoutLauncher && launcher == nullptr && headLauncher != nullptr) {
    return base::Fail("commit " + restored.commitHash + " holds no " +
                      std::string(kLauncherRepositoryPath) +
                      "; players could no longer update the launcher (--without-launcher "
                      "restores it anyway)");
  }
  if (launcher != nullptr && headLauncher != nullptr && !SameInstall(*launcher, *headLauncher)) {
    Notice("commit " + restored.commitHash + " has another " +
           std::string(kLauncherRepositoryPath) +
           " than the head: the players' launchers go back to that one too");
  }
  return {};
}

base::Result<PublishSummary> Publisher::Run() {
  if (auto status = CheckOptions(); !status) return base::Fail(status.error());
  std::error_code error;
  if (!options_.dryRun) fs::create_directories(options_.output, error);
  if (error) {
    return base::Fail("cannot create " + options_.output.string() + ": " + error.message());
  }
  // A dry run of a first publish finds no directory, and has nothing to keep others out of.
  std::optional<platform::DirectoryLock> lock;
  // The lock lives in this local until Run returns. It is taken before the previous tree is read
  // and held past the writing of the head, so two publishes that both lock cannot build on the
  // same parent.
  if (!options_.dryRun || fs::exists(options_.output, error)) {
    auto acquired = LockRepository(options_.output);
    if (!acquired) return base::Fail(acquired.error());
    lock.emplace(std::move(acquired.value()));
  }
  if (options_.dryRun) {
    if (auto status = scratch_.Create(); !status) return base::Fail(status.error());
  }
  ruleUsed_.assign(options_.rules.size(), false);

  auto previous = ReadPrevious();
  if (!previous) return base::Fail(previous.error());
  auto output = DocumentOutput::Open(options_.output, cipher_, options_.signingKey);
  if (!output) return base::Fail(output.error());
  output_.emplace(std::move(output).value());
  // What a restore takes its files from and the download estimates are worked out from.
  std::optional<History> history;
  // On a first publish there is no history to read. A history that cannot be read stops a restore,
  // which takes its files from it, but costs a normal publish only its estimates.
  if (*previous) {
    auto read = History::Read(options_.output, cipher_, (*previous)->tree.commitHash);
    if (read) {
      history.emplace(std::move(read.value()));
    } else if (!options_.restore.empty()) {
      return base::Fail(read.error());
    } else {
      Notice("no download estimates: " + read.error());
    }
  }

  PublishSummary summary;
  std::vector<NewFile> files;
  if (options_.restore.empty()) {
    if (auto status = SourceFiles(files, summary); !status) return base::Fail(status.error());
  } else if (!history) {
    return base::Fail("cannot restore: " + options_.output.string() + " holds no commit yet");
  } else if (auto status = RestoredFiles(*history, files, summary); !status) {
    return base::Fail(status.error());
  }
  // CheckOptions lets an empty version through only for a restore, and RestoredFiles has filled in
  // restoredVersion by now.
  const std::string version = options_.version.empty() ? summary.restoredVersion : options_.version;
  summary.version = version;
  summary.filesTotal = files.size();
  for (const auto& file : files) summary.bytesTotal += file.digest.size;

  // What changed since the previous tree.
  std::map<std::string, const FileRecord*> before;
  // The map points into the previous tree, so `previous` must stay untouched while it is in use.
  if (*previous) {
    for (const auto& record : (*previous)->tree.commitFileData) before[RecordKey(record)] = &record;
    summary.parentCommitHash = (*previous)->tree.commitHash;
  }
  std::vector<std::size_t> touched;     // indexes of added and changed files
  std::vector<const NewFile*> changed;  // files of the previous tree with a new content
  std::set<std::string> nowPresent;
  std::set<std::string> nowPresentFolded;
  // For files from the game directory the compressed size is not known yet, so it cannot take part
  // in deciding what changed. A file whose attributes alone differ goes into `touched` but not
  // into `changed`: it gets a new record but no patch.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto key = RecordKey(files[i].record);
    nowPresent.insert(key);
    // Lets the loop over old records recognise a change of letter case. When Data/a.pak becomes
    // data/a.pak, the new key counts as added and the old one gets no deletion.
    nowPresentFolded.insert(base::AsciiLowercase(key));
    auto old = before.find(key);
    if (old == before.end()) {
      ++summary.filesAdded;
      summary.added.push_back(RepositoryPath(files[i].record));
      touched.push_back(i);
    } else if (!SameInstall(*old->second, files[i].record)) {
      ++summary.filesChanged;
      summary.changed.push_back(RepositoryPath(files[i].record));
      touched.push_back(i);
      if (old->second->fileHashMd5 != files[i].record.fileHashMd5) changed.push_back(&files[i]);
    }
  }
  std::vector<FileRecord> deletions;
  for (const auto& [key, record] : before) {
    if (nowPresent.count(key) != 0) continue;
    // Renamed only in letter case: on Windows the delete would remove the file that the new
    // record just found up to date under its other spelling.
    if (nowPresentFolded.count(base::AsciiLowercase(key)) != 0) {
      Notice(key + " changed only in letter case; Windows installations keep the old spelling");
      continue;
    }
    // The deletion keeps the other fields of the old record and differs only in its action.
    FileRecord deletion = *record;
    deletion.action = update::kActionDelete;
    const std::string path = RepositoryPath(deletion);
    // The binary search relies on ScanSourceTree delivering leftOut in sorted order. For a restore
    // the list is empty and no such notice appears.
    if (std::binary_search(summary.leftOut.begin(), summary.leftOut.end(), path)) {
      Notice(path + " is left out by the rules but was published before: players' copies of it " +
             "are deleted");
    }
    summary.deleted.push_back(path);
    deletions.push_back(std::move(deletion));
  }
  summary.filesDeleted = deletions.size();

  // With nothing changed, the summary names the existing commit and its version, not the requested
  // one, and `published` is not set. A new version text alone is therefore no change; `force`
  // makes a commit even then. A first publish never stops here.
  if (*previous && touched.empty() && deletions.empty() && !options_.force) {
    summary.commitHash = (*previous)->tree.commitHash;
    summary.version = (*previous)->tree.version;
    return summary;
  }

  // A restore's blobs are all there.
  if (options_.restore.empty()) {
    // Has to come before the records are copied into the commit and the tree, because it fills in
    // their compressed sizes.
    if (auto status = WriteBlobs(files, summary); !status) return base::Fail(status.error());
  }

  update::CommitDocument commit;
  commit.parentCommitHash = summary.parentCommitHash;
  commit.version = version;
  for (std::size_t i : touched) commit.commitFileData.push_back(files[i].record);
  for (auto& deletion : deletions) commit.commitFileData.push_back(std::move(deletion));
  // Additions and deletions were appended separately. Sorting by key gives one order for the same
  // set of changes, which matters because the commit hash is taken over the serialised records;
  // they must not change after this.
  std::sort(commit.commitFileData.begin(), commit.commitFileData.end(),
            [](const FileRecord& a, const FileRecord& b) { return RecordKey(a) < RecordKey(b); });
  auto records = FileRecordsJson(commit.commitFileData);
  if (!records) return base::Fail(records.error());
  // Names this exact change of that exact parent; 32 hex digits, the most the launcher keeps.
  commit.commitHash = Md5Hex(commit.parentCommitHash + "\n" + commit.version + "\n" + *records);

  // The commit lists only what changed, while the tree lists every file under the same hash. The
  // tree is what the next publish is compared against.
  update::CommitDocument tree;
  tree.parentCommitHash = commit.parentCommitHash;
  tree.commitHash = commit.commitHash;
  tree.version = commit.version;
  for (const auto& file : files) tree.commitFileData.push_back(file.record);

  // A restore has no game directory to make patches from.
  update::PatchDocument patches;
  // Skipped on a first publish, with a patch depth of 0, and when no existing file has new
  // content. The document then stays empty, and no patch document is written.
  if (options_.restore.empty() && *previous && options_.patchDepth > 0 && !changed.empty()) {
    auto made = WritePatches(**previous, changed, summary);
    if (!made) return base::Fail(made.error());
    patches = std::move(made.value());
    // WritePatches does not know the new commit, so its hash is filled in here, before the
    // estimates and the writing use it.
    patches.commitHash = commit.commitHash;
  }
  // Without a readable history an empty one is passed, so the estimates have no older commits to
  // start from.
  summary.downloads = EstimateDownloads(history ? *history : History(), commit, tree.commitFileData,
                                        patches, options_.output, cipher_);
  summary.commitHash = commit.commitHash;
  if (options_.dryRun) {
    summary.dryRun = true;
    return summary;
  }

  if (auto status = WriteDocumentsInOrder(patches, commit, tree); !status) {
    return base::Fail(status.error());
  }
  summary.sequence = output_->sequence();
  summary.published = true;
  summary.commitHash = commit.commitHash;
  return summary;
}

}  // namespace

std::string ShortVersionText(std::string_view version) {
  // The steps run in a fixed order, and removing separators and cutting come only if the text is
  // still too long. "Release 2026-12-31 Build 7" becomes "r 261231 b 7", which is 12 characters
  // and stays as it is. A date needs the same separator twice, or none, so 2026-12.31 is left
  // alone, as are eight digits inside a longer number.
  std::string text(version);
  // "v1.2", "version 1.2": the launcher shows the text where a version is expected anyway.
  text = std::regex_replace(text, std::regex("^(v|version ?)(?=[0-9])", std::regex::icase), "");
  // Dates lose their century: 20261231, 2026-12-31 and 2026.12.31 become 261231.
  text = std::regex_replace(
      text, std::regex("(^|[^0-9])20([0-9]{2})([-.]?)([0-9]{2})\\3([0-9]{2})(?![0-9])"),
      "$1$2$4$5");
  static const std::pair<const char*, const char*> kWords[] = {
      {"release", "r"}, {"build", "b"},   {"hotfix", "hf"},  {"alpha", "a"},
      {"beta", "b"},    {"preview", "p"}, {"candidate", "c"}};
  // Words are replaced wherever they occur, in any letter case and also inside longer words:
  // "Prerelease" becomes "Prer". No short form contains one of the later words, so a replacement
  // is not replaced again.
  for (const auto& [word, letters] : kWords) {
    text = std::regex_replace(text, std::regex(word, std::regex::icase), letters);
  }
  // Dots stay, because they separate the parts of a version number. "1.20.300 beta-3 preview 12"
  // is by now "1.20.300 b-3 p 12", 17 characters, and becomes "1.20.300b3p12", which is 13.
  if (text.size() > kMaxVersionLength) {
    text = std::regex_replace(text, std::regex("[-_+ ]"), "");
  }
  if (text.size() > kMaxVersionLength) text.resize(kMaxVersionLength);
  // The cut can leave a separator at the end: "1.22.333.4444.5" is cut to "1.22.333.4444." and
  // loses its last dot here. A text made of nothing but separators comes out empty.
  while (!text.empty() && std::string_view("-_+. ").find(text.back()) != std::string_view::npos) {
    text.pop_back();
  }
  return text;
}

// The length is counted in bytes and tested before the characters, so a long text with characters
// outside ASCII gets the message about its length first.
base::Status CheckVersionText(std::string_view version) {
  if (version.empty()) return base::Fail("the version text must not be empty");
  if (version.size() > kMaxVersionLength) {
    return base::Fail("the version text \"" + std::string(version) + "\" is " +
                      std::to_string(version.size()) + " characters, and the documents allow " +
                      std::to_string(kMaxVersionLength) +
                      " (the launcher keeps no more); use a short form such as \"" +
                      ShortVersionText(version) + "\"");
  }
  // The launcher stores it as a line of an INI file and shows it as it is.
  if (!std::all_of(version.begin(), version.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) {
    // Accepts 0x20 to 0x7e. A line break would end the INI line early. Bytes from 0x80 up fail
    // whether char is signed or not: as negative values they are below 0x20, as positive ones
    // above 0x7e.
    return base::Fail("the version text must be printable ASCII");
  }
  return {};
}

// The observer may be null, since both progress and notices test for it. Key lengths are checked
// here because the Publisher's constructor already keys its cipher.
base::Result<PublishSummary> Publish(const PublishOptions& options, PublishObserver* observer,
                                     const std::atomic<bool>* cancel) {
  if (options.documentKey.size() != crypto::CBlowFish::kMaxKeyLength) {
    return base::Fail("the document key must be " +
                      std::to_string(crypto::CBlowFish::kMaxKeyLength) + " bytes");
  }
  // An empty signing key is allowed and means that the documents are written without signatures.
  if (!options.signingKey.empty() &&
      options.signingKey.size() != crypto::kEd25519PrivateKeyLength) {
    return base::Fail("the signing key must be " +
                      std::to_string(crypto::kEd25519PrivateKeyLength) + " bytes");
  }
  // The temporary Publisher lives until Run has returned, so its references to the arguments stay
  // valid. Its destructor then removes the scratch directory, after a failure as well.
  return Publisher(options, observer, cancel).Run();
}

}  // namespace publish
