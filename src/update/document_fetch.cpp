/*
 * Fetches a repository document and opens its envelope; an empty body or a failed decode yields
 * empty text beside the HTTP status.
 */
#include "update/document_fetch.h"

#include <exception>
#include <utility>

#include "update/format/repository.h"

namespace update {

FetchedDocument FetchDocument(const std::string& url, const crypto::CBlowFish& documentCipher,
                              const net::NetworkOptions& options) {
  FetchedDocument document;
  net::HttpText fetched = net::HttpGetText(url, options);
  // Set before decoding, so the early return and a failed decode carry it too.
  document.status = fetched.status;
  if (fetched.body.empty()) return document;
  try {
    base::Result<std::string> decoded = DecodeDocument(fetched.body, documentCipher);
    if (decoded) document.text = std::move(decoded).value();
  } catch (const std::exception&) {
    document.text.clear();
  }
  return document;
}

}  // namespace update
