#pragma once

// A static file server for one directory over HTTP/1.1 (plain or TLS) on a loopback port: GET
// and HEAD, single byte ranges, keep-alive, and the faults of a FaultPlan. It runs on its own
// I/O thread between Start and Stop.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "devserver/faults.h"

namespace devserver {

struct TlsIdentity {
  std::string certificateChainPem;
  std::string privateKeyPem;
};

struct AccessLogEntry {
  std::string method;
  std::string target;
  std::string range;
  int status = 0;
};

struct FileServerOptions {
  std::filesystem::path root;
  std::string bindAddress = "127.0.0.1";
  std::uint16_t port = 0;                // 0: an ephemeral port
  std::optional<TlsIdentity> tls;        // absent: plain HTTP
  std::shared_ptr<FaultPlan> faults;     // may be null
  std::chrono::seconds idleTimeout{30};  // keep-alive connections and stalled writes
  std::function<void(const AccessLogEntry&)> accessLog;  // called on the I/O thread; may be empty
  // The Cache-Control of a file served whole or in part, by its request path ("" for none); may
  // be empty.
  std::function<std::string(const std::string& path)> cacheControl;
};

class FileServer {
 public:
  explicit FileServer(FileServerOptions options);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // Listens and starts serving; port() is valid afterwards.
  base::Status Start();
  // Closes every connection and joins the I/O thread. Safe to call more than once.
  void Stop();

  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The file a request target names under `root`: the query and fragment are dropped and escapes
// decoded; "." and ".." segments, backslashes, NUL and anything that resolves outside `root`
// (through links too) are refused.
base::Result<std::filesystem::path> ResolveTarget(const std::filesystem::path& root,
                                                  std::string_view target);

// The request path of a target, without query or fragment, escapes left as sent.
std::string TargetPath(std::string_view target);

}  // namespace devserver
