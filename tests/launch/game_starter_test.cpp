/*
 * Tests the hand-off from launcher to game: LaunchGame writes the measured routes and port map to
 * a keyed record in the temporary directory, then starts main.exe with parameters that end in the
 * record's name. Tests on a FakeSystem look at the recorded program starts and at what is left in
 * the directory, and some decode the record themselves. Two others start the sample client as a
 * real process and read the JSON report it leaves. Tests that need a record use a fixture that
 * first measures routes against loopback peers, because a launch without routes leaves none
 * behind.
 */
#include "launch/game_starter.h"

#include "config/launcher_ini.h"
#include "config/launcher_paths.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "route_peers.h"
#include "support/fake_system.h"
#include "support/native_system.h"
#include "support/temp_dir.h"

namespace launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::FakeSystem;
using testing_support::NativeSystem;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Gives 46 bytes counting down from 255 in steps of 5, so the last one is 30. The zero planted at
// index 20, where 155 would stand, catches code that treats the key as a C string and stops there.
std::string RecordKey() {
  std::string key;
  for (int i = 0; i < 46; ++i) key.push_back(static_cast<char>(255 - i * 5));
  key[20] = '\0';
  return key;
}

// Iterates as unsigned char so that the shift gives an index from 0 to 15 for high bytes too: 250
// becomes "fa".
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text.push_back(digits[c >> 4]);
    text.push_back(digits[c & 15]);
  }
  return text;
}

// Polls every 10 ms. The condition is tested before the clock, so it runs at least once, and once
// more after the last sleep before the wait is given up.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The game client's report once it can be read. It is renamed into place whole, but the client
// holds it for a moment after the rename, and until it lets go Windows lets nobody else open it.
std::string AwaitReport(const fs::path& report) {
  std::string text;
  WaitFor(
      [&] {
        // An empty read counts as not ready yet, so after ten seconds without a report the caller
        // gets an empty string and has to check for it.
        text = ReadFileBytes(report);
        return !text.empty();
      },
      10000ms);
  return text;
}

// The order of directory entries is unspecified; callers only ask whether the list is empty.
std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  return files;
}

// Without routes the game gets exactly " dac ", and no record with the player's address is left
// in the temporary directory.
TEST(GameStarterTest, WithoutRoutesTheParametersAreDacAlone) {
  TempDir temp;
  FakeSystem system;
  system.currentDirectory = "/games/quillmere";
  system.tempDirectory = temp.path();
  routes::RouteCalculator calculator;
  auto manager = std::make_shared<routes::RoutesManager>(calculator);

  GameStarter starter(manager, calculator, system, RecordKey());
  ASSERT_TRUE(starter.LaunchGame());
  ASSERT_EQ(system.programStarts.size(), 1u);
  const auto& start = system.programStarts[0];
  // The trailing space belongs to the format: with routes, the record's name follows it directly.
  EXPECT_EQ(start.parameters, " dac ");
  EXPECT_EQ(start.program, fs::path("/games/quillmere") / "main.exe");
  EXPECT_EQ(start.workDir, fs::path("/games/quillmere"));

  EXPECT_TRUE(FilesIn(temp.path()).empty());
}

// Covers two failures on a launch without routes: the platform refusing to start the program, and
// a key that is one byte short.
TEST(GameStarterTest, FailuresToStartAreReported) {
  TempDir temp;
  FakeSystem system;
  system.tempDirectory = temp.path();
  routes::RouteCalculator calculator;
  auto manager = std::make_shared<routes::RoutesManager>(calculator);

  system.startSucceeds = false;
  EXPECT_FALSE(GameStarter(manager, calculator, system, RecordKey()).LaunchGame());

  // A key of the wrong size would hand over a record the client cannot read.
  system.startSucceeds = true;
  // The platform records refused starts as well, so the first attempt is cleared; otherwise the
  // emptiness check below would see it.
  system.programStarts.clear();
  // Dropping the first byte leaves 45 of 46. The launch has to fail before any program start, even
  // though there are no routes to write.
  EXPECT_FALSE(GameStarter(manager, calculator, system, RecordKey().substr(1)).LaunchGame());
  EXPECT_TRUE(system.programStarts.empty());
}

