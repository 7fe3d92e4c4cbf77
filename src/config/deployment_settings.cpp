#include "config/deployment_settings.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "base/hex.h"
#include "base/json.h"

namespace config {
namespace {

using rapidjson::Value;

std::string KeyError(std::string_view key, std::string_view problem) {
  return "setting \"" + std::string(key) + "\": " + std::string(problem);
}

bool IsHostNameChar(char c) {
  // The cast matters: isalnum is undefined for negative values, which a plain char can hold for
  // bytes above 127.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

// Takes one number and its dot off the front per round. "1.2.3." fails because the fourth round
// finds no digits, and "1.2.3.4.5" because a dot follows the fourth part.
bool IsIpv4(std::string_view text) {
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) != 0) {
      value = value * 10 + (text[digits] - '0');
      // Stopping at the fourth digit keeps value at 9999 or less, so long digit runs cannot
      // overflow it.
      if (++digits > 3) return false;
    }
    // "0" is accepted but "010" is not, since some address parsers read a leading zero as octal.
    if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0')) return false;
    ++parts;
    text.remove_prefix(digits);
    if (text.empty()) return parts == 4;
    if (text[0] != '.' || parts == 4) return false;
    text.remove_prefix(1);
  }
}

// Tests the characters and the number of colons rather than parsing groups: "::1" passes with two
// colons, "12:30" fails with one. 45 characters is the longest written form, six groups followed
// by a dotted IPv4 tail.
bool IsIpv6(std::string_view text) {
  if (text.size() < 2 || text.size() > 45) return false;
  int colons = 0;
  for (char c : text) {
    if (c == ':') {
      ++colons;
    } else if (std::isxdigit(static_cast<unsigned char>(c)) == 0 && c != '.') {
      return false;
    }
  }
  return colons >= 2 && colons <= 7;
}

// Dotted IPv4 addresses pass too, being digits and dots, which is why HostField asks separately
// only about IPv6.
bool IsHostName(std::string_view text) {
  return !text.empty() && text.size() <= 253 &&
         std::all_of(text.begin(), text.end(), IsHostNameChar) && text.front() != '.' &&
         text.front() != '-';
}

// "scheme://authority" with an optional path, no trailing slash, nothing a shell or URL parser
// could read differently.
bool IsBaseUrl(std::string_view url, const std::vector<std::string_view>& schemes) {
  bool schemeOk = false;
  for (auto scheme : schemes) {
    if (url.substr(0, scheme.size()) == scheme) {
      url.remove_prefix(scheme.size());
      schemeOk = true;
      break;
    }
  }
  if (!schemeOk || url.empty() || url.back() == '/' || url.front() == '/') return false;
  return std::all_of(url.begin(), url.end(), [](char c) {
    return std::isgraph(static_cast<unsigned char>(c)) != 0 && c != '"' && c != '\\' && c != '#' &&
           c != '?';
  });
}

base::Result<std::string> HexKey(std::string_view key, const Value& value, std::size_t bytes) {
  std::optional<std::string> raw;
  if (value.IsString() && value.GetStringLength() == bytes * 2) {
    raw = base::HexDecode({value.GetString(), value.GetStringLength()});
  }
  if (!raw) {
    return base::Fail(KeyError(key, "expected " + std::to_string(bytes * 2) + " hex digits (" +
                                        std::to_string(bytes) + " bytes)"));
  }
  return std::move(*raw);
}

// How one key of the file becomes one field of the record.
struct Field {
  const char* key;
  // When neither text has the key, a required field ends the parse, while an optional one keeps
  // the initial value from DeploymentSettings.
  bool required;
  // Checks the value and writes it to the record. It may fail after a partial write, as
  // hostOverrides can; the caller then drops the whole record.
  std::function<base::Status(const Value&, DeploymentSettings&)> apply;
};

base::Status Problem(const char* key, std::string_view problem) {
  return base::Fail(KeyError(key, problem));
}

Field UrlField(const char* key, std::string DeploymentSettings::*member,
               std::initializer_list<std::string_view> schemes, const char* what) {
  // Copied because the lambda lives as long as the table, while the array behind an
  // initializer_list ends with the call. The views, key and what must still point at literals.
  std::vector<std::string_view> allowed(schemes);
  return {key, true, [=](const Value& v, DeploymentSettings& s) -> base::Status {
            if (!v.IsString() || !IsBaseUrl(v.GetString(), allowed)) {
              return Problem(key, what);
            }
            s.*member = v.GetString();
            return {};
          }};
}

Field KeyField(const char* key, std::string DeploymentSettings::*member, std::size_t bytes) {
  return {key, true, [=](const Value& v, DeploymentSettings& s) -> base::Status {
            auto raw = HexKey(key, v, bytes);
            // HexKey has already put the key name in this error, so it is passed on as it is.
            if (!raw) return base::Fail(raw.error());
            s.*member = std::move(raw.value());
            return {};
          }};
}

