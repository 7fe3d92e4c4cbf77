/*
 * Runs the parsers of commit heads, commit documents and patch documents over JSON text and checks
 * the fields they return or the errors they give. Most refusal tests start from a valid text and
 * change one member, using JsonObject::Set for commit documents and PatchJson for patches. Results
 * convert to bool, and error() is read only when parsing failed. Commit document errors carry the
 * index of the bad record or child entry, so several tests put the bad one behind a good one and
 * look for index 1. The last test sends the same malformed escapes through all three parsers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "update/format/document_builder.h"
#include "update/format/repository.h"

namespace update {
namespace {

using testing::CommitDocumentJson;
using testing::JsonObject;
using testing::ValidChild;
using testing::ValidContainerRecord;
using testing::ValidRecord;

using namespace std::string_literals;

// ---------------------------------------------------------------------------------------------
// Commit head

TEST(ParseCommitHead, ReadsBothKeys) {
  auto head = ParseCommitHead(R"({"head":"9f86d081884c7d659a2feaa0c55ad015","version":"1.0.17"})");
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->head, "9f86d081884c7d659a2feaa0c55ad015");
  EXPECT_EQ(head->version, "1.0.17");
}

TEST(ParseCommitHead, AllowsUnknownKeysWhitespaceAndNuls) {
  // These are plain char pointers, so the conversion to a string ends at the first NUL and the
  // third text arrives without its NULs. The literals with the s suffix further down keep them and
  // do reach the parser whole.
  const char* texts[] = {
      R"({"version":"1","extra":[1,2,{"x":null}],"head":"ab"})",
      " \r\n\t{\"head\":\"ab\",\"version\":\"1\"} \r\n\t",
      "{\"head\":\"ab\",\"version\":\"1\"}\0\0\0\0\0",
  };
  for (const char* text : texts) {
    auto head = ParseCommitHead(text);
    EXPECT_TRUE(head) << text << ": " << head.error();
  }
  // Reading stops at the first NUL, as it does for the envelope's plaintext.
  auto withNuls = ParseCommitHead("{\"head\":\"ab\",\"version\":\"1\"}\0\0\0\0\0"s);
  ASSERT_TRUE(withNuls) << withNuls.error();
  EXPECT_EQ(withNuls->head, "ab");
  // What follows the NUL need not be JSON. The same text with the garbage directly after the brace
  // would be refused, as the "}x" case below shows.
  EXPECT_TRUE(ParseCommitHead("{\"head\":\"ab\",\"version\":\"1\"}\0garbage"s));
}

TEST(ParseCommitHead, Rejections) {
  const std::string texts[] = {
      "",
      " ",
      "null",
      "[]",
      R"("head")",
      "42",
      R"([{"head":"ab","version":"1"}])",
      R"({"head":"ab","version":"1"}x)",
      R"({"head":"ab","version":"1"}{})",
      R"({"head":"ab","version":"1"} 0)",
      R"({"head":"ab","version":"1"}/* comment */)",
      R"({"head":"ab","version":"1")",
      R"({"head":"ab","version":"1",})",
      R"({"head":"ab"})",
      R"({"version":"1"})",
      R"({"head":"","version":"1"})",
      R"({"head":1,"version":"1"})",
      R"({"head":"ab","version":1})",
      R"({"head":null,"version":"1"})",
      R"({"head":["ab"],"version":"1"})",
      R"({"head":"ab","head":"cd","version":"1"})",
      R"({"head":"a/b","version":"1"})",
      R"({"head":"a?b","version":"1"})",
      R"({"head":"a b","version":"1"})",
      R"({"head":"ab\n","version":"1"})",
      R"({"head":"ab","version":"1\n2"})",
      R"({"head":"ab","version":"1\u0000"})",
      "{\"head\":\"ab\",\"version\":\"\xC3\x28\"}",  // not UTF-8
      "{\"head\":\"ab\",\"version\":\"1\"}\x0B",     // vertical tab is not JSON whitespace
      "{\"head\":\"ab\",\"version\":\"1\"}\xC2\xA0",
      "{\"head\":\"ab\",\"version\":\"1\",\"x\":" + std::string(65, '[') + std::string(65, ']') +
          "}",
  };
  for (const std::string_view text : texts) {
    auto head = ParseCommitHead(text);
    EXPECT_FALSE(head) << text;
    // A refusal must come with a reason, since error() is the text a caller has to show.
    if (!head) {
      EXPECT_FALSE(head.error().empty());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Commit documents

TEST(ParseCommitDocument, ReadsEveryField) {
  // Three records with different jobs: a plain file, a container with one child, and one whose
  // numbers sit at the ends of their ranges, such as 255 for win_comparer, 65535 for win_version
  // and 0 and 4294967295 for the 32-bit fields. The second argument replaces the empty parent hash
  // that the builder uses by default.
  const std::string text =
      CommitDocumentJson({ValidRecord().Json(), ValidContainerRecord().Json(),
                          ValidRecord()
                              .Set("client_path", R"(".\\")")
                              .Set("client_file_name", R"("launcher.exe")")
                              .Set("win_comparer", "255")
                              .Set("win_version", "65535")
                              .Set("win_x86", "false")
                              .Set("win_x64", "true")
                              .Set("action", "2")
                              .Set("file_hash_md5", R"("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")")
                              .Set("file_hash_addler32", "0")
                              .Set("file_size_compressed", "4294967295")
                              .Set("file_type", "255")
                              .Json()},
                         R"("0123456789abcdef0123456789abcdef")");
  auto commit = ParseCommitDocument(text);
  ASSERT_TRUE(commit) << commit.error();
  EXPECT_EQ(commit->parentCommitHash, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(commit->commitHash, "c0ffee00c0ffee00c0ffee00c0ffee00");
  EXPECT_EQ(commit->version, "1.2.3");
  // This has to be an ASSERT: the references below index the list and would read past its end if a
  // record were lost.
  ASSERT_EQ(commit->commitFileData.size(), 3u);

  const FileRecord& plain = commit->commitFileData[0];
  EXPECT_EQ(plain.clientPath, ".\\data\\");
  EXPECT_EQ(plain.clientFileName, "game.pak");
  EXPECT_EQ(plain.winComparer, 3);
  EXPECT_EQ(plain.winVersion, 0);
  EXPECT_TRUE(plain.winX86);
  EXPECT_FALSE(plain.winX64);
  EXPECT_EQ(plain.action, kActionAddOrReplace);
  EXPECT_EQ(plain.fileHashMd5, "0a1b2c3d4e5f67890a1b2c3d4e5f6789");
  EXPECT_EQ(plain.fileHashAdler32, 4294967295u);
  EXPECT_EQ(plain.fileSizeCompressed, 1024u);
  EXPECT_EQ(plain.fileType, kFilePlain);
  EXPECT_TRUE(plain.fileChild.empty());
  EXPECT_EQ(plain.localPath, std::filesystem::path("data") / "game.pak");

  const FileRecord& container = commit->commitFileData[1];
  EXPECT_EQ(container.fileType, kFileContainer);
  ASSERT_EQ(container.fileChild.size(), 1u);
  EXPECT_EQ(container.fileChild[0].childPath, "textures\\ui\\");
  EXPECT_EQ(container.fileChild[0].childFileName, "button.dds");
  EXPECT_EQ(container.fileChild[0].fileHashMd5, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(container.fileChild[0].fileHashAdler32, 12345u);
  EXPECT_EQ(container.fileChild[0].fileSizeCompressed, 77u);
  EXPECT_EQ(container.fileChild[0].fileType, 1);
  EXPECT_EQ(container.localPath, std::filesystem::path("data") / "textures.res");

  const FileRecord& extremes = commit->commitFileData[2];
  EXPECT_EQ(extremes.localPath, std::filesystem::path("launcher.exe"));
  EXPECT_EQ(extremes.winComparer, 255);
  EXPECT_EQ(extremes.winVersion, 65535);
  EXPECT_FALSE(extremes.winX86);
  EXPECT_TRUE(extremes.winX64);
  EXPECT_EQ(extremes.action, kActionDelete);
  // Hash text keeps its letter case. Code that compares it with a computed digest has to allow for
  // upper-case digits.
  EXPECT_EQ(extremes.fileHashMd5, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
  EXPECT_EQ(extremes.fileHashAdler32, 0u);
  EXPECT_EQ(extremes.fileSizeCompressed, 4294967295u);
  // The type is checked for its width only. 255 is accepted although it is neither the plain value
  // 1 nor the container value 2, so users of fileType must cope with other values.
  EXPECT_EQ(extremes.fileType, 255);
}

TEST(ParseCommitDocument, EmptyFileListAndUnknownKeys) {
  // An empty parent hash, an empty version and an empty file list are all valid in a commit
  // document. An empty version is fine here, and unknown keys may hold nested values and
  // fractions, because the number rules apply to the known fields alone.
  auto commit = ParseCommitDocument(
      R"({"extra":{"nested":[1,2.5,"x"]},"parent_commit_hash":"","commit_hash":"a","version":"",)"
      R"("commit_file_data":[]})");
  ASSERT_TRUE(commit) << commit.error();
  EXPECT_TRUE(commit->commitFileData.empty());

  // Unknown keys are ignored inside a record as well, not just at the top level.
  auto withExtraRecordKeys = ParseCommitDocument(
      CommitDocumentJson({ValidRecord().Set("comment", R"("whatever")").Json()}));
  EXPECT_TRUE(withExtraRecordKeys) << withExtraRecordKeys.error();
}

// "file_child" on records that are not containers: absent or null is no list, an array is
// read and checked like a container's.
TEST(ParseCommitDocument, FileChildOnOtherRecords) {
  // The record keeps file_type 1, so the child list is read because it is present and not because
  // the type asks for it.
  auto withArray = ParseCommitDocument(CommitDocumentJson(
      {ValidRecord().Set("file_child", "[" + ValidChild().Json() + "]").Json()}));
  ASSERT_TRUE(withArray) << withArray.error();
  EXPECT_EQ(withArray->commitFileData[0].fileChild.size(), 1u);

  auto withNull =
      ParseCommitDocument(CommitDocumentJson({ValidRecord().Set("file_child", "null").Json()}));
  ASSERT_TRUE(withNull) << withNull.error();
  EXPECT_TRUE(withNull->commitFileData[0].fileChild.empty());

  auto empty =
      ParseCommitDocument(CommitDocumentJson({ValidRecord().Set("file_child", "[]").Json()}));
  EXPECT_TRUE(empty) << empty.error();

  // A container must have the list, but the list may have no entries. Leaving the key out is what
  // makes a container invalid, as RecordRejections checks.
  auto containerWithEmptyList = ParseCommitDocument(
      CommitDocumentJson({ValidContainerRecord().Set("file_child", "[]").Json()}));
  EXPECT_TRUE(containerWithEmptyList) << containerWithEmptyList.error();

  // The first four values are no array, the next two are arrays whose entry is no object, and the
  // last has a complete entry with file_type one above the 8-bit limit of 255. The elements are
  // optionals because that is what JsonObject::Set takes; each holds a value, so the dereference
  // in the failure message is valid.
  const std::optional<std::string> badChildren[] = {
      "{}",
      R"("x")",
      "1",
      "true",
      "[1]",
      "[null]",
      "[" + ValidChild().Set("file_type", "256").Json() + "]"};
  for (const auto& children : badChildren) {
    EXPECT_FALSE(
        ParseCommitDocument(CommitDocumentJson({ValidRecord().Set("file_child", children).Json()})))
        << *children;
  }
}

// One change to one member of a valid JSON object. It is applied with JsonObject::Set, which
// replaces an existing member in place, removes it for nullopt, and appends a key it does not
// find.
struct Mutation {
  const char* key;
  std::optional<std::string> value;  // raw JSON; nullopt removes the key
};

// Puts the change into failure messages, for example "action = 256" or "action removed", since the
// long record text alone does not show which member was altered.
std::string Describe(const Mutation& m) {
  return std::string(m.key) + (m.value ? " = " + *m.value : " removed");
}

TEST(ParseCommitDocument, RecordRejections) {
  // One above the largest unsigned 64-bit value. With 9223372036854775807 and 18446744073709551615
  // in the table as well, sizes are tried as the largest signed, the largest unsigned and a
  // floating-point number.
  const std::string kHuge = "18446744073709551616";  // 2^64, read as a double
  // The range cases need a check before any narrowing. Converted to 32 unsigned bits, -1 would
  // become 4294967295 and 4294967296 would become 0, both of which are valid values; 256 would
  // likewise become 0 in 8 bits. The numbers 1.0, 1e0 and 1E3 are whole but still refused, so the
  // spelling decides and not the value.
  const Mutation mutations[] = {
      // Every key is required.
      {"client_path", std::nullopt},
      {"client_file_name", std::nullopt},
      {"win_comparer", std::nullopt},
      {"win_version", std::nullopt},
      {"win_x86", std::nullopt},
      {"win_x64", std::nullopt},
      {"action", std::nullopt},
      {"file_hash_md5", std::nullopt},
      {"file_hash_addler32", std::nullopt},
      {"file_size_compressed", std::nullopt},
      {"file_type", std::nullopt},
      // Wrong JSON types.
      {"client_path", "1"},
      {"client_path", "null"},
      {"client_file_name", R"(["a"])"},
      {"win_comparer", R"("3")"},
      {"win_comparer", "true"},
      {"win_version", "null"},
      {"win_x86", "1"},
      {"win_x86", R"("true")"},
      {"win_x64", "0"},
      {"win_x64", "null"},
      {"action", "{}"},
      {"file_hash_md5", "12345"},
      {"file_hash_addler32", R"("1")"},
      {"file_size_compressed", "[]"},
      {"file_type", "false"},
      // Outside the stored width.
      {"win_comparer", "256"},
      {"win_comparer", "-1"},
      {"win_version", "65536"},
      {"win_version", "-1"},
      {"action", "256"},
      {"action", "-0.5"},
      {"file_type", "256"},
      {"file_hash_addler32", "4294967296"},
      {"file_hash_addler32", "-1"},
      {"file_hash_addler32", "-2147483648"},
      {"file_size_compressed", "4294967296"},
      {"file_size_compressed", "9223372036854775807"},
      {"file_size_compressed", "18446744073709551615"},
      {"file_size_compressed", kHuge},
      // Fractions and exponents, even when their value is whole.
      {"win_comparer", "1.0"},
      {"win_version", "0.0"},
      {"action", "1.5"},
      {"file_type", "1e0"},
      {"file_hash_addler32", "1E3"},
      {"file_size_compressed", "1024.000"},
      // A container without its entries.
      {"file_type", "2"},
      // The MD5 text: exactly 32 hexadecimal digits.
      {"file_hash_md5", R"("")"},
      {"file_hash_md5", R"("0")"},
      {"file_hash_md5", R"("0a1b2c3d4e5f67890a1b2c3d4e5f678")"},
      {"file_hash_md5", R"("0a1b2c3d4e5f67890a1b2c3d4e5f67890")"},
      {"file_hash_md5", R"("0a1b2c3d4e5f67890a1b2c3d4e5f678g")"},
      {"file_hash_md5", R"("../../../../etc/passwd/aaaaaaaaaa")"},
      {"file_hash_md5", R"(" 0a1b2c3d4e5f67890a1b2c3d4e5f6789")"},
      // Paths that MapRepositoryPath refuses.
      {"client_path", R"("..\\")"},
      {"client_path", R"("C:\\Windows\\")"},
      {"client_path", R"(".\\a\\..\\..\\")"},
      {"client_path", R"("\\\\server\\share\\")"},
      {"client_path", R"(".\\data")"},
      {"client_path", R"("")"},
      {"client_file_name", R"("")"},
      {"client_file_name", R"("..")"},
      {"client_file_name", R"("CON")"},
      {"client_file_name", R"("a:b")"},
      {"client_file_name", R"("a\\b")"},
      {"client_file_name", R"("x\u0000y")"},
  };
  // Each mutation is checked against the plain and the container record.
  for (const Mutation& m : mutations) {
    // Set changes the object it is called on, and the elements of the braced list are const, so
    // the loop variable must be a copy. Every mutation therefore starts from a fresh, valid base.
    for (JsonObject base : {ValidRecord(), ValidContainerRecord()}) {
      const std::string record = base.Set(m.key, m.value).Json();
      // Setting file_type to 2 changes nothing in the container record, which would stay valid.
      // The pair is skipped only there; the plain record has no file_child and still goes through
      // the check.
      if (std::string(m.key) == "file_type" && m.value == "2" &&
          record.find("file_child") != std::string::npos) {
        continue;  // the container record has its entries
      }
      // The changed record comes second, so the error has to name index 1 and a parser that always
      // reported the first record would not pass.
      auto commit = ParseCommitDocument(CommitDocumentJson({ValidRecord().Json(), record}));
      EXPECT_FALSE(commit) << Describe(m) << " in " << record;
      if (!commit) {
        EXPECT_NE(commit.error().find("commit_file_data[1]"), std::string::npos) << commit.error();
      }
    }
  }
}

TEST(ParseCommitDocument, NumbersJsonDoesNotHave) {
  // None of these spellings is a JSON number, so the text must fail in the JSON reader, before any
  // field is looked at.
  for (const char* value : {"01", "+1", "NaN", "Infinity", "-Infinity", "0x1", ".5", "1.", "--1"}) {
    auto commit =
        ParseCommitDocument(CommitDocumentJson({ValidRecord().Set("action", value).Json()}));
    EXPECT_FALSE(commit) << value;
    if (!commit) {
      // rfind with position 0 can match only at the start, which makes this a prefix test. The
      // prefix separates syntax errors from field errors such as those naming commit_file_data[1].
      EXPECT_EQ(commit.error().rfind("JSON:", 0), 0u) << commit.error();
    }
  }
}

TEST(ParseCommitDocument, RecordWithTheMisspelledKeyIsInvalid) {
  // The key in the format is spelled file_hash_addler32, with a double d. The usual spelling
  // counts as an unknown key and is ignored, which leaves the required one missing, so correcting
  // the spelling in the parser alone would break existing documents.
  const std::string record =
      ValidRecord().Set("file_hash_addler32", std::nullopt).Set("file_hash_adler32", "1").Json();
  EXPECT_FALSE(ParseCommitDocument(CommitDocumentJson({record})));
}

TEST(ParseCommitDocument, ChildRejections) {
  // The same kinds of change as for records, applied to the members of a child entry: a missing
  // key, a wrong type, a value outside the width, and a fraction.
  const Mutation mutations[] = {
      {"child_path", std::nullopt},
      {"child_file_name", std::nullopt},
      {"file_hash_md5", std::nullopt},
      {"file_hash_addler32", std::nullopt},
      {"file_size_compressed", std::nullopt},
      {"file_type", std::nullopt},
      {"child_path", "1"},
      {"child_file_name", "null"},
      {"file_hash_md5", "false"},
      {"file_hash_addler32", "4294967296"},
      {"file_hash_addler32", "1.0"},
      {"file_size_compressed", "-1"},
      {"file_type", "256"},
      {"file_type", R"("1")"},
  };
  for (const Mutation& m : mutations) {
    // The untouched entry comes first and the changed one second, so the error must count entries
    // within the list and report file_child[1].
    const std::string record =
        ValidContainerRecord()
            .Set("file_child",
                 "[" + ValidChild().Json() + "," + ValidChild().Set(m.key, m.value).Json() + "]")
            .Json();
    auto commit = ParseCommitDocument(CommitDocumentJson({record}));
    EXPECT_FALSE(commit) << Describe(m);
    if (!commit) {
      EXPECT_NE(commit.error().find("file_child[1]"), std::string::npos) << commit.error();
    }
  }
  // Entry paths are names inside the container, never mapped to local files.
  auto free = ParseCommitDocument(
      CommitDocumentJson({ValidContainerRecord()
                              .Set("file_child", "[" +
                                                     ValidChild()
                                                         .Set("child_path", R"("..\\x\\")")
                                                         .Set("file_hash_md5", R"("")")
                                                         .Json() +
                                                     "]")
                              .Json()}));
  EXPECT_TRUE(free) << free.error();
}

TEST(ParseCommitDocument, DocumentRejections) {
  const std::string record = ValidRecord().Json();
  // Cutting at 50 characters ends the text inside the commit_hash string, ten digits after its
  // opening quote. A null parent is refused although an empty string is accepted, so a commit
  // without a parent has to say so with "". The later texts drop each of the four keys in turn,
  // repeat commit_file_data, and put a space into the commit hash.
  const std::string texts[] = {
      "",
      "[]",
      "[" + CommitDocumentJson({record}) + "]",
      CommitDocumentJson({record}) + "x",
      CommitDocumentJson({record}) + CommitDocumentJson({record}),
      CommitDocumentJson({record}).substr(0, 50),
      CommitDocumentJson({"1"}),
      CommitDocumentJson({"null"}),
      CommitDocumentJson({"[" + record + "]"}),
      CommitDocumentJson({record, R"("x")"}),
      CommitDocumentJson({record}, "null"),
      CommitDocumentJson({record}, R"("../x")"),
      R"({"parent_commit_hash":"","commit_hash":"a","version":"1","commit_file_data":{}})",
      R"({"parent_commit_hash":"","commit_hash":"a","version":"1","commit_file_data":null})",
      R"({"parent_commit_hash":"","commit_hash":"a","version":"1"})",
      R"({"parent_commit_hash":"","version":"1","commit_file_data":[]})",
      R"({"commit_hash":"a","version":"1","commit_file_data":[]})",
      R"({"parent_commit_hash":"","commit_hash":"a","commit_file_data":[]})",
      R"({"parent_commit_hash":"","commit_hash":"a","version":"1","commit_file_data":[],"commit_file_data":[]})",
      R"({"parent_commit_hash":"","commit_hash":"a b","version":"1","commit_file_data":[]})",
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(ParseCommitDocument(text)) << text;
  }
}

TEST(ParseCommitDocument, OneBadRecordAmongManyInvalidatesTheDocument) {
  // The names f0 to f499 must differ, because two records of one file would already invalidate the
  // document.
  std::vector<std::string> records;
  for (int i = 0; i < 500; ++i) {
    records.push_back(
        ValidRecord().Set("client_file_name", "\"f" + std::to_string(i) + "\"").Json());
  }
  // Shows first that the unchanged list is accepted, so the failure below can come only from the
  // record replaced at index 377.
  ASSERT_TRUE(ParseCommitDocument(CommitDocumentJson(records)));
  records[377] = ValidRecord().Set("client_path", R"(".\\..\\")").Json();
  // Whoever watches the parse sees each record that passed, in order, and none after the bad one.
  std::vector<std::string> seen;
  // The callback runs while the parse is still going on, before it is known whether the document
  // holds. A caller that acts on these records must be ready to drop that work when the result is
  // an error.
  auto commit = ParseCommitDocument(CommitDocumentJson(records), [&](const FileRecord& record) {
    seen.push_back(record.clientFileName);
  });
  ASSERT_FALSE(commit);
  EXPECT_NE(commit.error().find("commit_file_data[377]"), std::string::npos) << commit.error();
  // Records 0 to 376 passed, which makes 377 calls. The loop below then checks their order by
  // name.
  ASSERT_EQ(seen.size(), 377u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], "f" + std::to_string(i));
}

// Two records of one file would be two work items racing on it.
TEST(ParseCommitDocument, TwoRecordsOfOneFileInvalidateTheDocument) {
  const std::string record = ValidRecord().Json();
  // `second` is put behind the plain record, and `invalid` says whether both name the same local
  // file.
  struct Case {
    const char* name;
    std::string second;
    bool invalid;
  };
  const Case cases[] = {
      {"same spelling", record, true},
      {"slash for backslash", ValidRecord().Set("client_path", R"(".\\data/")").Json(), true},
      {"other folder", ValidRecord().Set("client_path", R"(".\\data2\\")").Json(), false},
      {"other letter case", ValidRecord().Set("client_file_name", R"("GAME.pak")").Json(),
       platform::kFileNamesIgnoreCase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto commit = ParseCommitDocument(CommitDocumentJson({record, c.second}));
    EXPECT_EQ(commit.ok(), !c.invalid);
    if (!commit) {
      // The later of the two records is the one reported.
      EXPECT_NE(commit.error().find("commit_file_data[1]: names the same file"), std::string::npos)
          << commit.error();
    }
  }
}

TEST(ParseCommitDocument, DeepNestingFailsWithoutRecursion) {
  // A reader that called itself for each bracket would need 200000 nested calls and could exhaust
  // the stack. The test would then crash instead of failing an expectation.
  const std::string deep(200000, '[');
  EXPECT_FALSE(ParseCommitDocument(deep));
  const std::string nested = R"({"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_FALSE(ParseCommitDocument(nested));  // parses, but keys are missing
}

// ---------------------------------------------------------------------------------------------
// Patch document

std::string PatchJson(const std::string& key, const std::string& value) {
  // Builds a document with one patch. An empty `key` leaves it valid and unchanged, an empty
  // `value` takes the member out, and otherwise `value` replaces the member's value as raw JSON.
  // The edit searches the text, so members must keep the form of a quoted key, a colon and one
  // space.
  std::string patch =
      R"({"client_path": ".\\data\\", "client_file_name": "a.pak",)"
      R"( "file_hash_md5": "0123456789abcdef0123456789abcdef", "base_size": 5000000000,)"
      R"( "base_hash_addler32": 7, "base_hash_md5": "ABCDEF0123456789ABCDEF0123456789",)"
      R"( "patch_hash_md5": "00000000000000000000000000000001", "patch_size": 9,)"
      R"( "patch_format": "zstd-patch-from"})";
  if (!key.empty()) {
    // The opening quote is part of the search, so a key cannot match the tail of a longer one. The
    // key must be present: otherwise `at` is npos and replace throws std::out_of_range.
    const auto at = patch.find("\"" + key + "\": ");
    // The member ends at the next comma or closing brace, so the default values above must contain
    // neither. For base_size this selects the key and 5000000000 up to the comma; patch_format,
    // the last member, ends at the brace.
    const auto end = patch.find_first_of(",}", at);
    // A removed member is swapped for an unknown one instead of being erased, which keeps the
    // commas right. The parser then fails on the missing key and not on JSON syntax.
    patch.replace(at, end - at, value.empty() ? "\"other\": 0" : "\"" + key + "\": " + value);
  }
  return R"({"commit_hash": "c5", "patches": [)" + patch + "]}";
}

TEST(ParsePatchDocument, ReadsEveryField) {
  auto document = ParsePatchDocument(PatchJson("", ""));
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->commitHash, "c5");
  ASSERT_EQ(document->patches.size(), 1u);
  const PatchRecord& patch = document->patches[0];
  EXPECT_EQ(patch.clientPath, ".\\data\\");
  EXPECT_EQ(patch.clientFileName, "a.pak");
  EXPECT_EQ(patch.localPath, std::filesystem::path("data") / "a.pak");
  EXPECT_EQ(patch.fileHashMd5, "0123456789abcdef0123456789abcdef");
  // 5000000000 is above 4294967295, so this size needs more than 32 bits, unlike
  // file_size_compressed in commit documents.
  EXPECT_EQ(patch.baseSize, 5000000000u);
  EXPECT_EQ(patch.baseHashAdler32, 7u);
  EXPECT_EQ(patch.baseHashMd5, "ABCDEF0123456789ABCDEF0123456789");
  EXPECT_EQ(patch.patchHashMd5, "00000000000000000000000000000001");
  EXPECT_EQ(patch.patchSize, 9u);
  EXPECT_EQ(patch.patchFormat, "zstd-patch-from");
}

TEST(ParsePatchDocument, Rejections) {
  // An empty second string means removal here, following PatchJson. The rules match those of
  // commit records: mapped paths must stay under the root, hashes need 32 hexadecimal digits, and
  // numbers must be whole and in range.
  const std::pair<std::string, std::string> mutations[] = {
      {"client_path", ""},  // every key is required
      {"base_hash_md5", ""},
      {"patch_format", ""},
      {"client_path", R"(".\\..\\")"},
      {"file_hash_md5", R"("123")"},
      {"patch_hash_md5", R"("not an md5, but 32 characters..")"},
      {"base_size", "-1"},
      {"base_hash_addler32", "4294967296"},
      {"patch_size", "1.5"},
      {"patch_format", "3"},
  };
  for (const auto& [key, value] : mutations) {
    EXPECT_FALSE(ParsePatchDocument(PatchJson(key, value))) << key << " = " << value;
  }
  // These three concern the document around the patches: a list that is an object, a commit hash
  // with a slash, and no commit hash.
  EXPECT_FALSE(ParsePatchDocument(R"({"commit_hash": "c5", "patches": {}})"));
  EXPECT_FALSE(ParsePatchDocument(R"({"commit_hash": "c/5", "patches": []})"));
  EXPECT_FALSE(ParsePatchDocument(R"({"patches": []})"));
}

// Escapes are read before the text is checked: an unpaired surrogate is no UTF-8 once unescaped
// (the JSON reader makes it the bytes ED B0 80), and every string the documents carry must be
// UTF-8, whichever field it is in. Pairs and other characters stay accepted.
TEST(Documents, EscapedTextThatIsNoUtf8IsRefused) {
  // The text is placed between the quotes as raw JSON, so the parser sees the escape sequences
  // themselves. The helpers below do the same and return only whether the document was accepted.
  const auto headWith = [](const std::string& version) {
    return ParseCommitHead(R"({"head":"c","version":")" + version + "\"}").ok();
  };
  const auto commitWith = [](const std::string& version) {
    return ParseCommitDocument(testing::JsonObject{{"parent_commit_hash", R"("")"},
                                                   {"commit_hash", R"("c1")"},
                                                   {"version", "\"" + version + "\""},
                                                   {"commit_file_data", "[]"}}
                                   .Json())
        .ok();
  };
  // Varies one string of a child entry, the most deeply nested text in a commit document.
  const auto childWith = [](const std::string& key, const std::string& text) {
    const std::string record =
        ValidContainerRecord()
            .Set("file_child", "[" + ValidChild().Set(key, "\"" + text + "\"").Json() + "]")
            .Json();
    return ParseCommitDocument(CommitDocumentJson({record})).ok();
  };
  const auto patchWith = [](const std::string& format) {
    return ParsePatchDocument(PatchJson("patch_format", "\"" + format + "\"")).ok();
  };
  for (const std::string text : {R"(\uDC00)", R"(\uDFFF)", R"(a\uDC00b)", R"(\uD800)", R"(\uD800x)",
                                 R"(\uD800\u0041)", R"(\uDC00\uD800)"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(headWith(text));
    EXPECT_FALSE(commitWith(text));
    EXPECT_FALSE(childWith("child_path", text));
    EXPECT_FALSE(childWith("child_file_name", text));
    EXPECT_FALSE(patchWith(text));
  }
  // The first and third texts are the same character, once escaped and once as its UTF-8 bytes C3
  // A9. The second is a proper pair: 0x10000 + 0x3D * 0x400 + 0x200 gives U+1F600.
  for (const std::string text : {R"(\u00e9)", R"(\uD83D\uDE00)", "\xC3\xA9"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(headWith(text));
    EXPECT_TRUE(commitWith(text));
    EXPECT_TRUE(childWith("child_file_name", text));
    EXPECT_TRUE(patchWith(text));
  }
}

}  // namespace
}  // namespace update
