#pragma once

// What the route test peers share: how an endpoint behaves and the connection counters tests
// look at; each serves on a PeerLoop.

#include <atomic>
#include <chrono>
#include <memory>

#include "devserver/peer_loop.h"

namespace devserver {

enum class PeerMode {
  Echo,    // answer every probe, after the added delay
  Silent,  // take the connection and read, never answer
  Reject,  // refuse: TCP peers close the connection at once, WebSocket peers answer 403
};

struct PeerBehaviour {
  PeerMode mode = PeerMode::Echo;
  std::chrono::milliseconds delay{0};  // added before every echo
  int dropAfter = 0;  // drop the connection without a word after this many echoes; 0: never
};

struct ConnectionStats {
  std::atomic<int> accepted{0};
  std::atomic<int> open{0};
  std::atomic<int> echoes{0};  // echoes sent, counted as each one starts
};

// Counts a connection as open for as long as its session holds this.
class OpenConnection {
 public:
  explicit OpenConnection(std::shared_ptr<ConnectionStats> stats) : stats_(std::move(stats)) {
    stats_->accepted.fetch_add(1);
    stats_->open.fetch_add(1);
  }
  ~OpenConnection() { stats_->open.fetch_sub(1); }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;

  ConnectionStats& stats() { return *stats_; }

 private:
  std::shared_ptr<ConnectionStats> stats_;
};

}  // namespace devserver
