#include "routes/route_calculator.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"

namespace routes {
namespace {

constexpr std::int32_t kGameType = 5;

// A latency of 2147483647 plus a weight of 10 would not fit 32 bits; it becomes 2147483647 instead
// of wrapping to a negative score that ranks first.
std::int32_t SaturatedScore(std::int64_t score) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      score, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The service's weights are arbitrary 32-bit values: the sum is taken wide and saturated.
std::int64_t WebSocketScore(const WebSocketTest& test) {
  return std::int64_t{test.latency()} + test.endpoint().weight;
}

// Tests that outlived the time limit may publish while this sorts, so each key is read once
// and the sort sees fixed values.
template <typename Test, typename Key>
void StableSortBy(std::vector<std::shared_ptr<Test>>& tests, Key key) {
  std::vector<std::pair<std::int64_t, std::shared_ptr<Test>>> keyed;
  keyed.reserve(tests.size());
  // The cast moves nothing by itself: the pointer leaves `tests` inside emplace_back, after the
  // key has been read, so the order of the arguments does not matter. Until the last loop, `tests`
  // holds null pointers.
  for (auto& test : tests) keyed.emplace_back(key(*test), std::move(test));
  // Compares the keys alone. Comparing whole pairs would break ties by pointer value and lose the
  // order the tests had before.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) tests[i] = std::move(keyed[i].second);
}

template <typename Test>
bool AllDone(const std::vector<std::shared_ptr<Test>>& tests) {
  // An empty list counts as done, so a kind without endpoints never holds up the calculation.
  return std::all_of(tests.begin(), tests.end(), [](const auto& test) { return test->done(); });
}

// The thread shares the test, so the test (and the I/O objects inside its Run) outlive the
// thread whatever the calculator does.
template <typename Test>
void StartThread(const std::shared_ptr<Test>& test) {
  // A test left without a thread also keeps AllDone false, so that calculation ends only through
  // its time limit.
  try {
    std::thread([test] { test->Run(); }).detach();
  } catch (const std::system_error&) {
    // No thread: the test never reports done and ranks as failed.
  }
}

}  // namespace

RouteCalculator::RouteCalculator() = default;
RouteCalculator::~RouteCalculator() = default;

base::Status RouteCalculator::Configure(const config::DeploymentSettings& deployment,
                                        const RouteLimits& limits) {
  settings_ = RouteServiceSettings{};
  settings_.accessPointTestsEnabled = false;
  settings_.webSocketTestsEnabled = true;
  settings_.tcpProxyTestsEnabled = true;
  settings_.serviceHost = deployment.routeServiceHost;
  settings_.gameType = kGameType;
  settings_.webSocketHostLabel = deployment.webSocketHostLabel;
  settings_.webSocketDomain = deployment.webSocketDomain;
  servicePort_ = deployment.routeServicePort;
  webSocketPort_ = deployment.webSocketPort;
  hostOverrides_ = deployment.hostOverrides;
  accessPointPortOverride_ = 0;
  limits_ = limits;

  // Dropped before the length check, so a failed Configure leaves no earlier key in use and
  // FetchRoutes refuses to run.
  routeCipher_.reset();
  if (deployment.routeCipherKey.size() != config::kBlowfishKeyLength) {
    return base::Fail("the route cipher key must be 56 bytes");
  }
  routeCipher_ = std::make_unique<const crypto::CBlowFish>(deployment.routeCipherKey);
  return {};
}

bool RouteCalculator::FetchRoutes() {
  if (routeCipher_ == nullptr) return false;
  PostOptions options;
  options.port = servicePort_;
  options.hostOverrides = hostOverrides_;
  options.timeLimit = limits_.requestTimeLimit;
  options.maxBodyBytes = limits_.maxAnswerBytes;
  const std::string body = BuildRouteRequest(*routeCipher_, settings_.gameType);
  base::Result<std::string> answerBody =
      PostJson(settings_.serviceHost, std::string(RouteServiceTarget), body, options);
  const std::string service =
      "route service " + settings_.serviceHost + ":" + std::to_string(servicePort_);
  if (!answerBody) {
    base::Log(base::LogLevel::Error, "routes",
              "route service: " +
                  base::Describe(base::BlameAddress(std::move(answerBody).failure(),
                                                    "routeServiceHost", "routeServicePort")));
    return false;
  }

  base::Result<RouteAnswer> answer =
      ReadRouteAnswer(*answerBody, *routeCipher_, settings_, accessPointPortOverride_);
  if (!answer) {
    base::Log(base::LogLevel::Error, "routes", service + ": " + answer.error());
    return false;
  }
  remoteAddress_ = std::move(answer->remoteAddress);
  tcpPingPort_ = answer->tcpPingPort;
  accessPoints_ = std::move(answer->accessPoints);
  webSockets_ = std::move(answer->webSockets);
  tcpProxies_ = std::move(answer->tcpProxies);
  proxyMappings_ = std::move(answer->proxyMappings);

  const std::size_t listed = accessPoints_.size() + webSockets_.size() + tcpProxies_.size();
  if (listed > limits_.maxTestedEndpoints) {
    std::size_t room = limits_.maxTestedEndpoints;
    const auto keep = [&room](auto& endpoints) {
      endpoints.resize(std::min(endpoints.size(), room));
      room -= endpoints.size();
    };
    keep(accessPoints_);
    keep(webSockets_);
    keep(tcpProxies_);
    base::Log(base::LogLevel::Warning, "routes",
              "The route answer lists " + std::to_string(listed) +
                  " endpoints; testing the first " + std::to_string(limits_.maxTestedEndpoints));
  }
  return true;
}

bool RouteCalculator::StartCalculation() {
  // Returning before anything is cleared keeps the tests and results of an earlier calculation.
  if (!FetchRoutes()) return false;

  RouteTestOptions options;
  options.hostOverrides = hostOverrides_;
  options.webSocketPort = webSocketPort_;
  // The tests' own limit lies past the one IsFinished applies, by the grace period.
  options.timeLimit = limits_.calculationTimeLimit + limits_.testGracePeriod;

  // This releases only the calculator's share. A test still running from an earlier calculation
  // lives on with its thread, but its result no longer counts.
  accessPointTests_.clear();
  webSocketTests_.clear();
  tcpProxyTests_.clear();
  startTime_ = Clock::now();
  for (const auto& endpoint : accessPoints_) {
    // Listed before its thread starts, so a test whose thread cannot be created still appears in
    // the results.
    accessPointTests_.push_back(std::make_shared<AccessPointTest>(endpoint, options));
    StartThread(accessPointTests_.back());
  }
  for (const auto& endpoint : webSockets_) {
    webSocketTests_.push_back(std::make_shared<WebSocketTest>(endpoint, options));
    StartThread(webSocketTests_.back());
  }
  for (const auto& endpoint : tcpProxies_) {
    tcpProxyTests_.push_back(std::make_shared<TCPProxyTest>(endpoint, options));
    StartThread(tcpProxyTests_.back());
  }
  return true;
}

bool RouteCalculator::IsFinished() {
  // Before the first successful StartCalculation there is nothing to wait for; returning false
  // would keep a polling caller waiting forever.
  if (!startTime_) return true;

  const std::int64_t elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *startTime_).count();
  if (elapsed > limits_.calculationTimeLimit.count()) {
    base::Log(base::LogLevel::Warning, "routes",
              "Calculate routes timeout: " + std::to_string(elapsed) + " ms");
    // Each call after the limit sorts again, so a test that publishes late can still move to its
    // proper place.
    SortTests();
    return true;
  }
  if (!AllDone(accessPointTests_) || !AllDone(webSocketTests_) || !AllDone(tcpProxyTests_)) {
    return false;
  }
  SortTests();
  return true;
}

