#include "net/retry_pacing.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <random>

#include "base/http_date.h"
#include "base/text.h"

namespace net {
namespace {

using std::chrono::milliseconds;

// Far beyond any retry window, and small enough that no arithmetic on it overflows.
constexpr std::int64_t kLongestAskedSeconds = std::int64_t{1} << 31;

class SystemRandom final : public RandomSource {
 public:
  SystemRandom() {
    std::random_device device;
    const auto clock = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    // Some standard libraries draw the device's numbers from a fixed sequence; the clock's
    // nanoseconds differ between processes started together.
    std::seed_seq seed{device(), device(), static_cast<unsigned>(clock),
                       static_cast<unsigned>(clock >> 32)};
    engine_.seed(seed);
  }

  double Next() override {
    const std::lock_guard lock(mutex_);
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

milliseconds Scaled(milliseconds length, double factor) {
  return milliseconds(static_cast<milliseconds::rep>(static_cast<double>(length.count()) * factor));
}

}  // namespace

std::shared_ptr<RandomSource> SystemRandomSource() { return std::make_shared<SystemRandom>(); }

milliseconds SpreadWait(milliseconds nominal, RandomSource* random) {
  if (random == nullptr || nominal <= milliseconds::zero()) return nominal;
  return Scaled(nominal, 0.5 + random->Next());
}

milliseconds WaitAfterAsked(milliseconds asked, RandomSource* random) {
  if (random == nullptr || asked <= milliseconds::zero()) return asked;
  return Scaled(asked, 1.0 + random->Next());
}

milliseconds NextRetryWait(milliseconds nominal, std::optional<milliseconds> asked,
                           milliseconds left, RandomSource* random) {
  milliseconds wait = SpreadWait(nominal, random);
  if (asked) wait = std::max(wait, WaitAfterAsked(std::min(*asked, left), random));
  return std::clamp(wait, milliseconds::zero(), std::max(left, milliseconds::zero()));
}

std::optional<milliseconds> ParseRetryAfter(std::string_view value,
                                            std::chrono::system_clock::time_point now) {
  value = base::TrimAsciiBlanks(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t seconds = 0;
    for (const char digit : value) {
      seconds = std::min(seconds * 10 + (digit - '0'), kLongestAskedSeconds);
    }
    return std::chrono::seconds(seconds);
  }
  const std::optional<std::int64_t> date = base::ParseHttpDate(value, now);
  if (!date) return std::nullopt;
  const std::int64_t ahead =
      *date - std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  return std::chrono::seconds(std::clamp<std::int64_t>(ahead, 0, kLongestAskedSeconds));
}

}  // namespace net
