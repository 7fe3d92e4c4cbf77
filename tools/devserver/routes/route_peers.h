#pragma once

// Every peer a route calculation talks to, started together on loopback: the route service, one
// WebSocket echo listener for all WebSocket endpoints, one TCP echo peer per TCP proxy and one
// for the access points (their shared tcp-ping-port). ApplyTo points a deployment at them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/deployment_settings.h"
#include "peer_support.h"
#include "route_service_peer.h"
#include "tcp_echo_peer.h"
#include "websocket_echo_peer.h"

namespace devserver {

struct WebSocketSite {
  WebSocketRoute route;
  PeerBehaviour behaviour;
};

struct TcpProxySite {
  std::string location;
  PeerBehaviour behaviour;
};

struct RoutePeersDescription {
  std::string routeCipherKey;      // 56 bytes
  std::string webSocketHostLabel;  // 10 characters
  std::string webSocketDomain;     // begins with "."
  std::vector<AccessPointRoute> accessPoints;
  PeerBehaviour accessPointBehaviour;
  std::vector<WebSocketSite> webSockets;
  std::vector<TcpProxySite> tcpProxies;
  std::vector<ProxyMappingRoute> proxyMappings;
  bool sendTcpProxyList = true;
  bool sendTcpProxyMapList = true;
  RouteServiceFaults serviceFaults;
};

// The host name the launcher derives for a WebSocket endpoint.
std::string WebSocketHostName(const std::string& label, const WebSocketRoute& route,
                              const std::string& domain);

class RoutePeers {
 public:
  explicit RoutePeers(RoutePeersDescription description);
  ~RoutePeers();
  RoutePeers(const RoutePeers&) = delete;
  RoutePeers& operator=(const RoutePeers&) = delete;

  base::Status Start();
  void Stop();

  // Route service host and port, WebSocket label, domain and port, the route cipher key, and a
  // host override to 127.0.0.1 for every WebSocket host name.
  void ApplyTo(config::DeploymentSettings& settings) const;

  RouteServicePeer& service() { return *service_; }
  WebSocketEchoPeer& webSockets() { return *webSockets_; }
  TcpEchoPeer& accessPoints() { return *accessPoints_; }
  TcpEchoPeer& tcpProxy(std::size_t index) { return *tcpProxies_.at(index); }
  std::size_t tcpProxyCount() const { return tcpProxies_.size(); }

  // Connections still open on any endpoint (the route service excluded).
  int openEndpointConnections() const;

 private:
  RoutePeersDescription description_;
  std::unique_ptr<RouteServicePeer> service_;
  std::unique_ptr<WebSocketEchoPeer> webSockets_;
  std::unique_ptr<TcpEchoPeer> accessPoints_;
  std::vector<std::unique_ptr<TcpEchoPeer>> tcpProxies_;
};

}  // namespace devserver
