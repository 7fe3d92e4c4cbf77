#include "devserver/launcher_settings.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "base/hex.h"

namespace devserver {

std::string SettingsJson(const config::DeploymentSettings& s) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  auto text = [&](const char* key, const std::string& value) {
    writer.Key(key);
    writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
  };
  auto number = [&](const char* key, int value) {
    writer.Key(key);
    writer.Int(value);
  };
  writer.StartObject();
  text("documentBaseUrl", s.documentBaseUrl);
  text("blobBaseUrl", s.blobBaseUrl);
  text("caBundle", s.caBundle.string());
  text("documentKey", base::HexEncode(s.documentKey));
  text("configFileKey", base::HexEncode(s.configFileKey));
  text("routeCipherKey", base::HexEncode(s.routeCipherKey));
  text("launchRecordKey", base::HexEncode(s.launchRecordKey));
  writer.Key("documentSigningKeys");
  writer.StartArray();
  for (const std::string& key : s.documentSigningKeys) {
    const std::string hex = base::HexEncode(key);
    writer.String(hex.c_str(), static_cast<rapidjson::SizeType>(hex.size()));
  }
  writer.EndArray();
  text("routeServiceHost", s.routeServiceHost);
  number("routeServicePort", s.routeServicePort);
  text("webSocketHostLabel", s.webSocketHostLabel);
  text("webSocketDomain", s.webSocketDomain);
  number("webSocketPort", s.webSocketPort);
  text("serviceStatusHost", s.serviceStatusHost);
  number("serviceStatusPort", s.serviceStatusPort);
  text("webSiteAddress", s.webSiteAddress);
  text("socialSiteAddress", s.socialSiteAddress);
  text("microsoftDownloadHost", s.microsoftDownloadHost);
  text("windowsUpdateCatalogHost", s.windowsUpdateCatalogHost);
  writer.Key("hostOverrides");
  writer.StartObject();
  for (const auto& [host, address] : s.hostOverrides) text(host.c_str(), address);
  writer.EndObject();
  text("gameRunner", s.gameRunner);
  text("reportedWindowsVersion",
       std::to_string(s.reportedWindows.major) + "." + std::to_string(s.reportedWindows.minor));
  writer.Key("reportedWindows64");
  writer.Bool(s.reportedWindows.is64Bit);
  writer.Key("retryJitter");
  writer.Bool(s.retryJitter);
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace devserver
