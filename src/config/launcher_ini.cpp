#include "config/launcher_ini.h"

#include <charconv>
#include <climits>
#include <string>

namespace config {
namespace {

// ReadString ignores case in names, so the spelling here does not decide whether a stored value is
// found.
constexpr std::string_view kLoginSection = "LOGIN";
constexpr std::string_view kLoginIdKey = "ID";
constexpr std::string_view kGraphicsSection = "GRAPHICS";
constexpr std::string_view kResolutionWidthKey = "ResolutionWidth";
constexpr std::string_view kResolutionHeightKey = "ResolutionHeight";
constexpr std::string_view kOptionSection = "OPTION";
constexpr std::string_view kWindowModeKey = "WindowMode";
constexpr std::string_view kNetworkSection = "NETWORK";
constexpr std::string_view kPreferredDirectConnectionKey = "PreferredDirectConnection";
constexpr std::string_view kPreferredRouteIdentifierKey = "PreferredRouteIdentifier";
constexpr std::string_view kLauncherSection = "LAUNCHER";
constexpr std::string_view kMaxDownloadRateKey = "MaxDownloadRate";

constexpr std::string_view kUpdateSection = "Update";
constexpr std::string_view kCurrentCommitKey = "CurrentCommit";
constexpr std::string_view kCurrentVersionKey = "CurrentVersion";
constexpr std::string_view kHeadSequenceKey = "HeadSequence";
constexpr std::string_view kVendorSection = "Vendor";
constexpr std::string_view kMaintenanceSection = "MAINTENANCE";
constexpr std::string_view kExitWhenMaintenanceKey = "ExitWhenMaintenance";

// The stored text, or the default's text when the file, section or key is absent, so an absent
// key and an unparsable one both end up as the default.
int ReadInt(const IniFile& file, std::string_view section, std::string_view key, int defaultValue) {
  // The default makes the same trip through text: with -1, an absent key yields "-1", which parses
  // back to -1.
  const std::string text = file.ReadString(section, key, std::to_string(defaultValue));
  int value = 0;
  return ParseProfileInt(text, value) ? value : defaultValue;
}

void WriteInt(const IniFile& file, std::string_view section, std::string_view key, int value) {
  file.WriteString(section, key, std::to_string(value));
}

}  // namespace

InstalledCommit ReadInstalledCommit(const IniFile& updateIni) {
  // ReadString keeps bufferSize - 1 characters, so the added 1 lets a full 32-character commit
  // through; without it the last character would be cut.
  return {updateIni.ReadString(kUpdateSection, kCurrentCommitKey, "",
                               InstalledCommit::kCommitLength + 1),
          updateIni.ReadString(kUpdateSection, kCurrentVersionKey, "",
                               InstalledCommit::kVersionLength + 1)};
}

void WriteInstalledCommit(const IniFile& updateIni, const InstalledCommit& installed) {
  updateIni.WriteString(kUpdateSection, kCurrentCommitKey, installed.commit);
  updateIni.WriteString(kUpdateSection, kCurrentVersionKey, installed.version);
}

std::uint64_t ReadHeadSequence(const IniFile& updateIni) {
  const std::string text = updateIni.ReadString(kUpdateSection, kHeadSequenceKey, "");
  std::uint64_t sequence = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), sequence);
  return error == std::errc() && end == text.data() + text.size() ? sequence : 0;
}

void WriteHeadSequence(const IniFile& updateIni, std::uint64_t sequence) {
  updateIni.WriteString(kUpdateSection, kHeadSequenceKey, std::to_string(sequence));
}

LauncherIni::LauncherIni(const LauncherPaths& paths)
    : configIni_(paths.configIniPath), updateIni_(paths.updateIniPath) {}

std::string LauncherIni::ReadLoginId() const {
  return configIni_.ReadString(kLoginSection, kLoginIdKey, "");
}

void LauncherIni::WriteLoginId(std::string_view id) const {
  configIni_.WriteString(kLoginSection, kLoginIdKey, id);
}

// The two keys are read separately, so one side can be -1 while the other holds a stored number.
StoredResolution LauncherIni::ReadResolution() const {
  return {ReadInt(configIni_, kGraphicsSection, kResolutionWidthKey, -1),
          ReadInt(configIni_, kGraphicsSection, kResolutionHeightKey, -1)};
}

void LauncherIni::WriteResolution(int width, int height) const {
  WriteInt(configIni_, kGraphicsSection, kResolutionWidthKey, width);
  WriteInt(configIni_, kGraphicsSection, kResolutionHeightKey, height);
}

// Just 1 means windowed: 0 or 2 gives false, while unparsable text such as "abc" falls back to 1
// and gives true.
bool LauncherIni::ReadWindowMode() const {
  return ReadInt(configIni_, kOptionSection, kWindowModeKey, 1) == 1;
}

void LauncherIni::WriteWindowMode(bool windowed) const {
  WriteInt(configIni_, kOptionSection, kWindowModeKey, windowed ? 1 : 0);
}

// Unlike the window mode, every nonzero number counts as true, so 2 and -1 do too.
bool LauncherIni::ReadPreferredDirectConnection() const {
  return ReadInt(configIni_, kNetworkSection, kPreferredDirectConnectionKey, 0) != 0;
}

// Read as text and not parsed, so an identifier such as "007" keeps its zeros.
std::string LauncherIni::ReadPreferredRouteIdentifier() const {
  return configIni_.ReadString(kNetworkSection, kPreferredRouteIdentifierKey, "");
}

void LauncherIni::WritePreferredRouteIdentifier(std::string_view identifier) const {
  configIni_.WriteString(kNetworkSection, kPreferredRouteIdentifierKey, identifier);
}

int LauncherIni::ReadMaxDownloadRate() const {
  const int rate = ReadInt(configIni_, kLauncherSection, kMaxDownloadRateKey, 0);
  return rate > 0 ? rate : 0;
}

// Stores the number as given; a negative one becomes 0 when ReadMaxDownloadRate reads it.
void LauncherIni::WriteMaxDownloadRate(int kilobytesPerSecond) const {
  WriteInt(configIni_, kLauncherSection, kMaxDownloadRateKey, kilobytesPerSecond);
}

bool LauncherIni::ReadVendorFlag(std::string_view key) const {
  return ReadInt(updateIni_, kVendorSection, key, 0) == 1;
}

void LauncherIni::SetVendorFlag(std::string_view key) const {
  updateIni_.WriteString(kVendorSection, key, "1");
}

bool LauncherIni::ReadExitWhenMaintenance() const {
  return ReadInt(updateIni_, kMaintenanceSection, kExitWhenMaintenanceKey, 1) != 0;
}

// `value` is assigned only on success. White space is not skipped here, so " 5" fails, as do
// "12px" and a lone sign.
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
    // Checking after each digit keeps `magnitude` from overflowing however long the text is: it is
    // at most 2147483648 before a step, so at most 21474836489 after it.
    if (magnitude > limit) return false;
  }
  // The sign is applied in long long, because 2147483648 does not fit an int until it is negated.
  value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

}  // namespace config
