#include "config/launcher_ini.h"

#include <climits>
#include <string>

namespace config {
namespace {

constexpr std::string_view kLoginSection = "LOGIN";
constexpr std::string_view kLoginIdKey = "ID";
constexpr std::string_view kUpdateSection = "Update";
constexpr std::string_view kCurrentCommitKey = "CurrentCommit";
constexpr std::string_view kCurrentVersionKey = "CurrentVersion";
constexpr std::string_view kVendorSection = "Vendor";

// The stored text, or the default's text when the file, section or key is absent, so an absent
// key and an unparsable one both end up as the default.
int ReadInt(const IniFile& file, std::string_view section, std::string_view key, int defaultValue) {
  const std::string text = file.ReadString(section, key, std::to_string(defaultValue));
  int value = 0;
  return ParseProfileInt(text, value) ? value : defaultValue;
}

}  // namespace

LauncherIni::LauncherIni(const LauncherPaths& paths)
    : configIni_(paths.configIniPath), updateIni_(paths.updateIniPath) {}

int LauncherIni::ReadConfigInt(std::string_view section, std::string_view key,
                               int defaultValue) const {
  return ReadInt(configIni_, section, key, defaultValue);
}

void LauncherIni::WriteConfigInt(std::string_view section, std::string_view key, int value) const {
  configIni_.WriteString(section, key, std::to_string(value));
}

void LauncherIni::WriteConfigString(std::string_view section, std::string_view key,
                                    std::string_view value) const {
  configIni_.WriteString(section, key, value);
}

std::string LauncherIni::ReadLoginId(std::string_view defaultValue) const {
  return configIni_.ReadString(kLoginSection, kLoginIdKey, defaultValue);
}

int LauncherIni::ReadUpdateInt(std::string_view section, std::string_view key,
                               int defaultValue) const {
  return ReadInt(updateIni_, section, key, defaultValue);
}

void LauncherIni::SetVendorFlag(std::string_view key) const {
  updateIni_.WriteString(kVendorSection, key, "1");
}

std::string LauncherIni::ReadCurrentCommit() const {
  return updateIni_.ReadString(kUpdateSection, kCurrentCommitKey, "", kCurrentCommitLength + 1);
}

std::string LauncherIni::ReadCurrentVersion() const {
  return updateIni_.ReadString(kUpdateSection, kCurrentVersionKey, "", kCurrentVersionLength + 1);
}

void LauncherIni::WriteCurrentCommit(std::string_view commit) const {
  updateIni_.WriteString(kUpdateSection, kCurrentCommitKey, commit);
}

void LauncherIni::WriteCurrentVersion(std::string_view version) const {
  updateIni_.WriteString(kUpdateSection, kCurrentVersionKey, version);
}

bool ParseProfileInt(std::string_view text, int& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;

  // Each sign has its own bound: -2147483648 fits an int, 2147483648 does not.
  long long magnitude = 0;
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) return false;
  }
  value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

}  // namespace config
