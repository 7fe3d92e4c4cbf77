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

// After gtest, whose names Xlib's macros (None, Bool) would otherwise replace.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// An X server of the test's own, with one screen of the given size, on a free display number.
// By default it keeps running when its last client leaves instead of resetting.
class Xvfb {
 public:
  explicit Xvfb(const char* screen, bool resetWhenIdle = false) {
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
             resetWhenIdle ? static_cast<char*>(nullptr) : "-noreset", static_cast<char*>(nullptr));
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
  ASSERT_NE(platform::ConnectDisplayServer(), nullptr);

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

// Sets a mark on the root window in a connection of its own, or tells whether it is there. A
// server that resets clears it.
void MarkRootWindow(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  ASSERT_NE(connection, nullptr);
  const Atom mark = XInternAtom(connection, "LAUNCHER_TEST_MARK", False);
  const unsigned char value = 1;
  XChangeProperty(connection, DefaultRootWindow(connection), mark, XA_CARDINAL, 8, PropModeReplace,
                  &value, 1);
  XCloseDisplay(connection);
}

bool RootWindowMarked(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection == nullptr) return false;
  const Atom mark = XInternAtom(connection, "LAUNCHER_TEST_MARK", True);
  int count = 0;
  Atom* properties = XListProperties(connection, DefaultRootWindow(connection), &count);
  const bool marked =
      mark != 0 && std::find(properties, properties + count, mark) != properties + count;
  if (properties != nullptr) XFree(properties);
  XCloseDisplay(connection);
  return marked;
}

// The window toolkit connects while the launcher still holds the connection that found the
// server, so the server never sees its last client leave in between and never resets under it.
TEST(DisplayServer, HeldConnectionKeepsTheServerFromResetting) {
  Xvfb server("800x600x24", /*resetWhenIdle=*/true);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  DisplayEnvironment environment(server.display());

  auto found = platform::ConnectDisplayServer();
  ASSERT_NE(found, nullptr);
  MarkRootWindow(server.display());
  EXPECT_TRUE(RootWindowMarked(server.display()));

  // Once every client has gone the server resets, which shows that the mark tells resets apart.
  found.reset();
  bool cleared = false;
  for (int attempt = 0; attempt < 100 && !cleared; ++attempt) {
    cleared = !RootWindowMarked(server.display());
    if (!cleared) usleep(100'000);
  }
  EXPECT_TRUE(cleared);
}

TEST(DisplayServer, NoneWithoutAServerThatAnswers) {
  {
    DisplayEnvironment environment("");
    EXPECT_EQ(platform::ConnectDisplayServer(), nullptr);
  }
  DisplayEnvironment environment(":9876");  // nobody listens there
  EXPECT_EQ(platform::ConnectDisplayServer(), nullptr);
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
