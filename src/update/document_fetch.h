#pragma once

// The repository's documents over HTTPS: the body, then its signature where the deployment lists
// signing keys, and only then the envelope opened with the document key.

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "crypto/blowfish.h"
#include "net/http_client.h"
#include "update/format/document_signature.h"

namespace update {

struct FetchedDocument {
  std::string text;            // the decoded document
  std::uint64_t sequence = 0;  // of its signature, when signatures are checked
};

class DocumentSource {
 public:
  // `signingKeys`: Ed25519 public keys (32 raw bytes each); none: bodies are taken unsigned.
  DocumentSource(std::string documentBaseUrl, const std::string& documentKey,
                 std::vector<std::string> signingKeys, net::NetworkOptions network);

  bool checksSignatures() const { return verifier_.has_value(); }
  const std::string& baseUrl() const { return baseUrl_; }
  // The time spent on signatures so far: their requests and checks.
  std::chrono::steady_clock::duration signatureTime() const { return signatureTime_; }

  // The document `name` from documentBaseUrl + "/" + name + `query` ("?time=..." or ""), or why
  // there is none, with the document host as the peer: the transfer's failure or a status other
  // than 200 (kind HttpStatus, the status as its code), an empty body or
  // (for the commit head) an error page (kind Decode), a signature that does not hold (kind
  // Signature; a signature is asked for only once the body arrived), the envelope's failures
  // (kinds Decode, BodyLimit and Key).
  base::Result<FetchedDocument> Fetch(std::string_view name, std::string_view query = {});

 private:
  // The body of the 200 answer at `url`, through the session that keeps the connection to the
  // document host.
  base::Result<std::string> Body(const std::string& url, const net::NetworkOptions& options);
  // The sequence of the signature of `body`, or why it does not hold.
  base::Result<std::uint64_t> CheckSignature(std::string_view name, std::string_view body);

  std::string baseUrl_;
  crypto::CBlowFish cipher_;
  std::optional<DocumentVerifier> verifier_;
  // PrepareSignatureChecks, begun with the source so that it is done while the first document
  // is on its way.
  std::future<void> prepared_;
  net::NetworkOptions network_;
  // The documents and their signatures come from one host, in turn.
  net::DownloadSession session_;
  std::chrono::steady_clock::duration signatureTime_{};
};

}  // namespace update
