#pragma once

// Blowfish as published by Bruce Schneier (64-bit blocks, 16 rounds), in ECB mode.
// Blocks are two big-endian 32-bit halves, left half first. One class serves the
// configuration file, the update documents and the route service envelope.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace crypto {

class CBlowFish {
 public:
  struct ChainBlock {
    std::uint32_t left = 0;
    std::uint32_t right = 0;
  };

  static constexpr std::size_t kBlockSize = 8;
  static constexpr std::size_t kMaxKeyLength = 56;

  // Keys longer than 56 bytes are cut to their first 56 bytes; the key is at least 1 byte.
  // Without a chain block the chain starts at zero. (Overloads rather than a `= {}` default:
  // ChainBlock's member initialisers cannot be used before CBlowFish is complete.)
  CBlowFish(const std::uint8_t* key, std::size_t keyLength);
  CBlowFish(const std::uint8_t* key, std::size_t keyLength, ChainBlock chain);
  explicit CBlowFish(std::string_view key);
  CBlowFish(std::string_view key, ChainBlock chain);

  // Process the first floor(length / 8) blocks of `in` into `out`; a trailing partial block is
  // neither read nor written. `in` and `out` may be the same buffer (in-place), but must not
  // otherwise overlap.
  void Encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length) const;
  void Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t length) const;

 private:
  static constexpr std::size_t kRounds = 16;

  std::uint32_t Round(std::uint32_t x) const;
  void EncryptBlock(std::uint32_t& left, std::uint32_t& right) const;
  // `N` blocks side by side: independent chains of table look-ups that overlap.
  template <std::size_t N>
  void DecryptBlocks(std::array<std::uint32_t, N>& left, std::array<std::uint32_t, N>& right) const;

  // The chain blocks are kept for chained modes; ECB never touches them.
  ChainBlock initialChain_;
  ChainBlock currentChain_;
  std::array<std::uint32_t, kRounds + 2> p_;
  std::array<std::array<std::uint32_t, 256>, 4> s_;
};

}  // namespace crypto
