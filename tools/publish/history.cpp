/*
 * Decodes and parses the repository's documents and rebuilds from them the files present after a
 * given commit. The document readers share one path: read the file, decode it with the cipher,
 * parse the text, and hand a failure up as a Result. A history is gathered by following parent
 * hashes from the newest commit, then turned round, because trees come from applying commit
 * records oldest first. Trees are not kept with the history but replayed on request, and looking
 * up a commit by name uses them to tell whether several matches hold the same files.
 */
#include "publish/history.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "base/text.h"
#include "platform/files.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kShortestHashPrefix = 6;

base::Error UnreadableDocument(const std::string& name, const std::string& problem) {
  return base::Fail(name + " cannot be read (" + problem +
                    "); was the repository published with this document key?");
}

base::Result<std::string> DecodeFile(const fs::path& repository, const std::string& name,
                                     const crypto::CBlowFish& cipher) {
  // A failed read is passed on as it is, since a missing file says nothing about the key; a failed
  // decode gets the question about the document key.
  auto body = platform::ReadWholeFile(repository / name);
  if (!body) return base::Fail(body.error());
  auto text = update::DecodeDocument(*body, cipher);
  if (!text) return UnreadableDocument(name, text.error());
  return text;
}

}  // namespace

std::string RecordKey(const update::FileRecord& record) {
  return record.clientPath + record.clientFileName;
}

bool SameInstall(const update::FileRecord& a, const update::FileRecord& b) {
  // The paths are not compared, so callers first pair the records by key. The MD5 is hex text,
  // where letter case carries no meaning; the other fields must match exactly.
  return base::EqualsIgnoringCase(a.fileHashMd5, b.fileHashMd5) &&
         a.fileHashAdler32 == b.fileHashAdler32 && a.fileType == b.fileType &&
         a.winComparer == b.winComparer && a.winVersion == b.winVersion && a.winX86 == b.winX86 &&
         a.winX64 == b.winX64;
}

std::string RepositoryPath(const update::FileRecord& record) {
  std::string path;
  std::string_view directory = record.clientPath;
  // Only clientPath is converted, and no separator is added before the file name, so the directory
  // must end with its own. A clientPath of ".\" becomes empty and leaves the bare file name.
  if (directory.substr(0, 2) == ".\\") directory.remove_prefix(2);
  for (const char c : directory) path += c == '\\' ? '/' : c;
  return path + record.clientFileName;
}

base::Result<update::CommitHead> ReadCommitHeadFile(const fs::path& repository,
                                                    const crypto::CBlowFish& cipher) {
  const std::string name = "commit_head.json";
  auto text = DecodeFile(repository, name, cipher);
  if (!text) return base::Fail(text.error());
  auto head = update::ParseCommitHead(*text);
  // Parsing can be the first step to trip over text decoded with the wrong key, so its failure
  // carries the same question as a failed decode.
  if (!head) return UnreadableDocument(name, head.error());
  return head;
}

base::Result<update::CommitDocument> ReadCommitDocumentAt(const fs::path& repository,
                                                          const std::string& fileName,
                                                          const crypto::CBlowFish& cipher) {
  auto text = DecodeFile(repository, fileName, cipher);
  if (!text) return base::Fail(text.error());
  auto document = update::ParseCommitDocument(*text);
  if (!document) return UnreadableDocument(fileName, document.error());
  return document;
}

base::Result<update::CommitDocument> ReadFullFileTreeFile(const fs::path& repository,
                                                          const crypto::CBlowFish& cipher) {
  return ReadCommitDocumentAt(repository, "full_file_tree.json", cipher);
}

base::Result<update::CommitDocument> ReadCommitDocumentFile(const fs::path& repository,
                                                            const std::string& commitHash,
                                                            const crypto::CBlowFish& cipher) {
  return ReadCommitDocumentAt(repository, "commit_" + commitHash + ".json", cipher);
}

base::Result<std::optional<update::PatchDocument>> ReadPatchDocumentFile(
    const fs::path& repository, const std::string& commitHash, const crypto::CBlowFish& cipher) {
  const std::string name = update::PatchDocumentName(commitHash);
  std::error_code error;
  // An absent file is a success holding an empty optional, so callers test the Result first and
  // the optional second. Without this check a commit that has no patches would come back as a read
  // error.
  if (!fs::exists(repository / name, error)) return std::optional<update::PatchDocument>();
  auto text = DecodeFile(repository, name, cipher);
  if (!text) return base::Fail(text.error());
  auto document = update::ParsePatchDocument(*text);
  if (!document) return UnreadableDocument(name, document.error());
  return std::optional<update::PatchDocument>(std::move(document.value()));
}

const update::FileRecord* FileTree::Find(const std::string& key) const {
  const auto found = files_.find(key);
  // The pointer refers into the map and stays valid until that entry is erased, which a later
  // Apply may do.
  return found == files_.end() ? nullptr : &found->second;
}

