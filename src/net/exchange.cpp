/*
 * Runs one HTTP/1.1 request and answer as a chain of asynchronous steps, each driven to its end on
 * the calling thread by Await. Open checks and resolves the host and connects; HttpExchange then
 * writes the request and reads the header and the body on the same stream. One absolute deadline,
 * fixed before the lookup, bounds the whole chain. The first step that fails ends it with an error
 * naming that step, and the connection's destructor closes the socket.
 */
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

base::Error StepFailed(std::string_view step, std::string_view why) {
  return base::Fail(std::string(step) + " failed: " + std::string(why));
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
  if (!IsPlainHostName(host)) return StepFailed("the host name", "not a plain host name");
  const auto endpoints = ResolveTcp(host, port, overrides, deadline);
  if (!endpoints) return StepFailed("name resolution", endpoints.error());
  DeadlineConnection connection;
  // Set once as a point in time, this expiry also covers the later writes and reads, which never
  // renew it.
  connection.stream().expires_at(deadline);
  // The handler also receives the endpoint that was connected, which Await's callback discards.
  // Capturing by reference works because Await returns only after the operation has completed.
  const beast::error_code error = connection.Await(
      [&](auto done) { connection.stream().async_connect(*endpoints, std::move(done)); });
  if (error) return StepFailed("connect", error.message());
  return connection;
}

base::Result<std::string> HttpExchange(const HttpExchangeRequest& request) {
  try {
    // The time limit becomes a fixed point here: with 5000 ms, a lookup and connection that take
    // 3000 ms leave 2000 ms for the request and the answer.
    auto connection = DeadlineConnection::Open(request.host, request.port, request.hostOverrides,
                                               Clock::now() + request.timeLimit);
    if (!connection) return base::Fail(connection.error());
    beast::tcp_stream& stream = connection->stream();

    const bool post = request.method == HttpExchangeRequest::Method::Post;
    // 11 is Beast's notation for HTTP/1.1.
    http::request<http::string_body> message{post ? http::verb::post : http::verb::get,
                                             request.target, 11};
    message.set(http::field::host, request.hostField);
    message.set(http::field::user_agent, request.userAgent);
    if (post) {
      message.set(http::field::content_type, request.contentType);
      // Set for every POST, so an empty body is announced as 0.
      message.set(http::field::content_length, std::to_string(request.body.size()));
      message.body() = request.body;
    }
    beast::error_code error =
        connection->Await([&](auto done) { http::async_write(stream, message, std::move(done)); });
    if (error) return StepFailed("the request", error.message());

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The limit has to be in place before the first read. It also bounds an answer that announces
    // no length, such as a chunked one.
    parser.body_limit(request.maxBodyBytes);
    // The header on its own first: Boost 1.74's parser skips its body limit check for a
    // Content-Length that arrives in the same buffer as the start of the body.
    error = connection->Await(
        [&](auto done) { http::async_read_header(stream, buffer, parser, std::move(done)); });
    if (error) return StepFailed("reading the answer's header", error.message());
    // The length is absent when the header does not give one. A body announced as too large is
    // refused here before the rest of it is read.
    if (const auto length = parser.content_length(); length && *length > request.maxBodyBytes) {
      return StepFailed("reading the answer",
                        "a body of " + std::to_string(*length) + " bytes is too large");
    }
    // The same buffer and parser carry on, because the header read may already have taken in the
    // first bytes of the body.
    error = connection->Await(
        [&](auto done) { http::async_read(stream, buffer, parser, std::move(done)); });
    if (error) return StepFailed("reading the answer's body", error.message());
    if (parser.get().body().size() > request.maxBodyBytes) {
      return StepFailed("reading the answer", "the body is too large");
    }

    // The answer is complete by now, so an error while closing must not turn it into a failure.
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    return parser.release().body();
  } catch (const std::exception& error) {
    // Exceptions, such as a failed allocation, become an ordinary error, so callers have one kind
    // of failure to handle.
    return StepFailed("the exchange", error.what());
  }
}

}  // namespace net
