#pragma once

// The one door to the operating system. Everything the launcher would ask Windows for goes
// through this interface: a POSIX implementation is built here, a Win32 one for players, and
// tests substitute their own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A Windows language identifier (LANGID), e.g. 0x0409 for English (United States).
using LanguageId = std::uint16_t;

inline constexpr LanguageId kLanguageEnglishUs = 0x0409;
inline constexpr LanguageId kLanguagePortugueseBrazil = 0x0416;

// The Windows the process runs on, as repository records and prerequisites see it.
struct WindowsIdentity {
  std::uint16_t major = 10;
  std::uint16_t minor = 0;
  bool is64Bit = true;  // a 32-bit process under WOW64 counts as 64-bit Windows
};

class System {
 public:
  virtual ~System() = default;

  // The process's current directory; the launcher never changes it.
  virtual std::filesystem::path CurrentDirectory() const = 0;

  // The user's interface language.
  virtual LanguageId UserInterfaceLanguage() const = 0;

  virtual WindowsIdentity Windows() const = 0;

  // The user's temporary directory.
  virtual std::filesystem::path TempDirectory() const = 0;

  // Starts `program` as a program (never through file associations) with `parameters` in the
  // Windows command-line form, in `workDir`, without waiting for it. False when it could not
  // be started.
  virtual bool StartProgram(const std::filesystem::path& program, std::string_view parameters,
                            const std::filesystem::path& workDir) = 0;

  // Opens a web address in the user's browser; failures are not reported.
  virtual void OpenWebAddress(std::string_view address) = 0;

  // Ends every process whose executable file name equals `executableName` ignoring letter case.
  // Returns how many were ended.
  virtual int TerminateProcessesByName(std::string_view executableName) = 0;

  // Lets a file the launcher wrote be started as a program (nothing to do on Windows).
  virtual void MarkExecutable(const std::filesystem::path& file) = 0;
};

// Choices of a POSIX host that Windows makes by itself.
struct HostOptions {
  std::string gameRunner = "wine";  // starts Windows executables
  WindowsIdentity reportedWindows;  // identity used for record applicability
};

// The implementation this build was made for.
std::unique_ptr<System> CreateHostSystem(const HostOptions& options);

// Splits a Windows command line into arguments: blanks separate, double quotes group, and
// backslashes escape quotes as CommandLineToArgvW does.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace platform
