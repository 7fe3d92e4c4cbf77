/*
 * Drives the hotfix installer and the runtime installation step against a fake system and a fake
 * downloader, so nothing is fetched or installed. The fake system decides which hotfixes are
 * listed and records every program start, while the launcher's ini file in a temporary directory
 * holds the flags that outlive an installer. Most hotfix tests call Poll themselves and check the
 * state after each step. The ones that call Start leave the stepping to the polling thread and
 * wait, with a deadline, for its effects.
 */
#include "prerequisites/hotfix_installer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/launcher_paths.h"
#ifndef _WIN32
#include "platform/posix/posix_system.h"
#endif
#include "support/fake_system.h"
#include "support/temp_dir.h"

namespace prerequisites {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::FakeSystem;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

constexpr char kX86Url[] =
    "https://download.windows-updates.test/download/C/8/0/C8036E07-4382-46BD-BFFB-46A6D397222A/"
    "Windows6.1-KB3080149-x86.msu";
constexpr char kX64Url[] =
    "https://catalog.windows-updates.test/d/msdownload/update/software/updt/2015/08/"
    "windows6.1-kb3080149-x64_f25965cefd63a0188b1b6f4aad476a6bd28b68ce.msu";
constexpr char kX86Name[] = "windows6.1-kb3080149-x86.msu";
constexpr char kX64Name[] = "windows6.1-kb3080149-x64.msu";

// Tries the condition every 5 ms until it holds or the limit has passed. The condition is tested
// before the clock, so one that already holds succeeds even with a limit of zero. It runs without
// any lock, so it must take the ones it needs.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Records the downloads asked for and stores a small package for each, or fails them.
struct FakeDownloads {
  struct Download {
    std::string url;
    fs::path file;
  };
  // Guards the members below, because the downloader runs on the polling thread while a test reads
  // the count.
  std::mutex mutex;
  // Tests read this list directly only where they call Poll themselves and no second thread
  // exists; the others go through count().
  std::vector<Download> downloads;
  bool succeed = true;
  int failuresFirst = 0;  // downloads that fail before `succeed` applies

  PackageDownloader Downloader() {
    // The returned function keeps a pointer to this object, which must therefore outlive each
    // installer that was given it.
    return [this](const std::string& url, const fs::path& file) {
      std::lock_guard lock(mutex);
      downloads.push_back({url, file});
      // The result is settled before the counter drops. With failuresFirst at 1, the first call
      // sees 1, fails and lowers it to 0, and the second call succeeds.
      const bool ok = succeed && failuresFirst == 0;
      if (failuresFirst > 0) --failuresFirst;
      // A failed download leaves a file behind too, so a test can tell whether the installer
      // removes it.
      WriteFileBytes(file, ok ? "package" : "part");
      return ok;
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return downloads.size();
  }
};

// Sets up a Windows 7 system whose current directory is the temporary one, with download hosts
// that match the expected addresses above. Tests create the installer themselves, since many must
// first change what the fakes answer.
class HotfixInstallerTest : public ::testing::Test {
 protected:
  HotfixInstallerTest() : ini_(config::MakeLauncherPaths(dir_.path())) {
    system_.windows7 = true;
    system_.currentDirectory = dir_.path();
    settings_.microsoftDownloadHost = "download.windows-updates.test";
    settings_.windowsUpdateCatalogHost = "catalog.windows-updates.test";
  }

  // The interval matters only to tests that call Start. Where Poll is called by hand, no thread is
  // there to wait for it.
  HotfixInstallerOptions Options(std::chrono::milliseconds pollInterval = 1000ms) {
    HotfixInstallerOptions options;
    options.pollInterval = pollInterval;
    options.download = downloads_.Downloader();
    return options;
  }

  // Tells whether the hotfix is recorded as installed, which is separate from the state the
  // installer holds in memory.
  bool Flag() const { return ini_.ReadVendorFlag("WU_KB3080149"); }

