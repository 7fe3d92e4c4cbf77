/*
 * Runs the route calculator against local peers: a route service that hands out the endpoint list,
 * and endpoints that echo after a set delay, stay silent or refuse. A calculator is configured
 * first, then StartCalculation fetches the list and tests the endpoints on threads of their own,
 * and the caller polls IsFinished before it reads the ranked results. RoutesManager turns those
 * results into the lists for display. Since test threads can outlast the calculation, the fixture
 * waits for them after each test while the peers are still alive.
 */
#include "routes/route_calculator.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <regex>
#include <string>

#include "base/log.h"
#include "route_test_support.h"
#include "routes/routes_manager.h"

namespace routes {
namespace {

using namespace routes_testing;
using devserver::RoutePeers;
using devserver::RoutePeersDescription;
using devserver::TcpProxySite;

// The log lines written while it lives, one per line as "level [area] message".
class LogCapture {
 public:
  LogCapture() {
    base::SetLogSink([this](base::LogLevel level, std::string_view area, std::string_view text) {
      // The sink may be called from whichever thread writes a log line, while the test reads the
      // text from its own.
      const std::lock_guard lock(mutex_);
      text_ += base::FormatLogLine(level, area, text) + "\n";
    });
  }
  // The sink holds a pointer to this object, so it has to be removed before the members are
  // destroyed.
  ~LogCapture() { base::SetLogSink({}); }
  // The sink would go on writing to the original, and the destructor of a copy would remove it too
  // early.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Keeps a failing endpoint from holding up the suite for the full default limits. Only the
// calculation limit is a parameter; tests in which that limit must expire pass a smaller one.
RouteLimits ShortLimits(std::chrono::milliseconds calculation = 3000ms) {
  RouteLimits limits;
  limits.calculationTimeLimit = calculation;
  limits.testGracePeriod = 500ms;
  limits.requestTimeLimit = 2000ms;
  return limits;
}

// Polls IsFinished as the view model's frames do, every few milliseconds; the time from `start`
// (taken before StartCalculation) to the first true.
std::chrono::milliseconds PollUntilFinished(RouteCalculator& calculator,
                                            Clock::time_point start = Clock::now(),
                                            std::chrono::milliseconds limit = 10000ms) {
  // IsFinished is more than a query: the time limit is noticed in the polls, so a calculation with
  // a silent endpoint does not end unless somebody keeps calling it.
  while (!calculator.IsFinished()) {
    // Records a failure and leaves the loop, so that a calculation which never ends fails the test
    // instead of hanging it.
    if (Clock::now() - start > limit) {
      ADD_FAILURE() << "the calculation never finished";
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Every test thread has let go of its test, and no endpoint connection is left open.
void ExpectThreadsEnded(const RouteCalculator& calculator, RoutePeers& peers,
                        std::chrono::milliseconds within) {
  // The calculator owns one reference to each test and a running thread holds another, so a count
  // of 1 means the thread has let go. The loops take references, since a copied pointer would
  // raise the count itself.
  const auto released = [&] {
    for (const auto& test : calculator.accessPointTests()) {
      if (test.use_count() != 1) return false;
    }
    for (const auto& test : calculator.webSocketTests()) {
      if (test.use_count() != 1) return false;
    }
    for (const auto& test : calculator.tcpProxyTests()) {
      if (test.use_count() != 1) return false;
    }
    return true;
  };
  EXPECT_TRUE(WaitFor(released, within)) << "a test thread is still running";
  EXPECT_TRUE(WaitFor([&] { return peers.openEndpointConnections() == 0; }, within));
}

class RouteCalculatorTest : public ::testing::Test {
 protected:
  // Must come before Configure, which passes on the settings made here. The settings are derived
  // from peers that are already running.
  void StartPeers(RoutePeersDescription description) {
    peers_ = std::make_unique<RoutePeers>(std::move(description));
    ASSERT_TRUE(peers_->Start());
    settings_ = SettingsFor(*peers_);
  }

  void Configure(const RouteLimits& limits) {
    ASSERT_TRUE(calculator_.Configure(settings_, limits));
  }

  // Tests that create their own peers, or none, leave the pointer null and have nothing to wait
  // for here.
  void TearDown() override {
    // No test may leave a thread behind that still talks to the peers.
    if (peers_) ExpectThreadsEnded(calculator_, *peers_, 8000ms);
  }

  // Members are destroyed in reverse order, so the calculator goes first, while the peers and
  // settings still exist.
  std::unique_ptr<RoutePeers> peers_;
  config::DeploymentSettings settings_;
  RouteCalculator calculator_;
};

TEST_F(RouteCalculatorTest, RanksEndpointsByMeasuredLatency) {
  RoutePeersDescription description = Describe();
  // The slower proxy is listed first, so the expected ranking cannot come from the order of the
  // answer.
  description.tcpProxies = {{"eu", Echo(40ms)}, {"sa", Echo(10ms)}};
  // The weight is 0, so this endpoint's score is its latency alone and can be compared with the
  // proxies' scores.
  auto site = WebSocketSite("gru1", "br", 0, Echo(80ms), 21);
  site.route.ipv6 = true;
  site.route.fallbackPort = true;
  description.webSockets = {site};
  description.proxyMappings = {{5000, "198.51.100.7", 15000}, {5001, "198.51.100.8", 15001}};
  StartPeers(description);
  Configure(ShortLimits());

  // Nothing may be printed to standard output during a calculation, so whatever is captured from
  // here on has to be empty.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(calculator_.StartCalculation());
  const auto elapsed = PollUntilFinished(calculator_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Every endpoint answers, so the calculation must end by itself and not by running into its
  // limit.
  EXPECT_LT(elapsed, 3000ms);

  const std::vector<RouteEntry> results = calculator_.GetResults();
  ASSERT_EQ(results.size(), 3u);
  const int delays[] = {10, 40, 80};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(results[i].valid);
    // The configured delay is a lower bound for the score, and the slack allows for scheduling on
    // a busy machine.
    EXPECT_GE(results[i].score, delays[i]);
    EXPECT_LE(results[i].score, delays[i] + kSlackMs);
  }
  EXPECT_EQ(results[0].kind, RouteKind::TcpProxy);
  EXPECT_EQ(results[0].location, "sa");
  // TCP proxies share one identifier and carry neither an address nor an id, so the location is
  // what tells them apart.
  EXPECT_EQ(results[0].identifier, "tp");
  EXPECT_EQ(results[0].address, "");
  EXPECT_EQ(results[0].id, 0);
  EXPECT_EQ(results[1].location, "eu");

  const RouteEntry& socket = results[2];
  EXPECT_EQ(socket.kind, RouteKind::WebSocket);
  EXPECT_EQ(socket.location, "br");
  EXPECT_EQ(socket.id, 21);
  EXPECT_EQ(socket.address, "rqmtestlablbr1gru1.routes.quillmere.test");
  EXPECT_TRUE(socket.ipv6);
  EXPECT_EQ(socket.identifier, "gru1");
  EXPECT_TRUE(socket.fallbackPort);

  // The test list itself is sorted once the calculation is over.
  ASSERT_EQ(calculator_.tcpProxyTests().size(), 2u);
  EXPECT_EQ(calculator_.tcpProxyTests()[0]->endpoint().location, "sa");

  EXPECT_EQ(calculator_.remoteAddress(), "127.0.0.1");
  const auto mappings = calculator_.GetProxyMappings();
  ASSERT_EQ(mappings.size(), 2u);
  EXPECT_EQ(mappings[0].originalPort, 5000);
  EXPECT_EQ(mappings[1].proxyAddress, "198.51.100.8");
  EXPECT_EQ(mappings[1].proxyPort, 15001);

  RoutesManager manager(calculator_);
  ASSERT_TRUE(manager.Update());
  EXPECT_EQ(manager.GetRoutes().size(), 3u);
  // The TCP proxies share "tp": only the best of them is shown.
  const auto distinct = manager.GetDistinctRoutes();
  ASSERT_EQ(distinct.size(), 2u);
  EXPECT_EQ(distinct[0].location, "sa");
  EXPECT_EQ(distinct[1].identifier, "gru1");
}

// Score = latency + weight for WebSocket endpoints, in the ranking and in the test list's order.
TEST_F(RouteCalculatorTest, WeightCountsAgainstTheWebSocketLatency) {
  // The expected scores are about 20 + 50 = 70 for "heavy", 40 for "light" and 60 for the proxy.
  // By latency alone "heavy" would come first, but with its weight it comes last.
  RoutePeersDescription description = Describe();
  description.webSockets = {WebSocketSite("heavy", "sa", 50, Echo(20ms), 1),
                            WebSocketSite("light", "us", 0, Echo(40ms), 2)};
  description.tcpProxies = {{"eu", Echo(60ms)}};
  StartPeers(description);
  Configure(ShortLimits());

  ASSERT_TRUE(calculator_.StartCalculation());
  PollUntilFinished(calculator_);
  const auto results = calculator_.GetResults();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].identifier, "light");
  EXPECT_EQ(results[1].identifier, "tp");
  EXPECT_EQ(results[2].identifier, "heavy");
  EXPECT_GE(results[2].score, 70);
  ASSERT_EQ(calculator_.webSocketTests().size(), 2u);
  EXPECT_EQ(calculator_.webSocketTests()[0]->endpoint().dnsIdentifier, "light");
}

// The real limit: a silent endpoint holds the calculation until the first poll after 4000 ms,
// and its test ends on its own shortly after.
TEST_F(RouteCalculatorTest, SilentEndpointEndsTheCalculationAtTheTimeLimit) {
  RoutePeersDescription description = Describe();
  description.webSockets = {WebSocketSite("mute", "sa", 0, Silent())};
  description.tcpProxies = {{"eu", Echo()}};
  StartPeers(description);
  Configure(RouteLimits{});

  // Installed before the start so that the timeout warning cannot be missed.
  const LogCapture log;
  const auto start = Clock::now();
  ASSERT_TRUE(calculator_.StartCalculation());
  const auto elapsed = PollUntilFinished(calculator_, start);
  const std::string output = log.Text();
  // The time is taken from before StartCalculation, so it is at least as long as the calculator's
  // own measure and must exceed the limit too.
  EXPECT_GT(elapsed, 4000ms);
  EXPECT_LT(elapsed, 4500ms);

  std::smatch match;
  // The expression has to match the entire output, which also proves that the warning is logged
  // once and nothing else is.
  ASSERT_TRUE(std::regex_match(
      output, match, std::regex("warning \\[routes\\] Calculate routes timeout: (\\d+) ms\n")))
      << output;
  EXPECT_GT(std::stoi(match[1]), 4000);

  const auto results = calculator_.GetResults();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].identifier, "tp");
  EXPECT_LT(results[0].score, kSlackMs);
  EXPECT_EQ(results[1].identifier, "mute");
  // A silent endpoint is not dropped from the results; it stays in the ranking with the failure
  // value as its score.
  EXPECT_EQ(results[1].score, FailedLatency);

