#pragma once

// Everything a deployment fixes: hosts, base URLs, ports, the shared keys and web addresses.
// Defaults are compiled in from a JSON file the build chooses; a development override file in
// the same format can replace any subset of them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/system.h"

namespace config {

struct DeploymentSettings {
  std::string documentBaseUrl;     // https, no trailing slash
  std::string blobBaseUrl;         // http(s), no trailing slash
  std::filesystem::path caBundle;  // extra trusted CA certificates; empty for none

  // Raw key bytes (the file holds them as hex digits).
  std::string documentKey;      // 56 bytes
  std::string configFileKey;    // 56 bytes
  std::string routeCipherKey;   // 56 bytes
  std::string launchRecordKey;  // 46 bytes
  // Ed25519 public keys (32 raw bytes each) of which every repository document must carry a
  // signature; empty: documents are taken unsigned. Two let a studio move to a new key.
  std::vector<std::string> documentSigningKeys;

  std::string routeServiceHost;
  std::uint16_t routeServicePort = 80;
  std::string webSocketHostLabel;  // 10 characters
  std::string webSocketDomain;     // begins with "."
  std::uint16_t webSocketPort = 80;
  std::string serviceStatusHost;
  std::uint16_t serviceStatusPort = 80;

  std::string webSiteAddress;     // https, no trailing slash
  std::string socialSiteAddress;  // https, no trailing slash
  std::string microsoftDownloadHost;
  std::string windowsUpdateCatalogHost;

  // Host name -> IP address, applied by every network client before name resolution.
  std::map<std::string, std::string> hostOverrides;
  // Retry waits drawn at random around their lengths, so that launchers which failed together
  // do not come back together; false keeps every wait at its nominal length (for measuring
  // what the spread does).
  bool retryJitter = true;

  // POSIX only: how Windows executables are started, and the Windows identity that decides
  // which repository records apply.
  std::string gameRunner = "wine";
  platform::WindowsIdentity reportedWindows;  // "reportedWindowsVersion", "reportedWindows64"
};

inline constexpr std::size_t kBlowfishKeyLength = 56;
inline constexpr std::size_t kLaunchRecordKeyLength = 46;
inline constexpr std::size_t kSigningKeyLength = 32;

// The JSON text the build compiled in.
std::string_view CompiledDefaultSettings();

// Parses the defaults, applies the override (if any) on top and checks the result. An error
// names the offending key.
base::Result<DeploymentSettings> ParseDeploymentSettings(
    std::string_view defaultsJson, std::optional<std::string_view> overrideJson = std::nullopt);

// The compiled defaults with the override file applied; the error names the file or the key.
base::Result<DeploymentSettings> LoadDeploymentSettings(
    const std::optional<std::filesystem::path>& overrideFile);

}  // namespace config
