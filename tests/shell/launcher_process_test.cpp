// Runs the real launcher program and checks how it starts or refuses to.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "platform/system.h"

#include "base/hex.h"
#include "devserver/repository_service.h"
#include "engine_test_support.h"
#include "net/http_client.h"
#include "support/temp_dir.h"

namespace {

struct Outcome {
  int exitCode = -1;
  std::string output;  // standard output and error
};

// Runs the launcher in `workDir` with `arguments` (already shell-quoted); `errors` redirects its
// standard error.
Outcome RunLauncher(const std::filesystem::path& workDir, const std::string& arguments,
                    const std::string& environment = "", const std::string& errors = "2>&1") {
  const std::string command = "cd '" + workDir.string() + "' && env -u LAUNCHER_SETTINGS " +
                              environment + " '" LAUNCHER_EXECUTABLE "' " + arguments + " " +
                              errors;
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

    // A program reading JSON learns the outcome too; the reason stays on standard error.
    Outcome json = RunLauncher(dir.path(), "--headless --progress json --settings settings.json",
                               "", "2>/dev/null");
    EXPECT_EQ(json.exitCode, 2) << json.output;
    EXPECT_EQ(json.output.substr(json.output.find(",\"outcome\"")),
              ",\"outcome\":\"usage-error\",\"exitCode\":2}\n");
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
  EXPECT_NE(outcome.output.find("launcher: error [update] commit head from " +
                                net::UrlPeer(service.documentBaseUrl()) +
                                ": the server answered: HTTP status 404; check documentBaseUrl"),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(std::filesystem::file_size(dir / "game" / "config.json"), 648u);
  EXPECT_FALSE(std::filesystem::exists(dir / "game" / "update.ini"));
}

// The repository service of FailedUpdateEndsWithExitCodeOne: no head, so the update fails at once.
class LauncherInstallation : public LauncherProcess {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "repository");
    std::filesystem::create_directories(dir / "game");
    devserver::RepositoryServiceOptions options;
    options.repository = dir / "repository";
    options.stateDir = dir / "state";
    service_ = std::make_unique<devserver::RepositoryService>(std::move(options));
    ASSERT_TRUE(service_->Start());
    testing_support::WriteFileBytes(
        dir / "settings.json", "{\"documentBaseUrl\": \"" + service_->documentBaseUrl() +
                                   "\", \"caBundle\": \"" + service_->caFile().string() + "\"}");
  }
  void TearDown() override { service_->Stop(); }

  std::unique_ptr<devserver::RepositoryService> service_;
};

// A second launcher in the same installation says so, ends with its own exit code and touches
// nothing; once the first one is gone (however it went), the next start goes ahead.
TEST_F(LauncherInstallation, SecondLauncherEndsWithoutTouchingAnything) {
  const std::filesystem::path game = dir / "game";
  testing_support::WriteFileBytes(game / "update.ini", "[Update]\r\nCurrentCommit=abc\r\n");
  {
    // Held the way the running launcher holds it.
    std::unique_ptr<platform::InstanceLock> running;
    ASSERT_EQ(platform::InstanceLock::Acquire(game / "launcher.lock", std::chrono::milliseconds(0),
                                              running),
              platform::InstanceLock::Outcome::kAcquired);
    for (const char* arguments : {"--headless --settings ../settings.json",
                                  "--headless --repair --settings ../settings.json",
                                  "--headless --progress json --settings ../settings.json"}) {
      SCOPED_TRACE(arguments);
      Outcome outcome = RunLauncher(game, arguments);
      EXPECT_EQ(outcome.exitCode, 5) << outcome.output;
      EXPECT_NE(outcome.output.find("already running"), std::string::npos) << outcome.output;
      if (std::string_view(arguments).find("--progress json") != std::string_view::npos) {
        EXPECT_NE(outcome.output.find(",\"outcome\":\"already-running\",\"exitCode\":5}\n"),
                  std::string::npos)
            << outcome.output;
      }
      EXPECT_FALSE(std::filesystem::exists(game / "config.json"));
      EXPECT_EQ(testing_support::ReadFileBytes(game / "update.ini"),
                "[Update]\r\nCurrentCommit=abc\r\n");
    }
  }
  Outcome outcome = RunLauncher(game, "--headless --settings ../settings.json");
  EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
  EXPECT_TRUE(std::filesystem::exists(game / "config.json"));
}

