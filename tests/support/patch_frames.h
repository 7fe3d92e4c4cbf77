#pragma once

// zstd patch frames that the publisher would never make, built by hand for the tests of the
// patch codec and of the update engine.

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

// A patch frame with the window `windowLog` asks for, as a publisher with other settings could
// make: streamed without a known size, so zstd keeps the window it was given and the frame does
// not state the size of its result.
inline std::string PatchWithWindowLog(const std::string& base, const std::string& target,
                                      int windowLog) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
  ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
  ZSTD_CCtx_refPrefix(context, base.data(), base.size());
  std::string patch(ZSTD_compressBound(target.size()) + 1024, '\0');
  ZSTD_inBuffer in{target.data(), target.size(), 0};
  ZSTD_outBuffer out{patch.data(), patch.size(), 0};
  ZSTD_compressStream2(context, &out, &in, ZSTD_e_continue);
  const std::size_t left = ZSTD_compressStream2(context, &out, &in, ZSTD_e_end);
  ZSTD_freeCCtx(context);
  EXPECT_EQ(left, 0u);
  patch.resize(out.pos);
  return patch;
}

// `frame` with a content size field of `size` in its header, which a frame streamed without a
// known size lacks; its blocks stay as they are.
inline std::string WithContentSize(std::string frame, std::uint64_t size) {
  constexpr std::size_t kDescriptor = 4;  // after the magic number
  const auto descriptor = static_cast<unsigned char>(frame[kDescriptor]);
  EXPECT_EQ(descriptor >> 6, 0) << "the frame gives its size already";
  const bool singleSegment = (descriptor & 0x20) != 0;
  const int dictionaryBytes = (descriptor & 3) == 3 ? 4 : (descriptor & 3);
  const std::size_t sizeAt = kDescriptor + 1 + (singleSegment ? 0 : 1) + dictionaryBytes;
  // Field 3: eight bytes, little-endian.
  frame[kDescriptor] = static_cast<char>(descriptor | 0xC0);
  std::string field;
  for (int i = 0; i < 8; ++i) field += static_cast<char>((size >> (8 * i)) & 0xFF);
  frame.insert(sizeAt, field);
  return frame;
}

}  // namespace testing_support