  // Limit plus grace, then a little slack: the silent test's thread must be gone by then.
  ExpectThreadsEnded(calculator_, *peers_, 2500ms);
}

TEST_F(RouteCalculatorTest, RejectedUpgradeRanksAsFailed) {
  RoutePeersDescription description = Describe();
  description.webSockets = {
      WebSocketSite("refused", "sa", 10, Reject(), 1),
      WebSocketSite("heaviest", "us", std::numeric_limits<int>::max(), Reject(), 2)};
  description.tcpProxies = {{"eu", Echo()}};
  StartPeers(description);
  // A refused endpoint does not end the calculation early: it still runs to its limit, which is
  // kept short here for that reason.
  Configure(ShortLimits(400ms));

  const LogCapture log;
  const auto start = Clock::now();
  ASSERT_TRUE(calculator_.StartCalculation());
  EXPECT_GT(PollUntilFinished(calculator_, start), 400ms);
  // Finding the text at position 0 with rfind is a test for a prefix; the number of milliseconds
  // after it varies.
  EXPECT_EQ(log.Text().rfind("warning [routes] Calculate routes timeout: ", 0), 0u);

  const auto results = calculator_.GetResults();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1].identifier, "refused");
  // The weight is added to the failure value as well, so failed endpoints are still ordered among
  // themselves by weight.
  EXPECT_EQ(results[1].score, FailedLatency + 10);
  // Latency plus the largest weight saturates rather than wrapping to a negative score.
  EXPECT_EQ(results[2].identifier, "heaviest");
  EXPECT_EQ(results[2].score, std::numeric_limits<std::int32_t>::max());

