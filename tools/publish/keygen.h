#pragma once

// The secrets of a new deployment: the three Blowfish keys and the launch record key as a
// fragment of deployment settings, and the key pair that signs the repository's documents.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace publish {

struct DeploymentKeyFiles {
  // Settings in the deployment settings' format: "documentKey", "configFileKey",
  // "routeCipherKey", "launchRecordKey" and "documentSigningKeys" with the new public key; its
  // owner's alone until the launcher ships.
  std::filesystem::path settings;
  std::filesystem::path privateKey;  // PKCS#8 PEM, for --signing-key; its owner's alone
  std::filesystem::path publicKey;   // the public key as hex, for a second key in the settings
  std::string publicKeyHex;
};

inline constexpr const char* kKeySettingsName = "deployment-keys.json";
inline constexpr const char* kPrivateKeyName = "document-signing-key.pem";
inline constexpr const char* kPublicKeyName = "document-signing-key.pub";

// Writes the three files into `directory` (created when missing) from the system's random
// source. Refuses before writing anything when one of them exists: a key is never replaced.
base::Result<DeploymentKeyFiles> MakeDeploymentKeys(const std::filesystem::path& directory);

}  // namespace publish
