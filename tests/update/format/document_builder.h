#pragma once

// Builds repository documents for the tests: the envelope (Blowfish-ECB, gzip, Base64) written
// independently of the decoder, and commit documents assembled from raw JSON members.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/base64.h"
#include "crypto/blowfish.h"

namespace update::testing {

// 56 bytes, the length of the launcher's document key.
inline constexpr std::string_view kTestKey =
    "Quillmere-test-document-key-56-bytes-long-0123456789abcd";
static_assert(kTestKey.size() == 56);

inline const crypto::CBlowFish& TestCipher() {
  static const crypto::CBlowFish cipher(kTestKey);
  return cipher;
}

// One gzip member (deflateInit2 with 16 + MAX_WBITS).
inline std::string Gzip(std::string_view bytes, int level = Z_DEFAULT_COMPRESSION) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// `zeros` zero bytes as one gzip member, compressed piece by piece (a bomb that needs no
// buffer of its size).
inline std::string GzipZeros(std::size_t zeros) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  const std::string piece(1 << 20, '\0');
  std::string out;
  std::string buffer(1 << 16, '\0');
  std::size_t left = zeros;
  int rc = Z_OK;
  do {
    const std::size_t now = std::min(left, piece.size());
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    zs.avail_in = static_cast<uInt>(now);
    left -= now;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
      zs.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&zs, flush);
      out.append(buffer.data(), buffer.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (left > 0);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

inline std::string Encrypt(std::string_view plaintext, const crypto::CBlowFish& cipher) {
  std::string bytes(plaintext);
  auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
  cipher.Encrypt(data, data, bytes.size());
  return bytes;
}

// `plaintext` zero-padded to a multiple of 8 unless it already is one.
inline std::string PadToBlocks(std::string_view plaintext) {
  std::string padded(plaintext);
  padded.resize((padded.size() + 7) / 8 * 8, '\0');
  return padded;
}

// The repository's envelope around `plaintext`, which must be a multiple of 8 bytes long.
inline std::string Envelope(std::string_view plaintext,
                            const crypto::CBlowFish& cipher = TestCipher()) {
  return crypto::Base64Encode(Gzip(Encrypt(plaintext, cipher)));
}

// JSON members kept in order; a member can be replaced or removed by name.
class JsonObject {
 public:
  JsonObject() = default;
  JsonObject(std::initializer_list<std::pair<std::string, std::string>> members)
      : members_(members) {}

  // Sets `key` to the raw JSON `value`, or removes it when `value` is empty.
  JsonObject& Set(const std::string& key, std::optional<std::string> value) {
    for (auto it = members_.begin(); it != members_.end(); ++it) {
      if (it->first != key) continue;
      if (value) {
        it->second = *value;
      } else {
        members_.erase(it);
      }
      return *this;
    }
    if (value) members_.emplace_back(key, *value);
    return *this;
  }

  std::string Json() const {
    std::string text = "{";
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (i != 0) text += ",";
      text += "\"" + members_[i].first + "\":" + members_[i].second;
    }
    return text + "}";
  }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

inline std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

inline JsonObject ValidChild() {
  return JsonObject{{"child_path", R"("textures\\ui\\")"},
                    {"child_file_name", R"("button.dds")"},
                    {"file_hash_md5", R"("0123456789abcdef0123456789abcdef")"},
                    {"file_hash_addler32", "12345"},
                    {"file_size_compressed", "77"},
                    {"file_type", "1"}};
}

inline JsonObject ValidRecord() {
  return JsonObject{{"client_path", R"(".\\data\\")"},
                    {"client_file_name", R"("game.pak")"},
                    {"win_comparer", "3"},
                    {"win_version", "0"},
                    {"win_x86", "true"},
                    {"win_x64", "false"},
                    {"action", "1"},
                    {"file_hash_md5", R"("0a1b2c3d4e5f67890a1b2c3d4e5f6789")"},
                    {"file_hash_addler32", "4294967295"},
                    {"file_size_compressed", "1024"},
                    {"file_type", "1"}};
}

inline JsonObject ValidContainerRecord() {
  return ValidRecord()
      .Set("client_file_name", R"("textures.res")")
      .Set("file_type", "2")
      .Set("file_child", "[" + ValidChild().Json() + "]");
}

inline std::string CommitDocumentJson(const std::vector<std::string>& records,
                                      const std::string& parent = R"("")") {
  std::string data = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i != 0) data += ",";
    data += records[i];
  }
  data += "]";
  return JsonObject{{"parent_commit_hash", parent},
                    {"commit_hash", R"("c0ffee00c0ffee00c0ffee00c0ffee00")"},
                    {"version", R"("1.2.3")"},
                    {"commit_file_data", data}}
      .Json();
}

}  // namespace update::testing
