// The WebSocket echo test.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <exception>
#include <utility>

#include "net/exchange.h"
#include "routes/probe_clock.h"
#include "routes/route_tests.h"

namespace routes {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

constexpr char kTarget[] = "/route-test";
constexpr char kUserAgent[] = "route-test";
// An echo of a 32-byte probe has no business being larger; this keeps a hostile peer from
// making the test buffer megabytes.
constexpr std::size_t kMaxEchoBytes = 64 * 1024;

}  // namespace

WebSocketTest::WebSocketTest(WebSocketEndpoint endpoint, RouteTestOptions options)
    : endpoint_(std::move(endpoint)), options_(std::move(options)) {}

bool WebSocketTest::Run() {
  if (!result_.BeginRun()) return false;
  try {
    auto connection = net::DeadlineConnection::Open(endpoint_.hostName, options_.webSocketPort,
                                                    options_.hostOverrides,
                                                    net::Clock::now() + options_.timeLimit);
    if (!connection) return false;
    // The TCP stream's expiry bounds every step, the handshake and the close included.
    websocket::stream<beast::tcp_stream> socket(std::move(connection->stream()));
    beast::error_code error;

    // No extension is offered: per-message compression stays off unless asked for.
    socket.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(http::field::user_agent, kUserAgent);
    }));
    socket.read_message_max(kMaxEchoBytes);
    if (connection->Await([&](auto done) {
          socket.async_handshake(endpoint_.hostName, kTarget, std::move(done));
        })) {
      return false;
    }

    socket.text(true);
    beast::flat_buffer reply;
    std::int64_t sampleSum = 0;
    for (int exchange = 0; exchange < ProbeExchanges; ++exchange) {
      const auto sent = detail::ProbeClock::now();
      if (connection->Await([&](auto done) {
            socket.async_write(asio::buffer(ProbeMessage.data(), ProbeMessage.size()),
                               std::move(done));
          })) {
        return false;
      }
      if (connection->Await([&](auto done) { socket.async_read(reply, std::move(done)); })) {
        return false;
      }
      sampleSum += detail::SampleMilliseconds(sent, detail::ProbeClock::now());
      reply.consume(reply.size());
    }
    result_.Publish(detail::AverageLatency(sampleSum, ProbeExchanges));

    // A failed close keeps the measurement; it only makes the run report false.
    error = connection->Await(
        [&](auto done) { socket.async_close(websocket::close_code::normal, std::move(done)); });
    return !error;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace routes