  RoutesManager manager(calculator_);
  ASSERT_TRUE(manager.Update());
  // Only scores of exactly 32767 count as failed for the settings panel.
  EXPECT_EQ(manager.GetDistinctRoutes().size(), 3u);
}

TEST_F(RouteCalculatorTest, FailedFetchFinishesWithNoRoutes) {
  struct Case {
    const char* name;
    devserver::RouteServiceFaults faults;
    bool stopService;
  };
  // Each case breaks the fetch in one way only; the endpoints described below would answer if they
  // were asked.
  std::vector<Case> cases;
  cases.push_back({"empty answer", {}, false});
  cases.back().faults.body = "";
  cases.push_back({"answer that is not the envelope", {}, false});
  cases.back().faults.body = "{\"routes\":[]}";
  cases.push_back({"envelope that is not Base64", {}, false});
  cases.back().faults.body = "{\"result\":\"%%%%\"}";
  // Recursive parsing of this answer overflows the stack.
  cases.push_back({"answer nested 1 MiB deep", {}, false});
  // That is 1,048,576 opening brackets, none of them closed.
  cases.back().faults.body = std::string(1u << 20, '[');
  cases.push_back({"member of another type", {}, false});
  cases.back().faults.document =
      R"({"remote_ipaddr": "127.0.0.1", "tcp-ping-port": "80", "web_socket_list": []})";
  cases.push_back({"silent service", {}, false});
  cases.back().faults.silent = true;
  cases.push_back({"no service", {}, true});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoutePeersDescription description = Describe();
    description.webSockets = {WebSocketSite("gru1", "sa", 0, Echo())};
    description.tcpProxies = {{"eu", Echo()}};
    description.serviceFaults = c.faults;
    // Each case gets new peers and a new calculator, because a calculator keeps its earlier answer
    // when a fetch fails.
    RoutePeers peers(description);
    ASSERT_TRUE(peers.Start());
    // Only the service is stopped, after all the peers have started, so the endpoints could still
    // be reached if the calculator went on.
    if (c.stopService) peers.service().Stop();

    RouteCalculator calculator;
    RouteLimits limits = ShortLimits();
    // The silent service uses up this limit in full, so it is shortened to keep the test quick.
    limits.requestTimeLimit = 300ms;
    ASSERT_TRUE(calculator.Configure(SettingsFor(peers), limits));

    testing::internal::CaptureStdout();
    EXPECT_FALSE(calculator.StartCalculation());
    // A failed start must leave the calculator finished, or a caller that polls it would wait for
    // nothing.
    EXPECT_TRUE(calculator.IsFinished());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(calculator.GetResults().empty());
    EXPECT_TRUE(calculator.webSocketTests().empty());

    RoutesManager manager(calculator);
    // Update succeeds with empty lists, since a calculation without routes is still a finished
    // one.
    EXPECT_TRUE(manager.Update());
    EXPECT_TRUE(manager.GetRoutes().empty());
    EXPECT_TRUE(manager.GetDistinctRoutes().empty());
    // The peers count connections themselves, which shows that no WebSocket endpoint was contacted
    // after the failed fetch.
    EXPECT_EQ(peers.webSockets().acceptedConnections(), 0);
  }
}

