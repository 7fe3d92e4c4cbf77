/*
 * Frees storage by deleting patch documents and blobs that neither the full file tree nor the last
 * few commits use. Collect holds the repository lock, checks that the head, the tree and the
 * replayed history agree, then gathers the lowercase MD5 texts to keep in one set. It lists the
 * root and the blob directories against that set before it deletes anything, so an unreadable
 * document or directory ends the run with nothing removed. Deleting then goes through two sorted
 * lists, documents before blobs. The helpers above it recognise files by their names.
 */
#include "publish/collect.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "base/text.h"
#include "crypto/blowfish.h"
#include "platform/files.h"
#include "publish/document_output.h"
#include "publish/history.h"
#include "update/format/repository.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

struct Doomed {
  fs::path path;
  std::uint64_t bytes = 0;
  bool signature = false;  // of the patch document before it
};

std::string Relative(const fs::path& path, const fs::path& root) {
  return path.lexically_relative(root).generic_string();
}

// "blobs/ab/<32 hex digits starting ab>.jpg"; the MD5 text in lowercase, or "".
std::string BlobMd5(const fs::path& directory, const fs::path& file) {
  const std::string name = file.filename().string();
  const std::string prefix = directory.filename().string();
  // 32 digits and the four characters of ".jpg" make 36. The size is tested first, so substr(32)
  // cannot throw on a short name.
  if (name.size() != 36 || name.substr(32) != ".jpg") return {};
  const std::string md5 = base::AsciiLowercase(name.substr(0, 32));
  // Both sides are lowercased, so the result can be looked up in the keep set, which holds
  // lowercase text. A blob lying under another prefix gives "" and is counted with the other
  // files, not deleted.
  if (!update::IsMd5Text(md5) || md5.substr(0, 2) != base::AsciiLowercase(prefix)) return {};
  return md5;
}

// "patches_<hash>.json"; the hash, or "".
std::string PatchDocumentHash(const std::string& name) {
  const std::string prefix = "patches_", suffix = ".json";
  // "patches_.json" has 8 + 5 = 13 characters, not more than 13, so a name without a hash is
  // refused. The test also keeps the substr calls inside the name.
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return {};
  }
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// "patches_<hash>.json.<digest>.sig", a patch document's signature (update/format/
// document_signature.h); the hash, or "".
std::string PatchSignatureHash(const std::string& name) {
  const std::string suffix = ".sig";
  // The document's name ends with the ".json" found here: "patches_ab.json.cd.sig" is cut to
  // "patches_ab.json" below, which gives "ab".
  const auto json = name.find(".json.");
  if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix ||
      json == std::string::npos) {
    return {};
  }
  return PatchDocumentHash(name.substr(0, json + 5));
}

// The entries of a directory; false when it cannot be read to the end.
bool ListDirectory(const fs::path& directory, std::vector<fs::directory_entry>& entries) {
  // A failed increment also turns the iterator into the end, so only the error tells a listing cut
  // short from a whole one. Entries are appended; the caller clears the vector between
  // directories.
  std::error_code error;
  fs::directory_iterator it(directory, error);
  for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
    entries.push_back(*it);
  }
  return !error;
}

// One document (or signature) out of the repository.
base::Status RemoveDocument(const fs::path& repository, const std::string& name) {
  std::error_code error;
  // For a file that is already gone, remove returns false and sets no error, so a missing document
  // counts as removed.
  fs::remove(repository / name, error);
  if (error)
    return base::Fail("cannot delete " + (repository / name).string() + ": " + error.message());
  return {};
}

}  // namespace

