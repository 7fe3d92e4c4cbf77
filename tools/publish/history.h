#pragma once

// The repository's history as its own documents tell it: the chain of commit documents from a
// commit back to the first one, and the files each commit installs, replayed from the first
// commit on as an installation takes them. What restoring, collecting and the download estimates
// of a publish are worked out from; no game directory is needed.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "crypto/blowfish.h"
#include "update/format/repository.h"

namespace publish {

// client_path + client_file_name: a file's identity in records.
std::string RecordKey(const update::FileRecord& record);
// Everything that decides what the launcher installs and where; the blob size only feeds its
// progress display.
bool SameInstall(const update::FileRecord& a, const update::FileRecord& b);
// ".\\data\\a.bin" -> "data/a.bin", as the game directory names it.
std::string RepositoryPath(const update::FileRecord& record);

// The repository's documents decoded and parsed. A document written with another key decodes
// to noise, which the error says.
base::Result<update::CommitHead> ReadCommitHeadFile(const std::filesystem::path& repository,
                                                    const crypto::CBlowFish& cipher);
// A commit document under its file name (the full file tree's or a commit's).
base::Result<update::CommitDocument> ReadCommitDocumentAt(const std::filesystem::path& repository,
                                                          const std::string& fileName,
                                                          const crypto::CBlowFish& cipher);
base::Result<update::CommitDocument> ReadFullFileTreeFile(const std::filesystem::path& repository,
                                                          const crypto::CBlowFish& cipher);
base::Result<update::CommitDocument> ReadCommitDocumentFile(const std::filesystem::path& repository,
                                                            const std::string& commitHash,
                                                            const crypto::CBlowFish& cipher);
// patches_<hash>.json; none when the commit has no patches.
base::Result<std::optional<update::PatchDocument>> ReadPatchDocumentFile(
    const std::filesystem::path& repository, const std::string& commitHash,
    const crypto::CBlowFish& cipher);

// The files one commit installs, by record key; add records only.
class FileTree {
 public:
  const std::map<std::string, update::FileRecord>& files() const { return files_; }
  const update::FileRecord* Find(const std::string& key) const;

  // One commit's records in document order: an add replaces the file of the same path, or of a
  // path that differs only in letter case (one file on Windows, and the publisher writes no
  // delete for such a rename); a delete removes it.
  void Apply(const std::vector<update::FileRecord>& records);

  // The same files with the same contents and settings.
  bool SameAs(const std::vector<update::FileRecord>& records) const;
  bool SameAs(const FileTree& other) const;

 private:
  std::map<std::string, update::FileRecord> files_;
  std::map<std::string, std::string> keyByFolded_;
};

class History {
 public:
  // From commit `hash` back along the parents to the first commit. A missing or unreadable commit
  // document, or a chain that comes back to itself, fails: a history with a hole tells nothing
  // about the trees after it.
  static base::Result<History> Read(const std::filesystem::path& repository,
                                    const crypto::CBlowFish& cipher, const std::string& hash);

  // Oldest first; the last one is the commit the history was read from.
  const std::vector<update::CommitDocument>& commits() const { return commits_; }

  // Calls `visit(index, tree)` with the tree of every commit from `first` on, oldest first.
  void Replay(std::size_t first,
              const std::function<void(std::size_t, const FileTree&)>& visit) const;
  FileTree TreeAt(std::size_t index) const;

  // The commit a person names: its hash (any letter case), a prefix of it of at least 6
  // characters, or its version text. Several commits that answer to it name the newest of them
  // when they all have the same files; otherwise, or when none does, it fails.
  base::Result<std::size_t> Find(const std::string& name) const;

 private:
  std::vector<update::CommitDocument> commits_;
};

}  // namespace publish
