#pragma once

// The route service: answers POST "/api/v2/routes" with the sealed document made from a
// description, and records every request it gets.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "peer_support.h"

namespace devserver {

struct AccessPointRoute {
  int id = 0;
  std::string address = "127.0.0.1";
};

struct WebSocketRoute {
  int serviceId = 0;
  std::string dnsIdentifier;
  std::string location;
  bool ipv6 = false;
  int weight = 0;
  bool fallbackPort = false;
};

struct TcpProxyRoute {
  std::string address = "127.0.0.1";
  int port = 0;
  std::string location;
};

struct ProxyMappingRoute {
  int originalPort = 0;
  std::string proxyAddress;
  int proxyPort = 0;
};

struct RouteDescription {
  int tcpPingPort = 0;
  std::vector<AccessPointRoute> accessPoints;
  std::vector<WebSocketRoute> webSockets;
  std::vector<TcpProxyRoute> tcpProxies;
  std::vector<ProxyMappingRoute> proxyMappings;
  bool sendTcpProxyList = true;
  bool sendTcpProxyMapList = true;
};

// The answer document (before sealing) for a caller at `remoteAddress`.
std::string MakeRouteDocument(const RouteDescription& description,
                              const std::string& remoteAddress);

struct RouteServiceFaults {
  bool silent = false;                 // read the request, never answer
  std::chrono::milliseconds delay{0};  // before answering
  unsigned status = 200;
  bool chunked = false;                 // chunked transfer coding instead of Content-Length
  std::optional<std::string> document;  // sealed in place of the description's document
  std::optional<std::string> body;      // the whole answer body, no envelope
};

struct RouteServiceRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> fields;  // in the order received
  std::string body;
  std::string document;  // the opened envelope up to its first zero byte; "" if it did not open
};

class RouteServicePeer {
 public:
  RouteServicePeer(std::string routeCipherKey, RouteDescription description,
                   RouteServiceFaults faults = {});
  ~RouteServicePeer();
  RouteServicePeer(const RouteServicePeer&) = delete;
  RouteServicePeer& operator=(const RouteServicePeer&) = delete;

  base::Status Start();
  void Stop();

  std::uint16_t port() const { return loop_.port(); }
  int openConnections() const;
  std::vector<RouteServiceRequest> requests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  PeerLoop loop_;
};

}  // namespace devserver