// Sets environment variables for the life of the object.
class ScopedEnvironment {
 public:
  // Saves the old value before overwriting it. The name is kept as a pointer, not copied, so it
  // must outlive this object; string literals do.
  void Set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    // Restores in reverse so that a variable set twice ends at its first value: after 1, then 2,
    // then 3, the saved entries are 1 and 2, and undoing 2 before 1 leaves 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first, it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first);
      }
    }
  }

 private:
  // An empty optional means the variable did not exist and has to be unset, which is different
  // from restoring an empty value.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// The real platform with the game directory as its current directory.
class GameDirectorySystem : public NativeSystem {
 public:
  explicit GameDirectorySystem(fs::path dir) : dir_(std::move(dir)) {}
  // Answers with the given directory without changing the working directory of the test process.
  fs::path CurrentDirectory() const override { return dir_; }

 private:
  fs::path dir_;
};

// Sets just the route fields these tests compare; the rest of the site keeps its defaults.
devserver::WebSocketSite Site(int serviceId, std::string identifier, std::string location,
                              bool ipv6, bool fallbackPort) {
  devserver::WebSocketSite site;
  site.route.serviceId = serviceId;
  site.route.dnsIdentifier = std::move(identifier);
  site.route.location = std::move(location);
  site.route.ipv6 = ipv6;
  site.route.fallbackPort = fallbackPort;
  return site;
}

// Routes measured against the loopback route peers, as the launcher has them when Play is
// pressed.
class MeasuredRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devserver::RoutePeersDescription description;
    for (int i = 0; i < 56; ++i) description.routeCipherKey.push_back(static_cast<char>(i * 3 + 1));
    description.webSocketHostLabel = "qmlaunchts";
    description.webSocketDomain = ".routes.quillmere.test";
    description.webSockets = {Site(11, "gru1", "gru", false, true),
                              Site(-7, "ash2", "ashburn", true, false)};
    description.tcpProxies = {{"fra", {}}};
    // The second mapping probes the 16-bit limit: 70000 does not fit and arrives as 70000 - 65536
    // = 4464, while 65535 is the largest value that passes unchanged.
    description.proxyMappings = {{8080, "198.51.100.20", 18080}, {70000, "proxy.example", 65535}};
    peers_ = std::make_unique<devserver::RoutePeers>(std::move(description));
    // The peers must be up before StartCalculation below, since the measurement connects to them.
    ASSERT_TRUE(peers_->Start());
    config::DeploymentSettings settings;
    peers_->ApplyTo(settings);
    ASSERT_TRUE(calculator_.Configure(settings));
    ASSERT_TRUE(calculator_.StartCalculation());
    manager_ = std::make_shared<routes::RoutesManager>(calculator_);
    // Update is polled until it reports success; a test body that ran earlier could launch with no
    // routes.
    ASSERT_TRUE(WaitFor([&] { return manager_->Update(); }, 8000ms));
    // Two web socket sites and one TCP proxy make three routes.
    ASSERT_EQ(manager_->GetRoutes().size(), 3u);
  }

  void TearDown() override {
    // The test threads hold their tests until they end; let them end before the peers go.
    const auto released = [&] {
      for (const auto& test : calculator_.webSocketTests()) {
        // A count of one means the calculator holds the last reference, so the thread that ran
        // this test has let go of it.
        if (test.use_count() != 1) return false;
      }
      for (const auto& test : calculator_.tcpProxyTests()) {
        if (test.use_count() != 1) return false;
      }
      return true;
    };
    EXPECT_TRUE(WaitFor(released, 8000ms));
  }

  // Members are destroyed from last to first: the manager goes before the calculator, and the
  // peers go last.
  std::unique_ptr<devserver::RoutePeers> peers_;
  routes::RouteCalculator calculator_;
  std::shared_ptr<routes::RoutesManager> manager_;
};