// Without any lock to be had, the launcher says so and touches nothing: two that ran unlocked
// would clear each other's work folder.
TEST_F(LauncherInstallation, LockThatCannotBeHadStopsTheStart) {
  const std::filesystem::path game = dir / "game";
  // A lock file that can be neither created nor opened.
  std::filesystem::create_symlink(dir / "missing" / "launcher.lock", game / "launcher.lock");
  for (const char* arguments : {"--headless --settings ../settings.json",
                                "--headless --progress json --settings ../settings.json"}) {
    SCOPED_TRACE(arguments);
    Outcome outcome = RunLauncher(game, arguments);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
    EXPECT_NE(outcome.output.find("cannot lock"), std::string::npos) << outcome.output;
    EXPECT_FALSE(std::filesystem::exists(game / "config.json"));
  }
}

// A launcher that crashes or is killed never leaves the installation locked.
TEST(InstanceLockTest, ReleasedWhenTheHolderDiesOrBecomesAnotherProgram) {
  testing_support::TempDir dir;
  const std::filesystem::path file = dir / "launcher.lock";
  for (const bool execs : {false, true}) {
    SCOPED_TRACE(execs ? "replaced by another program" : "killed");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::unique_ptr<platform::InstanceLock> lock;
      const bool taken =
          platform::InstanceLock::Acquire(file, std::chrono::milliseconds(0), lock) ==
          platform::InstanceLock::Outcome::kAcquired;
      (void)!::write(ready[1], taken ? "y" : "n", 1);
      // A launcher that updated itself goes on as its successor through exec.
      if (execs) ::execl("/bin/sleep", "sleep", "20", static_cast<char*>(nullptr));
      ::sleep(20);
      ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');

    std::unique_ptr<platform::InstanceLock> lock;
    if (!execs) {
      EXPECT_EQ(platform::InstanceLock::Acquire(file, std::chrono::milliseconds(0), lock),
                platform::InstanceLock::Outcome::kHeldElsewhere);
      ::kill(child, SIGKILL);
    }
    // Waits while the child ends (or execs) and takes the lock as soon as it is free.
    EXPECT_EQ(platform::InstanceLock::Acquire(file, std::chrono::milliseconds(5000), lock),
              platform::InstanceLock::Outcome::kAcquired);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

// A process of the user `uid` that takes the lock on `file` and holds it until Release.
class LockHolder {
 public:
  LockHolder(const std::filesystem::path& file, uid_t uid) {
    int answer[2];
    int release[2];
    if (::pipe(answer) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(answer[0]);
      ::close(release[1]);
      if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(1);
      std::unique_ptr<platform::InstanceLock> lock;
      const char outcome = static_cast<char>('0' + static_cast<int>(platform::InstanceLock::Acquire(
                                                       file, std::chrono::milliseconds(0), lock)));
      (void)!::write(answer[1], &outcome, 1);
      char ignored = 0;
      (void)!::read(release[0], &ignored, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(answer[1]);
    ::close(release[0]);
    release_ = release[1];
    char outcome = 0;
    if (::read(answer[0], &outcome, 1) == 1) {
      outcome_ = static_cast<platform::InstanceLock::Outcome>(outcome - '0');
    }
    ::close(answer[0]);
  }
  ~LockHolder() { Release(); }

  std::optional<platform::InstanceLock::Outcome> outcome() const { return outcome_; }
  void Release() {
    if (pid_ <= 0) return;
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int release_ = -1;
  std::optional<platform::InstanceLock::Outcome> outcome_;
};

// The lock file of a launcher that ran with more rights (or one marked read-only) cannot be
// opened for writing; it still locks, both ways, instead of leaving the installation unlocked.
TEST(InstanceLockTest, LockFileThatCannotBeWrittenStillLocks) {
  using LockOutcome = platform::InstanceLock::Outcome;
  testing_support::TempDir dir;
  const std::filesystem::path file = dir / "launcher.lock";
  std::unique_ptr<platform::InstanceLock> lock;
  if (::geteuid() == 0) {
    // Two users: root's launcher made the file and has ended; "nobody" may only read it.
    constexpr uid_t kNobody = 65534;
    ::chmod(dir.path().c_str(), 0755);
    for (std::filesystem::path up = dir.path(); up != up.parent_path(); up = up.parent_path()) {
      struct stat info {};
      if (::stat(up.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
        GTEST_SKIP() << up << " is out of reach of other users";
      }
    }
    ASSERT_EQ(platform::InstanceLock::Acquire(file, std::chrono::milliseconds(0), lock),
              LockOutcome::kAcquired);
    lock.reset();
    ASSERT_EQ(::access(file.c_str(), F_OK), 0);
    {
      LockHolder user(file, kNobody);
      EXPECT_EQ(user.outcome(), LockOutcome::kAcquired);
      EXPECT_EQ(platform::InstanceLock::Acquire(file, std::chrono::milliseconds(0), lock),
                LockOutcome::kHeldElsewhere);
    }
    ASSERT_EQ(platform::InstanceLock::Acquire(file, std::chrono::milliseconds(0), lock),
              LockOutcome::kAcquired);
    LockHolder user(file, kNobody);
    EXPECT_EQ(user.outcome(), LockOutcome::kHeldElsewhere);
  } else {
    testing_support::WriteFileBytes(file, "");
    ::chmod(file.c_str(), 0444);
    ASSERT_EQ(platform::InstanceLock::Acquire(file, std::chrono::milliseconds(0), lock),
              LockOutcome::kAcquired);
    LockHolder other(file, ::geteuid());
    EXPECT_EQ(other.outcome(), LockOutcome::kHeldElsewhere);
  }
}

// A crash before the settings are read still leaves its dump, and the next start verifies the
// installation. The launcher is held inside the settings read by a pipe nobody writes to.
TEST_F(LauncherProcess, CrashBeforeTheSettingsAreReadLeavesItsTrace) {
  testing_support::WriteFileBytes(dir / "update.ini", "[Update]\r\nCurrentCommit=abc\r\n");
  ASSERT_EQ(::mkfifo((dir / "settings.json").c_str(), 0600), 0);

  const std::string settings = (dir / "settings.json").string();
  std::vector<std::string> arguments{LAUNCHER_EXECUTABLE, "--headless", "--settings", settings};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  pid_t launcher = 0;
  ASSERT_EQ(::posix_spawn(&launcher, LAUNCHER_EXECUTABLE, &actions, nullptr, argv.data(), environ),
            0);
  posix_spawn_file_actions_destroy(&actions);

  // Opening the writing end succeeds once the launcher opened the pipe to read its settings.
  int writer = -1;
  for (int i = 0; i < 500 && writer < 0; ++i) {
    writer = ::open(settings.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(writer, 0);
  ::kill(launcher, SIGSEGV);
  int status = 0;
  ::waitpid(launcher, &status, 0);
  ::close(writer);

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  EXPECT_FALSE(std::filesystem::exists(dir / "update.ini"));
  std::size_t dumps = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    dumps += entry.path().filename().string().starts_with("launcher-dump-");
  }
  EXPECT_EQ(dumps, 1u);
}

}  // namespace

namespace {

// A launcher run in the background, its output in a file, for tests that signal it.
class BackgroundLauncher {
 public:
  BackgroundLauncher(const std::filesystem::path& workDir, std::vector<std::string> arguments,
                     const std::filesystem::path& output) {
    arguments.insert(arguments.begin(), LAUNCHER_EXECUTABLE);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (::posix_spawn(&pid_, LAUNCHER_EXECUTABLE, &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BackgroundLauncher() {
    if (pid_ != 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ != 0; }
  void Signal(int signal) const { ::kill(pid_, signal); }

  // The exit code once the launcher ended within `limit`; nullopt while it still runs.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  pid_t pid_ = 0;
};

// A published game whose largest file trickles in, so that an update is under way for as long as
// a test needs.
class InterruptedUpdate : public engine_testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    for (int i = 0; i < 4; ++i)
      tree_["small" + std::to_string(i) + ".txt"] = "small " + std::to_string(i);
    tree_["big.bin"] = engine_testing::Content(1 << 20, 7);
    Publish("1", tree_);
    bigBlob_ = engine_testing::BlobRequestPath(engine_testing::Md5Hex(tree_["big.bin"]));
    devserver::PathFault slow;
    slow.path = bigBlob_;
    slow.fault.kind = devserver::FaultKind::kDrip;
    slow.fault.bytesPerSecond = dripBytesPerSecond_;
    server().faults().Add(slow);
    devserver::RepositoryService& service = server().service();
    testing_support::WriteFileBytes(
        Game() / "settings.json",
        "{\"documentBaseUrl\": \"" + service.documentBaseUrl() + "\", \"blobBaseUrl\": \"" +
            service.blobBaseUrl() + "\", \"caBundle\": \"" + service.caFile().string() +
            "\", \"documentKey\": \"" + base::HexEncode(engine_testing::kDocumentKey) + "\"}");
  }

  // Starts a console launcher and waits until the big file is on its way to it (not to the
  // launcher before it, which may have asked for it already).
  std::unique_ptr<BackgroundLauncher> StartUpdate(std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--headless", "--no-play", "--settings", "settings.json"});
    const std::size_t before = server().CountRequests(bigBlob_);
    auto launcher = std::make_unique<BackgroundLauncher>(Game(), std::move(options),
                                                         Game() / ".." / "output.txt");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server().CountRequests(bigBlob_) == before &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(server().CountRequests(bigBlob_), before) << Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // some of the body arrived
    return launcher;
  }

  // Starts a console launcher with --progress json whose standard output is `output` and whose
  // standard input is `input` (-1: none), SIGPIPE left as a shell leaves it; `testEnds` are the
  // test's ends of the pipes, which the launcher must not hold. Standard error goes to
  // errors.txt beside the game. 0 when it could not be started.
  pid_t StartJsonLauncher(int input, int output, std::initializer_list<int> testEnds) {
    std::vector<std::string> arguments{LAUNCHER_EXECUTABLE, "--headless", "--no-play",
                                       "--progress",        "json",       "--settings",
                                       "settings.json"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string errors = ErrorsFile().string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, Game().c_str());
    if (input >= 0) {
      posix_spawn_file_actions_adddup2(&actions, input, 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    for (const int end : testEnds) posix_spawn_file_actions_addclose(&actions, end);
    if (input >= 0) posix_spawn_file_actions_addclose(&actions, input);
    posix_spawn_file_actions_addclose(&actions, output);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t launcher = 0;
    if (::posix_spawn(&launcher, LAUNCHER_EXECUTABLE, &actions, &attributes, argv.data(),
                      environ) != 0) {
      launcher = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return launcher;
  }

  std::filesystem::path ErrorsFile() const { return Game() / ".." / "errors.txt"; }

  std::string Output() const {
    return testing_support::ReadFileBytes(Game() / ".." / "output.txt");
  }

  // Every game file whole or absent, no work folder left, and nothing recorded as installed.
  void ExpectSafelyStopped() {
    const engine_testing::Tree present = engine_testing::ReadTree(
        Game(), {"update.ini", "settings.json", "config.json", "launcher.lock", "launcher.log"});
    for (const auto& [path, content] : present) EXPECT_EQ(content, tree_[path]) << path;
    EXPECT_FALSE(std::filesystem::exists(Game() / "big.bin"));
    EXPECT_TRUE(engine_testing::LeftoverFiles(Game()).empty());
    EXPECT_EQ(engine_testing::ReadInstalled(Game()).commit, "");
  }

  engine_testing::Tree tree_;
  std::string bigBlob_;
  std::uint64_t dripBytesPerSecond_ = 16 << 10;
};

// Ctrl-C or SIGTERM stops the update at a safe point and ends the launcher with 128 plus the
// signal; the next start completes the update.
TEST_F(InterruptedUpdate, SignalStopsTheUpdateSafelyAndTheNextRunCompletes) {
  const struct {
    int signal;
    const char* resultLine;  // with --progress json, the last line, once the update has stopped
  } cases[] = {
      {SIGINT, nullptr},
      {SIGTERM, ",\"outcome\":\"terminated\",\"exitCode\":143}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    auto launcher =
        StartUpdate(c.resultLine != nullptr ? std::vector<std::string>{"--progress", "json"}
                                            : std::vector<std::string>{});
    ASSERT_TRUE(launcher->started());
    launcher->Signal(c.signal);
    const std::optional<int> code = launcher->WaitForExit(std::chrono::seconds(3));
    ASSERT_TRUE(code.has_value()) << "still running 3 s after the signal\n" << Output();
    EXPECT_EQ(*code, 128 + c.signal) << Output();
    const std::string output = Output();
    const std::size_t stopped = output.find("stopped on request");
    EXPECT_NE(stopped, std::string::npos) << output;
    if (c.resultLine != nullptr) {
      const std::size_t result = output.rfind(",\"outcome\"");
      ASSERT_NE(result, std::string::npos) << output;
      EXPECT_EQ(output.substr(result), c.resultLine);
      EXPECT_LT(stopped, result) << output;
    }
    ExpectSafelyStopped();
  }

  server().faults().Clear();
  const Outcome next = RunLauncher(Game(), "--headless --no-play --settings settings.json");
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_EQ(engine_testing::ReadTree(Game(), {"update.ini", "settings.json", "config.json",
                                              "launcher.lock", "launcher.log"}),
            tree_);
}

// A second Ctrl-C does not wait for the safe point, and still leaves no torn file.
TEST_F(InterruptedUpdate, SecondInterruptEndsAtOnce) {
  auto launcher = StartUpdate();
  ASSERT_TRUE(launcher->started());
  launcher->Signal(SIGINT);
  launcher->Signal(SIGINT);
  const std::optional<int> code = launcher->WaitForExit(std::chrono::seconds(3));
  ASSERT_TRUE(code.has_value()) << Output();
  EXPECT_EQ(*code, 130) << Output();
  EXPECT_FALSE(std::filesystem::exists(Game() / "big.bin"));
  EXPECT_EQ(engine_testing::ReadInstalled(Game()).commit, "");
}

// A program that reads the JSON lines and closes its end early: the launcher is not ended by the
// closed pipe but stops the update at a safe point, as an interrupt would.
TEST_F(InterruptedUpdate, JsonReaderThatGoesAwayStopsTheUpdateSafely) {
  int lines[2];
  ASSERT_EQ(::pipe(lines), 0);
  const std::string errors = ErrorsFile().string();
  const pid_t launcher = StartJsonLauncher(-1, lines[1], {lines[0]});
  ASSERT_NE(launcher, 0);
  ::close(lines[1]);

  // Read until the big file is on its way, then go away.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server().CountRequests(bigBlob_) == 0 && std::chrono::steady_clock::now() < deadline) {
    char buffer[4096];
    pollfd ready{lines[0], POLLIN, 0};
    if (::poll(&ready, 1, 10) > 0 && ::read(lines[0], buffer, sizeof buffer) <= 0) break;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::close(lines[0]);

  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 500 && ended == 0; ++i) {
    ended = ::waitpid(launcher, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    ::kill(launcher, SIGKILL);
    ::waitpid(launcher, &status, 0);
  }
  ASSERT_NE(ended, 0) << "still running 5 s after its reader went away";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                              : "exit code " + std::to_string(WEXITSTATUS(status)));
  EXPECT_NE(testing_support::ReadFileBytes(errors).find("stopped on request"), std::string::npos)
      << testing_support::ReadFileBytes(errors);
  ExpectSafelyStopped();
}

// A run for programs (--progress json): standard output holds nothing but JSON objects, one a
// line, from the first state to the result.
class JsonProgress : public InterruptedUpdate {
 protected:
  JsonProgress() { dripBytesPerSecond_ = 384 << 10; }  // the big file takes about 3 s

  // Runs the launcher and parses every line of its standard output.
  std::vector<rapidjson::Document> Run(const std::string& options, int& exitCode) {
    const Outcome run =
        RunLauncher(Game(), "--headless --progress json --settings settings.json " + options, "",
                    "2>'" + (Game() / ".." / "errors.txt").string() + "'");
    exitCode = run.exitCode;
    std::vector<rapidjson::Document> lines;
    std::size_t at = 0;
    while (at < run.output.size()) {
      const std::size_t end = run.output.find('\n', at);
      EXPECT_NE(end, std::string::npos)
          << "a line without its line feed: " << run.output.substr(at);
      if (end == std::string::npos) break;
      const std::string line = run.output.substr(at, end - at);
      at = end + 1;
      rapidjson::Document& document = lines.emplace_back();
      document.Parse<rapidjson::kParseValidateEncodingFlag>(line.data(), line.size());
      EXPECT_TRUE(!document.HasParseError() && document.IsObject() && document.HasMember("type") &&
                  document["type"].IsString() && document.HasMember("elapsedMs") &&
                  document["elapsedMs"].IsUint64())
          << line;
      if (document.HasParseError() || !document.IsObject()) lines.pop_back();
    }
    return lines;
  }

  static std::string Type(const rapidjson::Value& line) { return line["type"].GetString(); }
  static std::string Text(const rapidjson::Value& line, const char* key) {
    return line.HasMember(key) && line[key].IsString() ? line[key].GetString() : "<missing>";
  }

  // The states in order, a passing scan left out: a fresh installation may scan within a tick.
  static std::vector<std::string> States(const std::vector<rapidjson::Document>& lines) {
    std::vector<std::string> states;
    for (const auto& line : lines) {
      if (Type(line) == "state" && Text(line, "state") != "scanning") {
        states.push_back(Text(line, "state"));
      }
    }
    return states;
  }

  // The result comes last, once, with the process's exit code.
  static void ExpectResult(const std::vector<rapidjson::Document>& lines, const char* outcome,
                           int exitCode) {
    ASSERT_FALSE(lines.empty());
    const rapidjson::Value& last = lines.back();
    EXPECT_EQ(Type(last), "result");
    EXPECT_EQ(Text(last, "outcome"), outcome);
    EXPECT_TRUE(last["exitCode"].IsInt() && last["exitCode"].GetInt() == exitCode);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_NE(Type(lines[i]), "result") << i;
  }
};

TEST_F(JsonProgress, StatesProgressMessagesAndTheResult) {
  int exitCode = -1;
  const std::vector<rapidjson::Document> install = Run("--no-play", exitCode);
  EXPECT_EQ(exitCode, 0);
  ExpectResult(install, "ready", 0);
  EXPECT_EQ(States(install),
            (std::vector<std::string>{"checking-version", "downloading", "update-finished",
                                      "verifying-dependencies", "computing-routes", "ready"}));

  std::uint64_t lastElapsed = 0;
  std::optional<std::uint64_t> lastProgress;
  int downloading = 0, withRate = 0, withTimeLeft = 0;
  for (const auto& line : install) {
    const std::uint64_t elapsed = line["elapsedMs"].GetUint64();
    EXPECT_GE(elapsed, lastElapsed);
    lastElapsed = elapsed;
    EXPECT_NE(Type(line), "message");
    if (Type(line) != "progress") continue;

    // At most 4 a second.
    if (lastProgress) {
      EXPECT_GE(elapsed - *lastProgress, 250u);
    }
    lastProgress = elapsed;
    const double percent = line["percent"].GetDouble();
    const std::uint64_t done = line["bytesDone"].GetUint64();
    const std::uint64_t total = line["bytesTotal"].GetUint64();
    EXPECT_TRUE(percent >= 0 && percent <= 100) << percent;
    EXPECT_LE(done, total);
    if (Text(line, "state") != "downloading") continue;
    ++downloading;
    ASSERT_GT(total, 0u);
    // The percentage and the bytes are one reading; percentages have two decimals.
    EXPECT_NEAR(percent, static_cast<double>(done) / static_cast<double>(total) * 100, 0.01);
    withRate += line["bytesPerSecond"].IsUint64() && line["bytesPerSecond"].GetUint64() > 0;
    withTimeLeft += line["secondsLeft"].IsUint64();
  }
  EXPECT_GE(downloading, 2);
  EXPECT_GT(withRate, 0);
  EXPECT_GT(withTimeLeft, 0);

  // Installed now. Without --no-play the console presses Play, and the game client is missing:
  // the message box, with the answer the console gave, and the outcome.
  server().faults().Clear();
  const std::vector<rapidjson::Document> play = Run("", exitCode);
  EXPECT_EQ(exitCode, 3);
  ExpectResult(play, "game-start-failed", 3);
  EXPECT_EQ(States(play).back(), "ready");
  int messages = 0;
  for (const auto& line : play) {
    if (Type(line) != "message") continue;
    ++messages;
    EXPECT_EQ(Text(line, "caption"), "Game start failure");
    EXPECT_EQ(Text(line, "text"),
              "For support, contact us via forum or ticket, and attach a screenshot of this "
              "error.");
    ASSERT_TRUE(line["buttons"].IsArray() && line["buttons"].Size() == 1);
    EXPECT_STREQ(line["buttons"][0].GetString(), "ok");
    EXPECT_EQ(Text(line, "answer"), "ok");
  }
  EXPECT_EQ(messages, 1);
}

// A blob host whose largest blob fails its checksum twice: each attempt takes the blob again,
// and no progress line says more than 100 percent or more bytes than the total.
class JsonProgressOfRetries : public JsonProgress {
 protected:
  JsonProgressOfRetries() { dripBytesPerSecond_ = 2 << 20; }
};

TEST_F(JsonProgressOfRetries, NoLineShowsMoreThanTheWhole) {
  const std::uint64_t size = std::filesystem::file_size(Repository() / bigBlob_.substr(1));
  devserver::PathFault corrupt;
  corrupt.path = bigBlob_;
  corrupt.fault.kind = devserver::FaultKind::kCorrupt;
  corrupt.fault.afterBytes = size - 64;
  corrupt.fault.firstRequests = 2;
  server().faults().Add(corrupt);

  int exitCode = -1;
  const std::vector<rapidjson::Document> lines = Run("--no-play", exitCode);
  EXPECT_EQ(exitCode, 0);
  ExpectResult(lines, "ready", 0);
  EXPECT_EQ(server().CountRequests(bigBlob_), 3u);
  int downloading = 0;
  for (const auto& line : lines) {
    if (Type(line) != "progress" || Text(line, "state") != "downloading") continue;
    ++downloading;
    EXPECT_LE(line["percent"].GetDouble(), 100.0);
    EXPECT_LE(line["bytesDone"].GetUint64(), line["bytesTotal"].GetUint64());
  }
  EXPECT_GE(downloading, 4);
}

// A program drives the launcher: it reads the JSON lines and writes "pause" and "resume" to the
// launcher's standard input. While paused the download takes no byte and says so; resumed, it
// completes over the same request.
TEST_F(JsonProgress, PauseAndResumeFromStandardInput) {
  int input[2], output[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  const std::string errors = ErrorsFile().string();
  const pid_t launcher = StartJsonLauncher(input[0], output[1], {input[1], output[0]});
  ASSERT_NE(launcher, 0);
  ::close(input[0]);
  ::close(output[1]);

  std::vector<rapidjson::Document> lines;
  std::string pending;
  bool ended = false;
  // Reads what arrives within `wait`; every whole line is parsed and kept.
  const auto readFor = [&](std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!ended && std::chrono::steady_clock::now() < until) {
      pollfd ready{output[0], POLLIN, 0};
      if (::poll(&ready, 1, 10) <= 0) continue;
      char buffer[4096];
      const ssize_t count = ::read(output[0], buffer, sizeof buffer);
      if (count <= 0) {
        ended = true;
        break;
      }
      pending.append(buffer, static_cast<std::size_t>(count));
      for (std::size_t end = pending.find('\n'); end != std::string::npos;
           end = pending.find('\n')) {
        lines.emplace_back().Parse(pending.substr(0, end).c_str());
        EXPECT_TRUE(lines.back().IsObject()) << pending.substr(0, end);
        if (!lines.back().IsObject()) lines.pop_back();
        pending.erase(0, end + 1);
      }
    }
  };
  const auto write = [&](const std::string& line) {
    ASSERT_EQ(::write(input[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  // The index of the first line at or after `from` that `matches`, reading for up to 20 s.
  const auto waitFor = [&](std::size_t from, const auto& matches) -> std::optional<std::size_t> {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      for (std::size_t i = from; i < lines.size(); ++i) {
        if (matches(lines[i])) return i;
      }
      if (ended || std::chrono::steady_clock::now() > deadline) return std::nullopt;
      readFor(std::chrono::milliseconds(50));
    }
  };
  const auto progressOf = [](const char* state) {
    return [state](const rapidjson::Value& line) {
      return Type(line) == "progress" && Text(line, "state") == state &&
             line["bytesDone"].GetUint64() > 0;
    };
  };
  const auto stateLine = [](const char* state) {
    return [state](const rapidjson::Value& line) {
      return Type(line) == "state" && Text(line, "state") == state;
    };
  };

  const auto downloading = waitFor(0, progressOf("downloading"));
  ASSERT_TRUE(downloading) << testing_support::ReadFileBytes(errors);
  write("hello\n");  // no command: nothing changes
  write("pause\n");
  const auto paused = waitFor(*downloading, stateLine("paused"));
  ASSERT_TRUE(paused);
  const std::string pausedText = Text(lines[*paused], "text");
  EXPECT_EQ(pausedText.rfind("Update paused: ", 0), 0u) << pausedText;
  EXPECT_EQ(pausedText.substr(pausedText.size() - 10), "% complete") << pausedText;
  // A piece that was already past the check lands; from then on nothing moves.
  readFor(std::chrono::milliseconds(300));
  const std::size_t held = lines.size();
  readFor(std::chrono::milliseconds(2000));
  std::optional<std::uint64_t> heldBytes;
  int pausedProgress = 0;
  for (std::size_t i = held; i < lines.size(); ++i) {
    ASSERT_EQ(Type(lines[i]), "progress");
    EXPECT_EQ(Text(lines[i], "state"), "paused");
    EXPECT_EQ(lines[i]["bytesPerSecond"].GetUint64(), 0u);
    EXPECT_TRUE(lines[i]["secondsLeft"].IsNull());
    const std::uint64_t done = lines[i]["bytesDone"].GetUint64();
    if (heldBytes) {
      EXPECT_EQ(done, *heldBytes);
    }
    heldBytes = done;
    ++pausedProgress;
  }
  EXPECT_GE(pausedProgress, 2);
  ASSERT_TRUE(heldBytes);

  write("resume\n");
  const auto resumed = waitFor(*paused, stateLine("resumed"));
  ASSERT_TRUE(resumed);
  EXPECT_EQ(Text(lines[*resumed], "text").rfind("File update in progress: ", 0), 0u);
  const auto movedOn = waitFor(*resumed, progressOf("downloading"));
  ASSERT_TRUE(movedOn);
  readFor(std::chrono::seconds(20));
  ::close(input[1]);
  ::close(output[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ExpectResult(lines, "ready", 0);
  EXPECT_EQ(States(lines),
            (std::vector<std::string>{"checking-version", "downloading", "paused", "resumed",
                                      "update-finished", "verifying-dependencies",
                                      "computing-routes", "ready"}));
  EXPECT_EQ(engine_testing::ReadTree(Game(), {"update.ini", "settings.json", "config.json",
                                              "launcher.lock", "launcher.log"}),
            tree_);
  EXPECT_EQ(server().CountRequests(bigBlob_), 1u);
  EXPECT_NE(testing_support::ReadFileBytes(errors).find("\"hello\" is no command"),
            std::string::npos)
      << testing_support::ReadFileBytes(errors);
}

}  // namespace
