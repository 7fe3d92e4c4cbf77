/*
 * Pins down the byte layout, the scrambling and the file handling of a fixed-size record that
 * carries routes, a port map and a remote address. A record is reset, filled entry by entry or
 * built in one call, then scrambled with a 46-byte key; ReadLaunchRecord takes the scrambled bytes
 * and the same key and returns the contents. Layout tests look at the bytes before scrambling,
 * round-trip tests after it. The file tests supply their own source of names, which lets them
 * plant collisions and count the draws.
 */
#include "launch/launch_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace launch {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// 46 bytes with a zero and high bytes, as a deployment's key may have.
std::string RecordKey() {
  std::string key;
  // The odd step makes the 46 values distinct, so a key applied one position off is noticed. None
  // of them is zero until the assignment below sets one.
  for (int i = 0; i < 46; ++i) key.push_back(static_cast<char>((i * 97 + 13) & 0xFF));
  key[5] = '\0';
  return key;
}

// The index counts from the start of a scrambled range, not of the record: 0 and 46 both give the
// first key byte. The cast keeps high bytes from comparing as negative numbers.
std::uint8_t KeyByte(std::size_t index) {
  return static_cast<std::uint8_t>(RecordKey()[index % kLaunchRecordKeySize]);
}

std::string Repeat(char c, std::size_t count) { return std::string(count, c); }

// The bytes of a field: `size` bytes from `offset`.
std::string Field(const LaunchRecord& record, std::size_t offset, std::size_t size) {
  return std::string(record.view().substr(offset, size));
}

// Fills with zeros up to the size, but would also cut a longer text, so callers pass the text as
// it should be stored.
std::string Padded(std::string text, std::size_t size) {
  text.resize(size, '\0');
  return text;
}

// Derives each field from the index so that neighbours differ: 0 has both flags set, 1 has
// neither, 2 only ipv6. From index 100 on, the location has four characters and no longer fits its
// field.
routes::RouteEntry Route(int index) {
  routes::RouteEntry route;
  route.valid = true;
  route.kind = static_cast<routes::RouteKind>(index % 3);
  route.id = index;
  route.location = "l" + std::to_string(index);
  route.address = "host" + std::to_string(index) + ".example";
  route.identifier = "id" + std::to_string(index);
  route.ipv6 = index % 2 == 0;
  route.fallbackPort = index % 5 == 0;
  return route;
}

routes::TcpProxyMapping Mapping(int index) {
  return {static_cast<std::uint16_t>(1000 + index), "10.0.0." + std::to_string(index),
          static_cast<std::uint16_t>(60000 + index)};
}

// A scrambled record without routes, port map or address: everything the key touches reads as
// the key pattern, restarting at each range, and the plain bytes stay zero.
TEST(LaunchRecordTest, EmptyRecordReadsAsTheKeyPatternOutsideThePlainBytes) {
  LaunchRecord record;
  record.ResetLaunchRecord("");
  // Scrambling XORs with the key, so a zero byte turns into the key byte itself and the pattern
  // can be read straight from the record.
  ASSERT_TRUE(record.ScrambleLaunchRecord(RecordKey()));
  const auto& bytes = record.bytes();
  // The total is 4 + 128 * 116 + 2 + 128 * 54 + 54 = 21820: a count and slots for the routes, the
  // same for the port map, then the address field.
  ASSERT_EQ(bytes.size(), 21820u);

  // This range is 14848 bytes, which is 322 full keys and 36 bytes more. The next range must begin
  // with key byte 0 again, not with byte 36.
  for (std::size_t offset = 4; offset < 14852; ++offset) {
    ASSERT_EQ(bytes[offset], KeyByte(offset - 4)) << offset;
  }
  for (std::size_t offset = 14854; offset < 21766; ++offset) {
    ASSERT_EQ(bytes[offset], KeyByte(offset - 14854)) << offset;
  }
  // Only 49 bytes are scrambled here, one full key and its first three bytes. The fiftieth, at
  // 21815, stays plain.
  for (std::size_t offset = 21766; offset < 21815; ++offset) {
    ASSERT_EQ(bytes[offset], KeyByte(offset - 21766)) << offset;
  }
  for (std::size_t offset :
       {0u, 1u, 2u, 3u, 14852u, 14853u, 21815u, 21816u, 21817u, 21818u, 21819u}) {
    EXPECT_EQ(bytes[offset], 0) << offset;
  }
}

