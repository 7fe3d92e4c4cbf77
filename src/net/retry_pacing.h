#pragma once

// How long a transfer waits before it tries again. Launchers that failed together (a blip of a
// CDN, a host that turned everyone away at once) must not come back together, or every retry
// is another wave against the origin: each wait is drawn at random around its nominal length,
// the same on average. A host that answers "busy" (429, 503) and names its own wait
// (Retry-After) is given at least that long, and the returns are spread over as much again.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace net {

// Numbers in [0, 1) that spread the waits; called from any thread.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual double Next() = 0;
};

// Seeded from the system's entropy and the clock, so that processes started in the same
// instant draw apart.
std::shared_ptr<RandomSource> SystemRandomSource();

// A wait of `nominal` on average: uniform over [nominal / 2, nominal * 3 / 2). Without a source,
// `nominal` itself.
std::chrono::milliseconds SpreadWait(std::chrono::milliseconds nominal, RandomSource* random);

// At least what a host asked for: uniform over [asked, 2 * asked). Without a source, `asked`.
std::chrono::milliseconds WaitAfterAsked(std::chrono::milliseconds asked, RandomSource* random);

// The wait before the next attempt after a failed one: spread around `nominal`, at least what a
// busy host asked for (spread beyond it), and never past `left`, what remains of the retry
// window, however long the host asked.
std::chrono::milliseconds NextRetryWait(std::chrono::milliseconds nominal,
                                        std::optional<std::chrono::milliseconds> asked,
                                        std::chrono::milliseconds left, RandomSource* random);

// A Retry-After value as the wait it asks for: delta-seconds ("120") or an HTTP date, which
// counts from `now` (a date already past asks for no wait). Nothing for anything else.
std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

// The answers that say the host is there but too busy to serve this request now.
inline bool IsBusyStatus(long status) { return status == 429 || status == 503; }

// What the transfers given this retried, each cause on its own: a run's log says which it was.
struct RetryCounts {
  std::atomic<std::uint32_t> busy{0};         // 429 and 503 answers waited out
  std::atomic<std::uint32_t> unreachable{0};  // no name, no connection, no answer in time
  std::atomic<std::uint32_t> cut{0};          // connections that ended inside a body, resumed
};

}  // namespace net
