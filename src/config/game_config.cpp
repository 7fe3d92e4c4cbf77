#include "config/game_config.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <cstring>
#include <utility>

#include "base/json.h"
#include "platform/files.h"

namespace config {
namespace {

constexpr std::size_t kBlock = crypto::CBlowFish::kBlockSize;

constexpr std::array<std::pair<const char*, const char*>, 26> kDefaults = {{
    {"authentication_username", ""},
    {"authentication_token", ""},
    {"authentication_sessionid", ""},
    {"device_id", ""},
    {"display_language", "br"},
    {"render_level", "4"},
    {"music", "true"},
    {"sound", "true"},
    {"macro0_enabled", "true"},
    {"macro0_text", ""},
    {"macro1_enabled", "false"},
    {"macro1_text", ""},
    {"macro2_enabled", "false"},
    {"macro2_text", ""},
    {"slide_help", "true"},
    {"whisper_sound", "true"},
    {"auto_attack", "true"},
    {"volume_level", "5"},
    {"render_effect_level_joint", "true"},
    {"render_effect_level_sprite", "true"},
    {"render_effect_level_effect", "true"},
    {"render_effect_level_particle", "true"},
    {"render_effect_level_blur", "true"},
    {"render_boolean_level", "2"},
    {"render_equipment_level", "2"},
    {"render_physic_level", "2"},
}};

// Far above the 648 bytes of the defaults; a larger file is not read (and not written over).
constexpr std::size_t kMaxFileBytes = 1u << 20;

std::size_t RoundUpToBlock(std::size_t n) { return (n + kBlock - 1) / kBlock * kBlock; }

std::map<std::string, std::string, std::less<>> DefaultValues() {
  std::map<std::string, std::string, std::less<>> values;
  for (const auto& [key, value] : kDefaults) values.emplace(key, value);
  return values;
}

std::string ToJson(const std::map<std::string, std::string, std::less<>>& values) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  for (const auto& [key, value] : values) {
    writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  }
  writer.EndObject();
  return {buffer.GetString(), buffer.GetSize()};
}

}  // namespace

std::string DefaultGameConfigJson() { return ToJson(DefaultValues()); }

GameConfig::GameConfig(std::filesystem::path file, std::string_view key)
    : file_(std::move(file)), cipher_(key), values_(DefaultValues()) {}

std::string GameConfig::GetConfigValue(std::string_view key) {
  EnsureCurrent();
  const auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

bool GameConfig::SetConfigValue(std::string_view key, std::string_view value) {
  EnsureCurrent();
  const auto it = values_.find(key);
  if (it == values_.end()) return true;
  it->second = value;
  if (unreadable_) return false;
  return SaveGameConfig();
}

void GameConfig::EnsureCurrent() {
  if (!loaded_ || unreadable_ || CurrentStamp() != knownStamp_) LoadGameConfig();
}

std::optional<GameConfig::FileStamp> GameConfig::CurrentStamp() const {
  std::error_code error;
  FileStamp stamp;
  stamp.size = std::filesystem::file_size(file_, error);
  if (error) return std::nullopt;
  stamp.modified = std::filesystem::last_write_time(file_, error);
  if (error) return std::nullopt;
  return stamp;
}

void GameConfig::LoadGameConfig() {
  loaded_ = true;
  const std::optional<FileStamp> stamp = CurrentStamp();
  auto contents = platform::ReadFileContents(file_, kMaxFileBytes);
  // Only a file that is not there is created; one that cannot be read at the moment (its
  // permissions, a lock held by the game client, an unexpected size) holds the player's device
  // id, macros and tokens and is left alone until it can be read.
  unreadable_ = contents.status == platform::ReadStatus::kFailed ||
                contents.status == platform::ReadStatus::kTooLarge;
  if (unreadable_) return;
  if (contents.status != platform::ReadStatus::kOk) {
    SaveGameConfig();
    return;
  }
  knownStamp_ = stamp;
  std::string bytes = std::move(contents.bytes);

  // Room for the last partial block and a terminating zero, so the text always ends.
  const std::size_t length = RoundUpToBlock(bytes.size());
  bytes.resize(length + 1, '\0');
  auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
  cipher_.Decrypt(data, data, length);

  rapidjson::Document document;
  if (!base::ParseOutsideJson(std::string_view(bytes.c_str()), document)) {
    SaveGameConfig();
    return;
  }
  if (!document.IsObject()) return;
  for (auto& [key, value] : values_) {
    const auto member = document.FindMember(key.c_str());
    if (member != document.MemberEnd() && member->value.IsString()) {
      value = member->value.GetString();  // up to the first zero character
    }
  }
}

bool GameConfig::SaveGameConfig() {
  std::string text = ToJson(values_);
  text.resize(RoundUpToBlock(text.size()), '\0');
  auto* data = reinterpret_cast<std::uint8_t*>(text.data());
  cipher_.Encrypt(data, data, text.size());
  // The player's file is replaced whole or not at all; a failure leaves the change in memory.
  if (!platform::ReplaceFileAtomically(file_, text)) return false;
  knownStamp_ = CurrentStamp();
  return true;
}

}  // namespace config