TEST(LaunchRecordTest, SlotsHoldTheirFieldsAtTheirOffsets) {
  LaunchRecord record;
  record.ResetLaunchRecord("203.0.113.7");
  record.AddLaunchRoute(routes::RouteKind::WebSocket, -2, "gru", "rlabelgru0abc.example", true,
                        "abc", true);
  record.AddLaunchRoute(routes::RouteKind::TcpProxy, 0x01020304, "fra", "", false, "tp", false);
  record.AddLaunchPortMap(0xBEEF, "198.51.100.1", 443);

  EXPECT_EQ(record.routeCount(), 2);
  EXPECT_EQ(record.portMapCount(), 1);
  const std::size_t slot0 = 4;
  // A slot is 8 bytes of kind and id, 4 of location, 50 of address, a flag, 50 of identifier, a
  // flag and 2 spare bytes, 116 in all. Numbers are stored low byte first, so -2 reads fe ff ff
  // ff. The explicit length 8 is needed because the literal contains zeros.
  EXPECT_EQ(Field(record, slot0, 116), std::string("\x01\0\0\0\xfe\xff\xff\xff", 8) +
                                           Padded("gru", 4) + Padded("rlabelgru0abc.example", 50) +
                                           "\x01" + Padded("abc", 50) + "\x01" +
                                           std::string(2, '\0'));
  const std::size_t slot1 = 4 + 116;
  // The three zeros at the end are the cleared fallback flag and the two spare bytes.
  EXPECT_EQ(Field(record, slot1, 116),
            std::string("\x02\0\0\0\x04\x03\x02\x01", 8) + Padded("fra", 4) + Padded("", 50) +
                std::string(1, '\0') + Padded("tp", 50) + std::string(3, '\0'));
  EXPECT_EQ(Field(record, 4 + 2 * 116, 116), std::string(116, '\0'));  // unused before scrambling
  // A port map slot is 2 + 50 + 2 = 54 bytes. 443 is 0x01BB and is stored as bb 01.
  EXPECT_EQ(Field(record, 14854, 54),
            std::string("\xef\xbe", 2) + Padded("198.51.100.1", 50) + std::string("\xbb\x01", 2));
  EXPECT_EQ(Field(record, 14854 + 54, 54), std::string(54, '\0'));
  EXPECT_EQ(Field(record, 21766, 54), Padded("203.0.113.7", 54));
  // The route count takes four bytes, while the port map count below takes two.
  EXPECT_EQ(Field(record, 0, 4), std::string("\x02\0\0\0", 4));
  EXPECT_EQ(Field(record, 14852, 2), std::string("\x01\0", 2));
}

