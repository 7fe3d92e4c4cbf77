#pragma once

// Talking to a server under one deadline for the whole exchange: the name lookup, the connection
// and every step after it. A failure carries the step that failed as its step ("connect"), its
// kind (Resolve, Connect, Timeout, Cut, BodyLimit) and the peer as "host:port".

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/resolve.h"

namespace net {

// `why` as the failure of `step`.
base::Error StepFailed(base::ErrorKind kind, std::string_view step, std::string_view why);

// A TCP connection whose stream expires at the exchange's deadline, so that a peer that trickles
// bytes cannot stretch it. Everything runs on the connection's own context, on the caller's
// thread.
class DeadlineConnection {
 public:
  // `host` must be a plain host name or address (it may end up in a Host field); it is replaced
  // by its override, looked up and connected to before `deadline`.
  static base::Result<DeadlineConnection> Open(const std::string& host, std::uint16_t port,
                                               const HostOverrides& overrides,
                                               Clock::time_point deadline);

  boost::beast::tcp_stream& stream() { return *stream_; }
  boost::asio::io_context& context() { return *context_; }

  // Starts an operation through `start(done)` and runs the context until it has completed;
  // the stream's expiry ends it at the deadline at the latest. Returns its error.
  template <typename Start>
  boost::beast::error_code Await(Start&& start) {
    boost::beast::error_code error;
    start([&error](const boost::beast::error_code& ec, auto&&...) { error = ec; });
    context_->restart();
    context_->run();
    return error;
  }

 private:
  DeadlineConnection();

  std::unique_ptr<boost::asio::io_context> context_;
  std::unique_ptr<boost::beast::tcp_stream> stream_;
};

struct HttpExchangeRequest {
  enum class Method { Get, Post };

  std::string host;
  std::uint16_t port = 80;
  HostOverrides hostOverrides;
  Method method = Method::Get;
  std::string target;
  std::string hostField;  // the Host field as the peer expects it
  std::string userAgent;
  std::string contentType;  // with a body only
  std::string body;         // sent with a Content-Length
  std::size_t maxBodyBytes = 64 * 1024;
  std::chrono::milliseconds timeLimit{5000};
};

// One HTTP/1.1 request and its answer over a fresh connection, header fields in the order Host,
// User-Agent, Content-Type, Content-Length. The answer's body whatever its status, or the step
// that failed: the host name, name resolution, connect, the request, the answer's header, its
// body (also when it is larger than maxBodyBytes, kind BodyLimit).
base::Result<std::string> HttpExchange(const HttpExchangeRequest& request);

}  // namespace net
