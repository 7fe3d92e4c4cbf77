#include "shell/launcher_services.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(system.hiddenFiles.size(), 3u);
  EXPECT_EQ(system.hiddenFiles.back(), game / "noesisapp.dll");
}

}  // namespace
}  // namespace shell
