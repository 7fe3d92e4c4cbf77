#pragma once

// The route peers as a component of the devserver program, described by a small JSON file:
//   {"webSockets": [{"serviceId": 1, "dnsIdentifier": "sa1", "location": "sao", "ipv6": false,
//                    "weight": 10, "fallbackPort": false, "delayMs": 20, "mode": "echo"}],
//    "tcpProxies": [{"location": "mia", "delayMs": 40, "mode": "echo"}],
//    "accessPoints": [{"id": 7}], "accessPointDelayMs": 0,
//    "proxyMappings": [{"originalPort": 7001, "proxyAddress": "127.0.0.1", "proxyPort": 7101}]}
// "mode" is "echo", "silent" or "reject". Keys, label and domain come from deployment settings.

#include <filesystem>
#include <memory>

#include "base/result.h"
#include "config/deployment_settings.h"
#include "devserver/component.h"
#include "route_peers.h"

namespace devserver {

base::Result<RoutePeersDescription> ParseRoutesDescription(std::string_view json,
                                                           const config::DeploymentSettings& keys);
base::Result<RoutePeersDescription> LoadRoutesDescription(const std::filesystem::path& file,
                                                          const config::DeploymentSettings& keys);

class RoutesComponent : public Component {
 public:
  explicit RoutesComponent(RoutePeersDescription description);
  base::Status Start() override { return peers_.Start(); }
  void Stop() override { peers_.Stop(); }
  void Describe(ReadyLine& line) const override;
  const RoutePeers& peers() const { return peers_; }

 private:
  RoutePeers peers_;
};

}  // namespace devserver
