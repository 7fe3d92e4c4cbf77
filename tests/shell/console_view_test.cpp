#include "shell/console_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
  view.SetText("UpdateStateTextBlock", "state\x1b[31m red");
  view.Flush();
  EXPECT_EQ(Written(out),
            "Maint[2Jenance: a]0;titlebc2Jd\ttab\nnext line é\n"
            "state[31m red\n");
  std::fclose(out);
}

}  // namespace
}  // namespace shell
