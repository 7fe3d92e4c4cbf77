#include "crypto/blowfish.h"

#include <algorithm>
#include <type_traits>

#include "crypto/blowfish_tables.h"

namespace crypto {
namespace {

std::uint32_t LoadBigEndian(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

void StoreBigEndian(std::uint32_t word, std::uint8_t* bytes) {
  bytes[0] = static_cast<std::uint8_t>(word >> 24);
  bytes[1] = static_cast<std::uint8_t>(word >> 16);
  bytes[2] = static_cast<std::uint8_t>(word >> 8);
  bytes[3] = static_cast<std::uint8_t>(word);
}

}  // namespace

inline std::uint32_t CBlowFish::Round(std::uint32_t x) const {
  return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
}

// Two rounds per iteration keep the halves in place instead of swapping them every round; the
// final swap is folded into the outputs.
inline void CBlowFish::EncryptBlock(std::uint32_t& left, std::uint32_t& right) const {
  std::uint32_t l = left ^ p_[0];
  std::uint32_t r = right;
  for (std::size_t i = 1; i <= kRounds; i += 2) {
    r ^= Round(l) ^ p_[i];
    l ^= Round(r) ^ p_[i + 1];
  }
  left = r ^ p_[kRounds + 1];
  right = l;
}

template <std::size_t N>
inline void CBlowFish::DecryptBlocks(std::array<std::uint32_t, N>& left,
                                     std::array<std::uint32_t, N>& right) const {
  std::array<std::uint32_t, N> l;
  std::array<std::uint32_t, N> r = right;
  for (std::size_t k = 0; k < N; ++k) l[k] = left[k] ^ p_[kRounds + 1];
  for (std::size_t i = kRounds; i >= 1; i -= 2) {
    for (std::size_t k = 0; k < N; ++k) r[k] ^= Round(l[k]) ^ p_[i];
    for (std::size_t k = 0; k < N; ++k) l[k] ^= Round(r[k]) ^ p_[i - 1];
  }
  for (std::size_t k = 0; k < N; ++k) {
    left[k] = r[k] ^ p_[0];
    right[k] = l[k];
  }
}

CBlowFish::CBlowFish(const std::uint8_t* key, std::size_t keyLength, ChainBlock chain)
    : initialChain_(chain), currentChain_(chain) {
  std::copy(std::begin(detail::kInitialP), std::end(detail::kInitialP), p_.begin());
  for (std::size_t box = 0; box < s_.size(); ++box) {
    std::copy(std::begin(detail::kInitialS[box]), std::end(detail::kInitialS[box]),
              s_[box].begin());
  }

  // An empty key would make the cyclic read below divide by zero; it keys nothing instead.
  keyLength = std::min(keyLength, kMaxKeyLength);
  if (keyLength != 0) {
    std::size_t next = 0;
    for (std::uint32_t& subkey : p_) {
      std::uint32_t word = 0;
      for (int i = 0; i < 4; ++i) {
        word = (word << 8) | key[next];
        next = (next + 1) % keyLength;
      }
      subkey ^= word;
    }
  }

  // Every encryption below already runs with the subkeys replaced before it; the published
  // schedule (and every known-answer vector) depends on that order.
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  for (std::size_t i = 0; i < p_.size(); i += 2) {
    EncryptBlock(left, right);
    p_[i] = left;
    p_[i + 1] = right;
  }
  for (auto& box : s_) {
    for (std::size_t i = 0; i < box.size(); i += 2) {
      EncryptBlock(left, right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
}

CBlowFish::CBlowFish(const std::uint8_t* key, std::size_t keyLength)
    : CBlowFish(key, keyLength, ChainBlock{}) {}

CBlowFish::CBlowFish(std::string_view key, ChainBlock chain)
    : CBlowFish(reinterpret_cast<const std::uint8_t*>(key.data()), key.size(), chain) {}

CBlowFish::CBlowFish(std::string_view key) : CBlowFish(key, ChainBlock{}) {}

void CBlowFish::Encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length) const {
  for (std::size_t offset = 0; offset + kBlockSize <= length; offset += kBlockSize) {
    std::uint32_t left = LoadBigEndian(in + offset);
    std::uint32_t right = LoadBigEndian(in + offset + 4);
    EncryptBlock(left, right);
    StoreBigEndian(left, out + offset);
    StoreBigEndian(right, out + offset + 4);
  }
}

void CBlowFish::Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length) const {
  // Each round of a block waits on the look-ups of the round before; ECB blocks do not depend on
  // each other, so four at a time keep the processor busy while one block alone would stall.
  // Documents of a large game run to megabytes.
  constexpr std::size_t kLanes = 4;
  std::size_t offset = 0;
  const auto run = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
    for (; offset + N * kBlockSize <= length; offset += N * kBlockSize) {
      std::array<std::uint32_t, N> left;
      std::array<std::uint32_t, N> right;
      for (std::size_t k = 0; k < N; ++k) {
        left[k] = LoadBigEndian(in + offset + k * kBlockSize);
        right[k] = LoadBigEndian(in + offset + k * kBlockSize + 4);
      }
      DecryptBlocks(left, right);
      for (std::size_t k = 0; k < N; ++k) {
        StoreBigEndian(left[k], out + offset + k * kBlockSize);
        StoreBigEndian(right[k], out + offset + k * kBlockSize + 4);
      }
    }
  };
  run(std::integral_constant<std::size_t, kLanes>{});
  run(std::integral_constant<std::size_t, 1>{});
}

}  // namespace crypto
