#pragma once

// A repository document over HTTPS: the body, then its envelope opened with the document key.

#include <string>

#include "base/result.h"
#include "crypto/blowfish.h"
#include "net/http_client.h"

namespace update {

// The body of the 200 answer at `url`, or why there is none: the transfer's failure, or another
// status (kind HttpStatus, the status as its code).
base::Result<std::string> FetchBody(const std::string& url, const net::NetworkOptions& options);

// FetchBody, then the document envelope: the decoded text, or the envelope's failure (kinds
// Decode, BodyLimit and Key) with the document host as its peer.
base::Result<std::string> FetchDocument(const std::string& url,
                                        const crypto::CBlowFish& documentCipher,
                                        const net::NetworkOptions& options);

}  // namespace update
