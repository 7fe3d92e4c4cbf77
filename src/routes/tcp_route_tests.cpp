// The TCP echo tests: access points and TCP proxy ping servers.

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <exception>
#include <utility>

#include "net/exchange.h"
#include "routes/probe_clock.h"
#include "routes/route_tests.h"

namespace routes {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// 32 characters plus the terminator make 33 bytes, sent and expected back in each exchange.
constexpr std::size_t kProbeBytes = ProbeMessage.size() + 1;  // the text and its zero byte

bool RunTcpEcho(const std::string& address, std::uint16_t port, const RouteTestOptions& options,
                LatencyResult& result) {
  // The deadline is computed once, so opening the connection and all exchanges share one time
  // budget.
  auto connection = net::DeadlineConnection::Open(address, port, options.hostOverrides,
                                                  net::Clock::now() + options.timeLimit);
  if (!connection) return false;
  beast::tcp_stream& stream = connection->stream();

  std::array<char, kProbeBytes> probe{};
  // The array starts zeroed and the copy fills the first 32 bytes, which leaves the last one as
  // the terminator.
  std::copy(ProbeMessage.begin(), ProbeMessage.end(), probe.begin());
  std::array<char, kProbeBytes> reply{};
  std::int64_t sampleSum = 0;
  for (int exchange = 0; exchange < ProbeExchanges; ++exchange) {
    const auto sent = detail::ProbeClock::now();
    // An error from Await leaves before Publish, so a partly measured test keeps FailedLatency and
    // never reports done.
    if (connection->Await(
            [&](auto done) { asio::async_write(stream, asio::buffer(probe), std::move(done)); })) {
      return false;
    }
    // Any 33 bytes count as the echo; only their arrival is timed.
    if (connection->Await(
            [&](auto done) { asio::async_read(stream, asio::buffer(reply), std::move(done)); })) {
      return false;
    }
    sampleSum += detail::SampleMilliseconds(sent, detail::ProbeClock::now());
  }
  // Samples of 10, 12, 11 and 15 ms sum to 48 and average 12. Publishing precedes the close, whose
  // outcome is ignored, so closing cannot affect the result.
  result.Publish(detail::AverageLatency(sampleSum, ProbeExchanges));

  beast::error_code ignored;
  stream.socket().close(ignored);
  return true;
}

}  // namespace

AccessPointTest::AccessPointTest(AccessPointEndpoint endpoint, RouteTestOptions options)
    : endpoint_(std::move(endpoint)), options_(std::move(options)) {}

bool AccessPointTest::Run() {
  // A second call returns false here without touching the published result.
  if (!result_.BeginRun()) return false;
  try {
    return RunTcpEcho(endpoint_.address, endpoint_.port, options_, result_);
  } catch (const std::exception&) {
    // An exception that escaped a thread's function would terminate the process, so it is turned
    // into a failed run.
    return false;
  }
}

TCPProxyTest::TCPProxyTest(TcpProxyEndpoint endpoint, RouteTestOptions options)
    : endpoint_(std::move(endpoint)), options_(std::move(options)) {}

// Follows the same echo path and single-run guard as the access point test; only the endpoint type
// differs.
bool TCPProxyTest::Run() {
  if (!result_.BeginRun()) return false;
  try {
    return RunTcpEcho(endpoint_.address, endpoint_.port, options_, result_);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace routes
