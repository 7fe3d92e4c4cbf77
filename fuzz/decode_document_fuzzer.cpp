// The first byte chooses what the rest is, so the fuzzer reaches every layer of the envelope:
//   0: the body as it comes from the server (Base64 text);
//   1: the gzip member (Base64-encoded here);
//   2: the plaintext (encrypted, gzipped and Base64-encoded here with the fuzzing key).
// Whatever decodes is handed to both document parsers.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/base64.h"
#include "crypto/blowfish.h"
#include "fuzz_checks.h"

namespace {

const crypto::CBlowFish& Cipher() {
  static const crypto::CBlowFish cipher("Quillmere-test-document-key-56-bytes-long-0123456789abcd");
  return cipher;
}

std::string Gzip(std::string_view bytes) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string body;
  switch (data[0] % 3) {
    case 0:
      body.assign(rest);
      break;
    case 1:
      body = crypto::Base64Encode(rest);
      break;
    default: {
      std::string plaintext(rest);
      plaintext.resize((plaintext.size() + 7) / 8 * 8, '\0');
      auto* bytes = reinterpret_cast<std::uint8_t*>(plaintext.data());
      Cipher().Encrypt(bytes, bytes, plaintext.size());
      body = crypto::Base64Encode(Gzip(plaintext));
      break;
    }
  }

  (void)update::LooksLikeHtml(body);
  // A small limit keeps bombs cheap; the limit's own code path is the same.
  auto text = update::DecodeDocument(body, Cipher(), std::size_t{1} << 20);
  if (!text) {
    fuzzing::Require(!text.error().empty());
    return 0;
  }
  fuzzing::Require(!text->empty() && text->find('\0') == std::string::npos);
  fuzzing::CheckCommitHead(*text);
  fuzzing::CheckCommitDocument(*text);
  return 0;
}
