#include "shell/launcher_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine_test_support.h"
#include "support/fake_system.h"
#include "support/temp_dir.h"

namespace shell {
namespace {

using testing_support::FakeSystem;
using testing_support::TempDir;

// The UI toolkit's libraries present in the game directory are hidden on every call; a missing
// one is not asked for.
TEST(LauncherServicesTest, HidesTheUiLibrariesThatArePresent) {
  TempDir game;
  testing_support::WriteFileBytes(game / "noesis.dll", "library");
  const config::DeploymentSettings settings;
  const config::LauncherPaths paths = config::MakeLauncherPaths(game.path());
  const config::LauncherIni ini(paths);
  FakeSystem system;
  LauncherServices services(settings, paths, ini, system, [] { return false; });

  services.HideUiLibraries();
  ASSERT_EQ(system.hiddenFiles.size(), 1u);
  EXPECT_EQ(system.hiddenFiles[0], game / "noesis.dll");

  testing_support::WriteFileBytes(game / "noesisapp.dll", "library");
  services.HideUiLibraries();
  // The list is not cleared between calls: one entry from the first call plus both libraries from
  // the second make 3. The check on the last entry also fixes the order, noesis.dll before
  // noesisapp.dll.
  EXPECT_EQ(system.hiddenFiles.size(), 3u);
  EXPECT_EQ(system.hiddenFiles.back(), game / "noesisapp.dll");
}

using ServicesUpdateTest = engine_testing::EngineTest;

// An update refused for lack of room reaches the view model with its kind and both figures.
TEST_F(ServicesUpdateTest, RefusedUpdateCarriesItsKindAndFigures) {
  Publish("1.0", {{"a.bin", engine_testing::Content(5000, 1)}});
  config::DeploymentSettings settings;
  settings.documentBaseUrl = server().service().documentBaseUrl();
  settings.blobBaseUrl = server().service().blobBaseUrl();
  settings.caBundle = server().service().caFile();
  settings.documentKey = std::string(engine_testing::kDocumentKey);
  settings.documentSigningKeys = {engine_testing::SigningPublicKey()};
  const config::LauncherPaths paths = config::MakeLauncherPaths(Game());
  const config::LauncherIni ini(paths);
  system_.availableSpace = 1;
  LauncherServices services(settings, paths, ini, system_, [] { return false; });

  services.StartUpdate();
  GameLauncher::UpdateSnapshot snapshot;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((snapshot = services.ReadUpdateProgress()).state < update::UpdateState::Finished &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(snapshot.state, update::UpdateState::Failed);
  EXPECT_EQ(snapshot.failure, update::FailureKind::NotEnoughSpace);
  EXPECT_EQ(snapshot.space.available, 1u);
  EXPECT_GT(snapshot.space.needed, 5000u);
}

}  // namespace
}  // namespace shell
