/*
 * Reads the publish rules from JSON and works out the settings of a file from them. ParseRules
 * checks the whole document up front and hands back either every rule or the first error, so
 * AttributesFor can apply the values without checking them again. AttributesFor then runs the
 * rules over one path in file order, using Match to decide which apply. The order of the vector is
 * therefore part of its meaning and must be kept.
 */
#include "publish/rules.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "base/text.h"

namespace publish {
namespace {

// The "win_version" codes the launcher knows; any other code reads as version 0.0, which is
// never what a rule means.
constexpr std::array<int, 7> kVersionCodes = {0, 100, 200, 300, 400, 500, 600};
// Comparers 5 and above never apply.
constexpr int kLastComparer = 4;

// Walks pattern and text together and calls itself at a star to try each length the star could
// cover. The match is anchored at both ends: "bin" does not match "bin/a.dll".
bool Match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      if (p + 1 < pattern.size() && pattern[p + 1] == '*') {
        const auto rest = pattern.substr(p + 2);
        if (!rest.empty() && rest[0] == '/' && Match(rest.substr(1), text.substr(t))) return true;
        // Runs up to and including text.size(), so that a closing "**" with nothing after it can
        // take the whole remaining text.
        for (std::size_t k = t; k <= text.size(); ++k) {
          if (Match(rest, text.substr(k))) return true;
        }
        return false;
      }
      for (std::size_t k = t; k <= text.size(); ++k) {
        if (Match(pattern.substr(p + 1), text.substr(k))) return true;
        if (k < text.size() && text[k] == '/') break;
      }
      return false;
    }
    if (t >= text.size()) return false;
    // "?" takes one char of any value but "/", so a letter stored as two bytes needs two of them.
    if (c == '?' ? text[t] == '/' : base::AsciiLower(c) != base::AsciiLower(text[t])) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

std::string RuleError(std::size_t index, std::string_view problem) {
  return "rule " + std::to_string(index + 1) + ": " + std::string(problem);
}

// Keys that are absent leave their optional empty, which is how AttributesFor tells "not
// mentioned" from false or 0. An unknown key is an error, so a misspelt "exclude" cannot quietly
// publish the file. If a key is repeated within one object, the last value wins.
base::Result<PublishRule> ParseRule(std::size_t index, const rapidjson::Value& value) {
  if (!value.IsObject()) return base::Fail(RuleError(index, "expected an object"));
  PublishRule rule;
  for (const auto& member : value.GetObject()) {
    const std::string_view key = member.name.GetString();
    const auto& v = member.value;
    if (key == "pattern") {
      if (!v.IsString() || v.GetStringLength() == 0) {
        return base::Fail(RuleError(index, "\"pattern\" must be a non-empty string"));
      }
      rule.pattern = v.GetString();
    } else if (key == "win_comparer") {
      // The range is checked before the cast to eight bits; without that, 256 would turn into 0
      // and pass as a valid comparer.
      if (!v.IsInt() || v.GetInt() < 0 || v.GetInt() > kLastComparer) {
        return base::Fail(
            RuleError(index, "\"win_comparer\" must be 0 (<), 1 (<=), 2 (=), 3 (>=) or 4 (>)"));
      }
      rule.winComparer = static_cast<std::uint8_t>(v.GetInt());
    } else if (key == "win_version") {
      if (!v.IsInt() || std::find(kVersionCodes.begin(), kVersionCodes.end(), v.GetInt()) ==
                            kVersionCodes.end()) {
        return base::Fail(
            RuleError(index,
                      "\"win_version\" must be one of 0 (5.1), 100 (5.2), 200 (6.0), 300 (6.1), "
                      "400 (6.2), 500 (6.3), 600 (10.0)"));
      }
      rule.winVersion = static_cast<std::uint16_t>(v.GetInt());
    } else if (key == "win_x86" || key == "win_x64" || key == "exclude") {
      // One type check serves the three flags. The conditional below yields a reference to the
      // chosen field, so the assignment lands in the rule itself.
      if (!v.IsBool()) {
        return base::Fail(RuleError(index, "\"" + std::string(key) + "\" must be true or false"));
      }
      (key == "win_x86"   ? rule.winX86
       : key == "win_x64" ? rule.winX64
                          : rule.exclude) = v.GetBool();
    } else if (key == "file_type") {
      if (!v.IsInt() || (v.GetInt() != 1 && v.GetInt() != 2)) {
        return base::Fail(
            RuleError(index, "\"file_type\" must be 1 (plain file) or 2 (container)"));
      }
      rule.fileType = static_cast<std::uint8_t>(v.GetInt());
    } else {
      return base::Fail(RuleError(index, "unknown key \"" + std::string(key) + "\""));
    }
  }
  if (rule.pattern.empty()) return base::Fail(RuleError(index, "\"pattern\" is missing"));
  return rule;
}

}  // namespace

base::Result<std::vector<PublishRule>> ParseRules(std::string_view json) {
  rapidjson::Document document;
  document.Parse(json.data(), json.size());
  if (document.HasParseError()) {
    return base::Fail(std::string("not valid JSON: ") +
                      rapidjson::GetParseError_En(document.GetParseError()) + " (at offset " +
                      std::to_string(document.GetErrorOffset()) + ")");
  }
  if (!document.IsArray()) return base::Fail("expected a JSON array of rules");
  std::vector<PublishRule> rules;
  for (rapidjson::SizeType i = 0; i < document.Size(); ++i) {
    auto rule = ParseRule(i, document[i]);
    if (!rule) return base::Fail(rule.error());
    rules.push_back(std::move(rule.value()));
  }
  return rules;
}

bool GlobMatch(std::string_view pattern, std::string_view path) { return Match(pattern, path); }

FileAttributes AttributesFor(const std::vector<PublishRule>& rules, std::string_view path,
                             std::vector<bool>& matched) {
  // Starts afresh for each path. To find rules that match no file at all, a caller has to combine
  // the flags over all paths.
  matched.assign(rules.size(), false);
  FileAttributes attributes;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const auto& rule = rules[i];
    if (!GlobMatch(rule.pattern, path)) continue;
    matched[i] = true;
    if (rule.winComparer) attributes.winComparer = *rule.winComparer;
    if (rule.winVersion) attributes.winVersion = *rule.winVersion;
    if (rule.winX86) attributes.winX86 = *rule.winX86;
    if (rule.winX64) attributes.winX64 = *rule.winX64;
    if (rule.fileType) attributes.fileType = *rule.fileType;
    if (rule.exclude) attributes.exclude = *rule.exclude;
  }
  return attributes;
}

}  // namespace publish
