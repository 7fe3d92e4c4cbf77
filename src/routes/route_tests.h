#pragma once

// One latency test per endpoint, each run once on its own thread: connect, exchange the probe
// four times and publish the average time from probe to echo in whole milliseconds.
//
// The test's thread writes `latency` and then `done` (release); the UI thread reads `done`
// (acquire) and `latency` without a lock. A test that fails never reports done.
//
// Each test's I/O context and socket live inside Run, on the test's own thread, so they can
// never be used after the thread is gone or touched by anyone else.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "routes/route_types.h"

namespace routes {

struct RouteTestOptions {
  std::map<std::string, std::string> hostOverrides;  // host name -> address, before resolution
  std::uint16_t webSocketPort = 0;
  // Counted from the start of Run: a test still resolving, connecting or waiting for an echo
  // then gives up, so no thread waits forever on a silent peer.
  std::chrono::milliseconds timeLimit = CalculationTimeLimit + std::chrono::milliseconds(1000);
};

// The published result of one test, and the guard that lets it run only once.
class LatencyResult {
 public:
  std::int32_t latency() const { return latency_.load(std::memory_order_relaxed); }
  bool done() const { return done_.load(std::memory_order_acquire); }

  // False when Run was already called: a test never runs twice.
  bool BeginRun() { return !started_.exchange(true); }
  // `done` is stored after `latency` with release, so a reader that sees done sees the latency.
  void Publish(std::int32_t latency) {
    latency_.store(latency, std::memory_order_relaxed);
    done_.store(true, std::memory_order_release);
  }

 private:
  std::atomic<std::int32_t> latency_{FailedLatency};
  std::atomic<bool> done_{false};
  std::atomic<bool> started_{false};
};

class AccessPointTest {
 public:
  AccessPointTest(AccessPointEndpoint endpoint, RouteTestOptions options);

  // The whole test, on the calling thread; true when a latency was measured (and, for the
  // WebSocket test, the connection closed cleanly).
  bool Run();

  const AccessPointEndpoint& endpoint() const { return endpoint_; }
  std::int32_t latency() const { return result_.latency(); }
  bool done() const { return result_.done(); }

 private:
  AccessPointEndpoint endpoint_;
  RouteTestOptions options_;
  LatencyResult result_;
};

class TCPProxyTest {
 public:
  TCPProxyTest(TcpProxyEndpoint endpoint, RouteTestOptions options);

  // The whole test, on the calling thread; true when a latency was measured (and, for the
  // WebSocket test, the connection closed cleanly).
  bool Run();

  const TcpProxyEndpoint& endpoint() const { return endpoint_; }
  std::int32_t latency() const { return result_.latency(); }
  bool done() const { return result_.done(); }

 private:
  TcpProxyEndpoint endpoint_;
  RouteTestOptions options_;
  LatencyResult result_;
};

class WebSocketTest {
 public:
  WebSocketTest(WebSocketEndpoint endpoint, RouteTestOptions options);

  // The whole test, on the calling thread; true when a latency was measured (and, for the
  // WebSocket test, the connection closed cleanly).
  bool Run();

  const WebSocketEndpoint& endpoint() const { return endpoint_; }
  std::int32_t latency() const { return result_.latency(); }
  bool done() const { return result_.done(); }

 private:
  WebSocketEndpoint endpoint_;
  RouteTestOptions options_;
  LatencyResult result_;
};

}  // namespace routes