void FileTree::Apply(const std::vector<update::FileRecord>& records) {
  for (const auto& record : records) {
    const std::string key = RecordKey(record);
    const std::string folded = base::AsciiLowercase(key);
    if (record.action == update::kActionDelete) {
      // A delete matches the exact spelling. Once an add of "A.bin" has replaced "a.bin", a delete
      // of "a.bin" erases nothing, and the folded entry must stay because it now belongs to
      // "A.bin".
      if (files_.erase(key) != 0) keyByFolded_.erase(folded);
      continue;
    }
    if (record.action != update::kActionAddOrReplace) continue;
    auto [spelling, inserted] = keyByFolded_.emplace(folded, key);
    // Keeps one entry in each map per file: when "a.bin" is stored and "A.bin" is added, both fold
    // to "a.bin", so the old spelling leaves files_ and the folded entry points to the new one.
    if (!inserted && spelling->second != key) {
      files_.erase(spelling->second);
      spelling->second = key;
    }
    files_[key] = record;
  }
}

bool FileTree::SameAs(const std::vector<update::FileRecord>& records) const {
  if (records.size() != files_.size()) return false;
  return std::all_of(records.begin(), records.end(), [&](const update::FileRecord& record) {
    const auto* mine = Find(RecordKey(record));
    return mine != nullptr && SameInstall(*mine, record);
  });
}

bool FileTree::SameAs(const FileTree& other) const {
  // Keys in a map are unique, so with equal sizes finding each of ours in the other tree is
  // enough; no second pass the other way is needed.
  if (other.files_.size() != files_.size()) return false;
  return std::all_of(files_.begin(), files_.end(), [&](const auto& entry) {
    const auto* theirs = other.Find(entry.first);
    return theirs != nullptr && SameInstall(entry.second, *theirs);
  });
}

base::Result<History> History::Read(const fs::path& repository, const crypto::CBlowFish& cipher,
                                    const std::string& hash) {
  History history;
  std::set<std::string> seen;
  for (std::string next = hash; !next.empty();) {
    // Hashes are folded before the check, so a loop is caught even when two documents spell the
    // same hash in different letter case.
    if (!seen.insert(base::AsciiLowercase(next)).second) {
      return base::Fail("the history comes back to commit " + next + " (a commit is its own " +
                        "ancestor); its documents were not written by the publisher");
    }
    auto commit = ReadCommitDocumentFile(repository, next, cipher);
    if (!commit) {
      return base::Fail("the history from " + hash + " cannot be read: " + commit.error());
    }
    // The parent hash must be copied out before the next line moves the document away. An empty
    // parent ends the loop.
    next = commit->parentCommitHash;
    history.commits_.push_back(std::move(commit.value()));
  }
  std::reverse(history.commits_.begin(), history.commits_.end());
  return history;
}

void History::Replay(std::size_t first,
                     const std::function<void(std::size_t, const FileTree&)>& visit) const {
  FileTree tree;
  for (std::size_t i = 0; i < commits_.size(); ++i) {
    tree.Apply(commits_[i].commitFileData);
    // Commits before `first` are still applied, since later trees build on them. One tree is
    // changed in place throughout, so a visitor that wants to keep it must copy it.
    if (i >= first) visit(i, tree);
  }
}

FileTree History::TreeAt(std::size_t index) const {
  FileTree tree;
  // An index past the end gives the newest tree. Every call replays from the first commit, so
  // Replay is cheaper for a run of trees.
  for (std::size_t i = 0; i <= index && i < commits_.size(); ++i) {
    tree.Apply(commits_[i].commitFileData);
  }
  return tree;
}

base::Result<std::size_t> History::Find(const std::string& name) const {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < commits_.size(); ++i) {
    // A whole hash wins at once, even when earlier commits already matched by version text.
    if (base::EqualsIgnoringCase(commits_[i].commitHash, name)) return i;
    const bool prefix = name.size() >= kShortestHashPrefix &&
                        base::StartsWithIgnoringCase(commits_[i].commitHash, name);
    if (prefix || commits_[i].version == name) found.push_back(i);
  }
  // One version text on several commits with the same files (a restore keeps the version of the
  // commit it restores) names those files all the same: the newest of them.
  const FileTree newest = found.empty() ? FileTree() : TreeAt(found.back());
  // Candidates were collected oldest first, so back() is the newest. With no candidates all_of is
  // true, which is why the next test also asks that some were found.
  const bool sameFiles = std::all_of(found.begin(), found.end(),
                                     [&](std::size_t i) { return TreeAt(i).SameAs(newest); });
  if (!found.empty() && sameFiles) return found.back();
  if (found.empty()) {
    return base::Fail("no commit of the history has the hash or version text \"" + name + "\"");
  }
  std::string message = "\"" + name + "\" names " + std::to_string(found.size()) +
                        " commits; give the whole hash of one:";
  for (std::size_t i : found) {
    message += "\n  " + commits_[i].commitHash + " (version " + commits_[i].version + ")";
  }
  return base::Fail(message);
}

}  // namespace publish
