#include "config/deployment_settings.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "support/temp_dir.h"

namespace {

using config::ParseDeploymentSettings;

// The compiled defaults with one key removed.
std::string DefaultsWithout(const char* key) {
  rapidjson::Document document;
  document.Parse(config::CompiledDefaultSettings().data(),
                 config::CompiledDefaultSettings().size());
  // RemoveMember leaves the document as it is when the key is absent, so a misspelt key would give
  // back the complete defaults.
  document.RemoveMember(key);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  return buffer.GetString();
}

TEST(DeploymentSettings, CompiledDefaultsAreComplete) {
  auto settings = ParseDeploymentSettings(config::CompiledDefaultSettings());
  ASSERT_TRUE(settings) << settings.error();
  // Sizes are those of the decoded keys: 56 bytes are written as 112 hex digits in the JSON.
  EXPECT_EQ(settings->documentKey.size(), 56u);
  EXPECT_EQ(settings->configFileKey.size(), 56u);
  EXPECT_EQ(settings->routeCipherKey.size(), 56u);
  EXPECT_EQ(settings->launchRecordKey.size(), 46u);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(settings->documentBaseUrl.rfind("https://", 0), 0u);
  EXPECT_EQ(settings->webSocketHostLabel.size(), 10u);
  EXPECT_EQ(settings->webSocketDomain.front(), '.');
}

TEST(DeploymentSettings, OverrideReplacesOnlyItsKeys) {
  auto defaults = ParseDeploymentSettings(config::CompiledDefaultSettings());
  auto settings = ParseDeploymentSettings(config::CompiledDefaultSettings(), R"({
      "documentBaseUrl": "https://updates.example.test/repo",
      "routeCipherKey": "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f3031323334353637",
      "serviceStatusPort": 8080,
      "hostOverrides": {"rlabel.example.test": "127.0.0.1", "v6.example.test": "::1"},
      "reportedWindowsVersion": "6.1",
      "reportedWindows64": false,
      "retryJitter": false})");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->documentBaseUrl, "https://updates.example.test/repo");
  EXPECT_EQ(settings->routeCipherKey[0], '\x00');
  EXPECT_EQ(settings->routeCipherKey[55], '\x37');
  EXPECT_EQ(settings->serviceStatusPort, 8080);
  EXPECT_EQ(settings->hostOverrides.at("v6.example.test"), "::1");
  EXPECT_FALSE(settings->reportedWindows.is64Bit);
  EXPECT_EQ(settings->reportedWindows.major, 6);
  EXPECT_EQ(settings->reportedWindows.minor, 1);
  EXPECT_FALSE(settings->retryJitter);
  EXPECT_TRUE(defaults->retryJitter);
  EXPECT_EQ(settings->blobBaseUrl, defaults->blobBaseUrl);
  EXPECT_EQ(settings->documentKey, defaults->documentKey);
}

TEST(DeploymentSettings, PortsDefaultTo80) {
  // The key is taken out of the base itself, since an override can replace a value but not remove
  // it.
  std::string json = DefaultsWithout("routeServicePort");
  auto settings = ParseDeploymentSettings(json);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->routeServicePort, 80);
}

TEST(DeploymentSettings, MissingRequiredKeyIsNamed) {
  // One key is missing at a time, so the full message can be compared whatever order the parser
  // checks keys in.
  for (const char* key : {"documentBaseUrl", "blobBaseUrl", "documentKey", "launchRecordKey",
                          "routeServiceHost", "webSocketHostLabel", "webSiteAddress"}) {
    auto settings = ParseDeploymentSettings(DefaultsWithout(key));
    ASSERT_FALSE(settings) << key;
    EXPECT_EQ(settings.error(), "setting \"" + std::string(key) + "\": missing");
  }
}

