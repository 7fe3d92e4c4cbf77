#include "ui/text_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using GameLauncher::GetText;
using GameLauncher::TextId;
using GameLauncher::TextLanguage;

// Every number a text could have, defined or not.
constexpr std::uint32_t kIdRange = 200;

TextId Id(std::uint32_t number) { return static_cast<TextId>(number); }

class TextTableTest : public ::testing::Test {
 protected:
  void SetUp() override { GameLauncher::BuildTextTable(); }
  void TearDown() override { GameLauncher::SetCurrentLanguage(0); }
};

TEST_F(TextTableTest, FiftyRowsInEveryLanguage) {
  int defined = 0;
  for (std::uint32_t id = 0; id < kIdRange; ++id) {
    const bool english = *GetText(Id(id), TextLanguage::English) != '\0';
    for (auto language :
         {TextLanguage::Portuguese, TextLanguage::Vietnamese, TextLanguage::Chinese}) {
      EXPECT_EQ(english, *GetText(Id(id), language) != '\0') << id;
    }
    defined += english;
    const bool expected = (id >= 1 && id <= 27) || (id >= 50 && id <= 52) ||
                          (id >= 100 && id <= 124) || (id >= 130 && id <= 141);
    EXPECT_EQ(english, expected) << id;
  }
  EXPECT_EQ(defined, 67);
}

// The printf conversions of `text` in order, "%%" left out: {"%s", "%.2f", "%d"}. A conversion
// cut short by the end of the text is kept as far as it goes, so that it never matches a whole
// one.
std::vector<std::string> Conversions(std::string_view text) {
  std::vector<std::string> found;
  for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at)) {
    std::size_t end = at + 1;
    if (end < text.size() && text[end] == '%') {
      at = end + 1;
      continue;
    }
    end = text.find_first_not_of("-+ #0123456789.hljztL", end);
    end = end == std::string_view::npos ? text.size() : end + 1;
    found.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return found;
}

TEST(TextConversions, AreReadInOrderWithoutTheEscapedPercent) {
  EXPECT_EQ(Conversions("%s - Latency: %d ms"), (std::vector<std::string>{"%s", "%d"}));
  EXPECT_EQ(Conversions("Scanning: %.2f%% complete"), std::vector<std::string>{"%.2f"});
  EXPECT_EQ(Conversions("100%%"), std::vector<std::string>{});
  EXPECT_EQ(Conversions("cut %.0"), std::vector<std::string>{"%.0"});
}

// The caller passes one set of arguments whatever the language, so every language of a text must
// take the same conversions in the same order: a mismatch reads an argument as the wrong type,
// which is undefined behaviour, not just a wrong word.
TEST_F(TextTableTest, EveryLanguageTakesTheSameConversions) {
  int formats = 0;
  for (std::uint32_t id = 0; id < kIdRange; ++id) {
    const std::vector<std::string> english = Conversions(GetText(Id(id), TextLanguage::English));
    formats += !english.empty();
    for (const std::string& conversion : english) {
      EXPECT_NE(std::string_view("diouxXeEfFgGcs").find(conversion.back()), std::string_view::npos)
          << id << ": " << conversion;
    }
    for (auto language :
         {TextLanguage::Portuguese, TextLanguage::Vietnamese, TextLanguage::Chinese}) {
      EXPECT_EQ(Conversions(GetText(Id(id), language)), english)
          << id << " in language " << static_cast<int>(language);
    }
  }
  // Version, scanning, downloading, finished, route latency, space, the download server retried,
  // paused.
  EXPECT_EQ(formats, 8);
}

TEST_F(TextTableTest, UnknownIdsAreEmpty) {
  for (std::uint32_t id : {0u, 28u, 49u, 53u, 99u, 125u, 127u, 128u, 0xFFFFFFFFu}) {
    for (int language = 0; language < 4; ++language) {
      GameLauncher::SetCurrentLanguage(language);
      EXPECT_STREQ(GetText(Id(id)), "") << id;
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
    EXPECT_STREQ(GetText(TextId::PlayButton), c.play) << c.index;
    EXPECT_STREQ(GetText(TextId::UpdatingFiles), c.update) << c.index;
  }
}

TEST_F(TextTableTest, StoredExactly) {
  EXPECT_STREQ(GetText(TextId::StartFailedCaption, TextLanguage::Chinese),
               GetText(TextId::NotReadyCaption, TextLanguage::Chinese));
  EXPECT_STREQ(GetText(TextId::ErrorCaption, TextLanguage::Chinese), "誤差");
  EXPECT_STREQ(GetText(TextId::ApplyButton, TextLanguage::Vietnamese), "đồng ý");
  EXPECT_STREQ(
      GetText(TextId::StartFailedText, TextLanguage::English),
      "For support, contact us via forum or ticket, and attach a screenshot of this error.");
  EXPECT_STREQ(GetText(TextId::RouteLatency, TextLanguage::Portuguese), "%s - Latência: %d ms");
  EXPECT_STREQ(GetText(TextId::ComputingRoutes, TextLanguage::Chinese), "正在计算最佳路线…");
  EXPECT_STREQ(GetText(TextId::NoButton, TextLanguage::Portuguese), "Não");
}

}  // namespace
