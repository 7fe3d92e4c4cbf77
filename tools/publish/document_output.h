#pragma once

// How every command that changes a repository writes its documents, signed where it has a key.
//
// Each document goes in its envelope under a temporary name and is renamed into place; with a
// signing key its signature file (named by the document's bytes) is renamed into place and made
// durable first. A launcher that checks signatures therefore never finds a document without
// its signature, whatever moment it looks: the document's old bytes keep their old signature
// and the new bytes find theirs. Documents are written in the order that makes each one's
// references complete: blobs, patch document, commit document, full file tree, head last.
//
// A command that writes documents opens one DocumentOutput on the repository, writes them
// through it, the head last, and then has it remove the signatures no launcher will ask for any
// more.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "crypto/blowfish.h"
#include "platform/files.h"

namespace publish {

// Keeps other publishers out of `repository` while the lock lives: two at work on one repository
// at once would fork its history.
base::Result<platform::DirectoryLock> LockRepository(const std::filesystem::path& repository);

// The signatures of the repository's head and full file tree as they stand.
struct RepositorySignatures {
  std::uint64_t sequence = 0;      // the highest of them; 0 when neither is signed
  std::vector<std::string> files;  // their signature files' names
};
// A signature file that exists but is not one fails: the sequence would be a guess.
base::Result<RepositorySignatures> ReadRepositorySignatures(
    const std::filesystem::path& repository);

// The sequence a new set of documents is signed with: above every earlier one, and not below the
// seconds since 1970, so that a repository published afresh (its old signatures lost) still
// counts on from where the installed launchers are.
std::uint64_t NextSequence(const RepositorySignatures& previous);

class DocumentOutput {
 public:
  // `signingKey`: raw Ed25519 private key; empty: documents are written unsigned, which a
  // repository whose head or tree is signed refuses. Signs with NextSequence of what the
  // repository holds.
  static base::Result<DocumentOutput> Open(std::filesystem::path repository,
                                           const crypto::CBlowFish& cipher, std::string signingKey);

  // The document `name` holding `json` (a failed JSON text fails the write).
  base::Status Write(const std::string& name, const base::Result<std::string>& json);

  // Once the head is in place: removes the signatures of heads and full file trees but the new
  // ones and those of the repository as it was opened, which a launcher may have been handed a
  // moment ago. Returns the files it could not remove.
  std::vector<std::string> RemoveStaleSignatures() const;

  std::uint64_t sequence() const { return sequence_; }  // 0 when unsigned

 private:
  DocumentOutput(std::filesystem::path repository, const crypto::CBlowFish& cipher,
                 std::string signingKey, RepositorySignatures previous);

  std::filesystem::path repository_;
  const crypto::CBlowFish& cipher_;
  std::string signingKey_;
  RepositorySignatures previous_;
  std::uint64_t sequence_;
  std::set<std::string> signatures_;  // written so far
};

}  // namespace publish
