#pragma once

// Asks the route service which endpoints exist, measures each on its own thread and ranks them.
// Everything here runs on the UI thread; the test threads touch only their own test objects.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/deployment_settings.h"
#include "crypto/blowfish.h"
#include "routes/route_service_client.h"
#include "routes/route_tests.h"
#include "routes/route_types.h"

namespace routes {

struct RouteLimits {
  std::chrono::milliseconds calculationTimeLimit = CalculationTimeLimit;
  // A test still running this long after the calculation's limit gives up and ends its thread.
  std::chrono::milliseconds testGracePeriod{1000};
  std::chrono::milliseconds requestTimeLimit{10000};  // the route service exchange in all
  std::size_t maxAnswerBytes = 1u << 20;
  // Endpoints tested at once, each on a thread of its own; as many routes as the launch record
  // keeps. The answer's order decides which: access points, then web sockets, then TCP proxies.
  std::size_t maxTestedEndpoints = 128;
};

class RouteCalculator {
 public:
  RouteCalculator();
  ~RouteCalculator();
  RouteCalculator(const RouteCalculator&) = delete;
  RouteCalculator& operator=(const RouteCalculator&) = delete;

  // Takes the route service host and port, the WebSocket host name pieces and port, the host
  // overrides and the route cipher key from the deployment; switches on the WebSocket and TCP
  // proxy tests, off the access point tests. The route cipher is keyed here once and kept.
  // Fails, leaving the calculator unable to fetch, when the key is not 56 bytes.
  base::Status Configure(const config::DeploymentSettings& deployment,
                         const RouteLimits& limits = {});

  // Fetches the endpoint lists and starts one detached thread per test; false (and nothing
  // started) when the fetch failed. Blocks for the route service exchange. A later successful
  // call starts a new calculation; the earlier tests run out on their own.
  bool StartCalculation();

  // One exchange with the route service. On success the endpoint and mapping lists,
  // remoteAddress and tcpPingPort hold the answer; on failure they keep what they held.
  bool FetchRoutes();

  // True once every test is done or the time limit has passed (writing the time-out line to
  // standard output), and at once when no calculation was started. Sorts the test lists when it
  // answers true.
  bool IsFinished();

  // One entry per test, ranked by score.
  std::vector<RouteEntry> GetResults() const;
  std::vector<TcpProxyMapping> GetProxyMappings() const { return proxyMappings_; }

  RouteServiceSettings& settings() { return settings_; }
  const RouteServiceSettings& settings() const { return settings_; }
  std::uint16_t accessPointPortOverride() const { return accessPointPortOverride_; }
  void SetAccessPointPortOverride(std::uint16_t port) { accessPointPortOverride_ = port; }

  const std::string& remoteAddress() const { return remoteAddress_; }
  std::uint16_t tcpPingPort() const { return tcpPingPort_; }
  const std::vector<AccessPointEndpoint>& accessPointEndpoints() const { return accessPoints_; }
  const std::vector<WebSocketEndpoint>& webSocketEndpoints() const { return webSockets_; }
  const std::vector<TcpProxyEndpoint>& tcpProxyEndpoints() const { return tcpProxies_; }

  const std::vector<std::shared_ptr<AccessPointTest>>& accessPointTests() const {
    return accessPointTests_;
  }
  const std::vector<std::shared_ptr<WebSocketTest>>& webSocketTests() const {
    return webSocketTests_;
  }
  const std::vector<std::shared_ptr<TCPProxyTest>>& tcpProxyTests() const { return tcpProxyTests_; }

 private:
  using Clock = std::chrono::steady_clock;

  void SortTests();

  RouteServiceSettings settings_;
  std::uint16_t servicePort_ = 0;
  std::uint16_t webSocketPort_ = 0;
  std::map<std::string, std::string> hostOverrides_;
  std::unique_ptr<const crypto::CBlowFish> routeCipher_;
  RouteLimits limits_;

  std::string remoteAddress_;
  std::vector<AccessPointEndpoint> accessPoints_;
  std::vector<WebSocketEndpoint> webSockets_;
  std::vector<TcpProxyEndpoint> tcpProxies_;
  std::vector<TcpProxyMapping> proxyMappings_;
  std::uint16_t tcpPingPort_ = 0;
  std::uint16_t accessPointPortOverride_ = 0;

  std::vector<std::shared_ptr<AccessPointTest>> accessPointTests_;
  std::vector<std::shared_ptr<WebSocketTest>> webSocketTests_;
  std::vector<std::shared_ptr<TCPProxyTest>> tcpProxyTests_;
  std::optional<Clock::time_point> startTime_;
};

}  // namespace routes
