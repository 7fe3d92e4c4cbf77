#include "platform/display.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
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

}  // namespace
