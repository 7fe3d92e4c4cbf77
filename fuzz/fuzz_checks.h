#pragma once

// What every accepted input must satisfy; a violation stops the fuzzer like a crash. Text is
// checked by the readers of fuzz_text.h, not by the launcher's own.

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "fuzz_text.h"
#include "update/format/repository.h"

namespace fuzzing {

inline void Require(bool condition) {
  // Unlike assert, this also fires when NDEBUG is defined.
  if (!condition) std::abort();
}

inline void CheckAcceptedPath(const std::filesystem::path& path) {
  Require(!path.empty());
  Require(path.is_relative());
  Require(!path.has_root_path());
  // A trailing slash fails here: "a/" iterates as "a" and an empty part.
  for (const auto& part : path) Require(part != ".." && part != "." && !part.empty());
  Require(path.lexically_normal() == path);
}

inline void CheckCommitDocument(std::string_view text) {
  auto commit = update::ParseCommitDocument(text);
  if (!commit) {
    Require(!commit.error().empty());
    return;
  }
  Require(IsWellFormedUtf8(commit->parentCommitHash) && IsWellFormedUtf8(commit->commitHash) &&
          IsWellFormedUtf8(commit->version));
  for (const update::FileRecord& record : commit->commitFileData) {
    Require(IsWellFormedUtf8(record.clientPath) && IsWellFormedUtf8(record.clientFileName));
    for (const update::ChildRecord& child : record.fileChild) {
      Require(IsWellFormedUtf8(child.childPath) && IsWellFormedUtf8(child.childFileName) &&
              IsWellFormedUtf8(child.fileHashMd5));
    }
    Require(update::IsMd5Text(record.fileHashMd5));
    CheckAcceptedPath(record.localPath);
    auto again = update::MapRepositoryPath(record.clientPath, record.clientFileName);
    Require(again.ok() && *again == record.localPath);
    (void)update::BlobUrl("http://blobs", record.fileHashMd5);
  }
}

inline void CheckCommitHead(std::string_view text) {
  auto head = update::ParseCommitHead(text);
  if (!head) {
    Require(!head.error().empty());
    return;
  }
  // Shown to the player and stored in update.ini.
  Require(IsWellFormedUtf8(head->head) && IsWellFormedUtf8(head->version));
  (void)update::DocumentUrl("https://docs", update::CommitDocumentName(head->head));
}

}  // namespace fuzzing