TEST_F(RouteCalculatorTest, FailedFetchKeepsTheEarlierAnswer) {
  RoutePeersDescription description = Describe();
  description.webSockets = {WebSocketSite("gru1", "sa", 0, Echo())};
  description.tcpProxies = {{"eu", Echo()}};
  description.proxyMappings = {{5000, "198.51.100.7", 15000}};
  StartPeers(description);
  Configure(ShortLimits());
  ASSERT_TRUE(calculator_.FetchRoutes());

  description.serviceFaults.document = R"({"remote_ipaddr": "203.0.113.1", "tcp-ping-port": 1,
      "web_socket_list": [{"service_id": 1}], "tcp_proxy_list": [], "tcp_proxy_map_list": []})";
  RoutePeers broken(description);
  ASSERT_TRUE(broken.Start());
  // Configuring again does not discard the earlier answer either.
  ASSERT_TRUE(calculator_.Configure(SettingsFor(broken), ShortLimits()));
  EXPECT_FALSE(calculator_.FetchRoutes());

  EXPECT_EQ(calculator_.remoteAddress(), "127.0.0.1");
  ASSERT_EQ(calculator_.webSocketEndpoints().size(), 1u);
  EXPECT_EQ(calculator_.webSocketEndpoints()[0].dnsIdentifier, "gru1");
  EXPECT_EQ(calculator_.tcpProxyEndpoints().size(), 1u);
  EXPECT_EQ(calculator_.GetProxyMappings().size(), 1u);
}

