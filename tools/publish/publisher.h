#pragma once

// Turns a game directory into a content repository, or adds a commit to an existing one.
//
// Layout of the repository directory: commit_head.json (the newest commit and its version),
// full_file_tree.json (every file of that commit), commit_<hash>.json (one per commit, the
// files it adds, changes or deletes, linked to its parent), patches_<hash>.json (optional:
// binary patches to the files that commit changes, from their earlier contents; its fields are
// listed in update/format/repository.h) and blobs/<md5[0..1]>/<md5>.jpg, patches included.
// Blobs are written first, then the patch document, the commit document, the full file tree and the
// head last, each under a temporary name and renamed when complete: a launcher reading the
// repository while a publish runs sees either the old head or a complete new commit. With a
// signing key, each document's signature is in place before the document
// (publish/document_output.h).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "publish/download_estimate.h"
#include "publish/rules.h"
#include "update/patch_codec.h"

namespace publish {

struct PublishOptions {
  std::filesystem::path input;
  std::filesystem::path output;
  std::string documentKey;  // the 56 raw key bytes
  // The raw Ed25519 private key that signs every document written; empty: none is signed, which
  // a repository already signed refuses.
  std::string signingKey;
  std::string version;
  std::vector<PublishRule> rules;
  unsigned jobs = 1;
  std::uint32_t preset = 6;
  // Patches for each changed file from each of its last `patchDepth` published contents.
  unsigned patchDepth = 3;
  int patchLevel = update::kDefaultPatchLevel;  // zstd's level for patches
  bool force = false;                           // write a commit even when no file changed
  // Publish a game that has no launcher.exe: its players keep the launcher they have, and one
  // that had it from this repository sees a delete record for it.
  bool withoutLauncher = false;
  // Work everything out, blob and patch sizes included, and write nothing: no blob, patch,
  // document or directory.
  bool dryRun = false;
  // Publish the files of this earlier commit (its hash, a hash prefix or its version text)
  // instead of a game directory: a new commit whose tree equals that commit's, made from the
  // repository's own documents and blobs. `input` and `rules` are not used; an empty `version`
  // takes the restored commit's.
  std::string restore;
};

struct ProgressSnapshot {
  std::string_view phase;
  std::uint64_t filesDone = 0;
  std::uint64_t filesTotal = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
};

// Called on the thread that runs Publish.
class PublishObserver {
 public:
  virtual ~PublishObserver() = default;
  // Several times a second during the long phases, and with `phaseDone` once each ends.
  virtual void OnProgress(const ProgressSnapshot& /*progress*/, bool /*phaseDone*/) {}
  // Something worth knowing that does not stop the publish.
  virtual void OnNotice(std::string_view /*message*/) {}
};

struct PublishSummary {
  bool published = false;  // false: nothing changed and nothing was written
  std::string commitHash;  // the new head, or the unchanged one
  std::string parentCommitHash;
  std::string version;
  std::size_t filesTotal = 0;
  std::size_t filesAdded = 0;
  std::size_t filesChanged = 0;
  std::size_t filesDeleted = 0;
  std::size_t blobsWritten = 0;
  std::size_t blobsReused = 0;
  std::uint64_t bytesTotal = 0;       // content of every file
  std::uint64_t bytesCompressed = 0;  // content that went into new blobs
  std::uint64_t blobBytesWritten = 0;
  std::size_t patchesWritten = 0;
  std::size_t filesPatched = 0;  // changed files with at least one patch
  std::uint64_t patchBytesWritten = 0;
  // What the changed files cost a player whose installation is one version behind: the blobs,
  // and with patches the patch from the previous content wherever there is one.
  std::uint64_t blobBytesOneBehind = 0;
  std::uint64_t patchBytesOneBehind = 0;
  double patchSeconds = 0;
  std::uint64_t sequence = 0;  // of the new commit's signatures; 0 when unsigned

  bool dryRun = false;  // the commit was worked out and not written
  std::string restoredCommitHash;
  std::string restoredVersion;
  // Repository paths ("data/a.bin"), sorted; left out: files of the game directory a rule
  // excluded.
  std::vector<std::string> added, changed, deleted, leftOut;
  // A new player first, then players 1, 2 and 3 versions behind as far as the history reaches.
  std::vector<DownloadEstimate> downloads;
};

// The version text the launcher keeps: 1 to 14 printable ASCII characters. A longer one is refused
// with a shorter form of it to use instead.
base::Status CheckVersionText(std::string_view version);
std::string ShortVersionText(std::string_view version);

base::Result<PublishSummary> Publish(const PublishOptions& options,
                                     PublishObserver* observer = nullptr,
                                     const std::atomic<bool>* cancel = nullptr);

}  // namespace publish
