// The WebSocket echo test.

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <exception>
#include <utility>

#include "net/resolve.h"
#include "routes/probe_clock.h"
#include "routes/route_tests.h"

namespace routes {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

constexpr char kTarget[] = "/route-test";
constexpr char kUserAgent[] = "route-test";
// An echo of a 32-byte probe has no business being larger; this keeps a hostile peer from
// making the test buffer megabytes.
constexpr std::size_t kMaxEchoBytes = 64 * 1024;

void Complete(asio::io_context& context) {
  context.restart();
  context.run();
}

}  // namespace

WebSocketTest::WebSocketTest(WebSocketEndpoint endpoint, RouteTestOptions options)
    : endpoint_(std::move(endpoint)), options_(std::move(options)) {}

bool WebSocketTest::Run() {
  if (!result_.BeginRun()) return false;
  try {
    const auto deadline = net::Clock::now() + options_.timeLimit;
    // The host name is built from the route service's answer and goes into the Host field.
    if (!net::IsPlainHostName(endpoint_.hostName)) return false;
    const auto endpoints = net::ResolveTcp(endpoint_.hostName, options_.webSocketPort,
                                           options_.hostOverrides, deadline);
    if (!endpoints) return false;

    asio::io_context context;
    websocket::stream<beast::tcp_stream> socket(context);
    // The TCP stream's expiry bounds every step, the handshake and the close included.
    beast::get_lowest_layer(socket).expires_at(deadline);
    beast::error_code error;
    beast::get_lowest_layer(socket).async_connect(
        *endpoints, [&](const beast::error_code& ec, const tcp::endpoint&) { error = ec; });
    Complete(context);
    if (error) return false;

    // No extension is offered: per-message compression stays off unless asked for.
    socket.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(http::field::user_agent, kUserAgent);
    }));
    socket.read_message_max(kMaxEchoBytes);
    socket.async_handshake(endpoint_.hostName, kTarget,
                           [&](const beast::error_code& ec) { error = ec; });
    Complete(context);
    if (error) return false;

    socket.text(true);
    beast::flat_buffer reply;
    std::int64_t sampleSum = 0;
    for (int exchange = 0; exchange < ProbeExchanges; ++exchange) {
      const auto sent = detail::ProbeClock::now();
      socket.async_write(asio::buffer(ProbeMessage.data(), ProbeMessage.size()),
                         [&](const beast::error_code& ec, std::size_t) { error = ec; });
      Complete(context);
      if (error) return false;
      socket.async_read(reply, [&](const beast::error_code& ec, std::size_t) { error = ec; });
      Complete(context);
      if (error) return false;
      sampleSum += detail::SampleMilliseconds(sent, detail::ProbeClock::now());
      reply.consume(reply.size());
    }
    result_.Publish(detail::AverageLatency(sampleSum, ProbeExchanges));

    // A failed close keeps the measurement; it only makes the run report false.
    socket.async_close(websocket::close_code::normal,
                       [&](const beast::error_code& ec) { error = ec; });
    Complete(context);
    return !error;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace routes
