// A .lzma blob handed to the decoder in pieces, as a download hands it over: in pieces of every
// size from 1 to 14 bytes (the 13-byte header split at each of its places), in the pieces the
// first input byte chooses, and after a restart. Every way gives the outcome and the content of
// the blob handed over whole; a header that gives the size is never decoded past it. Decoders
// take their memory from a budget of 1 MiB, as the engine's do from theirs (the seeds' headers ask
// for 64 KiB dictionaries).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_files.h"
#include "update/local_files.h"

namespace {

using fuzzing::Require;

struct Decoded {
  bool ok = false;
  update::FileDigest content;
};

// Feeds `blob` in the pieces `pieces` gives (cycled), after `restartAfter` bytes of a first
// attempt that starts over, when it is set.
Decoded Decode(std::string_view blob, const std::vector<std::size_t>& pieces,
               std::optional<std::size_t> restartAfter = std::nullopt) {
  // A header may ask for a dictionary of up to 256 MiB: one beyond this budget fails every way
  // alike, and the fuzzer spends its time on the stream instead.
  static update::DecoderMemoryBudget budget(std::uint64_t{1} << 20);
  update::LzmaFileDecoder decoder(fuzzing::WorkFile("decoded"), {.budget = &budget});
  if (restartAfter) {
    (void)decoder.Write(blob.data(), std::min(*restartAfter, blob.size()));
    if (!decoder.Restart()) return {};
  }
  bool ok = true;
  std::size_t at = 0;
  for (std::size_t i = 0; ok && at < blob.size(); ++i) {
    const std::size_t piece = std::min(pieces[i % pieces.size()], blob.size() - at);
    ok = decoder.Write(blob.data() + at, piece);
    at += piece;
  }
  ok = ok && decoder.Finish();
  return {ok, ok ? decoder.content() : update::FileDigest{}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view blob(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Decoded whole = Decode(blob, {blob.size() + 1});
  if (whole.ok) {
    Require(blob.size() >= 13);
    std::uint64_t declared = 0;
    for (int i = 7; i >= 0; --i) declared = declared << 8 | static_cast<unsigned char>(blob[5 + i]);
    Require(declared == ~std::uint64_t{0} || whole.content.size == declared);
    Require(whole.content.size ==
            static_cast<std::uint64_t>(fuzzing::ReadWorkFile(fuzzing::WorkFile("decoded")).size()));
  }
  const auto same = [&](const Decoded& other) {
    Require(other.ok == whole.ok);
    if (whole.ok) {
      Require(other.content.size == whole.content.size &&
              other.content.adler32 == whole.content.adler32 &&
              other.content.md5 == whole.content.md5);
    }
  };
  for (std::size_t piece = 1; piece <= 14; ++piece) same(Decode(blob, {piece}));
  // Pieces of the sizes the first byte chooses: 1 to 8, 1 to 64 and 1 to 4096 bytes in turn.
  const unsigned seed = data[0];
  same(Decode(blob, {1 + seed % 8, 1 + seed % 64, 1 + (seed * 17) % 4096}));
  same(Decode(blob, {7}, seed % 32));
  return 0;
}
