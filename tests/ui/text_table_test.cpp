#include "ui/text_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using GameLauncher::GetText;
using GameLauncher::TextLanguage;

class TextTableTest : public ::testing::Test {
 protected:
  void SetUp() override { GameLauncher::BuildTextTable(); }
  void TearDown() override { GameLauncher::SetCurrentLanguage(0); }
};

TEST_F(TextTableTest, FiftyRowsInEveryLanguage) {
  int defined = 0;
  for (GameLauncher::TextId id = 0; id < 200; ++id) {
    const bool english = *GetText(id, TextLanguage::English) != '\0';
    for (auto language :
         {TextLanguage::Portuguese, TextLanguage::Vietnamese, TextLanguage::Chinese}) {
      EXPECT_EQ(english, *GetText(id, language) != '\0') << id;
    }
    defined += english;
    const bool expected =
        (id >= 1 && id <= 27) || (id >= 50 && id <= 52) || (id >= 100 && id <= 120);
    EXPECT_EQ(english, expected) << id;
  }
  EXPECT_EQ(defined, 51);
}

TEST_F(TextTableTest, UnknownIdsAreEmpty) {
  for (GameLauncher::TextId id : {0u, 28u, 49u, 53u, 99u, 121u, 127u, 128u, 0xFFFFFFFFu}) {
    for (int language = 0; language < 4; ++language) {
      GameLauncher::SetCurrentLanguage(language);
      EXPECT_STREQ(GetText(id), "") << id;
    }
  }
}

TEST_F(TextTableTest, TextsFollowTheCurrentLanguage) {
  const struct {
    int index;
    const char* play;
    const char* update;
  } cases[] = {
      {0, "START", "File update in progress: %.02f%%"},
      {1, "JOGAR", "Atualização em andamento: %.02f%%"},
      {2, "BẮT ĐẦU", "Đang cập nhật tệp tin: %.02f%%"},
      {3, "开始", "文件更新中：%.02f%%"},
      {7, "START", "File update in progress: %.02f%%"},
      {-1, "START", "File update in progress: %.02f%%"},
  };
  for (const auto& c : cases) {
    GameLauncher::SetCurrentLanguage(c.index);
    EXPECT_STREQ(GetText(52), c.play) << c.index;
    EXPECT_STREQ(GetText(4), c.update) << c.index;
  }
}

TEST_F(TextTableTest, StoredExactly) {
  EXPECT_STREQ(GetText(18, TextLanguage::Chinese), GetText(16, TextLanguage::Chinese));
  EXPECT_STREQ(GetText(21, TextLanguage::Chinese), "誤差");
  EXPECT_STREQ(GetText(111, TextLanguage::Vietnamese), "đồng ý");
  EXPECT_STREQ(
      GetText(19, TextLanguage::English),
      "For support, contact us via forum or ticket, and attach a screenshot of this error.");
  EXPECT_STREQ(GetText(118, TextLanguage::Portuguese), "%s - Latência: %d ms");
  EXPECT_STREQ(GetText(6, TextLanguage::Chinese), "正在计算最佳路线…");
}

}  // namespace
