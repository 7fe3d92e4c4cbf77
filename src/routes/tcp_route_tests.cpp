// The TCP echo tests: access points and TCP proxy ping servers.

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <array>
#include <exception>
#include <utility>

#include "net/resolve.h"
#include "routes/probe_clock.h"
#include "routes/route_tests.h"

namespace routes {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

constexpr std::size_t kProbeBytes = ProbeMessage.size() + 1;  // the text and its zero byte

// Runs the test's context until the operation just started has completed. The stream's expiry
// closes the socket at the deadline, so this never outlasts the test's time limit.
void Complete(asio::io_context& context) {
  context.restart();
  context.run();
}

bool RunTcpEcho(const std::string& address, std::uint16_t port, const RouteTestOptions& options,
                LatencyResult& result) {
  const auto deadline = net::Clock::now() + options.timeLimit;
  const auto endpoints = net::ResolveTcp(address, port, options.hostOverrides, deadline);
  if (!endpoints) return false;

  asio::io_context context;
  beast::tcp_stream stream(context);
  stream.expires_at(deadline);
  beast::error_code error;
  stream.async_connect(*endpoints,
                       [&](const beast::error_code& ec, const tcp::endpoint&) { error = ec; });
  Complete(context);
  if (error) return false;

  std::array<char, kProbeBytes> probe{};
  std::copy(ProbeMessage.begin(), ProbeMessage.end(), probe.begin());
  std::array<char, kProbeBytes> reply{};
  std::int64_t sampleSum = 0;
  for (int exchange = 0; exchange < ProbeExchanges; ++exchange) {
    const auto sent = detail::ProbeClock::now();
    asio::async_write(stream, asio::buffer(probe),
                      [&](const beast::error_code& ec, std::size_t) { error = ec; });
    Complete(context);
    if (error) return false;
    // Any 33 bytes count as the echo; only their arrival is timed.
    asio::async_read(stream, asio::buffer(reply),
                     [&](const beast::error_code& ec, std::size_t) { error = ec; });
    Complete(context);
    if (error) return false;
    sampleSum += detail::SampleMilliseconds(sent, detail::ProbeClock::now());
  }
  result.Publish(detail::AverageLatency(sampleSum, ProbeExchanges));

  beast::error_code ignored;
  stream.socket().close(ignored);
  return true;
}

}  // namespace

AccessPointTest::AccessPointTest(AccessPointEndpoint endpoint, RouteTestOptions options)
    : endpoint_(std::move(endpoint)), options_(std::move(options)) {}

bool AccessPointTest::Run() {
  if (!result_.BeginRun()) return false;
  try {
    return RunTcpEcho(endpoint_.address, endpoint_.port, options_, result_);
  } catch (const std::exception&) {
    return false;
  }
}

TCPProxyTest::TCPProxyTest(TcpProxyEndpoint endpoint, RouteTestOptions options)
    : endpoint_(std::move(endpoint)), options_(std::move(options)) {}

bool TCPProxyTest::Run() {
  if (!result_.BeginRun()) return false;
  try {
    return RunTcpEcho(endpoint_.address, endpoint_.port, options_, result_);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace routes
