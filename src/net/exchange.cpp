#include "net/exchange.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <exception>

namespace net {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::asio::ip::tcp;

}  // namespace

namespace {

// A broken exchange: cut short by the peer, or at the deadline.
base::ErrorKind BrokenKind(const beast::error_code& error) {
  return error == beast::error::timeout ? base::ErrorKind::Timeout : base::ErrorKind::Cut;
}

}  // namespace

base::Error StepFailed(base::ErrorKind kind, std::string_view step, std::string_view why) {
  return base::Fail(kind, std::string(why)).At(step);
}

// The stream refers to the context, so the context is created first. Both live on the heap, so
// their addresses stay the same when the connection is moved out of Open.
DeadlineConnection::DeadlineConnection()
    : context_(std::make_unique<boost::asio::io_context>()),
      stream_(std::make_unique<beast::tcp_stream>(*context_)) {}

base::Result<DeadlineConnection> DeadlineConnection::Open(const std::string& host,
                                                          std::uint16_t port,
                                                          const HostOverrides& overrides,
                                                          Clock::time_point deadline) {
  const std::string peer = host + ":" + std::to_string(port);
  if (!IsPlainHostName(host)) {
    return StepFailed(base::ErrorKind::Resolve, "the host name", "not a plain host name")
        .From(peer);
  }
  auto endpoints = ResolveTcp(host, port, overrides, deadline);
  if (!endpoints) return std::move(endpoints).failure().At("name resolution").From(peer);
  DeadlineConnection connection;
  connection.stream().expires_at(deadline);
  const beast::error_code error = connection.Await(
      [&](auto done) { connection.stream().async_connect(*endpoints, std::move(done)); });
  if (error) {
    const base::ErrorKind kind =
        error == beast::error::timeout ? base::ErrorKind::Timeout : base::ErrorKind::Connect;
    return StepFailed(kind, "connect", error.message()).From(peer);
  }
  return connection;
}

base::Result<std::string> HttpExchange(const HttpExchangeRequest& request) {
  const std::string peer = request.host + ":" + std::to_string(request.port);
  const auto failed = [&](base::ErrorKind kind, std::string_view step, std::string_view why) {
    return StepFailed(kind, step, why).From(peer);
  };
  try {
    auto connection = DeadlineConnection::Open(request.host, request.port, request.hostOverrides,
                                               Clock::now() + request.timeLimit);
    if (!connection) return std::move(connection).failure();
    beast::tcp_stream& stream = connection->stream();

    const bool post = request.method == HttpExchangeRequest::Method::Post;
    http::request<http::string_body> message{post ? http::verb::post : http::verb::get,
                                             request.target, 11};
    message.set(http::field::host, request.hostField);
    message.set(http::field::user_agent, request.userAgent);
    if (post) {
      message.set(http::field::content_type, request.contentType);
      message.set(http::field::content_length, std::to_string(request.body.size()));
      message.body() = request.body;
    }
    beast::error_code error =
        connection->Await([&](auto done) { http::async_write(stream, message, std::move(done)); });
    if (error) return failed(BrokenKind(error), "the request", error.message());

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(request.maxBodyBytes);
    // The header on its own first: Boost 1.74's parser skips its body limit check for a
    // Content-Length that arrives in the same buffer as the start of the body.
    error = connection->Await(
        [&](auto done) { http::async_read_header(stream, buffer, parser, std::move(done)); });
    if (error) {
      const base::ErrorKind kind =
          error == http::error::body_limit ? base::ErrorKind::BodyLimit : BrokenKind(error);
      return failed(kind, "reading the answer's header", error.message());
    }
    if (const auto length = parser.content_length(); length && *length > request.maxBodyBytes) {
      return failed(base::ErrorKind::BodyLimit, "reading the answer",
                    "a body of " + std::to_string(*length) + " bytes is too large");
    }
    error = connection->Await(
        [&](auto done) { http::async_read(stream, buffer, parser, std::move(done)); });
    if (error) {
      const base::ErrorKind kind =
          error == http::error::body_limit ? base::ErrorKind::BodyLimit : BrokenKind(error);
      return failed(kind, "reading the answer's body", error.message());
    }
    if (parser.get().body().size() > request.maxBodyBytes) {
      return failed(base::ErrorKind::BodyLimit, "reading the answer", "the body is too large");
    }

    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    return parser.release().body();
  } catch (const std::exception& error) {
    return failed(base::ErrorKind::Other, "the exchange", error.what());
  }
}

}  // namespace net
