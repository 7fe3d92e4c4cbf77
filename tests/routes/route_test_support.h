#pragma once

// Shared by the route tests: a deployment's key, settings pointed at the loopback peers, and
// bounded waiting.

#include <chrono>
#include <string>
#include <thread>

#include "config/deployment_settings.h"
#include "route_peers.h"

namespace routes_testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 56 arbitrary bytes, zeros and high bytes included, as a deployment's key may be.
inline std::string RouteKey() {
  std::string key;
  for (int i = 0; i < 56; ++i) key.push_back(static_cast<char>((i * 151 + 7) & 0xFF));
  key[9] = '\0';
  return key;
}

// What a busy machine may add to a measured latency on loopback: under Wine on a loaded machine
// probes came back 27 ms late. The lower bound of a measurement (the added delay itself) is exact;
// only the upper bound needs this, and the averaging tests add delays whose sum over the four
// probes stays above delay + slack, so that a sum is still told from an average.
inline constexpr int kSlackMs = 60;

inline constexpr char kLabel[] = "qmtestlabl";
inline constexpr char kDomain[] = ".routes.quillmere.test";

inline devserver::RoutePeersDescription Describe() {
  devserver::RoutePeersDescription description;
  description.routeCipherKey = RouteKey();
  description.webSocketHostLabel = kLabel;
  description.webSocketDomain = kDomain;
  return description;
}

inline config::DeploymentSettings SettingsFor(const devserver::RoutePeers& peers) {
  config::DeploymentSettings settings;
  peers.ApplyTo(settings);
  return settings;
}

inline devserver::WebSocketSite WebSocketSite(std::string identifier, std::string location,
                                              int weight, devserver::PeerBehaviour behaviour,
                                              int serviceId = 1) {
  devserver::WebSocketSite site;
  site.route.serviceId = serviceId;
  site.route.dnsIdentifier = std::move(identifier);
  site.route.location = std::move(location);
  site.route.weight = weight;
  site.behaviour = behaviour;
  return site;
}

inline devserver::PeerBehaviour Echo(std::chrono::milliseconds delay = 0ms) {
  return {devserver::PeerMode::Echo, delay};
}
inline devserver::PeerBehaviour Silent() { return {devserver::PeerMode::Silent, 0ms}; }
inline devserver::PeerBehaviour Reject() { return {devserver::PeerMode::Reject, 0ms}; }

// Polls until `condition` holds or `limit` has passed; true when it held.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

}  // namespace routes_testing
