#pragma once

// The records the route service's answer is read into, and the ranked routes handed to the
// settings panel and the game client.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace routes {

// A test that has not measured anything reports this latency.
inline constexpr std::int32_t FailedLatency = 32767;
// The score of an entry that no test has filled.
inline constexpr std::int32_t UnmeasuredScore = 65000;
// The calculation is over once this much time has passed since the tests started.
inline constexpr std::chrono::milliseconds CalculationTimeLimit{4000};

// 32 ASCII zeros; the TCP tests send it with a terminating zero byte, the WebSocket test without.
inline constexpr std::string_view ProbeMessage = "00000000000000000000000000000000";
inline constexpr int ProbeExchanges = 4;

struct AccessPointEndpoint {
  std::int32_t id = 0;
  std::string address;  // host name or address
  std::uint16_t port = 0;
};

struct TcpProxyEndpoint {
  std::int32_t id = 0;  // the route service never numbers proxies
  std::string address;
  std::uint16_t port = 0;
  std::string location;
};

struct WebSocketEndpoint {
  std::int32_t serviceId = 0;
  std::string dnsIdentifier;
  std::string location;
  bool ipv6 = false;
  std::int32_t weight = 0;
  std::string hostName;  // "r" + label + location + "0"/"1" + dnsIdentifier + domain
  bool fallbackPort = false;
};

// One entry of the port map the game client receives: connect to proxyAddress:proxyPort where it
// would have used originalPort.
struct TcpProxyMapping {
  std::uint16_t originalPort = 0;
  std::string proxyAddress;
  std::uint16_t proxyPort = 0;
};

enum class RouteKind : std::uint8_t { AccessPoint = 0, WebSocket = 1, TcpProxy = 2 };

struct RouteEntry {
  bool valid = false;
  RouteKind kind = RouteKind::AccessPoint;
  std::string location;
  std::int32_t score = UnmeasuredScore;  // milliseconds, smaller is better
  std::int32_t id = 0;
  std::string address;
  bool ipv6 = false;
  std::string identifier;
  bool fallbackPort = false;
  // The route's test measured a latency; the score alone cannot tell, as it carries a weight.
  bool passed = false;

  friend bool operator==(const RouteEntry&, const RouteEntry&) = default;
};

}  // namespace routes
