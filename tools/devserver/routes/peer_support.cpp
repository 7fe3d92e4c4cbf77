/*
 * Accepts loopback connections on a background thread. Serve opens the listener, queues the first
 * accept and starts the thread; each accepted socket goes to the handler, and then the next accept
 * is queued.
 */
#include "peer_support.h"

#include <boost/asio/ip/address_v4.hpp>

#include <exception>

namespace devserver {

namespace asio = boost::asio;
using asio::ip::tcp;

base::Status PeerLoop::Listen() {
  // Ends an earlier run, so Serve can be called again on the same object.
  Stop();
  context_ = std::make_unique<asio::io_context>();
  acceptor_ = std::make_unique<tcp::acceptor>(*context_);
  boost::system::error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  acceptor_->open(endpoint.protocol(), error);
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

base::Status PeerLoop::Serve(ConnectionHandler onConnection) {
  if (auto status = Listen(); !status) return status;
  onConnection_ = std::move(onConnection);
  AcceptNext();
  // Without this guard run() would return as soon as no handler was pending, for instance after an
  // accept error.
  work_.emplace(context_->get_executor());
  thread_ = std::thread([context = context_.get()] { context->run(); });
  return {};
}

void PeerLoop::AcceptNext() {
  acceptor_->async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
    if (error) return;
    onConnection_(std::move(socket));
    AcceptNext();
  });
}

void PeerLoop::Stop() {
  if (context_ == nullptr) return;
  work_.reset();
  context_->stop();
  // The thread must have left run() before the acceptor and context are destroyed.
  if (thread_.joinable()) thread_.join();
  acceptor_.reset();
  // Destroying the context destroys the handlers still waiting, and with them the sessions.
  context_.reset();
  port_ = 0;
}

}  // namespace devserver
