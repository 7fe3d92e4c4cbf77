#pragma once

// The hand-off file the game client reads at start: the ranked routes, the TCP proxy port map and
// the player's public address in a fixed 21820-byte layout, three ranges of it XORed with the
// launch record key the game client shares. The reader here is the reference a game client can
// copy.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "routes/route_types.h"

namespace launch {

inline constexpr std::size_t kLaunchRecordSize = 21820;
inline constexpr std::size_t kLaunchRecordKeySize = 46;
inline constexpr std::size_t kMaxLaunchRoutes = 128;
inline constexpr std::size_t kMaxLaunchPortMaps = 128;

// Offsets of the file layout. All integers are little-endian.
inline constexpr std::size_t kRouteCountOffset = 0;
inline constexpr std::size_t kRouteSlotsOffset = 4;
inline constexpr std::size_t kRouteSlotSize = 116;
inline constexpr std::size_t kPortMapCountOffset = 14852;
inline constexpr std::size_t kPortMapSlotsOffset = 14854;
inline constexpr std::size_t kPortMapSlotSize = 54;
inline constexpr std::size_t kRemoteAddressOffset = 21766;
inline constexpr std::size_t kRemoteAddressSize = 50;
inline constexpr std::size_t kReservedOffset = 21816;

// Field sizes; a text holds at most size - 1 bytes and a terminating zero.
inline constexpr std::size_t kLocationFieldSize = 4;
inline constexpr std::size_t kTextFieldSize = 50;

// One route as the game client receives it.
struct LaunchRoute {
  routes::RouteKind kind = routes::RouteKind::AccessPoint;
  std::int32_t routeId = 0;
  std::string location;
  std::string address;
  bool ipv6 = false;
  std::string identifier;
  bool fallbackPort = false;

  friend bool operator==(const LaunchRoute&, const LaunchRoute&) = default;
};

struct LaunchPortMap {
  std::uint16_t originalPort = 0;
  std::string proxyAddress;
  std::uint16_t proxyPort = 0;

  friend bool operator==(const LaunchPortMap&, const LaunchPortMap&) = default;
};

// What a record file carries, read back.
struct LaunchRecordContents {
  std::vector<LaunchRoute> routes;
  std::vector<LaunchPortMap> portMap;
  std::string remoteAddress;

  friend bool operator==(const LaunchRecordContents&, const LaunchRecordContents&) = default;
};

class LaunchRecord {
 public:
  using Bytes = std::array<std::uint8_t, kLaunchRecordSize>;

  // All zero: no routes, no port map, no address.
  LaunchRecord() = default;

  // Both counts 0, every slot zero, the remote address cut to 49 bytes.
  void ResetLaunchRecord(std::string_view remoteAddress);

  // Fills the next route slot; does nothing once 128 routes are stored. The location is cut to
  // 3 bytes, the address and identifier to 49.
  void AddLaunchRoute(routes::RouteKind kind, std::int32_t routeId, std::string_view location,
                      std::string_view address, bool ipv6, std::string_view identifier,
                      bool fallbackPort);

  // Fills the next port-map slot; does nothing once 128 entries are stored. The proxy address is
  // cut to 49 bytes.
  void AddLaunchPortMap(std::uint16_t originalPort, std::string_view proxyAddress,
                        std::uint16_t proxyPort);

  // XORs the route slots, the port-map slots and the first 49 bytes of the remote address with
  // `key`, the key index starting at 0 in each range. Applying it twice restores the record.
  // False, and nothing changed, when the key is not 46 bytes.
  bool ScrambleLaunchRecord(std::string_view key);

  std::uint8_t routeCount() const { return bytes_[kRouteCountOffset]; }
  std::uint8_t portMapCount() const { return bytes_[kPortMapCountOffset]; }
  const Bytes& bytes() const { return bytes_; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }

 private:
  Bytes bytes_{};
};

// The record of a launch before scrambling: the routes in order, then the port map, each capped
// at 128 entries.
LaunchRecord BuildLaunchRecord(const std::vector<routes::RouteEntry>& routes,
                               const std::vector<routes::TcpProxyMapping>& proxyMappings,
                               std::string_view remoteAddress);

// Reads a record file's bytes scrambled with `key`. Fails on a size other than 21820 bytes, a key
// that is not 46 bytes, or a count above 128. A text without its terminating zero is cut at its
// field's limit.
base::Result<LaunchRecordContents> ReadLaunchRecord(std::string_view fileBytes,
                                                    std::string_view key);

// Record file names: 6 to 25 characters of this alphabet, no extension.
inline constexpr std::string_view kLaunchFileNameAlphabet =
    "0123456789-_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::size_t kMinLaunchFileNameLength = 6;
inline constexpr std::size_t kMaxLaunchFileNameLength = 25;

bool IsLaunchFileName(std::string_view name);

// Random record file names. Each generator draws a sequence of names, so a name that is taken
// is followed by a different one.
class LaunchFileNames {
 public:
  // Seeded from the wall clock in 100-nanosecond units and the system's random source, so the
  // names in a shared temporary directory are not predictable from the time of the launch.
  LaunchFileNames();
  explicit LaunchFileNames(std::uint32_t seed) : engine_(seed) {}

  std::string Next();

 private:
  std::mt19937 engine_;
};

// A fresh random record file name.
std::string MakeLaunchFileName();

// The name returned when the record file could not be written.
inline constexpr std::string_view kLaunchRecordWriteError = "error";
// Names tried before giving up when every one is taken.
inline constexpr int kLaunchFileNameAttempts = 16;

using LaunchFileNameSource = std::function<std::string()>;

// Writes the record as a new file directly in `tempDirectory` and returns its name alone, or
// "error". The file is created exclusively (never over an existing file or through a link, only
// the user can read it); a name that is taken makes `names` draw another, up to 16 names. Without
// `names`, one LaunchFileNames generator is used.
std::string WriteLaunchRecordFile(const std::filesystem::path& tempDirectory,
                                  const LaunchRecord& record, LaunchFileNameSource names = {});

}  // namespace launch
