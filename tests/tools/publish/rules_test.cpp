/*
 * Checks the publisher's rules from pattern to result: first glob matching alone, then rule lists
 * parsed from JSON and applied to paths. ParseRules yields either the rules or an error text, so
 * the tests assert success before they dereference it. AttributesFor then merges the rules that
 * match a path, in list order, over the defaults, and reports through `matched` which rules took
 * part.
 */
#include "publish/rules.h"

#include <gtest/gtest.h>

namespace {

struct GlobCase {
  const char* pattern;
  const char* path;
  bool matches;
};

TEST(GlobMatch, FollowsPathComponents) {
  const GlobCase cases[] = {
      {"bin/x64/*.dll", "bin/x64/render.dll", true},
      {"bin/x64/*.dll", "bin/x64/sub/render.dll", false},  // "*" stays in its directory
      {"bin/x64/*.dll", "bin/x64/render.dll.bak", false},
      {"*.dll", "bin/render.dll", false},
      {"*.dll", "render.dll", true},
      {"**/*.dll", "render.dll", true},  // "**/" may match no directory
      {"**/*.dll", "a/b/c/render.dll", true},
      {"bin/**", "bin/a/b", true},
      {"bin/**", "binary/a", false},
      {"data/level?.pak", "data/level1.pak", true},
      {"data/level?.pak", "data/level12.pak", false},
      {"data?level1.pak", "data/level1.pak", false},  // "?" is no separator
      {"BIN/*.DLL", "bin/Render.dll", true},          // letter case as on Windows
      {"a b/*", "a b/c d", true},
      {"", "", true},
      {"*", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(publish::GlobMatch(c.pattern, c.path), c.matches) << c.pattern << " ~ " << c.path;
  }
}

// For "bin/tools/x.exe" both rules match: the second turns win_x86 back on and sets file_type 2,
// while comparer 4 and version 200 survive from the first because the second does not name them.
TEST(ParseRules, LaterRulesOverrideTheFieldsTheyName) {
  auto rules = publish::ParseRules(R"([
    {"pattern": "bin/**", "win_x86": false, "win_comparer": 4, "win_version": 200},
    {"pattern": "bin/tools/*", "win_x86": true, "file_type": 2}
  ])");
  ASSERT_TRUE(rules) << rules.error();
  std::vector<bool> matched;

  auto tool = publish::AttributesFor(*rules, "bin/tools/x.exe", matched);
  EXPECT_EQ(matched, (std::vector<bool>{true, true}));
  EXPECT_TRUE(tool.winX86);
  EXPECT_TRUE(tool.winX64);
  EXPECT_EQ(tool.winComparer, 4);
  EXPECT_EQ(tool.winVersion, 200);
  EXPECT_EQ(tool.fileType, 2);

  // The same vector is passed again: its flags are replaced, not added to. With no rule matching,
  // the defaults show.
  auto other = publish::AttributesFor(*rules, "data/x.bin", matched);
  EXPECT_EQ(matched, (std::vector<bool>{false, false}));
  EXPECT_EQ(other.winComparer, 3);
  EXPECT_EQ(other.winVersion, 0);
  EXPECT_TRUE(other.winX86 && other.winX64);
  EXPECT_EQ(other.fileType, 1);
}

TEST(ParseRules, ALaterRuleTakesBackWhatAnEarlierOneLeftOut) {
  auto rules = publish::ParseRules(R"([
    {"pattern": "saves/**", "exclude": true},
    {"pattern": "saves/defaults.cfg", "exclude": false},
    {"pattern": "**/*.pdb", "exclude": true}
  ])");
  ASSERT_TRUE(rules) << rules.error();
  std::vector<bool> matched;
  const std::pair<const char*, bool> cases[] = {
      {"saves/slot1.sav", true}, {"saves/defaults.cfg", false}, {"bin/game.pdb", true},
      {"game.PDB", true},        {"data/saves/x", false},       {"bin/game.exe", false},
  };
  for (const auto& [path, excluded] : cases) {
    EXPECT_EQ(publish::AttributesFor(*rules, path, matched).exclude, excluded) << path;
  }
}

// Numbers must be JSON integers (300.0 is refused), flags real booleans, and unknown keys are
// errors. Rules are counted from 1 in messages.
TEST(ParseRules, RefusesWhatTheLauncherWouldMisread) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"pattern": "*"})", "array"},
      {R"([{"pattern": "*",])", "not valid JSON"},
      {R"([{"win_x86": true}])", "\"pattern\" is missing"},
      {R"([{"pattern": ""}])", "non-empty"},
      {R"([{"pattern": "*", "win_comparer": 5}])", "win_comparer"},
      {R"([{"pattern": "*", "win_version": 61}])", "win_version"},
      {R"([{"pattern": "*", "win_version": 300.0}])", "win_version"},
      {R"([{"pattern": "*", "win_x64": 1}])", "win_x64"},
      {R"([{"pattern": "*", "file_type": 3}])", "file_type"},
      {R"([{"pattern": "*", "exclude": "yes"}])", "\"exclude\" must be true or false"},
      {R"([{"pattern": "*"}, {"pattern": "*", "filetype": 2}])",
       "rule 2: unknown key \"filetype\""},
  };
  for (const auto& [json, message] : cases) {
    auto rules = publish::ParseRules(json);
    ASSERT_FALSE(rules) << json;
    // Only a fragment of the message is compared, so its wording may grow around it.
    EXPECT_NE(rules.error().find(message), std::string::npos) << json << ": " << rules.error();
  }
}

}  // namespace