  // The directory must stay declared before the ini object, whose constructor argument is built
  // from its path. The fakes are members as well, so they outlive an installer that is local to a
  // test.
  TempDir dir_;
  FakeSystem system_;
  config::LauncherIni ini_;
  config::DeploymentSettings settings_;
  FakeDownloads downloads_;
};

TEST_F(HotfixInstallerTest, RecordedHotfixIsNotRegistered) {
  // The record has to be in place before RegisterHotfix, which then leaves the hotfix out
  // altogether.
  WriteFileBytes(dir_ / "update.ini", "[Vendor]\r\nWU_KB3080149=1\r\n");
  HotfixInstaller installer(system_, ini_, settings_, Options(10ms));
  installer.RegisterHotfix();
  installer.Start();
  // A hotfix that was not registered has no state at all, and with nothing registered everything
  // counts as installed.
  EXPECT_FALSE(installer.StateOf("KB3080149"));
  EXPECT_TRUE(installer.AllInstalled());
  // Five times the poll interval, long enough for a running thread to have queried the system at
  // least once.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(system_.hotfixQueries, 0);  // no polling thread
}

TEST_F(HotfixInstallerTest, ListedHotfixIsMarkedAndRecordedWithoutADownload) {
  // The wanted hotfix is second in the list, so looking at the first entry alone would not find
  // it.
  system_.installedHotfixes = std::vector<std::string>{"KB2533623", "KB3080149"};
  HotfixInstaller installer(system_, ini_, settings_, Options());
  installer.RegisterHotfix();
  EXPECT_EQ(installer.StateOf("KB3080149"), HotfixState::Pending);
  EXPECT_FALSE(installer.AllInstalled());
  // One poll goes straight from Pending to Installed, since the system's list is consulted before
  // any download.
  installer.Poll();
  EXPECT_EQ(installer.StateOf("KB3080149"), HotfixState::Installed);
  EXPECT_TRUE(installer.AllInstalled());
  EXPECT_TRUE(Flag());
  EXPECT_EQ(downloads_.count(), 0u);
  EXPECT_TRUE(system_.programStarts.empty());
}

// The package for the system's architecture is downloaded into the game directory and handed to
// the standalone installer by its full path; the next polls wait for Windows to list it.
TEST_F(HotfixInstallerTest, PackageFollowsTheArchitecture) {
  struct Case {
    bool is64Bit;
    const char* url;
    const char* name;
  };
  // Both rounds share the fixture, so the recorded starts and downloads are cleared each time. The
  // flag needs no reset because the hotfix is never listed here and stays unrecorded.
  for (const Case& c : {Case{true, kX64Url, kX64Name}, Case{false, kX86Url, kX86Name}}) {
    SCOPED_TRACE(c.name);
    system_.windows.is64Bit = c.is64Bit;
    system_.programStarts.clear();
    downloads_.downloads.clear();
    HotfixInstaller installer(system_, ini_, settings_, Options());
    installer.RegisterHotfix();
    installer.Poll();
    EXPECT_EQ(installer.StateOf("KB3080149"), HotfixState::Installing);

    ASSERT_EQ(downloads_.count(), 1u);
    EXPECT_EQ(downloads_.downloads[0].url, c.url);
    EXPECT_EQ(downloads_.downloads[0].file, dir_ / c.name);
    ASSERT_EQ(system_.programStarts.size(), 1u);
    const auto& start = system_.programStarts[0];
    // The path is joined with the path operator so that its separators match those of the platform
    // the test runs on.
    EXPECT_EQ(start.program, fs::path("C:\\Windows") / "system32" / "wusa.exe");
    // The text begins with a blank and quotes the path, so a directory with blanks in its name
    // remains one argument. For the directory C:\My Game it reads "C:\My
    // Game\.\windows6.1-kb3080149-x64.msu", quotes included.
    EXPECT_EQ(start.parameters, " \"" + dir_.path().string() + "\\.\\" + c.name + "\"");
    EXPECT_EQ(start.workDir, dir_.path());

    installer.Poll();  // still not listed: nothing is retried
    EXPECT_EQ(downloads_.count(), 1u);
    EXPECT_EQ(system_.programStarts.size(), 1u);
    EXPECT_FALSE(Flag());
  }
}

// Only a complete package reaches the installer; what a failed download left is removed. The
// download is tried again at the next polls, a bounded number of times, and then the hotfix
// waits for the next start.
TEST_F(HotfixInstallerTest, FailedDownloadIsRetriedAFewTimes) {
  downloads_.succeed = false;
  HotfixInstaller installer(system_, ini_, settings_, Options());
  installer.RegisterHotfix();
  // Two polls more than the allowed attempts, to show that the count stops rising.
  for (int poll = 1; poll <= kHotfixDownloadAttempts + 2; ++poll) {
    SCOPED_TRACE(poll);
    installer.Poll();
    // The number of downloads follows the poll number up to the bound and then stays there. The
    // state is Pending while attempts remain and becomes Installing with the last failure,
    // although no program was started; in that state later polls only look for the hotfix in the
    // list.
    const int tried = std::min(poll, kHotfixDownloadAttempts);
    EXPECT_EQ(downloads_.count(), static_cast<std::size_t>(tried));
    EXPECT_EQ(installer.StateOf("KB3080149"),
              tried < kHotfixDownloadAttempts ? HotfixState::Pending : HotfixState::Installing);
    EXPECT_TRUE(system_.programStarts.empty());
    EXPECT_FALSE(fs::exists(dir_ / kX64Name));
    EXPECT_FALSE(installer.AllInstalled());
  }
}

TEST_F(HotfixInstallerTest, DownloadThatFailedOnceReachesTheInstallerAtTheNextPoll) {
  // Only the first download fails; the state stays Pending, and that is what lets the second poll
  // try again.
  downloads_.failuresFirst = 1;
  HotfixInstaller installer(system_, ini_, settings_, Options());
  installer.RegisterHotfix();
  installer.Poll();
  EXPECT_TRUE(system_.programStarts.empty());
  installer.Poll();
  EXPECT_EQ(downloads_.count(), 2u);
  ASSERT_EQ(system_.programStarts.size(), 1u);
  EXPECT_EQ(installer.StateOf("KB3080149"), HotfixState::Installing);

  // Listed by the system at last: installed and recorded.
  system_.installedHotfixes = std::vector<std::string>{"KB3080149"};
  installer.Poll();
  EXPECT_TRUE(installer.AllInstalled());
  EXPECT_EQ(Flag(), 1);
}

TEST_F(HotfixInstallerTest, FailedQueryKeepsThePendingState) {
  // An empty optional stands for a query that failed, unlike an empty list. Without an answer the
  // installer cannot know whether the hotfix is there, so it must neither download nor give up.
  system_.installedHotfixes.reset();
  HotfixInstaller installer(system_, ini_, settings_, Options());
  installer.RegisterHotfix();
  installer.Poll();
  EXPECT_EQ(installer.StateOf("KB3080149"), HotfixState::Pending);
  EXPECT_EQ(downloads_.count(), 0u);
  EXPECT_TRUE(system_.programStarts.empty());
}

// The whole course on the polling thread: install, wait for Windows to list the hotfix, record
// it, then delete whichever packages lie in the game directory.
TEST_F(HotfixInstallerTest, PollingThreadCarriesTheHotfixThrough) {
  // The thread will download the x64 package, so this x86 one shows that the cleanup does not
  // depend on the architecture.
  WriteFileBytes(dir_ / kX86Name, "older package");
  auto installer = std::make_unique<HotfixInstaller>(system_, ini_, settings_, Options(10ms));
  installer->RegisterHotfix();
  installer->Start();
  ASSERT_TRUE(
      WaitFor([&] { return installer->StateOf("KB3080149") == HotfixState::Installing; }, 5000ms));
  // The state alone does not prove that the program was started, so the start is awaited
  // separately. The polling thread writes this list, hence the lock.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard lock(system_.mutex);
        return system_.programStarts.size() == 1;
      },
      5000ms));
  EXPECT_FALSE(installer->AllInstalled());
  // The package has to stay on disk after the standalone installer was started, because that
  // program reads it by path.
  EXPECT_EQ(ReadFileBytes(dir_ / kX64Name), "package");

  {
    // The polling thread may be reading the list at this moment, so it is replaced under the
    // fake's own lock.
    std::lock_guard lock(system_.mutex);
    system_.installedHotfixes = std::vector<std::string>{"KB3080149"};
  }
  ASSERT_TRUE(WaitFor([&] { return installer->AllInstalled(); }, 5000ms));
  // The state in memory and the record in the file are two effects, and seeing the first does not
  // promise the second yet.
  ASSERT_TRUE(WaitFor([&] { return Flag(); }, 5000ms));
  installer->DeleteDownloads();
  EXPECT_FALSE(fs::exists(dir_ / kX64Name));
  EXPECT_FALSE(fs::exists(dir_ / kX86Name));
  // An explicit Stop followed by destruction must work too, without the thread being ended twice.
  installer->Stop();
  installer.reset();
  EXPECT_EQ(downloads_.count(), 1u);
}

