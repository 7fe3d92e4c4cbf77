#include "routes/routes_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/launcher_paths.h"
#include "route_test_support.h"
#include "support/temp_dir.h"

namespace routes {
namespace {

using namespace routes_testing;

RouteEntry Entry(std::string identifier, std::int32_t score, std::string location = "",
                 bool passed = true) {
  RouteEntry entry;
  entry.valid = true;
  entry.identifier = std::move(identifier);
  entry.score = score;
  entry.location = std::move(location);
  entry.passed = passed;
  return entry;
}

std::vector<std::string> Locations(const std::vector<RouteEntry>& routes) {
  std::vector<std::string> locations;
  for (const auto& route : routes) locations.push_back(route.location);
  return locations;
}

TEST(DistinctRoutesTest, DropsFailedRoutesAndRepeatedIdentifiers) {
  const std::vector<RouteEntry> ranked = {
      Entry("tp", 12, "a"),     Entry("gru1", 20, "b"),   Entry("tp", 31, "c"),
      Entry("", 40, "d"),       Entry("", 41, "e"),       Entry("gru1x", 50, "f"),
      Entry("gru", 32767, "g"), Entry("gru", 32777, "h"),
  };
  // "gru1x" shares a prefix with "gru1" but is another identifier; only a score of exactly
  // 32767 counts as failed.
  EXPECT_EQ(Locations(DistinctRoutes(ranked)), (std::vector<std::string>{"a", "b", "d", "f", "h"}));
  EXPECT_TRUE(DistinctRoutes({}).empty());
}

TEST(PreferredRoutesTest, NarrowsToThePreferredIdentifier) {
  const std::vector<RouteEntry> ranked = {Entry("tp", 10, "a"), Entry("gru1", 20, "b"),
                                          Entry("ash2", 30, "c"), Entry("gru1", 40, "d")};
  struct Case {
    const char* identifier;
    std::vector<std::string> locations;
  };
  const Case cases[] = {
      {"", {"a", "b", "c", "d"}},
      {"gru1", {"b", "d"}},
      {"tp", {"a"}},
      {"gru", {"a", "b", "c", "d"}},  // nothing carries it: every route
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(Locations(PreferredRoutes(ranked, c.identifier)), c.locations);
  }
}

// A preferred route whose test failed would leave the game with a dead route: the preferred
// routes that passed go instead, or, when none did, every route that passed.
TEST(PreferredRoutesTest, FailedRoutesAreNeverHandedOverInPlaceOfWorkingOnes) {
  // Scores carry the endpoint's weight, so a failed route may rank anywhere.
  const std::vector<RouteEntry> ranked = {
      Entry("ash2", 5, "a", false), Entry("tp", 10, "b"),          Entry("gru1", 20, "c"),
      Entry("ash2", 30, "d"),       Entry("gru1", 40, "e", false), Entry("syd", 50, "f", false)};
  struct Case {
    const char* identifier;
    std::vector<std::string> locations;
  };
  const Case cases[] = {
      {"ash2", {"d"}},                       // the preferred ones that passed
      {"syd", {"b", "c", "d"}},              // none passed: every route that passed
      {"gone", {"b", "c", "d"}},             // nothing carries it
      {"", {"a", "b", "c", "d", "e", "f"}},  // no preference: the ranking as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(Locations(PreferredRoutes(ranked, c.identifier)), c.locations);
  }
  const std::vector<RouteEntry> allFailed = {Entry("ash2", 5, "a", false),
                                             Entry("tp", 32767, "b", false)};
  EXPECT_TRUE(PreferredRoutes(allFailed, "ash2").empty());
}

class RoutesManagerTest : public ::testing::Test {
 protected:
  void Run(devserver::RoutePeersDescription description, const RouteLimits& limits) {
    peers_ = std::make_unique<devserver::RoutePeers>(std::move(description));
    ASSERT_TRUE(peers_->Start());
    ASSERT_TRUE(calculator_.Configure(SettingsFor(*peers_), limits));
    ASSERT_TRUE(calculator_.StartCalculation());
  }