// The sample game client, installed as main.exe and started through the real platform, reads
// back exactly the routes, port map and address the launcher measured.
TEST_F(MeasuredRoutesTest, SampleGameReceivesTheHandOff) {
  TempDir root;
  const fs::path gameDir = root / "game";
  const fs::path tempDir = root / "tmp";
  fs::create_directories(gameDir);
  fs::create_directories(tempDir);
  fs::copy_file(SAMPLE_GAME_PROGRAM, gameDir / "main.exe");
  // The client needs the same key as the starter. It travels as hex because the key holds a zero
  // and high bytes that JSON text cannot carry raw.
  WriteFileBytes(root / "settings.json", "{\"launchRecordKey\": \"" + Hex(RecordKey()) + "\"}");
  const fs::path report = root / "report.json";

  ScopedEnvironment environment;
  // The client inherits these variables when it is started, so they have to be set before
  // LaunchGame.
  environment.Set(testing_support::kTempDirectoryVariable, tempDir.string());
  environment.Set("LAUNCHER_SETTINGS", (root / "settings.json").string());
  environment.Set("SAMPLE_GAME_REPORT", report.string());

  GameDirectorySystem system(gameDir);
  GameStarter starter(manager_, calculator_, system, RecordKey());
  ASSERT_TRUE(starter.LaunchGame());
  const std::string text = AwaitReport(report);
  ASSERT_FALSE(text.empty()) << "no report from the game client";

  rapidjson::Document document;
  document.Parse(text.c_str());
  ASSERT_FALSE(document.HasParseError()) << text;
  ASSERT_STREQ(document["status"].GetString(), "ok") << text;
  EXPECT_TRUE(IsLaunchFileName(document["record"].GetString()));
  EXPECT_EQ(std::string(document["remoteAddress"].GetString()), calculator_.remoteAddress());
  EXPECT_EQ(calculator_.remoteAddress(), "127.0.0.1");

  const auto expectedRoutes = manager_->GetRoutes();
  const auto& routes = document["routes"];
  ASSERT_EQ(routes.Size(), expectedRoutes.size()) << text;
  for (rapidjson::SizeType i = 0; i < routes.Size(); ++i) {
    SCOPED_TRACE(i);
    const auto& expected = expectedRoutes[i];
    const auto& route = routes[i];
    EXPECT_EQ(route["kind"].GetUint(), static_cast<unsigned>(expected.kind));
    EXPECT_EQ(route["routeId"].GetInt(), expected.id);
    // The record carries three characters of the location: "ashburn" arrives as "ash", "gru"
    // unchanged.
    EXPECT_EQ(std::string(route["location"].GetString()), expected.location.substr(0, 3));
    EXPECT_EQ(std::string(route["address"].GetString()), expected.address);
    EXPECT_EQ(route["ipv6"].GetBool(), expected.ipv6);
    EXPECT_EQ(std::string(route["identifier"].GetString()), expected.identifier);
    EXPECT_EQ(route["fallbackPort"].GetBool(), expected.fallbackPort);
  }
  const auto expectedMap = calculator_.GetProxyMappings();
  const auto& portMap = document["portMap"];
  ASSERT_EQ(portMap.Size(), 2u) << text;
  for (rapidjson::SizeType i = 0; i < portMap.Size(); ++i) {
    EXPECT_EQ(portMap[i]["originalPort"].GetUint(), expectedMap[i].originalPort);
    EXPECT_EQ(std::string(portMap[i]["proxyAddress"].GetString()), expectedMap[i].proxyAddress);
    EXPECT_EQ(portMap[i]["proxyPort"].GetUint(), expectedMap[i].proxyPort);
  }
  // Ports travel as their low 16 bits.
  EXPECT_EQ(portMap[1]["originalPort"].GetUint(), 70000u & 0xFFFF);

  // The client removed the record it read.
  EXPECT_TRUE(WaitFor([&] { return FilesIn(tempDir).empty(); }, 5000ms));
}

// The fake platform starts no client, so nobody removes the record and the test can decode it with
// the same key.
TEST_F(MeasuredRoutesTest, TheRecordIsNamedInTheParameters) {
  TempDir temp;
  FakeSystem system;
  system.tempDirectory = temp.path();
  ASSERT_TRUE(GameStarter(manager_, calculator_, system, RecordKey()).LaunchGame());
  ASSERT_EQ(system.programStarts.size(), 1u);
  const std::string& parameters = system.programStarts[0].parameters;
  ASSERT_EQ(parameters.substr(0, 5), " dac ");
  // " dac " is five characters long, so the name begins at index 5.
  const std::string name = parameters.substr(5);
  EXPECT_TRUE(IsLaunchFileName(name)) << name;
  const auto contents = ReadLaunchRecord(ReadFileBytes(temp / name), RecordKey());
  ASSERT_TRUE(contents) << contents.error();
  EXPECT_EQ(contents->routes.size(), 3u);
  EXPECT_EQ(contents->portMap.size(), 2u);
}