// Each endpoint is tested on a thread of its own: an answer cannot ask for any number of them.
TEST_F(RouteCalculatorTest, TestedEndpointsAreCapped) {
  RoutePeersDescription description = Describe();
  for (int i = 0; i < 100; ++i) description.accessPoints.push_back({i, "127.0.0.1"});
  for (int i = 0; i < 30; ++i) {
    description.webSockets.push_back(WebSocketSite("ws" + std::to_string(i), "sa", 0, Echo()));
  }
  description.tcpProxies = {{"eu", Echo()}};
  StartPeers(description);
  Configure(ShortLimits());
  // Set after Configure, which fills these settings and leaves access point tests switched off.
  calculator_.settings().accessPointTestsEnabled = true;

  const LogCapture log;
  // The cap is applied during the fetch, so no calculation and no test threads are needed to check
  // it.
  ASSERT_TRUE(calculator_.FetchRoutes());
  EXPECT_EQ(log.Text(),
            "warning [routes] The route answer lists 131 endpoints; testing the first 128\n");
  // The answer holds 100 + 30 + 1 = 131 endpoints. Access points are counted first and take 100 of
  // the 128 places, WebSocket endpoints get the remaining 28, and the TCP proxy gets none.
  EXPECT_EQ(calculator_.accessPointEndpoints().size(), 100u);
  EXPECT_EQ(calculator_.webSocketEndpoints().size(), 28u);
  EXPECT_TRUE(calculator_.tcpProxyEndpoints().empty());
}

TEST_F(RouteCalculatorTest, AnswerWithoutEndpointsFinishesAtOnce) {
  StartPeers(Describe());
  Configure(ShortLimits());
  testing::internal::CaptureStdout();
  // Unlike a failed fetch, an answer that names no endpoints is a success, and with nothing to
  // test it is finished without waiting for the limit.
  ASSERT_TRUE(calculator_.StartCalculation());
  EXPECT_TRUE(calculator_.IsFinished());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(calculator_.GetResults().empty());
}

