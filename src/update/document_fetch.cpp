#include "update/document_fetch.h"

#include <exception>
#include <utility>

#include "update/format/repository.h"

namespace update {

base::Result<std::string> FetchBody(const std::string& url, const net::NetworkOptions& options) {
  net::HttpText fetched = net::HttpGetText(url, options);
  if (!fetched.transfer) return std::move(fetched.transfer).failure();
  if (fetched.status != 200) return net::HttpStatusError(fetched.status, url);
  return std::move(fetched.body);
}

base::Result<std::string> FetchDocument(const std::string& url,
                                        const crypto::CBlowFish& documentCipher,
                                        const net::NetworkOptions& options) {
  base::Result<std::string> body = FetchBody(url, options);
  if (!body) return body;
  try {
    base::Result<std::string> decoded = DecodeDocument(*body, documentCipher);
    if (!decoded) return std::move(decoded).failure().From(net::UrlPeer(url));
    return decoded;
  } catch (const std::exception& error) {
    return base::Fail(error.what()).From(net::UrlPeer(url));
  }
}

}  // namespace update