// Texts are cut at their field's limit and always end in a zero byte.
TEST(LaunchRecordTest, TextsAreCutAtTheFieldLimit) {
  struct Case {
    const char* name;
    std::string text;
    std::string stored;  // without the padding
  };
  // The 'b' at the end shows exactly where the cut falls: as the 49th character it is kept, as the
  // 50th it gives way to the terminating zero.
  const Case cases[] = {
      {"short", "ab", "ab"},
      {"49 characters", Repeat('a', 48) + "b", Repeat('a', 48) + "b"},
      {"50 characters", Repeat('a', 49) + "b", Repeat('a', 49)},
      {"80 characters", Repeat('c', 80), Repeat('c', 49)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchRecord record;
    record.ResetLaunchRecord(c.text);
    record.AddLaunchRoute(routes::RouteKind::WebSocket, 1, "abcde", c.text, false, c.text, false);
    record.AddLaunchPortMap(1, c.text, 2);
    EXPECT_EQ(Field(record, 4 + 8, 4), std::string("abc\0", 4));  // location: 3 characters
    EXPECT_EQ(Field(record, 4 + 12, 50), Padded(c.stored, 50));
    // The identifier starts 63 bytes into the slot: 8 + 4 + 50 + 1.
    EXPECT_EQ(Field(record, 4 + 63, 50), Padded(c.stored, 50));
    EXPECT_EQ(Field(record, 14854 + 2, 50), Padded(c.stored, 50));
    EXPECT_EQ(Field(record, 21766, 50), Padded(c.stored, 50));
    // This is the last byte of the address text, 21766 + 49. It stays zero even when the text has
    // 80 characters.
    EXPECT_EQ(record.bytes()[21815], 0);
  }
}

TEST(LaunchRecordTest, ResetClearsAnEarlierRecord) {
  LaunchRecord record;
  // The long address matters: a reset that only wrote the shorter one over it would leave some of
  // the 'x' bytes behind.
  record.ResetLaunchRecord(Repeat('x', 49));
  record.AddLaunchRoute(routes::RouteKind::WebSocket, 7, "abc", "a", true, "b", true);
  record.AddLaunchPortMap(1, "c", 2);
  record.ResetLaunchRecord("1.2.3.4");
  LaunchRecord fresh;
  fresh.ResetLaunchRecord("1.2.3.4");
  // Comparing all bytes with a fresh record covers the counts and unused slots as well as the
  // address.
  EXPECT_EQ(record.bytes(), fresh.bytes());
}

// Beyond 128 entries the rest are left out; the first 128 keep their order.
TEST(LaunchRecordTest, RoutesAndPortMapStopAt128) {
  std::vector<routes::RouteEntry> routeList;
  std::vector<routes::TcpProxyMapping> mappings;
  for (int i = 0; i < 130; ++i) {
    routeList.push_back(Route(i));
    mappings.push_back(Mapping(i));
  }
  const LaunchRecord record = BuildLaunchRecord(routeList, mappings, "198.51.100.9");
  EXPECT_EQ(record.routeCount(), 128);
  EXPECT_EQ(record.portMapCount(), 128);

  // The built record is const and scrambling works in place, so a copy is scrambled.
  LaunchRecord copy = record;
  ASSERT_TRUE(copy.ScrambleLaunchRecord(RecordKey()));
  const auto contents = ReadLaunchRecord(copy.view(), RecordKey());
  ASSERT_TRUE(contents) << contents.error();
  ASSERT_EQ(contents->routes.size(), 128u);
  ASSERT_EQ(contents->portMap.size(), 128u);
  for (int i = 0; i < 128; ++i) {
    const auto& route = contents->routes[static_cast<std::size_t>(i)];
    // The id equals the position in the input list, so this shows that the order is kept and that
    // the two surplus entries came off the end.
    EXPECT_EQ(route.routeId, i);
    EXPECT_EQ(route.address, routeList[static_cast<std::size_t>(i)].address);
    EXPECT_EQ(contents->portMap[static_cast<std::size_t>(i)].originalPort, 1000 + i);
  }
  EXPECT_EQ(contents->remoteAddress, "198.51.100.9");
}

TEST(LaunchRecordTest, ReadingReversesWriting) {
  std::vector<routes::RouteEntry> routeList = {Route(0), Route(1), Route(2)};
  routeList[1].id = -123456;
  routeList[2].location = "fivec";  // read back as its first three characters
  // Ports 65535 and 0 are the two ends of the 16-bit range.
  const std::vector<routes::TcpProxyMapping> mappings = {Mapping(0), {65535, "::1", 0}};
  LaunchRecord record = BuildLaunchRecord(routeList, mappings, "2001:db8::7");
  ASSERT_TRUE(record.ScrambleLaunchRecord(RecordKey()));

  const auto contents = ReadLaunchRecord(record.view(), RecordKey());
  ASSERT_TRUE(contents) << contents.error();
  ASSERT_EQ(contents->routes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& route = contents->routes[i];
    EXPECT_EQ(route.kind, routeList[i].kind);
    EXPECT_EQ(route.routeId, routeList[i].id);
    EXPECT_EQ(route.address, routeList[i].address);
    EXPECT_EQ(route.ipv6, routeList[i].ipv6);
    EXPECT_EQ(route.identifier, routeList[i].identifier);
    EXPECT_EQ(route.fallbackPort, routeList[i].fallbackPort);
  }
  EXPECT_EQ(contents->routes[2].location, "fiv");
  EXPECT_EQ(contents->portMap,
            (std::vector<LaunchPortMap>{{1000, "10.0.0.0", 60000}, {65535, "::1", 0}}));
  EXPECT_EQ(contents->remoteAddress, "2001:db8::7");
}

TEST(LaunchRecordTest, ScrambleNeedsTheWholeKey) {
  LaunchRecord record;
  record.ResetLaunchRecord("1.2.3.4");
  const LaunchRecord before = record;
  // A key that is one byte short, or empty, is refused outright. The comparison below shows that
  // no byte was changed before the refusal.
  EXPECT_FALSE(record.ScrambleLaunchRecord(RecordKey().substr(0, 45)));
  EXPECT_FALSE(record.ScrambleLaunchRecord(""));
  EXPECT_EQ(record.bytes(), before.bytes());
  ASSERT_TRUE(record.ScrambleLaunchRecord(RecordKey()));
  // The second call undoes the first, since XOR with the same byte twice gives the original. The
  // record therefore returns to plain bytes, and a caller must scramble it exactly once before
  // handing it over.
  ASSERT_TRUE(record.ScrambleLaunchRecord(RecordKey()));
  EXPECT_EQ(record.bytes(), before.bytes());
}

TEST(LaunchRecordTest, ReaderRefusesWhatIsNotARecord) {
  LaunchRecord record;
  record.ResetLaunchRecord("1.2.3.4");
  ASSERT_TRUE(record.ScrambleLaunchRecord(RecordKey()));
  const std::string good(record.view());

  // The size has to match exactly: one byte less is refused, and so is one byte more.
  EXPECT_FALSE(ReadLaunchRecord(good.substr(0, 21819), RecordKey()));
  EXPECT_FALSE(ReadLaunchRecord(good + '\0', RecordKey()));
  EXPECT_FALSE(ReadLaunchRecord(good, RecordKey().substr(1)));
  std::string tooMany = good;
  // The counts lie outside the scrambled ranges, so they can be set here without the key. 129 is
  // one above the number of slots.
  tooMany[0] = static_cast<char>(129);
  EXPECT_FALSE(ReadLaunchRecord(tooMany, RecordKey()));
  // Starts again from the good record so that the port map count is the only thing wrong with it.
  tooMany = good;
  tooMany[14852] = static_cast<char>(200);
  EXPECT_FALSE(ReadLaunchRecord(tooMany, RecordKey()));

  // A remote address without its terminating zero is read up to the field's limit.
  std::string unterminated = good;
  for (std::size_t k = 0; k < 50; ++k) {
    // Stores 'z' XORed with its key byte, so that the reader gets 'z' back. The fiftieth byte is
    // not scrambled and is XORed with 0. The reader must still return 49 characters, although that
    // last byte is not zero.
    unterminated[21766 + k] = static_cast<char>('z' ^ (k < 49 ? KeyByte(k) : 0));
  }
  const auto contents = ReadLaunchRecord(unterminated, RecordKey());
  ASSERT_TRUE(contents) << contents.error();
  EXPECT_EQ(contents->remoteAddress, Repeat('z', 49));
}

TEST(LaunchFileNameTest, NamesUseTheAlphabetAndLengths) {
  LaunchFileNames names;
  std::set<std::size_t> lengths;
  std::set<std::string> seen;
  for (int i = 0; i < 3000; ++i) {
    // Alternates between one generator object and the free function, so the uniqueness check below
    // also compares names across the two.
    const std::string name = i % 2 == 0 ? names.Next() : MakeLaunchFileName();
    ASSERT_TRUE(IsLaunchFileName(name)) << name;
    // A dot or a slash could make the name lead out of the directory it is joined to.
    ASSERT_EQ(name.find_first_of("./\\"), std::string::npos) << name;
    lengths.insert(name.size());
    seen.insert(name);
  }
  // The set is sorted, so its first and last elements are the shortest and longest lengths drawn.
  EXPECT_EQ(*lengths.begin(), 6u);
  EXPECT_EQ(*lengths.rbegin(), 25u);
  EXPECT_EQ(seen.size(), 3000u);

  // The first two have 5 and 26 characters, just outside the limits of 6 and 25. The others have a
  // permitted length and fail because of a character.
  for (const char* bad : {"abcde", "abcdefghijklmnopqrstuvwxyz", "abc.def", "abc/def", "..abcd",
                          "abc\\def", "abc def"}) {
    EXPECT_FALSE(IsLaunchFileName(bad)) << bad;
  }
}

// Two generators with the same seed give the same names; after a collision the next name
// differs from the taken one.
TEST(LaunchFileNameTest, SuccessiveNamesDiffer) {
  LaunchFileNames a(42);
  LaunchFileNames b(42);
  const std::string first = a.Next();
  EXPECT_EQ(first, b.Next());
  EXPECT_NE(first, a.Next());
}

class LaunchRecordFileTest : public ::testing::Test {
 protected:
  LaunchRecordFileTest() {
    record_.ResetLaunchRecord("192.0.2.1");
    record_.AddLaunchRoute(routes::RouteKind::TcpProxy, 0, "ams", "", false, "tp", false);
    record_.ScrambleLaunchRecord(RecordKey());
  }

  // Hands out `names` in order and counts how many were drawn.
  LaunchFileNameSource Names(std::vector<std::string> names) {
    // The source captures this fixture and must not outlive it. Drawing past the end of the list
    // makes at() throw, so an unexpected extra draw fails the test.
    return [this, names = std::move(names)] { return names.at(drawn_++); };
  }

  TempDir dir_;
  LaunchRecord record_;
  std::size_t drawn_ = 0;
};

TEST_F(LaunchRecordFileTest, WritesTheWholeRecordForTheUserAlone) {
  const std::string name = WriteLaunchRecordFile(dir_.path(), record_);
  ASSERT_TRUE(IsLaunchFileName(name)) << name;
  EXPECT_EQ(ReadFileBytes(dir_ / name), record_.view());
  // The mask covers read, write and execute for owner, group and others, so any access beyond the
  // owner's read and write makes the comparison fail.
  const auto permissions = fs::status(dir_ / name).permissions();
  EXPECT_EQ(permissions & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Whatever already carries the drawn name, a planted link above all, is left alone and the
// record goes to a newly drawn name.
TEST_F(LaunchRecordFileTest, TakenNamesAreNeverOpened) {
  const fs::path victim = dir_ / "victim.txt";
  // The directory does exist; what is missing is the file that the dangling link points to.
  // Writing through the link would therefore succeed in creating it, and the check below would
  // find it.
  const fs::path missing = dir_ / "sub";
  fs::create_directory(missing);
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; they get the paths
    // they need as arguments.
    void (*plant)(const fs::path& at, const fs::path& victim, const fs::path& missing);
  };
  const Case cases[] = {
      {"link to a file", [](const fs::path& at, const fs::path& target,
                            const fs::path&) { fs::create_symlink(target, at); }},
      {"dangling link",
       [](const fs::path& at, const fs::path&, const fs::path& dir) {
         fs::create_symlink(dir / "created-through-link", at);
       }},
      {"regular file",
       [](const fs::path& at, const fs::path&, const fs::path&) { WriteFileBytes(at, "mine"); }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(victim, "precious");
    const std::string taken = "planted" + std::to_string(round);
    // The increment belongs here, after the taken name has used the same number. Both names fit
    // the permitted alphabet and lengths, so the first is passed over only because it is taken.
    const std::string next = "freshname" + std::to_string(round++);
    c.plant(dir_ / taken, victim, missing);
    // symlink_status examines the link itself. Following it would report the dangling link as not
    // found and could not show whether it was replaced.
    const auto before = fs::symlink_status(dir_ / taken).type();

    // The counter belongs to the fixture and would otherwise carry over from the previous case,
    // making the new source start past its first name.
    drawn_ = 0;
    EXPECT_EQ(WriteLaunchRecordFile(dir_.path(), record_, Names({taken, next})), next);
    EXPECT_EQ(drawn_, 2u);
    EXPECT_EQ(ReadFileBytes(victim), "precious");
    EXPECT_FALSE(fs::exists(missing / "created-through-link"));
    EXPECT_EQ(fs::symlink_status(dir_ / taken).type(), before);
    EXPECT_EQ(ReadFileBytes(dir_ / next), record_.view());
  }
}

TEST_F(LaunchRecordFileTest, GivesUpAfterSixteenTakenNames) {
  std::vector<std::string> names;
  // Twenty names are prepared although sixteen are drawn, so the attempt ends at its own limit and
  // not because the list runs out.
  for (int i = 0; i < 20; ++i) {
    names.push_back("takenname" + std::to_string(i));
    WriteFileBytes(dir_ / names.back(), "x");
  }
  // With five characters, "error" is too short to be a valid record name, so a caller can tell the
  // two apart.
  EXPECT_EQ(WriteLaunchRecordFile(dir_.path(), record_, Names(names)), "error");
  EXPECT_EQ(drawn_, 16u);
}

TEST_F(LaunchRecordFileTest, FailuresYieldError) {
  EXPECT_EQ(WriteLaunchRecordFile(dir_ / "absent", record_), "error");
  // A name source that strays from the alphabet never reaches the file system.
  EXPECT_EQ(WriteLaunchRecordFile(dir_.path(), record_, Names({"../escape1"})), "error");
  // Joined to the directory, the name would have led to its parent, so that is where a stray file
  // would appear.
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escape1"));
}

}  // namespace
}  // namespace launch
