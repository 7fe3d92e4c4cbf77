#include "shell/console_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "launch/service_status.h"

namespace shell {
namespace {

std::string Written(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  return text;
}

// Server text reaches a terminal: whatever would make it act (escape sequences, a carriage return
// that overwrites the line, the 8-bit CSI) is dropped; line feeds and tabs stay.
TEST(ConsoleViewTest, ServerTextReachesTheTerminalWithoutControlCharacters) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ConsoleView view(out, {});
  view.ShowMessageBox("Maint\x1b[2Jenance",
                      "a\x1b]0;title\x07"
                      "b\rc\xC2\x9B"
                      "2Jd\x7F\ttab\nnext line é",
                      GameLauncher::MessageBoxButtons::Ok, nullptr);
  GameLauncher::ScreenState state;
  state.statusLine = "state\x1b[31m red";
  view.ShowScreen(state);
  view.Flush();
  EXPECT_EQ(Written(out),
            "Maint[2Jenance: a]0;titlebc2Jd\ttab\nnext line é\n"
            "state[31m red\n");
  std::fclose(out);
}

// Stages that pass between two flushes (an update with nothing to do finishes, and the
// dependencies are checked, within one tick) each still get their line, in order.
TEST(ConsoleViewTest, EveryStagePassedWithinOneTickGetsItsLine) {
  using GameLauncher::ScreenStage;
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "human");
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    JsonProgressWriter writer(out);
    ConsoleOptions options;
    if (json) options.json = &writer;
    ConsoleView view(out, options);
    GameLauncher::ScreenState state;
    for (const auto& [stage, text] :
         {std::pair{ScreenStage::UpdateFinished, "Update finished."},
          std::pair{ScreenStage::VerifyingDependencies, "Verifying dependencies..."},
          std::pair{ScreenStage::ComputingRoutes, "Computing routes..."}}) {
      state.stage = stage;
      state.statusLine = text;
      view.ShowScreen(state);
    }
    view.Flush();
    const std::string written = Written(out);
    std::fclose(out);
    if (!json) {
      EXPECT_EQ(written, "Update finished.\nVerifying dependencies...\nComputing routes...\n");
      continue;
    }
    const std::size_t finished = written.find("\"update-finished\"");
    const std::size_t dependencies = written.find("\"verifying-dependencies\"");
    const std::size_t routes = written.find("\"computing-routes\"");
    ASSERT_NE(finished, std::string::npos) << written;
    EXPECT_LT(finished, dependencies) << written;
    EXPECT_LT(dependencies, routes) << written;
    EXPECT_NE(routes, std::string::npos) << written;
  }
}

// Why `text` could make a terminal act, or "" when it could not: a byte that is no UTF-8, or a
// C0, DEL or C1 control (line feeds and tabs aside) in any encoding.
std::string ControlIn(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
        return "control " + std::to_string(byte) + " at " + std::to_string(i);
      }
      ++i;
      continue;
    }
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    if (length == 0 || byte > 0xF4 || i + length > text.size()) {
      return "no UTF-8 at " + std::to_string(i);
    }
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return "no UTF-8 at " + std::to_string(i);
      }
    }
    if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return "C1 control at " + std::to_string(i);
    }
    i += length;
  }
  return "";
}

// Status answers whose maintenance message would act on the terminal: an ESC between the two
// bytes of a C1 control (removing it once joined them into CSI, "erase display"), and raw 8-bit
// C1 bytes that are no UTF-8 at all.
TEST(ConsoleViewTest, StatusAnswersPrintNoControlCharacterInAnyForm) {
  const std::string answers[] = {
      // Raw bytes C2 and 9B around an escaped ESC.
      "{\"is_maintenance\":true,\"msg_en\":\"\xC2\\u001b\x9B"
      "2J\"}",
      "{\"is_maintenance\":true,\"msg_en\":\"a\x9B"
      "2J b\x85 c\x8D\\u001b\x9B"
      "31m d\xC2\"}",
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer);
    const auto message = launch::ReadStatusAnswer(answer, base::Language::English);
    ASSERT_TRUE(message && *message);
    ASSERT_FALSE(ControlIn(**message).empty()) << "the answer itself holds a control";
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ConsoleView view(out, {});
    view.ShowMessageBox("Maintenance", **message, GameLauncher::MessageBoxButtons::Ok, nullptr);
    const std::string written = Written(out);
    std::fclose(out);
    EXPECT_EQ(ControlIn(written), "");
    EXPECT_NE(written.find("2J"), std::string::npos) << "the printable text stays";
  }
}

}  // namespace
}  // namespace shell