// The order within each kind matters beyond this step: the stable sort in GetResults keeps it for
// equal scores.
void RouteCalculator::SortTests() {
  const auto latency = [](const auto& test) { return std::int64_t{test.latency()}; };
  StableSortBy(accessPointTests_, latency);
  StableSortBy(webSocketTests_, WebSocketScore);
  StableSortBy(tcpProxyTests_, latency);
}

std::vector<RouteEntry> RouteCalculator::GetResults() const {
  std::vector<RouteEntry> results;
  results.reserve(accessPointTests_.size() + webSocketTests_.size() + tcpProxyTests_.size());
  for (const auto& test : accessPointTests_) {
    RouteEntry entry;
    entry.valid = true;
    entry.kind = RouteKind::AccessPoint;
    entry.score = test->latency();
    entry.passed = test->latency() != FailedLatency;
    entry.id = test->endpoint().id;
    entry.address = test->endpoint().address;
    results.push_back(std::move(entry));
  }
  for (const auto& test : webSocketTests_) {
    const WebSocketEndpoint& endpoint = test->endpoint();
    RouteEntry entry;
    entry.valid = true;
    entry.kind = RouteKind::WebSocket;
    entry.location = endpoint.location;
    entry.score = SaturatedScore(WebSocketScore(*test));
    // Judged by the latency and not by the score, since the weight can move a failed test's score
    // away from FailedLatency.
    entry.passed = test->latency() != FailedLatency;
    entry.id = endpoint.serviceId;
    entry.address = endpoint.hostName;
    entry.ipv6 = endpoint.ipv6;
    entry.identifier = endpoint.dnsIdentifier;
    entry.fallbackPort = endpoint.fallbackPort;
    results.push_back(std::move(entry));
  }
  for (const auto& test : tcpProxyTests_) {
    RouteEntry entry;
    entry.valid = true;
    entry.kind = RouteKind::TcpProxy;
    entry.location = test->endpoint().location;
    entry.score = test->latency();
    entry.passed = test->latency() != FailedLatency;
    entry.id = test->endpoint().id;
    entry.identifier = "tp";
    results.push_back(std::move(entry));
  }
  // Failed entries stay in the list. A web socket with latency 40 and weight 15 scores 55 and
  // ranks behind a proxy at 50; equal scores keep access points before web sockets and web sockets
  // before proxies.
  std::stable_sort(results.begin(), results.end(),
                   [](const RouteEntry& a, const RouteEntry& b) { return a.score < b.score; });
  return results;
}

}  // namespace routes
