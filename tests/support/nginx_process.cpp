/*
 * Runs nginx in the foreground as a child of the test: Start picks free loopback ports, writes a
 * configuration for them into the test's directory, spawns the program and polls the ports until
 * all accept. A child that exits early or is not ready within ten seconds is given up, and the
 * round is repeated with fresh ports, three rounds at most. Stop ends the child and reaps it; pid_
 * is -1 whenever there is no child left to signal, which makes a further Stop do nothing.
 */
#include "support/nginx_process.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace testing_support {
namespace {

using namespace std::chrono_literals;

// A loopback port nobody listens on right now: the kernel's choice for a socket bound to 0.
std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  // getsockname reads back the port the kernel assigned in bind. When a call fails the port stays
  // 0.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

bool Accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // A completed connect is proof enough that nginx listens; no request is sent, so the access logs
  // a test reads gain no line.
  const bool connected =
      fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

}  // namespace

bool NginxProcess::Installed() { return ::access(kProgram, X_OK) == 0; }

base::Status NginxProcess::Start(const std::filesystem::path& dir, std::size_t portCount,
                                 const HttpBlock& httpBlock) {
  dir_ = dir;
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  std::string lastError;
  for (int attempt = 0; attempt < 3; ++attempt) {
    ports_.clear();
    for (std::size_t i = 0; i < portCount; ++i) ports_.push_back(FreePort());
    std::string text;
    // A root master would hand the workers to an unprivileged user who cannot read the
    // private temporary directory.
    if (::geteuid() == 0) text += "user root;\n";
    text += "worker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " + d + "/error.log;\n";
    text += "events { worker_connections 64; }\n";
    text += "http {\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      text += "  " + std::string(kind) + "_temp_path " + d + "/" + kind + ";\n";
    }
    text += httpBlock(ports_) + "\n}\n";
    WriteFileBytes(dir / "nginx.conf", text);

    const std::string prefix = d + "/";
    // "daemon off;" keeps nginx in the spawned process, so pid_ is the master itself and waitpid
    // sees it exit.
    std::vector<std::string> arguments = {
        kProgram,          "-p", prefix,       "-e", d + "/error.log", "-c",
        d + "/nginx.conf", "-g", "daemon off;"};
    std::vector<char*> argv;
    // The pointers lead into `arguments`, which has to stay unchanged until posix_spawn returns.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, kProgram, nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      return base::Fail("cannot start nginx");
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      bool all = true;
      for (std::uint16_t port : ports_) all = all && Accepts(port);
      if (all) return {};
      int status = 0;
      // The child is already reaped here. pid_ is cleared so that Stop does not signal a number
      // the system may have given to another process.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    // Ends a child that ran into the deadline; after an early exit there is nothing to do.
    Stop();
    lastError = ReadFileBytes(dir / "error.log");
  }
  return base::Fail("nginx did not start: " + lastError);
}

void NginxProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // waitpid gives 0 while the child still runs. After five seconds SIGKILL, which cannot be
  // ignored, lets the blocking wait return.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
}

// A file that does not exist gives no lines, the same as an empty one.
std::vector<std::string> NginxProcess::Lines(const std::string& name) const {
  std::vector<std::string> lines;
  std::ifstream in(dir_ / name);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace testing_support