TEST(DeploymentSettings, MalformedValuesAreNamed) {
  const std::string key55 = std::string(110, 'a');
  const std::string key56bad = std::string(110, 'a') + "zz";
  const struct {
    std::string json;
    std::string key;
  } cases[] = {
      {R"({"documentKey": ")" + key55 + "\"}", "documentKey"},
      {R"({"configFileKey": ")" + key56bad + "\"}", "configFileKey"},
      {R"({"launchRecordKey": ")" + std::string(112, 'b') + "\"}", "launchRecordKey"},
      {R"({"routeCipherKey": 12})", "routeCipherKey"},
      {R"({"documentBaseUrl": "http://plain.example.test"})", "documentBaseUrl"},
      {R"({"documentBaseUrl": "https://example.test/"})", "documentBaseUrl"},
      {R"({"documentBaseUrl": ""})", "documentBaseUrl"},
      {R"({"blobBaseUrl": "ftp://example.test"})", "blobBaseUrl"},
      {R"({"webSiteAddress": "https://site.test/ --flag"})", "webSiteAddress"},
      {R"({"routeServicePort": 0})", "routeServicePort"},
      {R"({"webSocketPort": 70000})", "webSocketPort"},
      {R"({"serviceStatusPort": "80"})", "serviceStatusPort"},
      {R"({"routeServiceHost": "evil host"})", "routeServiceHost"},
      {R"({"webSocketHostLabel": "short"})", "webSocketHostLabel"},
      {R"({"webSocketDomain": "no-leading-dot.test"})", "webSocketDomain"},
      {R"({"hostOverrides": {"a.test": "not-an-address"}})", "hostOverrides"},
      {R"({"hostOverrides": {"a.test": "256.1.1.1"}})", "hostOverrides"},
      {R"({"hostOverrides": []})", "hostOverrides"},
      {R"({"caBundle": "/nonexistent/ca.pem"})", "caBundle"},
      {R"({"gameRunner": ""})", "gameRunner"},
      {R"({"reportedWindowsVersion": "ten"})", "reportedWindowsVersion"},
      {R"({"reportedWindows64": "yes"})", "reportedWindows64"},
      {R"({"retryJitter": 0})", "retryJitter"},
      {R"({"documentSigningKeys": ")" + std::string(64, 'a') + "\"}", "documentSigningKeys"},
      {R"({"documentSigningKeys": [")" + std::string(62, 'a') + "\"]}", "documentSigningKeys"},
      {R"({"documentSigningKeys": [")" + std::string(64, 'a') + "\", 7]}", "documentSigningKeys"},
  };
  for (const auto& c : cases) {
    auto settings = ParseDeploymentSettings(config::CompiledDefaultSettings(), c.json);
    ASSERT_FALSE(settings) << c.json;
    EXPECT_EQ(settings.error().rfind("setting \"" + c.key + "\": ", 0), 0u) << settings.error();
  }
}

// The development settings check signatures, so every run against the devserver does; an
// override that lists no key turns the check off.
TEST(DeploymentSettings, SigningKeysAreAListThatMayBeEmpty) {
  auto defaults = ParseDeploymentSettings(config::CompiledDefaultSettings());
  ASSERT_TRUE(defaults) << defaults.error();
  ASSERT_EQ(defaults->documentSigningKeys.size(), 1u);
  EXPECT_EQ(defaults->documentSigningKeys[0].size(), 32u);

  const std::string first = std::string(62, '0') + "0a";
  const std::string second = std::string(64, 'F');
  auto two =
      ParseDeploymentSettings(config::CompiledDefaultSettings(),
                              R"({"documentSigningKeys": [")" + first + "\", \"" + second + "\"]}");
  ASSERT_TRUE(two) << two.error();
  ASSERT_EQ(two->documentSigningKeys.size(), 2u);
  EXPECT_EQ(two->documentSigningKeys[0], std::string(31, '\0') + "\x0a");
  EXPECT_EQ(two->documentSigningKeys[1], std::string(32, '\xff'));

  auto none =
      ParseDeploymentSettings(config::CompiledDefaultSettings(), R"({"documentSigningKeys": []})");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->documentSigningKeys.empty());
  auto absent = ParseDeploymentSettings(DefaultsWithout("documentSigningKeys"));
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_TRUE(absent->documentSigningKeys.empty());
}

TEST(DeploymentSettings, UnknownKeysAndBrokenJsonAreRefused) {
  // A misspelt key has to be an error: if it were skipped, the default would stay in force with no
  // sign that the override had no effect.
  auto unknown =
      ParseDeploymentSettings(config::CompiledDefaultSettings(), R"({"documentURL": ""})");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("unknown setting \"documentURL\""), std::string::npos);

  // An empty override is refused, while leaving the argument out is accepted. "[1,2]" is valid
  // JSON, but its root is not an object.
  for (const char* broken : {"", "{", "[1,2]", "{\"documentKey\": }"}) {
    EXPECT_FALSE(ParseDeploymentSettings(config::CompiledDefaultSettings(), broken)) << broken;
  }
}

TEST(DeploymentSettings, LoadNamesTheFileAndTheKey) {
  testing_support::TempDir dir;
  const auto file = dir / "dev.json";
  // "abcd" is only two bytes of key. The message has to name the file as well as the setting.
  testing_support::WriteFileBytes(file, R"({"documentKey": "abcd"})");
  auto settings = config::LoadDeploymentSettings(file);
  ASSERT_FALSE(settings);
  EXPECT_NE(settings.error().find(file.string()), std::string::npos);
  EXPECT_NE(settings.error().find("\"documentKey\""), std::string::npos);

  // A file that is named but absent is an error; the defaults do not quietly take its place.
  auto missing = config::LoadDeploymentSettings(dir / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("absent.json"), std::string::npos);

  // Forward slashes need no escaping in JSON and name the same file on every system.
  testing_support::WriteFileBytes(file, R"({"caBundle": ")" + file.generic_string() + "\"}");
  // The file names itself as the bundle, which gives a path that exists. Loading succeeds although
  // the content is JSON, so the path is checked here and not the certificates. The other settings
  // come from the compiled defaults, as the file holds only this key.
  auto withBundle = config::LoadDeploymentSettings(file);
  ASSERT_TRUE(withBundle) << withBundle.error();
  EXPECT_EQ(withBundle->caBundle, file);
}

}  // namespace
