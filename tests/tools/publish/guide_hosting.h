#pragma once

// nginx serving a repository with the hosting guide's configuration (docs/nginx/quillmere.conf),
// its site lines set for loopback: the documents over HTTPS with a certificate of an authority
// made for the test, the blobs over HTTP. What studios deploy, as the tests serve it.

#include <filesystem>
#include <string>

#include "base/result.h"
#include "support/nginx_process.h"

namespace publish_testing {

class GuideHosting {
 public:
  // Writes the certificates and nginx's files, its access log among them, into `dir`.
  base::Status Start(const std::filesystem::path& dir, const std::filesystem::path& repository);

  std::string documentBaseUrl() const;  // https://127.0.0.1:PORT
  std::string blobBaseUrl() const;      // http://127.0.0.1:PORT
  const std::filesystem::path& caFile() const { return caFile_; }
  const testing_support::NginxProcess& nginx() const { return nginx_; }

 private:
  testing_support::NginxProcess nginx_;
  std::filesystem::path caFile_;
};

}  // namespace publish_testing
