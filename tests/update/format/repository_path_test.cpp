/*
 * Pins down how a client directory and a file name become a relative local path. Two tables give
 * exact results for accepted pairs and demand an explained refusal for the others; many refused
 * entries are close neighbours of accepted ones, so the two should be changed together. A further
 * test fixes the longest permitted component, and the last one combines small pieces and checks
 * general properties instead of exact results. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "update/format/repository.h"

namespace update {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

TEST(MapRepositoryPath, AcceptedForms) {
  struct Case {
    std::string_view clientPath;
    std::string_view fileName;
    fs::path expected;
  };
  // Both slashes separate, even mixed, and the leading "." is dropped. Dots are refused only as a
  // whole "." or ".." or at the end of a component, so "a..b" and "...a" pass; spaces may lead but
  // not trail. "CONSOLE", "COM10" and "NULL" merely begin like reserved names. The literal with
  // \x7E is split because a hex escape would otherwise swallow the "b" after it.
  const Case cases[] = {
      {".\\", "launcher.exe", fs::path("launcher.exe")},
      {".\\data\\", "game.pak", fs::path("data") / "game.pak"},
      {".\\data\\maps\\town\\", "town.map", fs::path("data") / "maps" / "town" / "town.map"},
      {"./data/", "game.pak", fs::path("data") / "game.pak"},
      {".\\data/maps\\", "a.bin", fs::path("data") / "maps" / "a.bin"},
      {".\\.hidden\\", ".profile", fs::path(".hidden") / ".profile"},
      {".\\a..b\\", "x..y", fs::path("a..b") / "x..y"},
      {".\\...a\\", "...b", fs::path("...a") / "...b"},
      {".\\ leading space\\", " name", fs::path(" leading space") / " name"},
      {".\\CONSOLE\\", "CON1", fs::path("CONSOLE") / "CON1"},
      {".\\COM10\\", "LPT", fs::path("COM10") / "LPT"},
      {".\\NULL\\", "AUXILIARY.txt", fs::path("NULL") / "AUXILIARY.txt"},
      {".\\80131f3b6d4445e89078e5104118a58b\\", "x.7z",
       fs::path("80131f3b6d4445e89078e5104118a58b") / "x.7z"},
      {".\\Sprachen\\", "Übersetzung-日本語.txt",
       fs::path("Sprachen") / fs::path(u8"Übersetzung-日本語.txt")},
      {".\\data\\",
       std::string_view("a\x7E"
                        "b"),
       fs::path("data") / "a~b"},
  };
  for (const Case& c : cases) {
    auto path = MapRepositoryPath(c.clientPath, c.fileName);
    // Stops at the first refusal, since the next lines dereference the result.
    ASSERT_TRUE(path) << c.clientPath << " + " << c.fileName << ": " << path.error();
    EXPECT_EQ(*path, c.expected) << c.clientPath << " + " << c.fileName;
    EXPECT_TRUE(path->is_relative());
  }
}

TEST(MapRepositoryPath, Refusals) {
  struct Case {
    // Owning strings, unlike the views above: some entries are joined from temporaries that a view
    // would outlive, and the s suffix keeps the bytes after an embedded NUL.
    std::string clientPath;
    std::string fileName;
  };
  // One character over the limit; used below both as a file name and as a directory.
  const std::string longName(256, 'a');
  // A reserved name is compared up to its first dot with trailing spaces removed: "NUL .txt" gives
  // "NUL " and then "NUL". The bytes C2 B9 and C2 B3 are superscript 1 and 3, which Windows treats
  // as port digits. C0 AE shows why overlong forms matter: a lenient decoder computes 0 * 64 +
  // 0x2E, a plain dot, after the dot check has passed.
  const Case cases[] = {
      // Not of the form ".\...\".
      {"", "x"},
      {".", "x"},
      {".\\data", "x"},
      {"data\\", "x"},
      {"\\", "x"},
      {"\\data\\", "x"},
      {"/etc/", "passwd"},
      {"..\\", "x"},
      {"..\\x\\", "y"},
      {"...\\", "x"},
      {"C:\\", "x"},
      {"C:\\Windows\\", "x"},
      {"C:", "x"},
      {"c:data\\", "x"},
      {"\\\\server\\share\\", "x"},
      {"//server/share/", "x"},
      {"\\\\?\\C:\\", "x"},
      {"\\\\.\\PhysicalDrive0\\", "x"},
      {"\\??\\C:\\", "x"},
      {"~\\", "x"},
      // Components that leave or name nothing.
      {".\\..\\", "x"},
      {".\\.\\", "x"},
      {".\\a\\..\\..\\", "x"},
      {".\\a\\..\\", "x"},
      {".\\a\\.\\", "x"},
      {".\\\\", "x"},
      {".\\a\\\\b\\", "x"},
      {".\\a//b\\", "x"},
      {".\\a\\\\", "x"},
      {".\\C:\\", "x"},
      {".\\\\server\\share\\", "x"},
      {".\\..", "x"},
      // File names.
      {".\\", ""},
      {".\\", "."},
      {".\\", ".."},
      {".\\a\\", "..\\x"},
      {".\\", "a\\b"},
      {".\\", "a/b"},
      {".\\", "\\x"},
      {".\\", "C:x"},
      {".\\", "a:b"},
      {".\\", "file.txt:stream"},
      {".\\", "file.txt::$DATA"},
      {".\\a:b\\", "x"},
      // Names Windows reserves, in any case, with extensions and trailing spaces.
      {".\\", "CON"},
      {".\\", "con"},
      {".\\", "Con.txt"},
      {".\\", "NUL"},
      {".\\", "nul.tar.gz"},
      {".\\", "NUL .txt"},
      {".\\", "PRN"},
      {".\\", "AUX.dll"},
      {".\\", "COM1"},
      {".\\", "com9.log"},
      {".\\", "COM0"},
      {".\\", "LPT1"},
      {".\\", "lpt5.txt"},
      {".\\", "COM\xC2\xB9"},
      {".\\", "LPT\xC2\xB3.txt"},
      {".\\", "CONIN$"},
      {".\\", "conout$.x"},
      {".\\CON\\", "x"},
      {".\\data\\AUX\\", "x"},
      // Names Windows trims or cannot hold.
      {".\\", "name."},
      {".\\", "name "},
      {".\\dir.\\", "x"},
      {".\\dir \\", "x"},
      {".\\", "a<b"},
      {".\\", "a>b"},
      {".\\", "a\"b"},
      {".\\", "a|b"},
      {".\\", "a?b"},
      {".\\", "a*b"},
      {".\\", longName},
      {".\\" + longName + "\\", "x"},
      // Control characters and encodings.
      {".\\", "a\nb"},
      {".\\", "a\tb"},
      {".\\",
       "a\x7F"
       "b"},
      {".\\", "a\0b"s},
      {".\\a\0b\\"s, "x"},
      {".\\", "\xC3\x28"},          // broken sequence
      {".\\", "\xC0\xAE"},          // overlong "."
      {".\\", "\xE0\x80\xAE"},      // overlong "."
      {".\\", "\xED\xA0\x80"},      // surrogate
      {".\\", "\xF4\x90\x80\x80"},  // above U+10FFFF
      {".\\", "\xFF"},
  };
  for (const Case& c : cases) {
    auto path = MapRepositoryPath(c.clientPath, c.fileName);
    // An EXPECT, so one wrongly accepted entry does not hide the rest. The path is read for the
    // message only when there is one.
    EXPECT_FALSE(path) << "\"" << c.clientPath << "\" + \"" << c.fileName << "\" gave "
                       << (path ? path->string() : "");
    if (!path) {
      EXPECT_FALSE(path.error().empty());
    }
  }
}

TEST(MapRepositoryPath, MaximumComponentLength) {
  const std::string name(255, 'a');
  // The limit holds for each component and not for the whole: the result is 255 + 1 + 255 = 511
  // characters long.
  auto path = MapRepositoryPath(".\\" + name + "\\", name);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, fs::path(name) / name);
}

// Whatever is accepted stays inside the working directory, lexically.
TEST(MapRepositoryPath, AcceptedPathsStayInside) {
  // Eleven pieces in three places give 1331 combinations. The first two are joined into one
  // string, so "." and "." make "..", and "C" and ":" make a drive.
  const std::string_view pieces[] = {"a", ".", "..", "\\", "/", ":", "C", "CON", " ", "b.", "x"};
  std::size_t accepted = 0;
  for (const auto p1 : pieces) {
    for (const auto p2 : pieces) {
      for (const auto p3 : pieces) {
        const std::string clientPath = ".\\" + std::string(p1) + std::string(p2) + "\\";
        auto path = MapRepositoryPath(clientPath, p3);
        if (!path) continue;
        ++accepted;
        const fs::path normal = path->lexically_normal();
        EXPECT_TRUE(normal.is_relative()) << clientPath << p3;
        EXPECT_FALSE(normal.has_root_path()) << clientPath << p3;
        ASSERT_FALSE(normal.empty());
        // Normalizing moves any unresolved ".." to the front ("a/../../x" becomes "../x"), so the
        // first component alone shows whether the path leaves the directory.
        EXPECT_NE(*normal.begin(), "..") << clientPath << p3;
        EXPECT_EQ(normal, *path) << clientPath << p3;
      }
    }
  }
  // Without this the test would also pass if every combination were refused and nothing had been
  // checked.
  EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace update
