#pragma once

// The two hosts of a content repository: documents over HTTPS with a certificate made at start,
// blobs over plain HTTP, both serving the repository directory with one shared fault plan.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devserver/component.h"
#include "devserver/faults.h"
#include "devserver/file_server.h"

namespace devserver {

struct RepositoryServiceOptions {
  std::filesystem::path repository;
  std::filesystem::path stateDir;  // receives "ca.pem" and "server.pem"; created when missing
  std::uint16_t documentPort = 0;  // 0: ephemeral
  std::uint16_t blobPort = 0;
  std::vector<std::string> extraNames;  // more names for the server certificate
  std::shared_ptr<FaultPlan> faults;    // created when null
  std::chrono::seconds idleTimeout{30};
  std::function<void(const AccessLogEntry&)> accessLog;
};

// The Cache-Control a repository's host sends with a file, by its request path: blobs and patches
// (named by their bytes), commit and patch documents (named by their commit) never change and
// are cached for good; the head and the full file tree, which every publish rewrites, only for
// seconds. "" for anything else.
std::string RepositoryCacheControl(const std::string& path);

class RepositoryService : public Component {
 public:
  explicit RepositoryService(RepositoryServiceOptions options);
  ~RepositoryService() override;

  base::Status Start() override;
  void Stop() override;
  // documentPort, blobPort, documentBaseUrl, blobBaseUrl, caBundle: the names of the launcher's
  // deployment settings where there is one.
  void Describe(ReadyLine& line) const override;

  std::uint16_t documentPort() const;
  std::uint16_t blobPort() const;
  std::string documentBaseUrl() const;  // "https://127.0.0.1:PORT"
  std::string blobBaseUrl() const;      // "http://127.0.0.1:PORT"
  std::filesystem::path caFile() const;
  FaultPlan& faults() { return *options_.faults; }

 private:
  RepositoryServiceOptions options_;
  std::unique_ptr<FileServer> documents_;
  std::unique_ptr<FileServer> blobs_;
};

}  // namespace devserver
