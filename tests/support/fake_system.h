#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/system.h"

namespace testing_support {

// A platform whose answers the test sets and which records what it was asked to do.
class FakeSystem : public platform::System {
 public:
  struct ProgramStart {
    std::filesystem::path program;
    std::string parameters;
    std::filesystem::path workDir;
  };

  std::filesystem::path currentDirectory = ".";
  platform::LanguageId uiLanguage = platform::kLanguageEnglishUs;
  platform::WindowsIdentity windows;
  std::filesystem::path tempDirectory = "/tmp/";
  bool startSucceeds = true;

  std::vector<ProgramStart> programStarts;
  std::vector<ProgramStart> replacedProcess;  // arguments joined with leading blanks
  bool replaceSucceeds = false;
  std::vector<std::string> openedAddresses;
  std::vector<std::string> terminateRequests;
  int processesToTerminate = 0;  // what each TerminateProcessesByName reports
  // What AvailableSpace answers, whatever the path: plenty unless the test says otherwise.
  std::optional<std::uint64_t> availableSpace = std::uint64_t{1} << 50;
  std::vector<std::filesystem::path> markedExecutable;
  std::vector<std::filesystem::path> hiddenFiles;
  // Renames for which this holds fail as a file held open on Windows would make them fail; the
  // others are done.
  std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>
      refuseRename;

  // Prerequisites: a Windows 7 whose hotfix list the test sets (nothing: the query fails).
  bool windows7 = false;
  std::optional<std::vector<std::string>> installedHotfixes = std::vector<std::string>{};
  int hotfixQueries = 0;
  std::filesystem::path windowsDirectory = "C:\\Windows";
  bool runsRuntimeInstallers = true;
  // Every ShowTaskbarProgress, in order, and the windows it named.
  std::vector<platform::TaskbarProgress> taskbar;
  std::vector<std::uintptr_t> taskbarWindows;

  // Workers of the code under test may call in from several threads.
  mutable std::mutex mutex;

  std::filesystem::path CurrentDirectory() const override { return currentDirectory; }
  platform::LanguageId UserInterfaceLanguage() const override { return uiLanguage; }
  platform::WindowsIdentity Windows() const override { return windows; }
  std::filesystem::path TempDirectory() const override { return tempDirectory; }
  bool StartProgram(const std::filesystem::path& program, std::string_view parameters,
                    const std::filesystem::path& workDir) override {
    const std::lock_guard lock(mutex);
    programStarts.push_back({program, std::string(parameters), workDir});
    return startSucceeds;
  }
  void OpenWebAddress(std::string_view address) override {
    const std::lock_guard lock(mutex);
    openedAddresses.emplace_back(address);
  }
  int TerminateProcessesByName(std::string_view executableName) override {
    const std::lock_guard lock(mutex);
    terminateRequests.emplace_back(executableName);
    return processesToTerminate;
  }
  bool ReplaceProcess(const std::filesystem::path& program,
                      const std::vector<std::string>& arguments) override {
    const std::lock_guard lock(mutex);
    std::string parameters;
    for (const auto& argument : arguments) parameters += " " + argument;
    replacedProcess.push_back({program, parameters, {}});
    return replaceSucceeds;
  }
  std::optional<std::uint64_t> AvailableSpace(const std::filesystem::path&) const override {
    return availableSpace;
  }
  void HideFile(const std::filesystem::path& file) override {
    const std::lock_guard lock(mutex);
    hiddenFiles.push_back(file);
  }
  std::error_code RenameFile(const std::filesystem::path& from,
                             const std::filesystem::path& to) override {
    {
      const std::lock_guard lock(mutex);
      if (refuseRename && refuseRename(from, to)) {
        return std::make_error_code(std::errc::device_or_resource_busy);
      }
    }
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error;
  }
  void MarkExecutable(const std::filesystem::path& file) override {
    const std::lock_guard lock(mutex);
    markedExecutable.push_back(file);
  }
  bool IsWindows7() const override { return windows7; }
  std::optional<std::vector<std::string>> InstalledHotfixes() override {
    const std::lock_guard lock(mutex);
    ++hotfixQueries;
    return installedHotfixes;
  }
  std::filesystem::path WindowsDirectory() const override { return windowsDirectory; }
  bool RunsRuntimeInstallers() const override { return runsRuntimeInstallers; }
  bool ShowTaskbarProgress(std::uintptr_t window,
                           const platform::TaskbarProgress& progress) override {
    const std::lock_guard lock(mutex);
    taskbarWindows.push_back(window);
    taskbar.push_back(progress);
    return true;
  }
};

}  // namespace testing_support
