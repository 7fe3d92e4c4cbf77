#include "platform/display.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// An X server of the test's own, with one screen of the given size, on a free display number.
class Xvfb {
 public:
  explicit Xvfb(const char* screen) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(pipeFds[0]);
      const std::string fd = std::to_string(pipeFds[1]);
      std::freopen("/dev/null", "w", stderr);
      // -noreset: a server that resets when its last client leaves announces its number again,
      // into a pipe nobody reads any more, and dies of it.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    // The number and its line feed come in separate writes; closing the pipe before the line
    // feed arrived would kill the server.
    std::string number;
    char c;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeFds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

class DisplayEnvironment {
 public:
  explicit DisplayEnvironment(const std::string& value) {
    if (const char* old = getenv("DISPLAY")) old_ = old;
    value.empty() ? unsetenv("DISPLAY") : setenv("DISPLAY", value.c_str(), 1);
  }
  ~DisplayEnvironment() { old_.empty() ? unsetenv("DISPLAY") : setenv("DISPLAY", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(PrimaryDisplay, ReportsTheXServersScreenAndModesSmallestFirst) {
  Xvfb server("1920x1080x24");
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  DisplayEnvironment environment(server.display());
  ASSERT_TRUE(platform::DisplayServerAnswers());

  const auto primary = platform::QueryPrimaryDisplay();
  ASSERT_TRUE(primary.has_value());
  EXPECT_EQ(primary->current, (platform::DisplayMode{1920, 1080}));
  EXPECT_EQ(primary->screen, (platform::DisplayMode{1920, 1080}));
  ASSERT_FALSE(primary->modes.empty());
  EXPECT_NE(
      std::find(primary->modes.begin(), primary->modes.end(), platform::DisplayMode{1920, 1080}),
      primary->modes.end());
  EXPECT_TRUE(std::is_sorted(primary->modes.begin(), primary->modes.end(),
                             [](const platform::DisplayMode& a, const platform::DisplayMode& b) {
                               return a.width < b.width;
                             }));
}

TEST(PrimaryDisplay, NothingWithoutADisplayServer) {
  {
    DisplayEnvironment environment("");
    EXPECT_FALSE(platform::QueryPrimaryDisplay().has_value());
  }
  DisplayEnvironment environment(":9876");  // nobody listens there
  EXPECT_FALSE(platform::QueryPrimaryDisplay().has_value());
}

// Which devices a machine has decides the renderer, so each case runs in a child of its own with
// a private /dev: an empty one, or one with a DRI render node.
TEST(GpuRendering, NeedsAGraphicsDeviceAndIsNotForcedToSoftware) {
  struct Case {
    const char* name;
    bool renderNode;
    const char* forceSoftware;  // LIBGL_ALWAYS_SOFTWARE, null for unset
    bool available;
  };
  const Case cases[] = {
      {"no device", false, nullptr, false},
      {"render node", true, nullptr, true},
      {"render node, software forced", true, "1", false},
      {"render node, forcing switched off", true, "0", true},
      {"render node, empty variable", true, "", true},
  };
  if (geteuid() != 0) GTEST_SKIP() << "a private /dev needs root";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") != 0) {
        _exit(3);
      }
      if (c.renderNode) {
        if (mkdir("/dev/dri", 0755) != 0) _exit(3);
        std::FILE* node = std::fopen("/dev/dri/renderD128", "w");
        if (node == nullptr) _exit(3);
        std::fclose(node);
      }
      if (c.forceSoftware != nullptr) {
        setenv("LIBGL_ALWAYS_SOFTWARE", c.forceSoftware, 1);
      } else {
        unsetenv("LIBGL_ALWAYS_SOFTWARE");
      }
      _exit(platform::GpuRenderingAvailable() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "the child could not make a private /dev";
    EXPECT_EQ(WEXITSTATUS(status) == 1, c.available);
  }
}

}  // namespace
