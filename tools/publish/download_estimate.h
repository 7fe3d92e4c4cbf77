#pragma once

// What players download to reach a new commit, worked out as the launcher plans its update: the
// files whose content differs from what the player has, each from its patch where a patch starts
// from the player's content, otherwise from its blob. Counted for 64-bit Windows 10, the
// Windows nearly every player has (records the rules give to other Windows versions only are
// left out).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/blowfish.h"
#include "publish/history.h"
#include "update/format/repository.h"

namespace publish {

struct DownloadEstimate {
  unsigned versionsBehind = 0;  // 0: a new player, installing from the full file tree
  std::string fromVersion;      // the version the player has
  std::size_t blobs = 0;
  std::size_t patches = 0;
  std::uint64_t bytes = 0;  // the patches and blobs downloaded
  std::uint64_t bytesWithoutPatches = 0;
};

// A new player, then players 1 to `deepest` versions behind, as far as `previous` (the history
// up to the commit before `next`; empty for a first publish) reaches. `nextPatches` holds the
// patches of `next`; those of earlier commits are read from `repository`.
std::vector<DownloadEstimate> EstimateDownloads(
    const History& previous, const update::CommitDocument& next,
    const std::vector<update::FileRecord>& nextTree, const update::PatchDocument& nextPatches,
    const std::filesystem::path& repository, const crypto::CBlowFish& cipher, unsigned deepest = 3);

}  // namespace publish
