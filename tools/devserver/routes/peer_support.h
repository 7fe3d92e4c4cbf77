#pragma once

// What the route test peers share: how an endpoint behaves, the thread that serves it, and the
// connection counters tests look at.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/result.h"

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

// One I/O context served by one thread, and a listening socket on 127.0.0.1 with an ephemeral
// port. Stop joins the thread and then destroys every pending handler, which closes the
// connections their sessions held.
class PeerLoop {
 public:
  PeerLoop() = default;
  ~PeerLoop() { Stop(); }
  PeerLoop(const PeerLoop&) = delete;
  PeerLoop& operator=(const PeerLoop&) = delete;

  using ConnectionHandler = std::function<void(boost::asio::ip::tcp::socket)>;

  // Listens, then hands every accepted connection to `onConnection` on the loop's thread.
  base::Status Serve(ConnectionHandler onConnection);
  void Stop();

  boost::asio::io_context& context() { return *context_; }
  std::uint16_t port() const { return port_; }

 private:
  base::Status Listen();
  void AcceptNext();

  ConnectionHandler onConnection_;
  std::unique_ptr<boost::asio::io_context> context_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

}  // namespace devserver
