#pragma once

// nginx as a child process on free loopback ports, its configuration, logs, pid and temporary
// files all in one directory of the test's. The test writes what goes inside the http block
// (server blocks, log formats) for the ports chosen.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace testing_support {

#ifndef _WIN32
class NginxProcess {
 public:
  static constexpr const char* kProgram = "/usr/sbin/nginx";
  static bool Installed();

  using HttpBlock = std::function<std::string(const std::vector<std::uint16_t>& ports)>;

  NginxProcess() = default;
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;
  ~NginxProcess() { Stop(); }

  // Runs until nginx accepts on every port; another process may take a free port before nginx
  // binds it, so a few sets of ports are tried.
  base::Status Start(const std::filesystem::path& dir, std::size_t portCount,
                     const HttpBlock& httpBlock);
  void Stop();

  const std::vector<std::uint16_t>& ports() const { return ports_; }
  std::uint16_t port() const { return ports_.front(); }
  // The lines of a file in the directory, such as an access log the http block writes there.
  std::vector<std::string> Lines(const std::string& name) const;

 private:
  pid_t pid_ = -1;
  std::vector<std::uint16_t> ports_;
  std::filesystem::path dir_;
};
#else
// nginx is a program of the host, out of reach of a Windows test: the cases against it are
// left out of the Windows runs.
class NginxProcess {
 public:
  static constexpr const char* kProgram = "nginx";
  using HttpBlock = std::function<std::string(const std::vector<std::uint16_t>& ports)>;
  static bool Installed() { return false; }
  base::Status Start(const std::filesystem::path&, std::size_t, const HttpBlock&) {
    return base::Fail("no nginx here");
  }
  void Stop() {}
  std::uint16_t port() const { return 0; }
  std::vector<std::string> Lines(const std::string&) const { return {}; }
};
#endif

}  // namespace testing_support