// Destroying the installer ends its thread at once, not after the poll interval.
TEST_F(HotfixInstallerTest, DestructorDoesNotSitOutThePollInterval) {
  // With a 60 s interval the thread polls once and then waits, so the destructor meets it in the
  // middle of that wait.
  auto installer = std::make_unique<HotfixInstaller>(system_, ini_, settings_, Options(60s));
  installer->RegisterHotfix();
  installer->Start();
  ASSERT_TRUE(
      WaitFor([&] { return installer->StateOf("KB3080149") == HotfixState::Installing; }, 5000ms));
  const auto start = std::chrono::steady_clock::now();
  installer.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  std::lock_guard lock(system_.mutex);
  // Exactly one query: being woken for the end must not lead to another poll.
  EXPECT_EQ(system_.hotfixQueries, 1);
}

// Long installation paths still give whole program and parameter texts.
TEST_F(HotfixInstallerTest, LongInstallDirectoryStaysWhole) {
  // Pads the path to exactly 200 characters: a temporary directory of 30 needs one separator and
  // 169 letters. This requires a temporary path of at most 198 characters, since the subtraction
  // is unsigned.
  const fs::path longDir = dir_ / std::string(200 - dir_.path().string().size() - 1, 'd');
  ASSERT_EQ(longDir.string().size(), 200u);
  fs::create_directories(longDir);
  system_.currentDirectory = longDir;
  HotfixInstaller installer(system_, ini_, settings_, Options());
  installer.RegisterHotfix();
  installer.Poll();
  ASSERT_EQ(system_.programStarts.size(), 1u);
  // The whole text is 234 characters long: 2 for the blank and quote, 200 for the directory, 3 for
  // the separators and dot, 28 for the name and 1 for the closing quote.
  EXPECT_EQ(system_.programStarts[0].parameters,
            " \"" + longDir.string() + "\\.\\" + kX64Name + "\"");

  system_.programStarts.clear();
  EXPECT_TRUE(EnsureVcRuntime(system_, ini_));
  ASSERT_EQ(system_.programStarts.size(), 1u);
  EXPECT_EQ(system_.programStarts[0].program, longDir / "vc_redist.x86.exe");
}

