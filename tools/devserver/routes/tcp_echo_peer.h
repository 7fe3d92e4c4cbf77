#pragma once

// A TCP echo endpoint for the 33-byte route probes (access points and TCP proxy ping servers).

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "peer_support.h"

namespace devserver {

class TcpEchoPeer {
 public:
  explicit TcpEchoPeer(PeerBehaviour behaviour = {});
  ~TcpEchoPeer();
  TcpEchoPeer(const TcpEchoPeer&) = delete;
  TcpEchoPeer& operator=(const TcpEchoPeer&) = delete;

  // Listens on 127.0.0.1 with an ephemeral port and serves on its own thread.
  base::Status Start();
  // Joins the thread and closes every connection.
  void Stop();

  std::uint16_t port() const { return loop_.port(); }
  int acceptedConnections() const { return stats_->accepted.load(); }
  int openConnections() const { return stats_->open.load(); }
  int echoedProbes() const { return stats_->echoes.load(); }

 private:
  PeerBehaviour behaviour_;
  std::shared_ptr<ConnectionStats> stats_ = std::make_shared<ConnectionStats>();
  PeerLoop loop_;
};

}  // namespace devserver
