#pragma once

// What the download passes check and stage: every kind of item (a blob decoded as it arrives, a
// patch applied to the local file, a container stored as it is) ends in the same check against
// its record and the same placing stage (UpdateEngine::VerifyAndPlace).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "update/format/repository.h"
#include "update/kept_blob.h"
#include "update/local_files.h"

namespace update {

// An item's new content in the work folder, on its way to the item's path.
struct StagedContent {
  std::filesystem::path file;
  FileDigest content;
  std::optional<std::string> blobMd5;  // of the blob it was decoded from, when that was digested
};

enum class RecordCheck { kPasses, kAdler32Differs, kMd5Differs };

// Staged content against its record: the Adler-32, then the MD5, which names either the content
// or the blob it came from (both forms are in use). The blob's size is bounded by the transfer.
RecordCheck CheckAgainstRecord(const FileRecord& record, const StagedContent& staged);

// The files one attempt at an item makes in the work folder: scratch files, which go when it ends
// (one that was placed is no longer there), and a large blob's kept files, which a stop spares.
struct AttemptFiles {
  std::vector<std::filesystem::path> scratch;
  KeptBlobFiles kept;
};

}  // namespace update
