#include "devserver/peer_loop.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/http/write.hpp>

#include <array>

namespace devserver {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

base::Status PeerLoop::Listen(std::uint16_t port) {
  Stop();
  context_ = std::make_unique<asio::io_context>();
  acceptor_ = std::make_unique<tcp::acceptor>(*context_);
  error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor_->open(endpoint.protocol(), error);
  // A fixed port is taken again at once after a restart.
  if (!error && port != 0) acceptor_->set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor_->bind(endpoint, error);
  if (!error) acceptor_->listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    acceptor_.reset();
    context_.reset();
    return base::Fail("cannot listen on 127.0.0.1: " + error.message());
  }
  port_ = acceptor_->local_endpoint(error).port();
  return {};
}

base::Status PeerLoop::Serve(ConnectionHandler onConnection, std::uint16_t port) {
  if (auto status = Listen(port); !status) return status;
  onConnection_ = std::move(onConnection);
  AcceptNext();
  work_.emplace(context_->get_executor());
  thread_ = std::thread([context = context_.get()] { context->run(); });
  return {};
}

void PeerLoop::AcceptNext() {
  acceptor_->async_accept([this](const error_code& error, tcp::socket socket) {
    if (error) return;
    onConnection_(std::move(socket));
    AcceptNext();
  });
}

void PeerLoop::Stop() {
  if (context_ == nullptr) return;
  work_.reset();
  context_->stop();
  if (thread_.joinable()) thread_.join();
  acceptor_.reset();
  // Destroying the context destroys the handlers still waiting, and with them the sessions.
  context_.reset();
  port_ = 0;
}

void WriteThenShutdown(tcp::socket& socket, http::response<http::string_body>& response,
                       std::shared_ptr<void> session) {
  http::async_write(socket, response,
                    [&socket, session = std::move(session)](const error_code&, std::size_t) {
                      error_code ignored;
                      socket.shutdown(tcp::socket::shutdown_both, ignored);
                    });
}

namespace {

using Scratch = std::array<char, 512>;

void DrainInto(tcp::socket& socket, std::shared_ptr<Scratch> scratch,
               std::shared_ptr<void> session) {
  socket.async_read_some(asio::buffer(*scratch),
                         [&socket, scratch, session](const error_code& error, std::size_t) {
                           if (!error) DrainInto(socket, scratch, session);
                         });
}

}  // namespace

void Drain(tcp::socket& socket, std::shared_ptr<void> session) {
  DrainInto(socket, std::make_shared<Scratch>(), std::move(session));
}

}  // namespace devserver
