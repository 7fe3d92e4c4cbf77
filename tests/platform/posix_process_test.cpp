// Starting and ending real processes through the POSIX platform.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/posix/posix_system.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// The execute permission has to be added, as a script cannot be started directly without it.
void WriteScript(const std::filesystem::path& file, const std::string& body) {
  WriteFileBytes(file, "#!/bin/sh\n" + body);
  ::chmod(file.c_str(), 0755);
}

// Polls for a file that a started program writes.
std::string AwaitFile(const std::filesystem::path& file) {
  // Gives up after 500 rounds of 10 ms, about five seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The shell creates the file before the output is in it, so a file that exists may not be
  // complete yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return ReadFileBytes(file);
}

TEST(PosixStartProgram, RunsExecutablesInTheirDirectoryWithSplitParameters) {
  TempDir dir;
  // printf repeats its format for each argument, so the brackets show where the parameter string
  // was split; the relative file name lands in the working directory.
  WriteScript(dir / "main.exe", "pwd > started.txt; printf '[%s]' \"$@\" >> started.txt\n");
  platform::PosixSystem system;
  ASSERT_TRUE(system.StartProgram(dir / "main.exe", " dac AbC-_9", dir.path()));
  EXPECT_EQ(AwaitFile(dir / "started.txt"), dir.path().string() + "\n[dac][AbC-_9]");
}

TEST(PosixStartProgram, WindowsExecutablesGoThroughTheRunner) {
  TempDir dir;
  WriteScript(dir / "runner", "printf '[%s]' \"$@\" > \"$(dirname \"$0\")/ran.txt\"\n");
  WriteFileBytes(dir / "main.exe", "MZ\x90\x00 not really a program");
  // The runner setting is itself split like a command line: its option comes first, then the
  // program's path, then the program's parameters.
  platform::PosixSystem system({(dir / "runner").string() + " --quiet", {}});
  ASSERT_TRUE(system.StartProgram(dir / "main.exe", " dac ", dir.path()));
  EXPECT_EQ(AwaitFile(dir / "ran.txt"), "[--quiet][" + (dir / "main.exe").string() + "][dac]");
}

TEST(PosixStartProgram, RefusesWhatCannotRun) {
  TempDir dir;
  WriteFileBytes(dir / "plain.exe", "#!/bin/sh\ntrue\n");  // not executable
  platform::PosixSystem system({(dir / "no-such-runner").string(), {}});
  EXPECT_FALSE(system.StartProgram(dir / "plain.exe", "", dir.path()));
  EXPECT_FALSE(system.StartProgram(dir / "missing.exe", "", dir.path()));
  EXPECT_FALSE(system.StartProgram(dir.path(), "", dir.path()));
  WriteFileBytes(dir / "win.exe", "MZ");
  EXPECT_FALSE(system.StartProgram(dir / "win.exe", "", dir.path()));  // runner missing

  system.MarkExecutable(dir / "plain.exe");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "plain.exe").c_str(), &info), 0);
  // A read bit shifted right by two is the execute bit of the same class. Mode 0640 gives 0110, so
  // those who may not read the file do not gain execution.
  EXPECT_EQ(info.st_mode & 0111, (info.st_mode & 0444) >> 2);
  // The missing runner does not matter once the script itself may run.
  EXPECT_TRUE(system.StartProgram(dir / "plain.exe", "", dir.path()));
}

TEST(PosixTerminateProcesses, EndsEveryProcessOfTheNameIgnoringCase) {
  TempDir dir;
  // Names of this test's own: every process of a name on the machine is ended, and tests that
  // run meanwhile start game clients named main.exe.
  const std::string id = std::to_string(::getpid());
  const std::string game = "GAME-" + id + ".EXE";
  const std::string other = "other-" + id + ".exe";
  // Two processes whose executable is named GAME-<id>.EXE, one bystander.
  std::filesystem::copy_file("/bin/sleep", dir / game);
  // The bystander has to outlive both calls for the game's name, so that the last call still finds
  // it.
  std::filesystem::copy_file("/bin/sleep", dir / other);
  platform::PosixSystem system;
  ASSERT_TRUE(system.StartProgram(dir / game, "30", dir.path()));
  ASSERT_TRUE(system.StartProgram(dir / game, "30", dir.path()));
  ASSERT_TRUE(system.StartProgram(dir / other, "30", dir.path()));
  // The started processes need a moment to run under their new names before they can be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  EXPECT_EQ(system.TerminateProcessesByName("game-" + id + ".exe"), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // SIGKILL takes effect
  // Processes already ended must not be counted again.
  EXPECT_EQ(system.TerminateProcessesByName("game-" + id + ".exe"), 0);
  EXPECT_EQ(system.TerminateProcessesByName("OTHER-" + id + ".exe"), 1);
}

TEST(PosixSystem, TempDirectoryEndsWithASeparator) {
  const auto temp = platform::PosixSystem().TempDirectory().string();
  // Calling back() on an empty string is undefined, so the test stops here in that case.
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '/');
}

}  // namespace
