#pragma once

// Detached signatures of the repository's documents. Launchers that know nothing of them never
// ask for them; a launcher whose deployment lists signing keys takes no document without one.
//
// The signature of document NAME whose bytes (the body as served, Base64 text) are B lies beside
// it as NAME + "." + SHA-256(B) in hex + ".sig", a JSON object:
//   {"format": 1, "document": NAME, "sequence": S, "key": K, "signature": G}
// G (128 hex digits) is the Ed25519 signature by K (64 hex digits) of SignedMessage(NAME, S, B),
// which holds B's size and SHA-256: one pass over the bytes names the file and checks it.
// S counts publishes: each publish signs its documents with a sequence above the last one, so a
// launcher can refuse a head older than the one it installed.
//
// A signature file is named by the bytes it covers and so never changes once written: however
// the documents are replaced, cached or fetched in between, a launcher that has a document's
// bytes finds the signature of exactly those bytes or none.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace update {

inline constexpr int kSignatureFormat = 1;
// A signature file is far smaller; a larger body is refused before it is parsed.
inline constexpr std::size_t kMaxSignatureFileBytes = 4096;

// A document's bytes as its signature knows them.
struct DocumentDigest {
  std::string sha256;  // 32 raw bytes
  std::uint64_t size = 0;
};
DocumentDigest DigestOf(std::string_view documentBytes);

std::string SignatureFileName(std::string_view documentName, const DocumentDigest& digest);
std::string SignatureFileName(std::string_view documentName, std::string_view documentBytes);

// What is signed: a fixed context text and a NUL, the name after its length, the sequence, the
// size of the bytes and their SHA-256 (the numbers 64-bit big-endian), so that no two documents,
// names or sequences ever give the same message.
std::string SignedMessage(std::string_view documentName, std::uint64_t sequence,
                          const DocumentDigest& digest);
std::string SignedMessage(std::string_view documentName, std::uint64_t sequence,
                          std::string_view documentBytes);

struct DocumentSignature {
  std::string document;
  std::uint64_t sequence = 0;
  std::string key;        // 32 raw bytes
  std::string signature;  // 64 raw bytes
};

std::string DocumentSignatureJson(const DocumentSignature& signature);
// Every key above present with its type, hex of the right length, format 1; other keys are
// allowed.
base::Result<DocumentSignature> ParseDocumentSignature(std::string_view text);

// Readies what a check uses: OpenSSL builds its tables of algorithms at their first use, which
// takes longer than a check. Safe from any thread.
void PrepareSignatureChecks();

// Checks documents against the public keys of a deployment (32 raw bytes each).
class DocumentVerifier {
 public:
  explicit DocumentVerifier(std::vector<std::string> publicKeys);

  // The sequence of a valid signature of `bytes` as document `name`; otherwise why not (kind
  // Signature), in words that name the document.
  base::Result<std::uint64_t> Verify(std::string_view name, const DocumentDigest& digest,
                                     std::string_view signatureFile) const;
  base::Result<std::uint64_t> Verify(std::string_view name, std::string_view bytes,
                                     std::string_view signatureFile) const {
    return Verify(name, DigestOf(bytes), signatureFile);
  }

 private:
  std::vector<std::string> publicKeys_;
};

}  // namespace update