// The player's preferred route narrows what the game client receives; an identifier no route
// has hands over every route.
TEST_F(MeasuredRoutesTest, PreferredRouteNarrowsTheHandOff) {
  // An empty identifier list stands for the full set of routes, so "gone" and the empty preference
  // both expect all of them.
  const struct {
    const char* preferred;
    std::vector<std::string> identifiers;
  } cases[] = {{"ash2", {"ash2"}}, {"gone", {}}, {"", {}}};
  for (const auto& c : cases) {
    // A new directory for each case keeps the settings file and record of one case out of the
    // next.
    TempDir temp;
    const config::LauncherPaths paths = config::MakeLauncherPaths(temp.path());
    const config::LauncherIni ini(paths);
    ini.WritePreferredRouteIdentifier(c.preferred);
    FakeSystem system;
    system.tempDirectory = temp.path();
    GameStarter starter(manager_, calculator_, system, RecordKey());
    // The preference has to be taken over before LaunchGame, which writes the record.
    starter.UsePreferredRoute(ini);
    ASSERT_TRUE(starter.LaunchGame());
    const auto contents = ReadLaunchRecord(
        ReadFileBytes(temp / system.programStarts[0].parameters.substr(5)), RecordKey());
    ASSERT_TRUE(contents) << contents.error();
    std::vector<std::string> identifiers;
    for (const auto& route : contents->routes) identifiers.push_back(route.identifier);
    if (c.identifiers.empty()) {
      EXPECT_EQ(identifiers.size(), manager_->GetRoutes().size()) << c.preferred;
    } else {
      // Comparing whole vectors also fails if an extra route was handed over.
      EXPECT_EQ(identifiers, c.identifiers) << c.preferred;
    }
  }
}

// A client that cannot be started never reads its record: it is removed again.
TEST_F(MeasuredRoutesTest, FailedStartRemovesTheRecord) {
  TempDir temp;
  FakeSystem system;
  system.tempDirectory = temp.path();
  system.startSucceeds = false;
  EXPECT_FALSE(GameStarter(manager_, calculator_, system, RecordKey()).LaunchGame());
  ASSERT_EQ(system.programStarts.size(), 1u);
  // Parameters longer than " dac " show that a record had been named, so the empty directory below
  // means it was removed and not merely never written.
  EXPECT_NE(system.programStarts[0].parameters, " dac ");
  EXPECT_TRUE(FilesIn(temp.path()).empty());
}

// With routes to hand over, a record that cannot be written stops the launch instead of
// pointing the client at a name anyone could create in the temporary directory.
TEST_F(MeasuredRoutesTest, UnwritableRecordStopsTheLaunch) {
  TempDir temp;
  FakeSystem system;
  // This directory is never created, so opening a file in it fails.
  system.tempDirectory = temp / "absent";
  EXPECT_FALSE(GameStarter(manager_, calculator_, system, RecordKey()).LaunchGame());
  EXPECT_TRUE(system.programStarts.empty());
}

// Runs the client directly, without a GameStarter, to check its own answer to parameters that end
// after " dac ": a report with the status "no routes" and an empty list.
TEST(SampleGameTest, WithoutARecordNameItReportsNoRoutes) {
  TempDir root;
  const fs::path report = root / "report.json";
  ScopedEnvironment environment;
  environment.Set("SAMPLE_GAME_REPORT", report.string());
  NativeSystem system;
  ASSERT_TRUE(system.StartProgram(SAMPLE_GAME_PROGRAM, " dac ", root.path()));
  const std::string text = AwaitReport(report);
  ASSERT_FALSE(text.empty()) << "no report from the game client";
  rapidjson::Document document;
  document.Parse(text.c_str());
  ASSERT_FALSE(document.HasParseError()) << text;
  EXPECT_STREQ(document["status"].GetString(), "no routes");
  EXPECT_EQ(document["routes"].Size(), 0u);
}

}  // namespace
}  // namespace launch
