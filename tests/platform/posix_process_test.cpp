// Starting and ending real processes through the POSIX platform.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/posix/posix_system.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Makes a file that can be started like a program: the first line names the interpreter, and mode
// 0755 gives the execute permission.
void WriteScript(const std::filesystem::path& file, const std::string& body) {
  WriteFileBytes(file, "#!/bin/sh\n" + body);
  ::chmod(file.c_str(), 0755);
}

// Polls for a file that a started program writes.
std::string AwaitFile(const std::filesystem::path& file) {
  // Gives up after 500 waits of 10 ms, about five seconds, without reporting it here.
  for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The file exists as soon as the shell opens it, before any output is in it, so the script gets
  // a moment to finish writing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return ReadFileBytes(file);
}

TEST(PosixStartProgram, RunsExecutablesInTheirDirectoryWithSplitParameters) {
  TempDir dir;
  // printf repeats its format for each argument, so the brackets show where the parameters were
  // split. The leading blank must not produce an empty argument.
  WriteScript(dir / "main.exe", "pwd > started.txt; printf '[%s]' \"$@\" >> started.txt\n");
  platform::PosixSystem system;
  ASSERT_TRUE(system.StartProgram(dir / "main.exe", " dac AbC-_9", dir.path()));
  EXPECT_EQ(AwaitFile(dir / "started.txt"), dir.path().string() + "\n[dac][AbC-_9]");
}

TEST(PosixStartProgram, WindowsExecutablesGoThroughTheRunner) {
  TempDir dir;
  // The output goes next to the script itself, found through $0, so it does not depend on the
  // working directory.
  WriteScript(dir / "runner", "printf '[%s]' \"$@\" > \"$(dirname \"$0\")/ran.txt\"\n");
  WriteFileBytes(dir / "main.exe", "MZ\x90\x00 not really a program");
  // The runner setting is a command line of its own: its --quiet comes first, then the program's
  // path, then the parameters.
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
  // Directories usually carry execute bits as well, so a check of permissions alone would not
  // refuse this one.
  EXPECT_FALSE(system.StartProgram(dir.path(), "", dir.path()));
  WriteFileBytes(dir / "win.exe", "MZ");
  EXPECT_FALSE(system.StartProgram(dir / "win.exe", "", dir.path()));  // runner missing

  system.MarkExecutable(dir / "plain.exe");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "plain.exe").c_str(), &info), 0);
  // The shift lines the read bits up with the execute bits: whoever may read may now execute. Mode
  // 0644 gives 0444 >> 2 = 0111, mode 0600 gives 0400 >> 2 = 0100.
  EXPECT_EQ(info.st_mode & 0111, (info.st_mode & 0444) >> 2);
  EXPECT_TRUE(system.StartProgram(dir / "plain.exe", "", dir.path()));
}

TEST(PosixTerminateProcesses, EndsEveryProcessOfTheNameIgnoringCase) {
  TempDir dir;
  // Two processes whose executable is named MAIN.EXE, one bystander.
  std::filesystem::copy_file("/bin/sleep", dir / "MAIN.EXE");
  std::filesystem::copy_file("/bin/sleep", dir / "other.exe");
  platform::PosixSystem system;
  ASSERT_TRUE(system.StartProgram(dir / "MAIN.EXE", "30", dir.path()));
  ASSERT_TRUE(system.StartProgram(dir / "MAIN.EXE", "30", dir.path()));
  ASSERT_TRUE(system.StartProgram(dir / "other.exe", "30", dir.path()));
  // Gives the three programs time to be running under their own names before they are searched
  // for.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  EXPECT_EQ(system.TerminateProcessesByName("main.exe"), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // SIGKILL takes effect
  EXPECT_EQ(system.TerminateProcessesByName("main.exe"), 0);
  // A count of 1 proves that the bystander survived the earlier calls, and ends it before its 30
  // seconds are over.
  EXPECT_EQ(system.TerminateProcessesByName("OTHER.exe"), 1);
}

TEST(PosixSystem, TempDirectoryEndsWithASeparator) {
  const auto temp = platform::PosixSystem().TempDirectory().string();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '/');
}

}  // namespace
