/*
 * Turns raw text into commit heads and documents and aborts on a broken rule: a refusal must carry
 * a message, and each record of an accepted document must hold an MD5 text and a clean relative
 * path. Callers get nothing back.
 */
#pragma once

// What every accepted input must satisfy; a violation stops the fuzzer like a crash.

#include <cstdlib>
#include <filesystem>
#include <string_view>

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
  for (const update::FileRecord& record : commit->commitFileData) {
    Require(update::IsMd5Text(record.fileHashMd5));
    CheckAcceptedPath(record.localPath);
    // Mapping the record's client fields again must reproduce localPath.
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
  (void)update::CommitDocumentUrl("https://docs", head->head);
}

}  // namespace fuzzing