// EnsureVcRuntime is a free function that is handed its system and ini each time, so what carries
// over from one call to the next is the flag in the ini.
class VcRuntimeTest : public ::testing::Test {
 protected:
  VcRuntimeTest() : ini_(config::MakeLauncherPaths(dir_.path())) {
    system_.currentDirectory = dir_.path();
  }

  bool Flag() const { return ini_.ReadVendorFlag("VCPPRedistributable"); }

  TempDir dir_;
  FakeSystem system_;
  config::LauncherIni ini_;
};

TEST_F(VcRuntimeTest, InstallerStartsSilentlyOnce) {
  EXPECT_TRUE(EnsureVcRuntime(system_, ini_));
  ASSERT_EQ(system_.programStarts.size(), 1u);
  EXPECT_EQ(system_.programStarts[0].program, dir_ / "vc_redist.x86.exe");
  EXPECT_EQ(system_.programStarts[0].parameters, " /quiet /norestart");
  EXPECT_EQ(system_.programStarts[0].workDir, dir_.path());
  EXPECT_TRUE(Flag());

  // The flag recorded by the first call makes the second succeed without starting the program
  // again.
  EXPECT_TRUE(EnsureVcRuntime(system_, ini_));
  EXPECT_EQ(system_.programStarts.size(), 1u);
}

TEST_F(VcRuntimeTest, MissingInstallerFailsAndRecordsNothing) {
  // The fake refuses the start, as happens when the program is absent. Recording the runtime now
  // would keep later runs from trying again.
  system_.startSucceeds = false;
  EXPECT_FALSE(EnsureVcRuntime(system_, ini_));
  EXPECT_FALSE(fs::exists(dir_ / "update.ini"));

  // An ini that already exists must stay the same byte for byte, so a failed start may not even
  // rewrite it.
  WriteFileBytes(dir_ / "update.ini", "[Update]\r\nCurrentVersion=1.0\r\n");
  EXPECT_FALSE(EnsureVcRuntime(system_, ini_));
  EXPECT_EQ(ReadFileBytes(dir_ / "update.ini"), "[Update]\r\nCurrentVersion=1.0\r\n");
}

// Where the platform runs no Windows runtime installers the step succeeds without starting
// anything or recording anything, so a later run on Windows still installs the runtime.
TEST_F(VcRuntimeTest, NotRunWhereThePlatformDoesNotNeedIt) {
  system_.runsRuntimeInstallers = false;
  EXPECT_TRUE(EnsureVcRuntime(system_, ini_));
  EXPECT_TRUE(system_.programStarts.empty());
  EXPECT_FALSE(Flag());

#ifndef _WIN32
  // The POSIX platform is such a platform.
  WriteFileBytes(dir_ / "vc_redist.x86.exe", "MZ");
  platform::PosixSystem posix;
  const config::LauncherIni ini(config::MakeLauncherPaths(dir_.path()));
  // The installer program lies in the directory, so its absence cannot be the reason that nothing
  // is recorded.
  EXPECT_TRUE(EnsureVcRuntime(posix, ini));
  EXPECT_FALSE(posix.IsWindows7());
  EXPECT_FALSE(Flag());
#endif
}

}  // namespace
}  // namespace prerequisites
