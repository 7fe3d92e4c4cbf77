/*
 * Serves the nginx configuration from the docs on loopback, so tests run against the guide's own
 * text. Start writes fresh development certificates into the given directory, swaps the guide's
 * ports and paths for local ones, and starts nginx with the result. Both base URLs read the ports
 * nginx holds, so they need a successful Start first.
 */
#include "guide_hosting.h"

#include <vector>

#include "devserver/certificates.h"
#include "support/temp_dir.h"

namespace publish_testing {
namespace {

namespace fs = std::filesystem;

// `text` with every `from` replaced; a guide without `from` has changed under the test.
base::Result<std::string> Replaced(std::string text, const std::string& from,
                                   const std::string& to) {
  std::size_t found = 0;
  // Stepping by the length of `to` skips the inserted text, so a replacement that itself contains
  // `from` is not matched again.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
    ++found;
  }
  if (found == 0) return base::Fail("the guide's configuration has no \"" + from + "\" to set");
  return text;
}

}  // namespace

base::Status GuideHosting::Start(const fs::path& dir, const fs::path& repository) {
  auto certificates = devserver::GenerateDevelopmentCertificates({});
  if (!certificates) return base::Fail(certificates.error());
  fs::create_directories(dir);
  caFile_ = dir / "ca.pem";
  const fs::path chain = dir / "chain.pem", key = dir / "key.pem";
  testing_support::WriteFileBytes(caFile_, certificates->authorityPem);
  testing_support::WriteFileBytes(chain, certificates->serverChainPem);
  testing_support::WriteFileBytes(key, certificates->serverPrivateKeyPem);

  const std::string guide =
      testing_support::ReadFileBytes(fs::path(LAUNCHER_SOURCE_DIR) / "docs/nginx/quillmere.conf");
  if (guide.empty()) return base::Fail("the guide's nginx configuration cannot be read");
  std::string problem;
  const base::Status started =
      nginx_.Start(dir / "nginx", 2, [&](const std::vector<std::uint16_t>& ports) {
        const std::pair<std::string, std::string> sites[] = {
            {"listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(ports[0]) + " ssl;"},
            {"listen 80;", "listen 127.0.0.1:" + std::to_string(ports[1]) + ";"},
            {"/srv/quillmere/repository", repository.string()},
            {"/etc/ssl/quillmere/updates.crt", chain.string()},
            {"/etc/ssl/quillmere/updates.key", key.string()},
        };
        std::string site = guide;
        for (const auto& [from, to] : sites) {
          auto replaced = Replaced(site, from, to);
          // The callback returns only text, so a failed replacement is reported through `problem`;
          // the last one wins.
          if (!replaced) problem = replaced.error();
          if (replaced) site = std::move(replaced.value());
        }
        return "  access_log " + (dir / "access.log").string() + ";\n" + site;
      });
  // Checked before `started`, because nginx may start, or fail less clearly, with a setting left
  // unreplaced.
  if (!problem.empty()) return base::Fail(problem);
  return started;
}

std::string GuideHosting::documentBaseUrl() const {
  return "https://127.0.0.1:" + std::to_string(nginx_.ports()[0]);
}

std::string GuideHosting::blobBaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(nginx_.ports()[1]);
}

}  // namespace publish_testing