  void TearDown() override {
    // Let every test thread finish before the peers go away.
    const auto released = [&] {
      for (const auto& test : calculator_.webSocketTests()) {
        if (test.use_count() != 1) return false;
      }
      for (const auto& test : calculator_.tcpProxyTests()) {
        if (test.use_count() != 1) return false;
      }
      return true;
    };
    EXPECT_TRUE(WaitFor(released, 8000ms));
  }

  std::unique_ptr<devserver::RoutePeers> peers_;
  RouteCalculator calculator_;
};

// The player's choice stored by the settings panel decides which routes the game gets; it is
// read when asked, so a choice made during this session counts.
TEST_F(RoutesManagerTest, PreferredRoutesFollowTheStoredChoice) {
  auto description = Describe();
  // A weight far below zero ranks the refused site first although its test failed.
  description.webSockets = {WebSocketSite("gru1", "sa", 0, Echo(), 1),
                            WebSocketSite("ash2", "us", 0, Echo(), 2),
                            WebSocketSite("syd1", "au", -40000, Reject(), 3)};
  description.tcpProxies = {{"eu", Echo()}};
  RouteLimits limits;
  limits.calculationTimeLimit = 3000ms;
  Run(description, limits);

  RoutesManager manager(calculator_);
  ASSERT_TRUE(WaitFor([&] { return manager.Update(); }, 5000ms));
  ASSERT_EQ(manager.GetRoutes().size(), 4u);
  ASSERT_EQ(manager.GetRoutes()[0].location, "au");
  EXPECT_FALSE(manager.GetRoutes()[0].passed);

  testing_support::TempDir dir;
  const config::LauncherIni ini(config::MakeLauncherPaths(dir.path()));
  EXPECT_EQ(manager.GetPreferredRoutes(ini).size(), 4u);  // no config.ini at all

  testing_support::WriteFileBytes(dir / "config.ini",
                                  "[NETWORK]\r\nPreferredRouteIdentifier=ash2\r\n");
  auto preferred = manager.GetPreferredRoutes(ini);
  ASSERT_EQ(preferred.size(), 1u);
  EXPECT_EQ(preferred[0].location, "us");

  ini.WritePreferredRouteIdentifier("gone9");
  EXPECT_EQ(manager.GetPreferredRoutes(ini).size(), 3u);

  // The preferred site is down: the game gets the routes that work, never the dead one alone.
  ini.WritePreferredRouteIdentifier("syd1");
  preferred = manager.GetPreferredRoutes(ini);
  ASSERT_EQ(preferred.size(), 3u);
  for (const RouteEntry& route : preferred) EXPECT_TRUE(route.passed) << route.location;
}

// Once the route stage is over the routes stay as they were handed out, even when a slow test
// finishes later.
TEST_F(RoutesManagerTest, RoutesDoNotChangeAfterTheyWereTaken) {
  auto description = Describe();
  description.tcpProxies = {{"eu", Echo()}, {"far", Echo(150ms)}};
  RouteLimits limits;
  limits.calculationTimeLimit = 200ms;
  limits.testGracePeriod = 3000ms;
  Run(description, limits);

  RoutesManager manager(calculator_);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(WaitFor([&] { return manager.Update(); }, 3000ms));
  testing::internal::GetCapturedStdout();
  const auto taken = manager.GetRoutes();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[1].score, FailedLatency);

  ASSERT_TRUE(WaitFor([&] { return calculator_.tcpProxyTests()[1]->done(); }, 3000ms));
  EXPECT_NE(calculator_.GetResults()[1].score, FailedLatency);
  EXPECT_TRUE(manager.Update());
  EXPECT_EQ(manager.GetRoutes(), taken);
}

}  // namespace
}  // namespace routes
