/*
 * Starts a set of loopback peers and a route service that advertises them, then copies their
 * addresses into deployment settings. The endpoint peers start before the service, because its
 * routes carry ports that are known only once those peers listen. Start begins with Stop, so it
 * can be repeated on one object, and ApplyTo has real ports to hand out after Start has succeeded.
 */
#include "route_peers.h"

namespace devserver {

// The pieces are joined without separators. Label "0123456789", location "sao", no ipv6,
// identifier "sa1" and domain ".test" give "r0123456789sao0sa1.test".
std::string WebSocketHostName(const std::string& label, const WebSocketRoute& route,
                              const std::string& domain) {
  return "r" + label + route.location + (route.ipv6 ? "1" : "0") + route.dnsIdentifier + domain;
}

RoutePeers::RoutePeers(RoutePeersDescription description) : description_(std::move(description)) {}

RoutePeers::~RoutePeers() { Stop(); }

base::Status RoutePeers::Start() {
  Stop();
  webSockets_ = std::make_unique<WebSocketEchoPeer>();
  // Behaviours are registered before the listener starts, so the first handshake already finds its
  // host. Sites with equal host names share one entry, and the later one wins.
  for (const auto& site : description_.webSockets) {
    webSockets_->SetHostBehaviour(WebSocketHostName(description_.webSocketHostLabel, site.route,
                                                    description_.webSocketDomain),
                                  site.behaviour);
  }
  // An early return leaves the peers created so far in place until Stop or the destructor releases
  // them.
  if (auto status = webSockets_->Start(); !status) return status;

  accessPoints_ = std::make_unique<TcpEchoPeer>(description_.accessPointBehaviour);
  if (auto status = accessPoints_->Start(); !status) return status;

  RouteDescription routes;
  routes.tcpPingPort = accessPoints_->port();
  routes.accessPoints = description_.accessPoints;
  for (const auto& site : description_.webSockets) routes.webSockets.push_back(site.route);
  for (const auto& site : description_.tcpProxies) {
    tcpProxies_.push_back(std::make_unique<TcpEchoPeer>(site.behaviour));
    if (auto status = tcpProxies_.back()->Start(); !status) return status;
    routes.tcpProxies.push_back({"127.0.0.1", tcpProxies_.back()->port(), site.location});
  }
  routes.proxyMappings = description_.proxyMappings;
  routes.sendTcpProxyList = description_.sendTcpProxyList;
  routes.sendTcpProxyMapList = description_.sendTcpProxyMapList;

  service_ = std::make_unique<RouteServicePeer>(description_.routeCipherKey, std::move(routes),
                                                description_.serviceFaults);
  return service_->Start();
}

void RoutePeers::Stop() {
  service_.reset();
  tcpProxies_.clear();
  accessPoints_.reset();
  webSockets_.reset();
}

void RoutePeers::ApplyTo(config::DeploymentSettings& settings) const {
  settings.routeServiceHost = "127.0.0.1";
  settings.routeServicePort = service_ ? service_->port() : 0;
  settings.webSocketHostLabel = description_.webSocketHostLabel;
  settings.webSocketDomain = description_.webSocketDomain;
  settings.webSocketPort = webSockets_ ? webSockets_->port() : 0;
  settings.routeCipherKey = description_.routeCipherKey;
  // Names are built as in Start, so a client using these overrides sends a Host that has a
  // registered behaviour.
  for (const auto& site : description_.webSockets) {
    settings.hostOverrides[WebSocketHostName(description_.webSocketHostLabel, site.route,
                                             description_.webSocketDomain)] = "127.0.0.1";
  }
}

int RoutePeers::openEndpointConnections() const {
  int open = 0;
  if (webSockets_) open += webSockets_->openConnections();
  if (accessPoints_) open += accessPoints_->openConnections();
  for (const auto& peer : tcpProxies_) open += peer->openConnections();
  return open;
}

}  // namespace devserver
