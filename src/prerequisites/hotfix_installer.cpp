/*
 * Tracks the registered hotfixes on one background thread and moves each from Pending through
 * Installing to Installed. RegisterHotfix fills the map, Start launches the thread when something
 * is Pending, and each Poll first takes over what Windows reports, then either records an entry in
 * the INI store or downloads its package and hands it to wusa.exe. The map keeps its shape while
 * the thread runs, so other threads may look entries up and read their atomic states. Stop ends
 * the loop, and the destructor waits for it.
 */
#include "prerequisites/hotfix_installer.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "net/http_client.h"

namespace prerequisites {
namespace {

constexpr char kX86Path[] =
    "/download/C/8/0/C8036E07-4382-46BD-BFFB-46A6D397222A/Windows6.1-KB3080149-x86.msu";
// RunWusa appends this name to the directory as it stands, while LocalPath cuts the ".\\" off;
// both reach the same file.
constexpr char kX86File[] = ".\\windows6.1-kb3080149-x86.msu";
constexpr char kX64Path[] =
    "/d/msdownload/update/software/updt/2015/08/"
    "windows6.1-kb3080149-x64_f25965cefd63a0188b1b6f4aad476a6bd28b68ce.msu";
constexpr char kX64File[] = ".\\windows6.1-kb3080149-x64.msu";

constexpr char kVcRuntimeInstaller[] = "vc_redist.x86.exe";
constexpr char kVcRuntimeParameters[] = " /quiet /norestart";

// The id KB3080149 gives the key WU_KB3080149. RegisterHotfix reads it and Poll writes it, so both
// must build it here.
std::string FlagKey(std::string_view id) {
  return std::string(kHotfixFlagPrefix) + std::string(id);
}

}  // namespace

HotfixInstaller::HotfixInstaller(platform::System& system, const config::LauncherIni& ini,
                                 const config::DeploymentSettings& settings,
                                 HotfixInstallerOptions options)
    : system_(system),
      ini_(ini),
      microsoftDownloadHost_(settings.microsoftDownloadHost),
      windowsUpdateCatalogHost_(settings.windowsUpdateCatalogHost),
      options_(std::move(options)) {
  if (!options_.download) {
    // Constructed on the UI thread before any worker: the network layer's one-time set-up is
    // safe here, and does nothing when it has been done already.
    net::InitializeNetwork();
    net::NetworkOptions network = net::NetworkOptionsFor(settings);
    network.rateLimit = options_.rateLimit;
    // The closure owns the network options, because the polling thread calls it long after this
    // local is gone.
    options_.download = [network = std::move(network)](const std::string& url,
                                                       const std::filesystem::path& file) {
      return net::DownloadFile(url, file, network);
    };
  }
}

HotfixInstaller::~HotfixInstaller() {
  // Without this the join would wait for a loop that nothing else ends.
  Stop();
  if (pollThread_.joinable()) pollThread_.join();
}

void HotfixInstaller::RegisterHotfix() {
  const std::string id(kHotfixId);
  if (ini_.ReadVendorFlag(FlagKey(id))) return;
  if (pollThread_.joinable()) return;  // the map is fixed once the thread runs
  // An entry holds an atomic and cannot be assigned, so a repeated registration erases it to get
  // back to Pending with no failed downloads.
  hotfixes_.erase(id);
  HotfixEntry& entry = hotfixes_[id];
  entry.x86Url = "https://" + microsoftDownloadHost_ + kX86Path;
  entry.x86File = kX86File;
  entry.x64Url = "https://" + windowsUpdateCatalogHost_ + kX64Path;
  entry.x64File = kX64File;
}

void HotfixInstaller::Start() {
  if (pollThread_.joinable()) return;
  const bool pending = std::any_of(hotfixes_.begin(), hotfixes_.end(), [](const auto& item) {
    return item.second.state.load() == HotfixState::Pending;
  });
  if (!pending) return;
  // Set before the thread exists; otherwise PollLoop could read false and return without a single
  // poll.
  running_.store(true);
  pollThread_ = std::thread([this] { PollLoop(); });
}

void HotfixInstaller::PollLoop() {
  while (running_.load()) {
    Poll();
    std::unique_lock lock(wakeMutex_);
    // The condition is tested before sleeping too, so a Stop during Poll ends the loop without
    // another interval.
    wake_.wait_for(lock, options_.pollInterval, [this] { return !running_.load(); });
  }
}

void HotfixInstaller::Poll() {
  const std::optional<std::vector<std::string>> installed = system_.InstalledHotfixes();
  // No answer is not the same as an empty list: acting on it could install a hotfix that is
  // already there.
  if (!installed) return;
  for (const std::string& id : *installed) {
    if (const auto found = hotfixes_.find(id); found != hotfixes_.end()) {
      // Applies to Installing entries as well, which is how a finished installer is noticed. It
      // runs before the loop below, so a hotfix just found is not downloaded.
      found->second.state.store(HotfixState::Installed);
    }
  }
  for (auto& [id, entry] : hotfixes_) {
    switch (entry.state.load()) {
      case HotfixState::Pending:
        Install(id);
        break;
      case HotfixState::Installed:
        ini_.SetVendorFlag(FlagKey(id));
        break;
      case HotfixState::Installing:
        break;
    }
  }
}

void HotfixInstaller::Install(const std::string& id) {
  const auto found = hotfixes_.find(id);
  if (found == hotfixes_.end()) return;
  HotfixEntry& entry = found->second;
  entry.state.store(HotfixState::Installing);

  // A 32-bit launcher on 64-bit Windows runs under WOW64; the platform reports the system.
  const bool x64 = system_.Windows().is64Bit;
  const std::string& url = x64 ? entry.x64Url : entry.x86Url;
  const std::string& file = x64 ? entry.x64File : entry.x86File;
  const std::filesystem::path path = LocalPath(file);
  // Only a complete package goes to the installer. A failed download is tried again at the next
  // poll, a few times; then the hotfix stays Installing, as a cancelled installer leaves it, and
  // the next start tries again.
  if (!options_.download(url, path)) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    // With three attempts, the first and second failures return the entry to Pending and the third
    // leaves it Installing.
    if (++entry.failedDownloads < kHotfixDownloadAttempts) entry.state.store(HotfixState::Pending);
    return;
  }
  RunWusa(file);
}

