/*
 * Makes the secrets of a new deployment and writes them as three files. Everything is generated
 * and formatted in memory first, so a failing random source or key conversion leaves no file
 * behind. The public key goes both into the settings and, as the same hex text, into a file of its
 * own.
 */
#include "publish/keygen.h"

#include <openssl/rand.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <system_error>

#include "base/hex.h"
#include "config/deployment_settings.h"
#include "crypto/ed25519.h"
#include "platform/files.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

base::Result<std::string> RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    return base::Fail("the system's random source failed");
  }
  return bytes;
}

}  // namespace

base::Result<DeploymentKeyFiles> MakeDeploymentKeys(const fs::path& directory) {
  DeploymentKeyFiles files;
  files.settings = directory / kKeySettingsName;
  files.privateKey = directory / kPrivateKeyName;
  files.publicKey = directory / kPublicKeyName;
  std::error_code error;
  for (const fs::path* path : {&files.settings, &files.privateKey, &files.publicKey}) {
    // symlink_status does not follow links, so a dangling link under one of the names also counts
    // as existing and stops the run.
    if (fs::exists(fs::symlink_status(*path, error))) {
      return base::Fail(path->string() +
                        " exists; keys are never replaced (choose another "
                        "directory)");
    }
  }
  fs::create_directories(directory, error);
  if (error) return base::Fail("cannot create " + directory.string() + ": " + error.message());

  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  // The braced list needs one element type, so the length constants must share a type. Each key
  // gets its own random draw.
  for (const auto& [name, length] :
       {std::pair{"documentKey", config::kBlowfishKeyLength},
        std::pair{"configFileKey", config::kBlowfishKeyLength},
        std::pair{"routeCipherKey", config::kBlowfishKeyLength},
        std::pair{"launchRecordKey", config::kLaunchRecordKeyLength}}) {
    auto key = RandomBytes(length);
    if (!key) return base::Fail(key.error());
    writer.Key(name);
    writer.String(base::HexEncode(*key));
  }
  auto pair = crypto::GenerateEd25519KeyPair();
  if (!pair) return base::Fail(pair.error());
  files.publicKeyHex = base::HexEncode(pair->publicKey);
  writer.Key("documentSigningKeys");
  writer.StartArray();
  writer.String(files.publicKeyHex);
  writer.EndArray();
  writer.EndObject();
  auto pem = crypto::Ed25519PrivateKeyPem(pair->privateKey);
  if (!pem) return base::Fail(pem.error());

  // The private key first: should anything after it fail, no settings name a key that is lost.
  // The Blowfish keys end up in every launcher, but not before it ships.
  if (auto written = platform::WritePrivateFile(files.privateKey, *pem); !written) {
    return base::Fail(written.error());
  }
  if (auto written = platform::WriteFileAtomically(files.publicKey, files.publicKeyHex + "\n");
      !written) {
    return base::Fail(written.error());
  }
  // The settings come last, so once they exist both key files do too. If this write fails the key
  // files stay, and another run in the same directory is refused by the check at the top.
  if (auto written = platform::WritePrivateFile(
          files.settings, std::string(buffer.GetString(), buffer.GetSize()) + "\n");
      !written) {
    return base::Fail(written.error());
  }
  return files;
}

}  // namespace publish
