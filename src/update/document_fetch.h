#pragma once

// A repository document over HTTPS: the body, then its envelope opened with the document key.

#include <string>

#include "crypto/blowfish.h"
#include "net/http_client.h"

namespace update {

struct FetchedDocument {
  long status = 0;
  std::string text;  // "" when the body does not decode
};

// net::HttpGetText, then the document envelope. The status is passed on unchanged.
FetchedDocument FetchDocument(const std::string& url, const crypto::CBlowFish& documentCipher,
                              const net::NetworkOptions& options);

}  // namespace update