void HotfixInstaller::RunWusa(const std::string& file) {
  const std::filesystem::path program = system_.WindowsDirectory() / "system32" / "wusa.exe";
  const std::filesystem::path workDir = system_.CurrentDirectory();
  // The package's full path, quoted: " \"<directory>\\.\\<name>\"".
  const std::string parameters = " \"" + workDir.string() + "\\" + file + "\"";
  // Nothing waits for the installer here; its success shows only when a later Poll finds the
  // hotfix listed.
  system_.StartProgram(program, parameters, workDir);
}

bool HotfixInstaller::AllInstalled() const {
  return std::all_of(hotfixes_.begin(), hotfixes_.end(), [](const auto& item) {
    return item.second.state.load() == HotfixState::Installed;
  });
}

void HotfixInstaller::DeleteDownloads() {
  for (const auto& [id, entry] : hotfixes_) {
    std::error_code ignored;
    std::filesystem::remove(LocalPath(entry.x86File), ignored);
    std::filesystem::remove(LocalPath(entry.x64File), ignored);
  }
}

void HotfixInstaller::Stop() {
  {
    // Changing the flag under the mutex keeps it from falling between the waiting thread's test
    // and its sleep, where the notification would be lost and the thread would sleep a full
    // interval.
    std::lock_guard lock(wakeMutex_);
    running_.store(false);
  }
  wake_.notify_all();
}

std::optional<HotfixState> HotfixInstaller::StateOf(std::string_view id) const {
  const auto found = hotfixes_.find(id);
  if (found == hotfixes_.end()) return std::nullopt;
  return found->second.state.load();
}

std::filesystem::path HotfixInstaller::LocalPath(std::string_view file) const {
  // ".\\name": the package lies directly in the working directory.
  const auto separator = file.find_last_of('\\');
  return system_.CurrentDirectory() /
         std::string(separator == std::string_view::npos ? file : file.substr(separator + 1));
}

bool EnsureVcRuntime(platform::System& system, const config::LauncherIni& ini) {
  if (ini.ReadVendorFlag(kVcRuntimeFlag)) return true;
  if (!system.RunsRuntimeInstallers()) return true;
  const std::filesystem::path workDir = system.CurrentDirectory();
  if (!system.StartProgram(workDir / kVcRuntimeInstaller, kVcRuntimeParameters, workDir)) {
    return false;
  }
  // Recorded once the installer has started, not finished. A failed start leaves the flag unset,
  // so the next call tries again.
  ini.SetVendorFlag(kVcRuntimeFlag);
  return true;
}

}  // namespace prerequisites
