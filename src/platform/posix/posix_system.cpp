#include "platform/posix/posix_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "platform/input_line.h"

extern char** environ;

namespace platform {
namespace {

// The last component of a POSIX or Windows path ("C:\\Games\\main.exe" -> "main.exe").
std::string_view BaseName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Starts argv[0] (looked up in PATH when it has no slash) without waiting; a detached thread
// reaps the child so it never lingers as a zombie while the launcher runs on.
bool Spawn(const std::vector<std::string>& arguments, const std::filesystem::path* workDir,
           bool quiet) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (workDir != nullptr && !workDir->empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, workDir->c_str());
  }
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace

PosixSystem::PosixSystem(HostOptions options) : options_(std::move(options)) {}

std::filesystem::path PosixSystem::CurrentDirectory() const {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::filesystem::path(".") : path;
}

LanguageId LanguageFromLocaleName(std::string_view locale) {
  // "pt_BR", "pt_BR.UTF-8", "pt_BR@euro"; the country part decides, as on Windows.
  const auto end = locale.find_first_of(".@");
  const auto name = locale.substr(0, end);
  return name == "pt_BR" ? kLanguagePortugueseBrazil : kLanguageEnglishUs;
}

LanguageId PosixSystem::UserInterfaceLanguage() const {
  // The same precedence as setlocale(LC_MESSAGES, ""): the first non-empty of these wins.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return LanguageFromLocaleName(value);
  }
  return kLanguageEnglishUs;
}

std::filesystem::path PosixSystem::TempDirectory() const {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string directory = (tmpdir != nullptr && *tmpdir == '/') ? tmpdir : "/tmp";
  if (directory.back() != '/') directory += '/';
  return directory;
}

bool IsWindowsExecutable(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[2] = {};
  return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

bool PosixSystem::StartProgram(const std::filesystem::path& program, std::string_view parameters,
                               const std::filesystem::path& workDir) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(program, error)) return false;
  std::vector<std::string> arguments;
  if (IsWindowsExecutable(program)) {
    arguments = SplitCommandLine(options_.gameRunner);
    if (arguments.empty()) return false;
  } else if (::access(program.c_str(), X_OK) != 0) {
    return false;
  }
  // An absolute path, so a program name is never looked up in PATH.
  arguments.push_back(std::filesystem::absolute(program, error).string());
  for (auto& argument : SplitCommandLine(parameters)) arguments.push_back(std::move(argument));
  return Spawn(arguments, &workDir, false);
}

void PosixSystem::OpenWebAddress(std::string_view address) {
  // The address is one argument of the opener: nothing in it can reach a shell.
  Spawn({"xdg-open", std::string(address)}, nullptr, true);
}

int PosixSystem::TerminateProcessesByName(std::string_view executableName) {
  int terminated = 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    const std::string base = std::string("/proc/") + entry->d_name;

    // The executable itself, or the first argument: a Windows program under a compatibility
    // layer shows its own name only there.
    bool matches = false;
    char target[4096];
    const ssize_t length = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
      matches = base::EqualsIgnoringCase(BaseName({target, static_cast<std::size_t>(length)}),
                                         executableName);
    }
    if (!matches) {
      std::ifstream cmdline(base + "/cmdline", std::ios::binary);
      std::string argv0;
      std::getline(cmdline, argv0, '\0');
      matches = !argv0.empty() && base::EqualsIgnoringCase(BaseName(argv0), executableName);
    }
    if (matches && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++terminated;
  }
  ::closedir(proc);
  return terminated;
}

std::optional<std::uint64_t> PosixSystem::AvailableSpace(const std::filesystem::path& path) const {
  struct statvfs volume {};
  if (::statvfs(path.c_str(), &volume) != 0) return std::nullopt;
  // The blocks an unprivileged writer may use: those reserved for root do not count, as Windows
  // counts only what is free to the caller.
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

std::error_code PosixSystem::RenameFile(const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  return error;
}

void PosixSystem::MarkExecutable(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return;
  // Execute where reading is allowed, as a compiler's output would be.
  const mode_t mode = info.st_mode | ((info.st_mode & 0444) >> 2);
  ::chmod(file.c_str(), mode & 07777);
}

bool PosixSystem::ReplaceProcess(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments) {
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(program.c_str(), argv.data());
  return false;
}

void AttachParentConsole() {}

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

// A byte at a time: nothing is read ahead that another reader of the descriptor (a program this
// one becomes) would miss, and the lines are few and short.
std::optional<std::string> ReadStandardInputLine(std::size_t limit) {
  return ReadLineBytewise(
      [](char& byte) {
        for (;;) {
          const ssize_t count = ::read(STDIN_FILENO, &byte, 1);
          if (count < 0 && errno == EINTR) continue;
          return count == 1;
        }
      },
      limit);
}

std::unique_ptr<System> CreateHostSystem(const HostOptions& options) {
  return std::make_unique<PosixSystem>(options);
}

// The window toolkit here offers no way to raise another process's window.
bool ShowRunningLauncherWindow() { return false; }

}  // namespace platform
