#pragma once

// WebSocket echo endpoints for the route tests. One listener serves every endpoint: the Host
// field of the upgrade request (the endpoint's host name, which host overrides point at
// 127.0.0.1) chooses how the endpoint behaves. Only "/route-test" is answered.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "peer_support.h"

namespace devserver {

class WebSocketEchoPeer {
 public:
  // What an upgrade request carried.
  struct Handshake {
    std::string host;
    std::string target;
    std::string userAgent;
    std::string version;     // Sec-WebSocket-Version
    bool offeredExtensions;  // any Sec-WebSocket-Extensions field
  };

  // `fallback` serves host names without a behaviour of their own.
  explicit WebSocketEchoPeer(PeerBehaviour fallback = {});
  ~WebSocketEchoPeer();
  WebSocketEchoPeer(const WebSocketEchoPeer&) = delete;
  WebSocketEchoPeer& operator=(const WebSocketEchoPeer&) = delete;

  // Before Start.
  void SetHostBehaviour(const std::string& host, PeerBehaviour behaviour);

  base::Status Start();
  void Stop();

  std::uint16_t port() const { return loop_.port(); }
  int acceptedConnections() const { return state_->stats->accepted.load(); }
  int openConnections() const { return state_->stats->open.load(); }
  int echoedMessages() const { return state_->stats->echoes.load(); }
  std::vector<Handshake> handshakes() const;
  std::vector<int> closeCodes() const;  // the code of every close frame a client sent

  // Shared with the sessions, which may end after the peer object during Stop.
  struct State {
    std::shared_ptr<ConnectionStats> stats = std::make_shared<ConnectionStats>();
    PeerBehaviour fallback;
    std::map<std::string, PeerBehaviour> hosts;
    mutable std::mutex mutex;
    std::vector<Handshake> handshakes;
    std::vector<int> closeCodes;
  };

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
  PeerLoop loop_;
};

}  // namespace devserver
