/*
 * Fetches a document over HTTP and turns the body into text in stages, each of which ends the
 * fetch on failure. Fetch downloads the body, has CheckSignature verify it when a verifier exists,
 * and then decodes it with the cipher. Documents and signatures both go through Body and so share
 * one session.
 */
#include "update/document_fetch.h"

#include <exception>
#include <utility>

#include "update/format/repository.h"

namespace update {

namespace {

// The transfer's own failure takes precedence over the status. Anything but 200 is an error, even
// a 204, and CheckSignature relies on finding the status in its code.
base::Result<std::string> BodyOf(net::HttpText fetched, const std::string& url) {
  if (!fetched.transfer) return std::move(fetched.transfer).failure();
  if (fetched.status != 200) return net::HttpStatusError(fetched.status, url);
  return std::move(fetched.body);
}

}  // namespace

base::Result<std::string> DocumentSource::Body(const std::string& url,
                                               const net::NetworkOptions& options) {
  return BodyOf(session_.GetText(url, options), url);
}

DocumentSource::DocumentSource(std::string documentBaseUrl, const std::string& documentKey,
                               std::vector<std::string> signingKeys, net::NetworkOptions network)
    : baseUrl_(std::move(documentBaseUrl)), cipher_(documentKey), network_(std::move(network)) {
  // Without keys verifier_ stays empty, so Fetch skips the signature check and leaves the sequence
  // at 0.
  if (signingKeys.empty()) return;
  verifier_.emplace(std::move(signingKeys));
  try {
    prepared_ = std::async(std::launch::async, PrepareSignatureChecks);
  } catch (const std::exception&) {
    // No thread to spare: the first check prepares itself.
  }
}

base::Result<std::uint64_t> DocumentSource::CheckSignature(std::string_view name,
                                                           std::string_view body) {
  // Counted whatever the outcome.
  struct Timer {
    std::chrono::steady_clock::duration& total;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    ~Timer() { total += std::chrono::steady_clock::now() - started; }
  } timer{signatureTime_};
  // get() leaves the future invalid, so only the first check waits here; the running timer counts
  // that wait.
  if (prepared_.valid()) prepared_.get();
  const DocumentDigest digest = DigestOf(body);
  const std::string file = SignatureFileName(name, digest);
  // A copy, so that the smaller limit applies to the signature alone.
  net::NetworkOptions small = network_;
  small.maxDocumentBytes = kMaxSignatureFileBytes;
  base::Result<std::string> signature = Body(DocumentUrl(baseUrl_, file), small);
  if (!signature) {
    base::Error error = std::move(signature).failure();
    // Only a 404 means the signature is missing; a 500 or a broken transfer keeps its own kind.
    if (error.kind != base::ErrorKind::HttpStatus || error.code.value != 404) return error;
    return base::Fail(base::ErrorKind::Signature,
                      std::string(name) + " has no signature (" + file + ": HTTP status 404)");
  }
  return verifier_->Verify(name, digest, *signature);
}

base::Result<FetchedDocument> DocumentSource::Fetch(std::string_view name, std::string_view query) {
  const std::string url = DocumentUrl(baseUrl_, name) + std::string(query);
  const auto failed = [&](base::Error error) { return std::move(error).From(net::UrlPeer(url)); };
  base::Result<std::string> body = Body(url, network_);
  if (!body) return failed(std::move(body).failure());
  if (body->empty()) return failed(base::Fail(base::ErrorKind::Decode, "empty body"));
  // Tested before the signature, so that such a page is reported as Decode and not as a Signature
  // failure.
  if (name == kCommitHeadName && LooksLikeHtml(*body)) {
    return failed(base::Fail(base::ErrorKind::Decode, "an HTML page instead of the document"));
  }
  FetchedDocument document;
  if (verifier_) {
    // The signature covers the body as received, so this must precede decoding.
    base::Result<std::uint64_t> sequence = CheckSignature(name, *body);
    if (!sequence) return failed(std::move(sequence).failure());
    document.sequence = *sequence;
  }
  try {
    base::Result<std::string> decoded = DecodeDocument(*body, cipher_);
    if (!decoded) return failed(std::move(decoded).failure());
    document.text = std::move(decoded).value();
  } catch (const std::exception& error) {
    return failed(base::Fail(error.what()));
  }
  return document;
}

}  // namespace update
