#pragma once

// Blowfish's starting subkeys: the fractional hexadecimal digits of pi, P-array first, then the
// four S-boxes. Defined in the generated blowfish_tables.cpp (see gen_blowfish_tables.py).

#include <cstddef>
#include <cstdint>

namespace crypto::detail {

inline constexpr std::size_t kSubkeyCount = 18;
inline constexpr std::size_t kSBoxCount = 4;
inline constexpr std::size_t kSBoxSize = 256;

extern const std::uint32_t kInitialP[kSubkeyCount];
extern const std::uint32_t kInitialS[kSBoxCount][kSBoxSize];

}  // namespace crypto::detail