base::Result<CollectSummary> Collect(const CollectOptions& options,
                                     const std::atomic<bool>* cancel) {
  if (options.documentKey.size() != crypto::CBlowFish::kMaxKeyLength) {
    return base::Fail("the document key must be " +
                      std::to_string(crypto::CBlowFish::kMaxKeyLength) + " bytes");
  }
  if (options.keep == 0) return base::Fail("at least the head's commit is kept (--keep 1)");
  const fs::path& root = options.repository;
  // Stays in scope until Collect returns, so that no publisher taking the same lock adds files
  // while the keep set is in use. A dry run takes it too.
  auto lock = LockRepository(root);
  if (!lock) return base::Fail(lock.error());
  const crypto::CBlowFish cipher(options.documentKey);

  // What the players install from now, and the history that leads there.
  auto head = ReadCommitHeadFile(root, cipher);
  if (!head) return base::Fail(head.error());
  auto tree = ReadFullFileTreeFile(root, cipher);
  if (!tree) return base::Fail(tree.error());
  if (!base::EqualsIgnoringCase(head->head, tree->commitHash)) {
    return base::Fail("commit_head.json names commit " + head->head +
                      " but full_file_tree.json is at " + tree->commitHash +
                      " (a publish was interrupted); publish again before collecting");
  }
  auto history = History::Read(root, cipher, head->head);
  if (!history) return base::Fail(history.error() + "; nothing deleted");
  const auto& commits = history->commits();
  // The last index is the head's commit. If the replayed commits did not end in the published
  // tree, the older trees replayed below would be no ground for deleting anything.
  if (!history->TreeAt(commits.size() - 1).SameAs(tree->commitFileData)) {
    return base::Fail(
        "the commit documents do not add up to full_file_tree.json; nothing "
        "deleted");
  }

  CollectSummary summary;
  summary.dryRun = options.dryRun;
  // Index of the oldest commit kept, as commits run from oldest to newest. With 10 commits and
  // keep 3 it is 7, so 7, 8 and 9 stay; with 2 commits and keep 3 it is 0, where the unsigned
  // subtraction would have wrapped.
  const std::size_t first = commits.size() > options.keep ? commits.size() - options.keep : 0;
  std::set<std::string> keep;
  for (const auto& record : tree->commitFileData) {
    if (record.action == update::kActionAddOrReplace) {
      keep.insert(base::AsciiLowercase(record.fileHashMd5));
    }
  }
  // The callback gets a file tree, not just a commit's changes, so a file last changed before the
  // first kept commit still has its blob kept for a restore.
  history->Replay(first, [&](std::size_t, const FileTree& files) {
    for (const auto& [key, record] : files.files()) {
      keep.insert(base::AsciiLowercase(record.fileHashMd5));
    }
  });
  std::set<std::string> keptCommits;
  for (std::size_t i = first; i < commits.size(); ++i) {
    keptCommits.insert(base::AsciiLowercase(commits[i].commitHash));
    summary.keptVersions.push_back(commits[i].version);
    auto patches = ReadPatchDocumentFile(root, commits[i].commitHash, cipher);
    // A document that cannot be read stops the run, since the patch blobs it names would be
    // unknown and would go as unused. A commit without one is no error and is skipped.
    if (!patches) return base::Fail(patches.error() + "; nothing deleted");
    if (!*patches) continue;
    for (const auto& patch : (*patches)->patches) {
      keep.insert(base::AsciiLowercase(patch.patchHashMd5));
    }
  }

  // The patch documents of the commits left behind (and of commits that never made it into the
  // history), then every blob nothing keeps.
  std::error_code error;
  const auto unreadable = [](const fs::path& directory) {
    return base::Fail("cannot read " + directory.string() + "; nothing deleted");
  };
  std::vector<fs::directory_entry> entries;
  if (!ListDirectory(root, entries)) return unreadable(root);
  std::vector<Doomed> documents;
  // A document's signatures sort right after it, and so go after it: a launcher never finds a
  // patch document without its signature. Those a collection stopped before left go as well.
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    const std::string documentHash = PatchDocumentHash(name);
    const std::string hash = documentHash.empty() ? PatchSignatureHash(name) : documentHash;
    if (hash.empty() || keptCommits.count(base::AsciiLowercase(hash)) != 0) continue;
    documents.push_back({entry.path(), entry.file_size(error), documentHash.empty()});
  }
  std::vector<Doomed> blobs;
  std::vector<fs::directory_entry> directories;
  if (fs::is_directory(root / "blobs", error) && !ListDirectory(root / "blobs", directories)) {
    return unreadable(root / "blobs");
  }
  for (const auto& directory : directories) {
    entries.clear();
    if (!directory.is_directory(error)) continue;
    if (!ListDirectory(directory.path(), entries)) return unreadable(directory.path());
    for (const auto& entry : entries) {
      const std::string md5 = BlobMd5(directory.path(), entry.path());
      if (md5.empty() || !entry.is_regular_file(error)) {
        ++summary.otherFiles;
        continue;
      }
      const std::uint64_t size = entry.file_size(error);
      if (keep.count(md5) != 0) {
        ++summary.blobsKept;
        summary.bytesKept += size;
      } else {
        blobs.push_back({entry.path(), size});
      }
    }
  }
  // Directory order is unspecified, so sorting makes the order of deletion repeatable. A
  // document's name is a prefix of its signatures' names and therefore sorts before them.
  const auto byPath = [](const Doomed& a, const Doomed& b) { return a.path < b.path; };
  std::sort(documents.begin(), documents.end(), byPath);
  std::sort(blobs.begin(), blobs.end(), byPath);

  const auto interrupted = [&] {
    return base::Fail("interrupted after freeing " + std::to_string(summary.bytesFreed) +
                      " bytes; the repository serves as before: run again to finish");
  };
  for (const auto& document : documents) {
    if (cancel != nullptr && cancel->load()) return interrupted();
    if (!options.dryRun) {
      if (auto removed = RemoveDocument(root, document.path.filename().string()); !removed) {
        return base::Fail(removed.error());
      }
    }
    if (!document.signature) ++summary.patchDocumentsDeleted;
    summary.bytesFreed += document.bytes;
    if (options.onDeleted) options.onDeleted(Relative(document.path, root), document.bytes);
  }
  // No launcher that reads a patch document after this point finds one naming a blob below.
  if (!options.dryRun && !documents.empty()) {
    // Without the sync, a crash could bring back a deleted patch document after the blobs it names
    // are gone.
    if (auto synced = platform::SyncDirectory(root); !synced) return base::Fail(synced.error());
  }
  std::set<fs::path> emptied;
  for (const auto& blob : blobs) {
    if (cancel != nullptr && cancel->load()) return interrupted();
    if (!options.dryRun) {
      fs::remove(blob.path, error);
      if (error) {
        return base::Fail("cannot delete " + blob.path.string() + ": " + error.message() +
                          "; the repository serves as before");
      }
      emptied.insert(blob.path.parent_path());
    }
    ++summary.blobsDeleted;
    summary.bytesFreed += blob.bytes;
    if (options.onDeleted) options.onDeleted(Relative(blob.path, root), blob.bytes);
  }
  // Directories the deletes emptied; a publish makes them again when it needs them.
  for (const auto& directory : emptied) {
    // Directories that still hold kept blobs or other files stay. An error here is dropped, as an
    // empty directory left behind does not make the collection fail.
    if (fs::is_empty(directory, error) && !error) fs::remove(directory, error);
    error.clear();
  }
  return summary;
}

}  // namespace publish
