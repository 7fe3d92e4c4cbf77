#include "routes/route_tests.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "route_test_support.h"
#include "tcp_echo_peer.h"
#include "websocket_echo_peer.h"

namespace routes {
namespace {

using namespace routes_testing;
using devserver::TcpEchoPeer;
using devserver::WebSocketEchoPeer;

// The default suits tests that should succeed; those that provoke a timeout pass a shorter limit
// to end quickly.
RouteTestOptions Options(std::chrono::milliseconds timeLimit = 2000ms) {
  RouteTestOptions options;
  options.timeLimit = timeLimit;
  return options;
}

TcpProxyEndpoint Proxy(std::string address, std::uint16_t port) {
  TcpProxyEndpoint endpoint;
  endpoint.address = std::move(address);
  endpoint.port = port;
  endpoint.location = "sa";
  return endpoint;
}

// The host name is taken as given, not put together from the identifier and location, so a test
// can pass one that is no host name at all.
WebSocketEndpoint Socket(std::string hostName) {
  WebSocketEndpoint endpoint;
  endpoint.serviceId = 3;
  endpoint.dnsIdentifier = "id";
  endpoint.location = "sa";
  endpoint.hostName = std::move(hostName);
  return endpoint;
}

// Follows the service's naming for the values in Socket: "r", "qmtestlabl", "sa", "0", "id" and
// the domain. It also keys the host override and the peer's behaviour, so all of these must use
// the same text.
constexpr char kHost[] = "rqmtestlablsa0id.routes.quillmere.test";

RouteTestOptions SocketOptions(const WebSocketEchoPeer& peer,
                               std::chrono::milliseconds timeLimit = 2000ms) {
  RouteTestOptions options = Options(timeLimit);
  // The port comes from the options because the socket endpoint is given none.
  options.webSocketPort = peer.port();
  options.hostOverrides[kHost] = "127.0.0.1";
  return options;
}

TEST(TcpRouteTest, MeasuresTheAverageEchoTimeOfFourProbes) {
  TcpEchoPeer peer(Echo(30ms));
  ASSERT_TRUE(peer.Start());

  TCPProxyTest test(Proxy("127.0.0.1", peer.port()), Options());
  EXPECT_FALSE(test.done());
  EXPECT_EQ(test.latency(), FailedLatency);
  EXPECT_TRUE(test.Run());

  EXPECT_TRUE(test.done());
  // Each echo is held back 30 ms, so the average must lie from 30 to 55. A sum instead of an
  // average would reach 60 after two probes.
  EXPECT_GE(test.latency(), 30);
  EXPECT_LE(test.latency(), 30 + kSlackMs);
  EXPECT_EQ(peer.echoedProbes(), ProbeExchanges);
  EXPECT_TRUE(WaitFor([&] { return peer.openConnections() == 0; }, 2000ms));
}

// The access point test runs the same exchange; its address goes through the host overrides
// like every other name.
TEST(TcpRouteTest, AccessPointNameIsResolvedThroughHostOverrides) {
  TcpEchoPeer peer;
  ASSERT_TRUE(peer.Start());

  RouteTestOptions options = Options();
  options.hostOverrides["ap1.quillmere.test"] = "127.0.0.1";
  AccessPointTest test({7, "ap1.quillmere.test", peer.port()}, options);
  EXPECT_TRUE(test.Run());
  EXPECT_TRUE(test.done());
  // This peer adds no delay, so the latency has to stay within what a busy machine may add.
  EXPECT_LT(test.latency(), kSlackMs);
}

// A name without an override goes to the system resolver; "localhost" needs no network.
TEST(TcpRouteTest, ResolvesNamesWithoutOverride) {
  TcpEchoPeer peer;
  ASSERT_TRUE(peer.Start());
  TCPProxyTest test(Proxy("localhost", peer.port()), Options());
  EXPECT_TRUE(test.Run());
  EXPECT_TRUE(test.done());
}

TEST(TcpRouteTest, FailuresLeaveTheTestUnfinished) {
  struct Case {
    const char* name;
    devserver::PeerBehaviour behaviour;
    bool stopPeer;
  };
  const Case cases[] = {
      {"peer closes at once", Reject(), false},
      {"peer never answers", Silent(), false},
      {"nothing listens", Echo(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpEchoPeer peer(c.behaviour);
    ASSERT_TRUE(peer.Start());
    // Read before the peer may be stopped, so that the third case aims at a port whose listener is
    // gone.
    const std::uint16_t port = peer.port();
    if (c.stopPeer) peer.Stop();

    const auto start = Clock::now();
    TCPProxyTest test(Proxy("127.0.0.1", port), Options(400ms));
    EXPECT_FALSE(test.Run());
    // Five times the time limit: wide enough for a busy machine, yet it catches a test that hangs
    // on the silent peer.
    EXPECT_LT(Clock::now() - start, 2000ms);
    EXPECT_FALSE(test.done());
    EXPECT_EQ(test.latency(), FailedLatency);
    // The test gave its connection up rather than holding it.
    EXPECT_TRUE(WaitFor([&] { return peer.openConnections() == 0; }, 2000ms));
  }
}

TEST(TcpRouteTest, InvalidAddressIsNotLookedUp) {
  // No peer or override is needed, since the line break and the space already rule the name out.
  TCPProxyTest test(Proxy("bad host\r\nX-Injected: 1", 80), Options());
  EXPECT_FALSE(test.Run());
  EXPECT_FALSE(test.done());
}

TEST(TcpRouteTest, RunsOnlyOnce) {
  TcpEchoPeer peer;
  ASSERT_TRUE(peer.Start());
  TCPProxyTest test(Proxy("127.0.0.1", peer.port()), Options());
  EXPECT_TRUE(test.Run());
  // The second call is refused without new traffic: the peer's count below is still that of a
  // single run.
  EXPECT_FALSE(test.Run());
  EXPECT_EQ(peer.echoedProbes(), ProbeExchanges);
}

TEST(WebSocketRouteTest, HandshakesProbesAndClosesNormally) {
  WebSocketEchoPeer peer;
  peer.SetHostBehaviour(kHost, Echo(40ms));
  ASSERT_TRUE(peer.Start());

  WebSocketTest test(Socket(kHost), SocketOptions(peer));
  EXPECT_TRUE(test.Run());
  EXPECT_TRUE(test.done());
  EXPECT_GE(test.latency(), 40);
  EXPECT_LE(test.latency(), 40 + kSlackMs);
  EXPECT_EQ(peer.echoedMessages(), ProbeExchanges);

  const auto handshakes = peer.handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].host, kHost);
  EXPECT_EQ(handshakes[0].target, "/route-test");
  EXPECT_EQ(handshakes[0].userAgent, "route-test");
  EXPECT_EQ(handshakes[0].version, "13");
  EXPECT_FALSE(handshakes[0].offeredExtensions);
  EXPECT_TRUE(WaitFor([&] { return peer.closeCodes().size() == 1; }, 2000ms));
  EXPECT_EQ(peer.closeCodes(), std::vector<int>{1000});
}

TEST(WebSocketRouteTest, FailuresLeaveTheTestUnfinished) {
  struct Case {
    const char* name;
    devserver::PeerBehaviour behaviour;
  };
  const Case cases[] = {
      {"upgrade refused", Reject()},
      {"no answer to the upgrade", Silent()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebSocketEchoPeer peer;
    peer.SetHostBehaviour(kHost, c.behaviour);
    ASSERT_TRUE(peer.Start());

    const auto start = Clock::now();
    WebSocketTest test(Socket(kHost), SocketOptions(peer, 400ms));
    EXPECT_FALSE(test.Run());
    EXPECT_LT(Clock::now() - start, 2000ms);
    EXPECT_FALSE(test.done());
    EXPECT_EQ(test.latency(), FailedLatency);
    // The recorded handshake shows that the upgrade request reached the peer, so the failure lies
    // in the answer and not in connecting.
    EXPECT_EQ(peer.handshakes().size(), 1u);
    EXPECT_TRUE(WaitFor([&] { return peer.openConnections() == 0; }, 2000ms));
  }
}

// The measurement stands when only the closing handshake fails.
TEST(WebSocketRouteTest, FailedCloseKeepsTheMeasurement) {
  WebSocketEchoPeer peer;
  devserver::PeerBehaviour dropping = Echo(10ms);
  // The peer drops the connection once it has echoed the full number of probes, so the measurement
  // is complete and only the close goes unanswered.
  dropping.dropAfter = ProbeExchanges;
  peer.SetHostBehaviour(kHost, dropping);
  ASSERT_TRUE(peer.Start());

  WebSocketTest test(Socket(kHost), SocketOptions(peer));
  EXPECT_FALSE(test.Run());
  EXPECT_TRUE(test.done());
  EXPECT_GE(test.latency(), 10);
  EXPECT_LE(test.latency(), 10 + kSlackMs);
  EXPECT_TRUE(peer.closeCodes().empty());
}

// An echo that would come far too late: the test must not wait past its time limit.
TEST(WebSocketRouteTest, EchoThatStallsEndsAtTheTimeLimit) {
  WebSocketEchoPeer peer;
  peer.SetHostBehaviour(kHost, Echo(10s));
  ASSERT_TRUE(peer.Start());

  const auto start = Clock::now();
  WebSocketTest test(Socket(kHost), SocketOptions(peer, 300ms));
  EXPECT_FALSE(test.Run());
  const auto elapsed = Clock::now() - start;
  // Shows that the test waited for the echo until its limit; the upper bound lies far below the 10
  // s stall.
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 2000ms);
  EXPECT_FALSE(test.done());
}

// The host name comes from the route service and ends up in the Host field: a name that could
// add header lines is never sent.
TEST(WebSocketRouteTest, HostNameThatIsNotAHostNameIsRefused) {
  WebSocketEchoPeer peer;
  ASSERT_TRUE(peer.Start());
  const std::string hostile = "rqmtestlablsa0id\r\nX-Injected: 1\r\n.routes.quillmere.test";
  RouteTestOptions options = SocketOptions(peer);
  // With an override for this very name, resolving could succeed, so the absence of a connection
  // comes from the check of the name itself.
  options.hostOverrides[hostile] = "127.0.0.1";
  WebSocketTest test(Socket(hostile), options);
  EXPECT_FALSE(test.Run());
  EXPECT_EQ(peer.acceptedConnections(), 0);
}

// The test lives on its own thread, shared with whoever started it; results become visible once
// done is set.
TEST(WebSocketRouteTest, PublishesFromItsOwnThread) {
  WebSocketEchoPeer peer;
  ASSERT_TRUE(peer.Start());
  auto test = std::make_shared<WebSocketTest>(Socket(kHost), SocketOptions(peer));
  // The thread holds its own shared pointer, so the test object lives until Run has ended, whoever
  // lets go first.
  std::thread([test] { test->Run(); }).detach();
  ASSERT_TRUE(WaitFor([&] { return test->done(); }, 3000ms));
  EXPECT_LT(test->latency(), kSlackMs);
  // The count drops to 1 once the thread has released its copy. Waiting for that keeps the peer
  // alive for as long as the detached thread may use it.
  EXPECT_TRUE(WaitFor([&] { return test.use_count() == 1; }, 3000ms));
}

}  // namespace
}  // namespace routes
