/*
 * Checks the log's life on disk: the previous run is moved aside at the start, writing stops near
 * a size limit, and a log that cannot be opened is left out quietly. Each test uses its own
 * temporary directory and reads the files back as bytes.
 */
#include "shell/log_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace shell {
namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

TEST(LogFileTest, KeepsThePreviousRunAndStartsAfresh) {
  TempDir dir;
  WriteFileBytes(dir / "launcher.log.1", "two runs ago\n");
  WriteFileBytes(dir / "launcher.log", "last run\n");

  {
    // The inner scope destroys the log before the files are read back.
    LogFile log(dir / "launcher.log");
    log.Write(base::LogLevel::Error, "update", "commit head: HTTP status 404");
  }

  EXPECT_EQ(ReadFileBytes(dir / "launcher.log.1"), "last run\n");
  const std::string now = ReadFileBytes(dir / "launcher.log");
  // The leading space lets the line begin with a prefix this test does not fix.
  EXPECT_NE(now.find(" error [update] commit head: HTTP status 404\n"), std::string::npos) << now;
  EXPECT_EQ(now.find("last run"), std::string::npos);
}

TEST(LogFileTest, StopsAtItsLimitWithOneLastLine) {
  TempDir dir;
  LogFile log(dir / "launcher.log", 300);
  // The messages alone come to 100 × 40 = 4000 bytes, far beyond the limit of 300.
  for (int i = 0; i < 100; ++i) log.Write(base::LogLevel::Warning, "routes", std::string(40, 'x'));

  const std::string written = ReadFileBytes(dir / "launcher.log");
  // The extra 100 bytes leave room for the closing line, which may go past the limit.
  EXPECT_LE(written.size(), 300u + 100u);
  EXPECT_NE(written.find("the log is full"), std::string::npos) << written;
  // Equal first and last positions mean the notice occurs once; the check before rules out both
  // being npos.
  EXPECT_EQ(written.rfind("the log is full"), written.find("the log is full"));
}

TEST(LogFileTest, UnwritablePlaceLeavesTheLauncherWithoutALog) {
  TempDir dir;
  // The parent directory does not exist. Neither opening nor writing may throw, and the directory
  // must not be created on the way.
  LogFile log(dir / "missing" / "launcher.log");
  log.Write(base::LogLevel::Error, "launch", "cannot start main.exe");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace shell
