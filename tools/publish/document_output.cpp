/*
 * Writes repository documents, encoded and, when there is a signing key, signed, and hands out the
 * lock on a repository. DocumentOutput::Open reads the signatures already present and settles one
 * sequence number above theirs for the whole run. Each Write puts the signature on disk before its
 * document and records the signature's name. RemoveStaleSignatures depends on that record, so it
 * belongs after the writes: called earlier, it would not know which new signatures to spare.
 */
#include "publish/document_output.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "platform/files.h"
#include "publish/document_writer.h"
#include "update/format/document_signature.h"
#include "update/format/repository.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSignatureSuffix = ".sig";

// The documents that change with every commit; the others are written once and keep their
// signature for as long as they exist.
constexpr std::string_view kChangingDocuments[] = {update::kCommitHeadName,
                                                   update::kFullFileTreeName};

// Matches the document's name, a dot, some text and the suffix, as "x.json.12ab.sig" does for
// "x.json". The size test requires at least one character in the middle and keeps the index and
// the substr calls inside the name.
bool IsSignatureOf(std::string_view file, std::string_view document) {
  return file.size() > document.size() + 1 + kSignatureSuffix.size() &&
         file.substr(0, document.size()) == document && file[document.size()] == '.' &&
         file.substr(file.size() - kSignatureSuffix.size()) == kSignatureSuffix;
}

}  // namespace

// A missing document, or one without a signature, is no error, but a signature that cannot be
// parsed is. An empty list of files therefore means that neither changing document is signed.
base::Result<RepositorySignatures> ReadRepositorySignatures(const fs::path& repository) {
  RepositorySignatures signatures;
  for (const std::string_view name : kChangingDocuments) {
    std::error_code error;
    if (!fs::exists(repository / name, error)) continue;
    auto bytes = platform::ReadWholeFile(repository / name);
    if (!bytes) return base::Fail(bytes.error());
    // The name depends on the document's bytes, so this finds the signature of the present content
    // and not one left from earlier content.
    const std::string file = update::SignatureFileName(name, *bytes);
    if (!fs::exists(repository / file, error)) continue;
    auto text = platform::ReadWholeFile(repository / file);
    if (!text) return base::Fail(text.error());
    auto signature = update::ParseDocumentSignature(*text);
    if (!signature) return base::Fail(file + " is not a signature: " + signature.error());
    signatures.sequence = std::max(signatures.sequence, signature->sequence);
    signatures.files.push_back(file);
  }
  return signatures;
}

// The number rises even when the clock has gone back: after 900, a clock at 500 gives 901, while
// after 500 a clock at 900 gives 900. A clock set before the epoch counts as 0.
std::uint64_t NextSequence(const RepositorySignatures& previous) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return std::max<std::uint64_t>(previous.sequence + 1,
                                 seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0);
}

base::Result<DocumentOutput> DocumentOutput::Open(fs::path repository,
                                                  const crypto::CBlowFish& cipher,
                                                  std::string signingKey) {
  auto previous = ReadRepositorySignatures(repository);
  if (!previous) return base::Fail(previous.error());
  // The change goes one way: an unsigned repository may be opened with a key and is signed from
  // then on.
  if (signingKey.empty() && !previous->files.empty()) {
    return base::Fail("the repository is signed (" + previous->files.front() +
                      "); documents without signatures would be refused by every launcher that "
                      "checks them: sign them with --signing-key");
  }
  return DocumentOutput(std::move(repository), cipher, std::move(signingKey),
                        std::move(previous).value());
}

// The sequence is worked out from the members, as the parameters have been moved from by then.
// Members are initialised in the order of their declaration, so signingKey_ and previous_ must be
// declared before sequence_.
DocumentOutput::DocumentOutput(fs::path repository, const crypto::CBlowFish& cipher,
                               std::string signingKey, RepositorySignatures previous)
    : repository_(std::move(repository)),
      cipher_(cipher),
      signingKey_(std::move(signingKey)),
      previous_(std::move(previous)),
      sequence_(signingKey_.empty() ? 0 : NextSequence(previous_)) {}

base::Status DocumentOutput::Write(const std::string& name, const base::Result<std::string>& json) {
  if (!json) return base::Fail(name + ": " + json.error());
  auto encoded = EncodeDocument(*json, cipher_);
  if (!encoded) return base::Fail(name + ": " + encoded.error());
  if (!signingKey_.empty()) {
    // Signs the encoded bytes, the same ones that are stored, and not the JSON text.
    auto signature = SignDocument(name, sequence_, *encoded, signingKey_);
    if (!signature) return base::Fail(name + ": " + signature.error());
    const std::string file = update::SignatureFileName(name, *encoded);
    if (auto written = platform::WriteFileAtomically(repository_ / file, *signature); !written) {
      return written;
    }
    // Durable before the document can be: after a crash, no document lacks its signature.
    if (auto synced = platform::SyncDirectory(repository_); !synced) return synced;
    signatures_.insert(file);
  }
  return platform::WriteFileAtomically(repository_ / name, *encoded);
}

std::vector<std::string> DocumentOutput::RemoveStaleSignatures() const {
  std::set<std::string> keep = signatures_;
  // The signatures found at opening stay as well, so a copy of the document this run replaced can
  // still be checked. A later run removes them.
  keep.insert(previous_.files.begin(), previous_.files.end());
  // Gathered first and deleted afterwards, because it is unspecified whether a directory iterator
  // notices changes made during the walk.
  std::vector<fs::path> stale;
  std::error_code error;
  for (fs::directory_iterator entry(repository_, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string file = entry->path().filename().string();
    if (keep.count(file) == 0 &&
        std::any_of(std::begin(kChangingDocuments), std::end(kChangingDocuments),
                    [&](std::string_view name) { return IsSignatureOf(file, name); })) {
      stale.push_back(entry->path());
    }
  }
  std::vector<std::string> left;
  for (const fs::path& path : stale) {
    // A file that is already gone gives false without an error and is not reported as left.
    if (!fs::remove(path, error) && error) left.push_back(path.filename().string());
  }
  return left;
}

// The caller must keep the returned lock until its work on the repository is done, as Collect
// does.
base::Result<platform::DirectoryLock> LockRepository(const std::filesystem::path& repository) {
  std::optional<platform::DirectoryLock> lock;
  std::string cause;
  switch (platform::DirectoryLock::Acquire(repository, lock, cause)) {
    case platform::DirectoryLock::Outcome::kAcquired:
      return std::move(*lock);
    case platform::DirectoryLock::Outcome::kHeldElsewhere:
      return base::Fail("another publisher is working on " + repository.string());
    case platform::DirectoryLock::Outcome::kFailed:
      break;
  }
  return base::Fail("cannot lock " + repository.string() + ": " + cause);
}

}  // namespace publish
