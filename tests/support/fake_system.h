#pragma once

#include <mutex>
#include <string>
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
  std::vector<std::string> openedAddresses;
  std::vector<std::string> terminateRequests;
  int processesToTerminate = 0;  // what each TerminateProcessesByName reports
  std::vector<std::filesystem::path> markedExecutable;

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
  void MarkExecutable(const std::filesystem::path& file) override {
    const std::lock_guard lock(mutex);
    markedExecutable.push_back(file);
  }
};

}  // namespace testing_support
