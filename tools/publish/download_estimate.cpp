/*
 * Adds up what a launcher would fetch to reach the new commit, once for an empty installation and
 * once for each recent version a player may have. EstimateDownloads picks the records that apply,
 * rebuilds the earlier trees by replaying the history, and compares file by file. For a changed
 * file it looks up the newest commit naming it and asks PatchFor for a fitting patch in that
 * commit's document; failing that, the blob counts. The rounds share the map of newest commits,
 * which grows as they go, so they must run from the nearest version to the farthest.
 */
#include "publish/download_estimate.h"

#include <algorithm>
#include <map>
#include <optional>

#include "base/text.h"
#include "platform/system.h"
#include "update/patch_codec.h"

namespace publish {
namespace {

using update::FileRecord;
using update::PatchDocument;

// Both hashes must agree. The MD5 texts are compared without regard to case, so capital hex digits
// make no difference.
bool SameContent(const FileRecord& a, const FileRecord& b) {
  return base::EqualsIgnoringCase(a.fileHashMd5, b.fileHashMd5) &&
         a.fileHashAdler32 == b.fileHashAdler32;
}

// The smallest patch the launcher would take to turn `have` into `want`; 0 for none.
std::uint32_t PatchFor(const PatchDocument& patches, const FileRecord& have,
                       const FileRecord& want) {
  std::uint32_t best = 0;
  const std::string key = RecordKey(want);
  for (const auto& patch : patches.patches) {
    // A launcher has nothing to patch in an empty file.
    if (patch.clientPath + patch.clientFileName != key || patch.baseSize == 0 ||
        patch.patchFormat != update::kPatchFormatZstd ||
        !base::EqualsIgnoringCase(patch.fileHashMd5, want.fileHashMd5) ||
        !base::EqualsIgnoringCase(patch.baseHashMd5, have.fileHashMd5) ||
        patch.baseHashAdler32 != have.fileHashAdler32 ||
        patch.patchSize >= want.fileSizeCompressed) {
      continue;
    }
    // The best of 0 means nothing found yet. For a blob of 900 bytes, fitting patches of 1000, 400
    // and 300 give 300: the first was skipped above for being no smaller than the blob.
    if (best == 0 || patch.patchSize < best) best = patch.patchSize;
  }
  return best;
}

}  // namespace

std::vector<DownloadEstimate> EstimateDownloads(const History& previous,
                                                const update::CommitDocument& next,
                                                const std::vector<FileRecord>& nextTree,
                                                const PatchDocument& nextPatches,
                                                const std::filesystem::path& repository,
                                                const crypto::CBlowFish& cipher, unsigned deepest) {
  const platform::WindowsIdentity windows;
  std::vector<const FileRecord*> wanted;
  for (const auto& record : nextTree) {
    // Records with another action, such as a removal, cost no download.
    if (record.action == update::kActionAddOrReplace && update::RecordApplies(record, windows)) {
      wanted.push_back(&record);
    }
  }
  // The first entry is the new player, who has no content to patch and so takes every wanted blob.
  std::vector<DownloadEstimate> estimates(1);
  for (const FileRecord* record : wanted) {
    ++estimates[0].blobs;
    estimates[0].bytes += record->fileSizeCompressed;
  }
  estimates[0].bytesWithoutPatches = estimates[0].bytes;

  const auto& commits = previous.commits();
  // Asking for 3 versions with 2 commits in the history gives 2; an empty history leaves the new
  // player's entry alone.
  const std::size_t reach = std::min<std::size_t>(deepest, commits.size());
  if (reach == 0) return estimates;
  // trees[k]: what a player k versions behind has installed.
  std::vector<FileTree> trees(reach + 1);
  // With 5 commits and a reach of 3 the replay starts at index 2, which lands in trees[3], and
  // index 4 lands in trees[1]. Slot 0 stays empty and is not read.
  previous.Replay(commits.size() - reach, [&](std::size_t index, const FileTree& tree) {
    trees[commits.size() - index] = tree;
  });

  // The launcher looks for a file's patches in the document of the commit whose record of the
  // file it took: the newest one it fetched.
  std::map<std::string, const PatchDocument*> patchesOf{{next.commitHash, &nextPatches}};
  // Owns the documents that patchesOf points to; a std::map does not move its elements when others
  // are added, so the pointers stay good.
  std::map<std::string, PatchDocument> read;
  auto patches = [&](const std::string& commit) -> const PatchDocument* {
    if (auto known = patchesOf.find(commit); known != patchesOf.end()) return known->second;
    // One the launcher could not read gives no patches there either.
    auto document = ReadPatchDocumentFile(repository, commit, cipher);
    const PatchDocument* found = nullptr;
    if (document && *document) found = &(read[commit] = std::move(**document));
    // A null is remembered too, so a missing or unreadable document is tried only once.
    patchesOf[commit] = found;
    return found;
  };
  std::map<std::string, std::string> newestCommitOf;
  // emplace leaves an existing entry alone. As commits are added newest first, each key keeps the
  // newest commit that names it.
  for (const auto& record : next.commitFileData)
    newestCommitOf.emplace(RecordKey(record), next.commitHash);

  for (std::size_t behind = 1; behind <= reach; ++behind) {
    // The commits after the player's own, newest first: `next`, then the history's last ones.
    if (behind > 1) {
      // A player 2 behind a history of 5 has commits[3], so the commit added in this round is 5 -
      // 2 + 1 = 4, the history's last.
      const auto& commit = commits[commits.size() - behind + 1];
      for (const auto& record : commit.commitFileData) {
        newestCommitOf.emplace(RecordKey(record), commit.commitHash);
      }
    }
    DownloadEstimate estimate;
    estimate.versionsBehind = static_cast<unsigned>(behind);
    estimate.fromVersion = commits[commits.size() - behind].version;
    const FileTree& have = trees[behind];
    for (const FileRecord* record : wanted) {
      const std::string key = RecordKey(*record);
      const FileRecord* old = have.Find(key);
      if (old != nullptr && SameContent(*old, *record)) continue;
      // Counted before a patch is looked for, so this total is what the same update would cost in
      // blobs alone.
      estimate.bytesWithoutPatches += record->fileSizeCompressed;
      std::uint32_t patch = 0;
      // A file the player does not have yet leaves patch at 0 and is counted as a blob.
      if (auto source = newestCommitOf.find(key);
          old != nullptr && source != newestCommitOf.end()) {
        if (const PatchDocument* document = patches(source->second)) {
          patch = PatchFor(*document, *old, *record);
        }
      }
      if (patch != 0) {
        ++estimate.patches;
        estimate.bytes += patch;
      } else {
        ++estimate.blobs;
        estimate.bytes += record->fileSizeCompressed;
      }
    }
    estimates.push_back(std::move(estimate));
  }
  return estimates;
}

}  // namespace publish
