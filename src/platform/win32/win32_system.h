#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace platform {

class Win32System : public System {
 public:
  std::filesystem::path CurrentDirectory() const override;
  LanguageId UserInterfaceLanguage() const override;
  WindowsIdentity Windows() const override;
  std::filesystem::path TempDirectory() const override;
  bool StartProgram(const std::filesystem::path& program, std::string_view parameters,
                    const std::filesystem::path& workDir) override;
  void OpenWebAddress(std::string_view address) override;
  int TerminateProcessesByName(std::string_view executableName) override;
  std::optional<std::uint64_t> AvailableSpace(const std::filesystem::path& path) const override;
  std::error_code RenameFile(const std::filesystem::path& from,
                             const std::filesystem::path& to) override;
  void MarkExecutable(const std::filesystem::path&) override {}
  void HideFile(const std::filesystem::path& file) override;
  bool ReplaceProcess(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments) override;
  bool IsWindows7() const override;
  std::optional<std::vector<std::string>> InstalledHotfixes() override;
  std::filesystem::path WindowsDirectory() const override;
  bool RunsRuntimeInstallers() const override { return true; }
  bool ShowTaskbarProgress(std::uintptr_t window, const TaskbarProgress& progress) override;
};

// True for an "http://" or "https://" address without blanks or control characters: the only
// kind the shell may open, since anything else could name a program or a document to run.
bool IsWebAddress(std::string_view address);

}  // namespace platform
