#pragma once

#include <string_view>

#include "platform/system.h"

namespace platform {

class PosixSystem : public System {
 public:
  explicit PosixSystem(HostOptions options = {});

  std::filesystem::path CurrentDirectory() const override;
  LanguageId UserInterfaceLanguage() const override;
  WindowsIdentity Windows() const override { return options_.reportedWindows; }
  std::filesystem::path TempDirectory() const override;
  bool StartProgram(const std::filesystem::path& program, std::string_view parameters,
                    const std::filesystem::path& workDir) override;
  void OpenWebAddress(std::string_view address) override;
  int TerminateProcessesByName(std::string_view executableName) override;
  std::optional<std::uint64_t> AvailableSpace(const std::filesystem::path& path) const override;
  std::error_code RenameFile(const std::filesystem::path& from,
                             const std::filesystem::path& to) override;
  void MarkExecutable(const std::filesystem::path& file) override;
  void HideFile(const std::filesystem::path&) override {}  // no hidden attribute here
  bool ReplaceProcess(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments) override;

  // No Windows 7, no hotfixes and no Windows directory here; the compatibility layer that runs
  // the game brings its own runtime.
  bool IsWindows7() const override { return false; }
  std::optional<std::vector<std::string>> InstalledHotfixes() override {
    return std::vector<std::string>{};
  }
  std::filesystem::path WindowsDirectory() const override { return {}; }
  bool RunsRuntimeInstallers() const override { return false; }
  // Desktops here show no progress on a window's button: nothing to do.
  bool ShowTaskbarProgress(std::uintptr_t, const TaskbarProgress&) override { return true; }

 private:
  HostOptions options_;
};

// Maps a POSIX locale name ("pt_BR.UTF-8", "en_US", "C") to a Windows language identifier.
// Only Brazilian Portuguese matters to the launcher; everything else counts as English.
LanguageId LanguageFromLocaleName(std::string_view locale);

// True when the file starts like a Windows executable ("MZ").
bool IsWindowsExecutable(const std::filesystem::path& file);

}  // namespace platform
