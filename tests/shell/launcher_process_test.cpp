// Runs the real launcher program and checks how it starts or refuses to.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "devserver/repository_service.h"
#include "support/temp_dir.h"

namespace {

struct Outcome {
  int exitCode = -1;
  std::string output;  // standard output and error
};

// Runs the launcher in `workDir` with `arguments` (already shell-quoted).
Outcome RunLauncher(const std::filesystem::path& workDir, const std::string& arguments,
                    const std::string& environment = "") {
  const std::string command = "cd '" + workDir.string() + "' && env -u LAUNCHER_SETTINGS " +
                              environment + " '" LAUNCHER_EXECUTABLE "' " + arguments + " 2>&1";
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
  const int status = pclose(pipe);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

class LauncherProcess : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
};

TEST_F(LauncherProcess, BadSettingsStopTheStartNamingTheKey) {
  const struct {
    std::string json;
    std::string key;
  } cases[] = {
      {R"({"documentKey": "0011"})", "documentKey"},
      {R"({"launchRecordKey": ")" + std::string(112, 'a') + "\"}", "launchRecordKey"},
      {R"({"blobBaseUrl": ""})", "blobBaseUrl"},
      {R"({"documentBaseUrl": null})", "documentBaseUrl"},
  };
  for (const auto& c : cases) {
    testing_support::WriteFileBytes(dir / "settings.json", c.json);
    Outcome viaOption = RunLauncher(dir.path(), "--settings settings.json");
    EXPECT_EQ(viaOption.exitCode, 2) << viaOption.output;
    EXPECT_NE(viaOption.output.find("\"" + c.key + "\""), std::string::npos) << viaOption.output;

    Outcome viaEnvironment = RunLauncher(dir.path(), "", "LAUNCHER_SETTINGS=settings.json");
    EXPECT_EQ(viaEnvironment.exitCode, 2) << viaEnvironment.output;
    EXPECT_NE(viaEnvironment.output.find("\"" + c.key + "\""), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
}

TEST_F(LauncherProcess, WithoutADisplayTheWindowSaysSoInsteadOfCrashing) {
  // No display named, or one where nobody answers.
  for (const char* display : {"-u DISPLAY", "DISPLAY=:9876"}) {
    Outcome outcome = RunLauncher(dir.path(), "",
                                  std::string("-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + display);
    EXPECT_EQ(outcome.exitCode, 2) << outcome.output;
    EXPECT_NE(outcome.output.find("--headless"), std::string::npos) << outcome.output;
    // Nothing was started: no crash dump, no settings written.
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST_F(LauncherProcess, UnknownOptionShowsUsage) {
  Outcome outcome = RunLauncher(dir.path(), "--frobnicate");
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_NE(outcome.output.find("unknown option --frobnicate"), std::string::npos);
  EXPECT_NE(outcome.output.find("usage: launcher"), std::string::npos);
}

// A repository without a head: the update fails at once, with the text players see and the
// reason support needs.
TEST_F(LauncherProcess, FailedUpdateEndsWithExitCodeOne) {
  std::filesystem::create_directories(dir / "repository");
  devserver::RepositoryServiceOptions options;
  options.repository = dir / "repository";
  options.stateDir = dir / "state";
  devserver::RepositoryService service(std::move(options));
  ASSERT_TRUE(service.Start());
  testing_support::WriteFileBytes(dir / "settings.json",
                                  "{\"documentBaseUrl\": \"" + service.documentBaseUrl() +
                                      "\", \"caBundle\": \"" + service.caFile().string() + "\"}");
  std::filesystem::create_directories(dir / "game");
  Outcome outcome = RunLauncher(dir / "game", "--headless --settings ../settings.json",
                                "LANG=pt_BR.UTF-8 LC_ALL= LC_MESSAGES=");
  service.Stop();
  EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
  EXPECT_NE(outcome.output.find("Erro de atualização, reinicie seu sistema!"), std::string::npos)
      << outcome.output;
  // The reason, for support, on standard error.
  EXPECT_NE(outcome.output.find("launcher: error [update] commit head: HTTP status 404"),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(std::filesystem::file_size(dir / "game" / "config.json"), 648u);
  EXPECT_FALSE(std::filesystem::exists(dir / "game" / "update.ini"));
}

}  // namespace