TEST_F(RouteCalculatorTest, AccessPointsAreMeasuredOnlyWhenSwitchedOn) {
  RoutePeersDescription description = Describe();
  description.accessPoints = {{1, "127.0.0.1"}, {2, "ap2.quillmere.test"}};
  description.accessPointBehaviour = Echo(5ms);
  StartPeers(description);
  // Has to stand between StartPeers, which assigns the settings anew, and Configure, which passes
  // them on. It lets the name resolve without a DNS server.
  settings_.hostOverrides["ap2.quillmere.test"] = "127.0.0.1";
  Configure(ShortLimits());

  ASSERT_TRUE(calculator_.FetchRoutes());
  // While the tests are off the access points are left out of the fetched list, but the announced
  // port is still taken over.
  EXPECT_TRUE(calculator_.accessPointEndpoints().empty());
  EXPECT_EQ(calculator_.tcpPingPort(), peers_->accessPoints().port());

  // The override is applied when endpoints are fetched, so each change needs another fetch to
  // show. Here 9 replaces the announced port, and 0 below brings the announced one back.
  calculator_.SetAccessPointPortOverride(9);
  calculator_.settings().accessPointTestsEnabled = true;
  ASSERT_TRUE(calculator_.FetchRoutes());
  ASSERT_EQ(calculator_.accessPointEndpoints().size(), 2u);
  EXPECT_EQ(calculator_.accessPointEndpoints()[1].port, 9);

  calculator_.SetAccessPointPortOverride(0);
  ASSERT_TRUE(calculator_.StartCalculation());
  ASSERT_EQ(calculator_.accessPointEndpoints().size(), 2u);
  EXPECT_EQ(calculator_.accessPointEndpoints()[1].port, peers_->accessPoints().port());
  PollUntilFinished(calculator_);
  const auto results = calculator_.GetResults();
  ASSERT_EQ(results.size(), 2u);
  for (const RouteEntry& entry : results) {
    EXPECT_EQ(entry.kind, RouteKind::AccessPoint);
    EXPECT_GE(entry.score, 5);
    EXPECT_LT(entry.score, 5 + kSlackMs);
    EXPECT_EQ(entry.identifier, "");
  }
  // Both access points went through a full set of exchanges, and the fetches before the
  // calculation added none.
  EXPECT_EQ(peers_->accessPoints().echoedProbes(), 2 * ProbeExchanges);
}

TEST_F(RouteCalculatorTest, ProxyMapWithoutProxyListGivesNeither) {
  RoutePeersDescription description = Describe();
  description.tcpProxies = {{"eu", Echo()}};
  description.proxyMappings = {{5000, "198.51.100.7", 15000}};
  // The service still sends the port mappings but leaves out the proxy list, and then the mappings
  // must be ignored as well.
  description.sendTcpProxyList = false;
  StartPeers(description);
  Configure(ShortLimits());
  ASSERT_TRUE(calculator_.StartCalculation());
  EXPECT_TRUE(calculator_.tcpProxyEndpoints().empty());
  EXPECT_TRUE(calculator_.GetProxyMappings().empty());
  EXPECT_TRUE(calculator_.IsFinished());
}

TEST(RouteCalculatorSetupTest, UnconfiguredOrBadlyKeyedCalculatorStartsNothing) {
  RouteCalculator calculator;
  // A calculator that was never started counts as finished, so polling it does not block anyone.
  EXPECT_TRUE(calculator.IsFinished());
  EXPECT_FALSE(calculator.StartCalculation());
  EXPECT_FALSE(calculator.settings().webSocketTestsEnabled);
  EXPECT_EQ(calculator.settings().gameType, 0);

  config::DeploymentSettings settings;
  settings.routeServiceHost = "127.0.0.1";
  // A key cut to 55 characters is refused by Configure, and the calculator remains unconfigured,
  // so the fetch fails as well.
  settings.routeCipherKey = RouteKey().substr(0, 55);
  EXPECT_FALSE(calculator.Configure(settings));
  EXPECT_FALSE(calculator.FetchRoutes());

  settings.routeCipherKey = RouteKey();
  // The full key is accepted after the earlier refusal, so a failed Configure does not spoil the
  // object for another try.
  EXPECT_TRUE(calculator.Configure(settings));
  EXPECT_TRUE(calculator.settings().webSocketTestsEnabled);
  EXPECT_TRUE(calculator.settings().tcpProxyTestsEnabled);
  EXPECT_FALSE(calculator.settings().accessPointTestsEnabled);
  EXPECT_EQ(calculator.settings().gameType, 5);
  EXPECT_EQ(calculator.accessPointPortOverride(), 0);
}

}  // namespace
}  // namespace routes
