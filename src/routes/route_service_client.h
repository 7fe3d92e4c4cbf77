#pragma once

// The one exchange with the route service: a POST of {"result": envelope} to "/api/v2/routes",
// answered by the same shape; the envelope of the answer lists the endpoints to measure, the TCP
// port map and the player's public address.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "crypto/blowfish.h"
#include "routes/route_types.h"

namespace routes {

struct RouteServiceSettings {
  bool accessPointTestsEnabled = false;
  bool webSocketTestsEnabled = false;
  bool tcpProxyTestsEnabled = false;
  std::string serviceHost;
  std::int32_t gameType = 0;
  std::string webSocketHostLabel;
  std::string webSocketDomain;  // begins with "."
};

struct PostOptions {
  std::uint16_t port = 0;
  std::map<std::string, std::string> hostOverrides;  // host name -> address, before resolution
  // Resolution, connection, request and response together; the call never blocks longer.
  std::chrono::milliseconds timeLimit{10000};
  std::size_t maxBodyBytes = 1u << 20;  // a larger response body fails the call
};

// Sends one HTTP/1.1 POST (Host, User-Agent, Content-Type, Content-Length, in that order) and
// returns the response body whatever the status, or the step of the exchange that failed.
base::Result<std::string> PostJson(const std::string& host, const std::string& target,
                                   const std::string& body, const PostOptions& options);

inline constexpr std::string_view RouteServiceTarget = "/api/v2/routes";

// The request body: {"result": envelope of {"game-type": gameType}}, written compactly.
std::string BuildRouteRequest(const crypto::CBlowFish& routeCipher, std::int32_t gameType);

// The endpoint lists exactly as the calculator keeps them.
struct RouteAnswer {
  std::string remoteAddress;
  std::uint16_t tcpPingPort = 0;
  std::vector<AccessPointEndpoint> accessPoints;
  std::vector<WebSocketEndpoint> webSockets;
  std::vector<TcpProxyEndpoint> tcpProxies;
  std::vector<TcpProxyMapping> proxyMappings;
};

// Opens and checks an answer body. Every member that `settings` makes the launcher read must be
// present with its JSON type; anything else fails the whole answer, so a bad answer never leaves
// half-filled lists. Lists that `settings` switch off are not read at all.
base::Result<RouteAnswer> ReadRouteAnswer(std::string_view body,
                                          const crypto::CBlowFish& routeCipher,
                                          const RouteServiceSettings& settings,
                                          std::uint16_t accessPointPortOverride);

// "r" + label + location + "1" for IPv6 or "0" + DNS identifier + domain, without separators.
std::string WebSocketHostName(const RouteServiceSettings& settings,
                              const WebSocketEndpoint& endpoint);

}  // namespace routes