Field HostField(const char* key, std::string DeploymentSettings::*member) {
  return {key, true, [=](const Value& v, DeploymentSettings& s) -> base::Status {
            if (!v.IsString() || (!IsHostName(v.GetString()) && !IsIpv6(v.GetString()))) {
              return Problem(key, "expected a host name or IP address");
            }
            s.*member = v.GetString();
            return {};
          }};
}

Field PortField(const char* key, std::uint16_t DeploymentSettings::*member) {
  return {key, false, [=](const Value& v, DeploymentSettings& s) -> base::Status {
            // IsInt refuses "80" in quotes and 80.0. The upper bound also makes the narrowing cast
            // below lossless.
            if (!v.IsInt() || v.GetInt() < 1 || v.GetInt() > 65535) {
              return Problem(key, "expected a port number from 1 to 65535");
            }
            s.*member = static_cast<std::uint16_t>(v.GetInt());
            return {};
          }};
}

const std::vector<Field>& Fields() {
  using S = DeploymentSettings;
  static const std::vector<Field> fields = {
      UrlField("documentBaseUrl", &S::documentBaseUrl, {"https://"},
               "expected an https:// URL without a trailing slash"),
      UrlField("blobBaseUrl", &S::blobBaseUrl, {"http://", "https://"},
               "expected an http:// URL without a trailing slash"),
      {"caBundle", false,
       [](const Value& v, S& s) -> base::Status {
         if (!v.IsString()) return Problem("caBundle", "expected the path of a PEM file");
         if (v.GetStringLength() == 0) return {};
         std::error_code error;
         if (!std::filesystem::is_regular_file(v.GetString(), error)) {
           return Problem("caBundle", "no such file: " + std::string(v.GetString()));
         }
         s.caBundle = v.GetString();
         return {};
       }},
      KeyField("documentKey", &S::documentKey, kBlowfishKeyLength),
      KeyField("configFileKey", &S::configFileKey, kBlowfishKeyLength),
      KeyField("routeCipherKey", &S::routeCipherKey, kBlowfishKeyLength),
      KeyField("launchRecordKey", &S::launchRecordKey, kLaunchRecordKeyLength),
      {"documentSigningKeys", false,
       [](const Value& v, S& s) -> base::Status {
         const char* const expected = "expected a list of Ed25519 public keys, 64 hex digits each";
         if (!v.IsArray()) return Problem("documentSigningKeys", expected);
         s.documentSigningKeys.clear();
         for (const Value& item : v.GetArray()) {
           auto raw = HexKey("documentSigningKeys", item, kSigningKeyLength);
           if (!raw) return Problem("documentSigningKeys", expected);
           s.documentSigningKeys.push_back(std::move(raw).value());
         }
         return {};
       }},
      HostField("routeServiceHost", &S::routeServiceHost),
      PortField("routeServicePort", &S::routeServicePort),
      {"webSocketHostLabel", true,
       [](const Value& v, S& s) -> base::Status {
         std::string_view label = v.IsString() ? v.GetString() : "";
         if (label.size() != 10 || !IsHostName(label) || label.find('.') != label.npos) {
           return Problem("webSocketHostLabel", "expected 10 letters, digits or hyphens");
         }
         s.webSocketHostLabel = label;
         return {};
       }},
      {"webSocketDomain", true,
       [](const Value& v, S& s) -> base::Status {
         std::string_view domain = v.IsString() ? v.GetString() : "";
         if (domain.size() < 2 || domain[0] != '.' || !IsHostName(domain.substr(1))) {
           return Problem("webSocketDomain", "expected a domain suffix beginning with \".\"");
         }
         s.webSocketDomain = domain;
         return {};
       }},
      PortField("webSocketPort", &S::webSocketPort),
      HostField("serviceStatusHost", &S::serviceStatusHost),
      PortField("serviceStatusPort", &S::serviceStatusPort),
      UrlField("webSiteAddress", &S::webSiteAddress, {"https://"},
               "expected an https:// address without a trailing slash"),
      UrlField("socialSiteAddress", &S::socialSiteAddress, {"https://"},
               "expected an https:// address without a trailing slash"),
      HostField("microsoftDownloadHost", &S::microsoftDownloadHost),
      HostField("windowsUpdateCatalogHost", &S::windowsUpdateCatalogHost),
      {"hostOverrides", false,
       [](const Value& v, S& s) -> base::Status {
         if (!v.IsObject()) return Problem("hostOverrides", "expected an object");
         s.hostOverrides.clear();
         for (const auto& member : v.GetObject()) {
           const std::string host = member.name.GetString();
           if (!IsHostName(host) || !member.value.IsString() ||
               !(IsIpv4(member.value.GetString()) || IsIpv6(member.value.GetString()))) {
             return Problem("hostOverrides",
                            "expected host names mapped to IP addresses, not \"" + host + "\"");
           }
           s.hostOverrides[host] = member.value.GetString();
         }
         return {};
       }},
      {"retryJitter", false,
       [](const Value& v, S& s) -> base::Status {
         if (!v.IsBool()) return Problem("retryJitter", "expected true or false");
         s.retryJitter = v.GetBool();
         return {};
       }},
      {"gameRunner", false,
       [](const Value& v, S& s) -> base::Status {
         if (!v.IsString() || v.GetStringLength() == 0) {
           return Problem("gameRunner", "expected a program name or path");
         }
         s.gameRunner = v.GetString();
         return {};
       }},
      {"reportedWindowsVersion", false,
       [](const Value& v, S& s) -> base::Status {
         std::string_view text = v.IsString() ? v.GetString() : "";
         const auto dot = text.find('.');
         auto digits = [](std::string_view part) {
           return !part.empty() && part.size() <= 4 &&
                  std::all_of(part.begin(), part.end(),
                              [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
         };
         if (dot == text.npos || !digits(text.substr(0, dot)) || !digits(text.substr(dot + 1))) {
           return Problem("reportedWindowsVersion", "expected \"major.minor\", e.g. \"10.0\"");
         }
         s.reportedWindows.major =
             static_cast<std::uint16_t>(std::stoi(std::string(text.substr(0, dot))));
         s.reportedWindows.minor =
             static_cast<std::uint16_t>(std::stoi(std::string(text.substr(dot + 1))));
         return {};
       }},
      {"reportedWindows64", false,
       [](const Value& v, S& s) -> base::Status {
         if (!v.IsBool()) return Problem("reportedWindows64", "expected true or false");
         s.reportedWindows.is64Bit = v.GetBool();
         return {};
       }},
  };
  return fields;
}

base::Status ParseObject(std::string_view json, std::string_view origin, rapidjson::Document& doc) {
  if (auto parsed = base::ParseOutsideJson(json, doc); !parsed) {
    return base::Fail(std::string(origin) + " is not valid JSON: " + parsed.error());
  }
  // Must precede GetObject, which requires an object.
  if (!doc.IsObject()) return base::Fail(std::string(origin) + " must hold a JSON object");
  for (const auto& member : doc.GetObject()) {
    const std::string_view name = member.name.GetString();
    const auto& fields = Fields();
    // Refusing unknown names makes a misspelled key an error instead of leaving the default
    // quietly in force.
    if (std::none_of(fields.begin(), fields.end(), [&](const Field& f) { return name == f.key; })) {
      return base::Fail(std::string(origin) + ": unknown setting \"" + std::string(name) + "\"");
    }
  }
  return {};
}

}  // namespace

base::Result<DeploymentSettings> ParseDeploymentSettings(
    std::string_view defaultsJson, std::optional<std::string_view> overrideJson) {
  // Both documents must outlive the loop below, which points into them.
  rapidjson::Document defaults;
  if (auto status = ParseObject(defaultsJson, "the built-in settings", defaults); !status) {
    return base::Fail(status.error());
  }
  rapidjson::Document overrides;
  if (overrideJson) {
    if (auto status = ParseObject(*overrideJson, "the settings file", overrides); !status) {
      return base::Fail(status.error());
    }
  }

  DeploymentSettings settings;
  for (const Field& field : Fields()) {
    const Value* value = nullptr;
    // overrideJson is tested first because overrides is still a null value without it, and
    // HasMember needs an object. With an override of {"webSocketPort": 8080}, that key comes from
    // here and the others from the defaults. A JSON null counts as present and is then refused by
    // the field's own type check.
    if (overrideJson && overrides.HasMember(field.key)) {
      value = &overrides[field.key];
    } else if (defaults.HasMember(field.key)) {
      value = &defaults[field.key];
    }
    if (value == nullptr) {
      if (field.required) return base::Fail(KeyError(field.key, "missing"));
      continue;
    }
    if (auto status = field.apply(*value, settings); !status) return base::Fail(status.error());
  }
  return settings;
}

base::Result<DeploymentSettings> LoadDeploymentSettings(
    const std::optional<std::filesystem::path>& overrideFile) {
  if (!overrideFile) return ParseDeploymentSettings(CompiledDefaultSettings());

  std::ifstream in(*overrideFile, std::ios::binary);
  // A named file that cannot be opened is an error; there is no falling back to the defaults
  // alone.
  if (!in) return base::Fail("cannot read the settings file " + overrideFile->string());
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file is passed on as empty text, not as an absent override. The temporary string
  // lasts until the call returns, and the record keeps its own copies.
  auto settings = ParseDeploymentSettings(CompiledDefaultSettings(), text.str());
  if (!settings) return base::Fail(overrideFile->string() + ": " + settings.error());
  return settings;
}

}  // namespace config
