#pragma once

// How the devserver's small peers (the status host, the route service, the echo endpoints)
// serve connections: one I/O context on one thread, a listening socket on 127.0.0.1, and the two
// ways their sessions end a connection.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/result.h"

namespace devserver {

// One I/O context served by one thread, and a listening socket on 127.0.0.1. Stop joins the
// thread and then destroys every pending handler, which closes the connections their sessions
// held.
class PeerLoop {
 public:
  PeerLoop() = default;
  ~PeerLoop() { Stop(); }
  PeerLoop(const PeerLoop&) = delete;
  PeerLoop& operator=(const PeerLoop&) = delete;

  using ConnectionHandler = std::function<void(boost::asio::ip::tcp::socket)>;

  // Listens on `port` (0: an ephemeral one), then hands every accepted connection to
  // `onConnection` on the loop's thread.
  base::Status Serve(ConnectionHandler onConnection, std::uint16_t port = 0);
  void Stop();

  boost::asio::io_context& context() { return *context_; }
  std::uint16_t port() const { return port_; }

 private:
  base::Status Listen(std::uint16_t port);
  void AcceptNext();

  ConnectionHandler onConnection_;
  std::unique_ptr<boost::asio::io_context> context_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

// Sends `response` and then shuts the connection down both ways, whether the write succeeded or
// not. `session` owns the socket and the response and is kept until then.
void WriteThenShutdown(boost::asio::ip::tcp::socket& socket,
                       boost::beast::http::response<boost::beast::http::string_body>& response,
                       std::shared_ptr<void> session);

// Holds the connection open, reading and dropping whatever arrives, until the client or Stop
// closes it. `session` owns the socket and is kept until then.
void Drain(boost::asio::ip::tcp::socket& socket, std::shared_ptr<void> session);

}  // namespace devserver
