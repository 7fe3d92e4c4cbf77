#pragma once

// The system prerequisites of the game client. On Windows 7 the hotfix KB3080149: a thread asks
// Windows once per second which hotfixes are installed and, while it is missing, downloads the
// package for the system's architecture and hands it to the Windows Update Standalone Installer.
// On every system that runs them, the Visual C++ runtime installer shipped with the game, once
// per installation. Both record their success in [Vendor] of update.ini.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "config/deployment_settings.h"
#include "config/launcher_ini.h"
#include "net/rate_limit.h"
#include "platform/system.h"

namespace prerequisites {

enum class HotfixState : std::uint8_t { Pending = 1, Installing = 2, Installed = 3 };

struct HotfixEntry {
  // Written by the polling thread, read by the UI thread.
  std::atomic<HotfixState> state{HotfixState::Pending};
  std::string x86Url;
  std::string x86File;  // relative to the working directory, ".\\name"
  std::string x64Url;
  std::string x64File;
  int failedDownloads = 0;  // polling thread only
};

// Downloads of one package tried in a run; after the last one fails, the hotfix stays
// Installing until the next start.
inline constexpr int kHotfixDownloadAttempts = 3;

inline constexpr std::string_view kHotfixId = "KB3080149";
inline constexpr std::string_view kHotfixFlagPrefix = "WU_";
inline constexpr std::string_view kVcRuntimeFlag = "VCPPRedistributable";

// Downloads `url` into `file`; true when the whole package arrived.
using PackageDownloader =
    std::function<bool(const std::string& url, const std::filesystem::path& file)>;

struct HotfixInstallerOptions {
  std::chrono::milliseconds pollInterval{1000};
  // Empty: HTTPS through the update layer's client with the deployment's trust and host settings.
  PackageDownloader download;
  // The launcher's download speed limit, for the default downloader; null: none.
  std::shared_ptr<net::DownloadRateLimit> rateLimit;
};

class HotfixInstaller {
 public:
  // The platform and the INI store outlive the installer. The package hosts come from the
  // deployment.
  HotfixInstaller(platform::System& system, const config::LauncherIni& ini,
                  const config::DeploymentSettings& settings, HotfixInstallerOptions options = {});
  // Stops the polling thread and waits for it: it never runs after the installer is gone.
  ~HotfixInstaller();
  HotfixInstaller(const HotfixInstaller&) = delete;
  HotfixInstaller& operator=(const HotfixInstaller&) = delete;

  // Registers KB3080149 as Pending unless update.ini records it as installed. Call before Start.
  void RegisterHotfix();

  // Starts the polling thread when a hotfix is Pending; once per installer.
  void Start();

  // True when every registered hotfix is Installed (also when none is registered).
  bool AllInstalled() const;

  // Removes both package files of every registered hotfix from the working directory.
  void DeleteDownloads();

  // Lets the polling thread end after its current poll.
  void Stop();

  // One cycle of the polling thread: asks which hotfixes are installed, marks and records them,
  // and installs every one still Pending.
  void Poll();

  std::optional<HotfixState> StateOf(std::string_view id) const;

 private:
  void PollLoop();
  void Install(const std::string& id);
  void RunWusa(const std::string& file);
  std::filesystem::path LocalPath(std::string_view file) const;

  platform::System& system_;
  const config::LauncherIni& ini_;
  std::string microsoftDownloadHost_;
  std::string windowsUpdateCatalogHost_;
  HotfixInstallerOptions options_;

  std::thread pollThread_;
  std::atomic<bool> running_{false};
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  // Built before Start and not changed while the thread runs; only the states change.
  std::map<std::string, HotfixEntry, std::less<>> hotfixes_;
};

// Starts the Visual C++ runtime installer of the game directory silently, once per installation.
// True when update.ini records the runtime, when this system does not run the installer, or
// when the installer was started (which is then recorded); false when it could not be started.
bool EnsureVcRuntime(platform::System& system, const config::LauncherIni& ini);

}  // namespace prerequisites
