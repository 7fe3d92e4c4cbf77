// Binary patches in the update: published by the real publisher, served by the development
// server, chosen by the scanned content of each file and checked like any decoded blob.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "crypto/blowfish.h"
#include "engine_test_support.h"
#include "publish/document_writer.h"
#include "support/patch_frames.h"
#include "support/temp_dir.h"
#include "update/format/repository.h"
#include "update/update_engine.h"

namespace {

using namespace engine_testing;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;
using update::UpdateState;

// Publishes five versions of a small game and runs the update engine on installations left at
// older ones, to see when the archive arrives as a patch and when as a whole blob. SetUp fills the
// repository and reads the head's patch document back; each test then lays down an old version
// with InstallVersion, runs the engine and compares the game folder, the request counts and the
// log. The fallback cases damage the repository between SetUp and the run, through the fixture's
// public helpers. In the runs here, a patch that fails or a patch document that can't be used
// costs a blob download, not the update.
constexpr int kVersions = 5;

// Version `v` of a game archive: the same random bytes with scattered edits and an insertion
// that shifts the rest, more of them with each version.
std::string Archive(int v) { return EditedVersion(Content(600'000, 42), v, 50'000); }

// Only the archive is expected to get patches: unchanged.bin is the same in each version, and
// version.txt is a few bytes that come as a blob. The tests call this again to get the expected
// tree, so the same `v` has to give the same bytes each time.
Tree GameVersion(int v) {
  return {{"data/archive.pak", Archive(v)},
          {"data/unchanged.bin", Content(30'000, 7)},
          {"version.txt", "version " + std::to_string(v)}};
}

// The helpers are public, and Repository is made public too, because the `spoil` lambdas of the
// fallback cases call them from outside the class.
class PatchTest : public EngineTest {
 public:
  using EngineTest::Repository;

  void SetUp() override {
    EngineTest::SetUp();
    // Versions count from 1 while commits_ counts from 0, so version 4 is commits_[3]. All are
    // published before the document is read, since its name comes from the last commit.
    for (int v = 1; v <= kVersions; ++v) {
      commits_.push_back(Publish(std::to_string(v), GameVersion(v)).commitHash);
    }
    const auto document = ReadPatchDocument();
    ASSERT_TRUE(document) << document.error();
    patches_ = document->patches;
  }

  // Replaces the head's patch document on disk only; patches_ keeps the published records, so
  // references from PatchFrom stay valid.
  void WritePatchDocument(std::vector<update::PatchRecord> patches) {
    update::PatchDocument document{Head(), std::move(patches)};
    auto json = publish::PatchDocumentJson(document);
    ASSERT_TRUE(json) << json.error();
    HandRepository(Repository()).WriteDocument(PatchDocumentName(), *json);
  }

  // Needs at least one published commit: back() on an empty vector is undefined.
  std::string Head() const { return commits_.back(); }
  std::string PatchDocumentName() const { return update::PatchDocumentName(Head()); }

  // Reads the file straight from the repository, not through the server, so it adds nothing to the
  // request counts.
  base::Result<update::PatchDocument> ReadPatchDocument() const {
    crypto::CBlowFish cipher{std::string(kDocumentKey)};
    auto text = update::DecodeDocument(ReadFileBytes(Repository() / PatchDocumentName()), cipher);
    if (!text) return base::Fail(text.error());
    return update::ParsePatchDocument(*text);
  }

  // The head's patch whose base is version `v` of the archive.
  const update::PatchRecord& PatchFrom(int v) const {
    const std::string md5 = Md5Hex(Archive(v));
    for (const auto& patch : patches_) {
      if (patch.baseHashMd5 == md5) return patch;
    }
    // ASSERT macros can't be used in a function that returns a value, so the failure is recorded
    // and an empty static record gives the reference something lasting to refer to.
    ADD_FAILURE() << "no patch from version " << v;
    static const update::PatchRecord kNone;
    return kNone;
  }

  // An installation of version `v`, as an update to it would have left it.
  void InstallVersion(int v) {
    fs::remove_all(Game());
    WriteTree(Game(), GameVersion(v));
    WriteInstalled(Game(), commits_[static_cast<std::size_t>(v - 1)], std::to_string(v));
    // Counts in the tests cover only the run that follows. The log is not cleared here and grows
    // over the whole test.
    server().ClearRequests();
  }

  std::vector<std::string> LogLinesWith(const std::string& part) { return log_.LinesWith({part}); }

  // The repository's and the installation's directories belong to EngineTest.
 protected:
  std::vector<std::string> commits_;
  std::vector<update::PatchRecord> patches_;
  LogRecorder log_;
};

TEST_F(PatchTest, PlayersUpToThreeVersionsBehindDownloadAPatchAndOlderOnesTheBlob) {
  const std::string archiveBlob = BlobRequestPath(Md5Hex(Archive(kVersions)));
  ASSERT_EQ(patches_.size(), 3u);
  // From version 5 the loop starts at versions 4, 3, 2 and 1. The three patches have 4, 3 and 2 as
  // their bases, so version 1 takes the other branch, where PatchFrom would report a failure.
  for (int behind = 1; behind <= 4; ++behind) {
    SCOPED_TRACE(std::to_string(behind) + " versions behind");
    InstallVersion(kVersions - behind);

    const auto engine = RunEngine();

    ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
    EXPECT_EQ(ReadTree(Game()), GameVersion(kVersions));
    EXPECT_EQ(ReadInstalled(Game()).commit, Head());
    EXPECT_EQ(server().CountRequests("/" + PatchDocumentName()), 1u);
    EXPECT_EQ(engine->progress().bytesDownloaded, engine->progress().bytesToDownload);
    if (behind <= 3) {
      const auto& patch = PatchFrom(kVersions - behind);
      EXPECT_EQ(server().CountRequests(BlobRequestPath(patch.patchHashMd5)), 1u);
      EXPECT_EQ(server().CountRequests(archiveBlob), 0u);
      // The archive costs its patch, and version.txt its blob.
      EXPECT_LT(engine->progress().bytesToDownload, patch.patchSize + 1000u);
    } else {
      EXPECT_EQ(server().CountRequests(archiveBlob), 1u);
      for (const auto& patch : patches_) {
        EXPECT_EQ(server().CountRequests(BlobRequestPath(patch.patchHashMd5)), 0u);
      }
    }
    // The streamed front() is evaluated only when the check fails, that is, when there is a line
    // to show.
    EXPECT_TRUE(LogLinesWith("patch").empty()) << LogLinesWith("patch").front();
  }
}

// What goes wrong with the patch a player one version behind would use.
struct Fallback {
  const char* name;
  std::function<void(PatchTest&, const update::PatchRecord& patch, const fs::path& blob)> spoil;
  // Left empty, it accepts whatever the log line says, as find("") returns 0 and not npos.
  const char* reason = "";  // in the log line of the failed patch
};

// Without it GoogleTest would print the parameter as raw bytes.
void PrintTo(const Fallback& fallback, std::ostream* out) { *out << fallback.name; }

class PatchFallbackTest : public PatchTest, public testing::WithParamInterface<Fallback> {};

TEST_P(PatchFallbackTest, FailedPatchFallsBackToTheBlobInTheSameRun) {
  const auto& patch = PatchFrom(kVersions - 1);
  const fs::path blob =
      Repository() / "blobs" / patch.patchHashMd5.substr(0, 2) / (patch.patchHashMd5 + ".jpg");
  GetParam().spoil(*this, patch, blob);
  InstallVersion(kVersions - 1);

  const auto engine = RunEngine();

  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_EQ(ReadTree(Game()), GameVersion(kVersions));
  EXPECT_TRUE(LeftoverFiles(Game()).empty());
  EXPECT_EQ(server().CountRequests(BlobRequestPath(Md5Hex(Archive(kVersions)))), 1u);
  EXPECT_EQ(engine->progress().filesFailed, 0u);
  const auto failed = LogLinesWith("archive.pak: patch");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed.front().find(GetParam().reason), std::string::npos) << failed.front();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchFallbackTest,
    testing::Values(
        Fallback{"CorruptedPatch",
                 [](PatchTest&, const update::PatchRecord&, const fs::path& blob) {
                   std::string bytes = ReadFileBytes(blob);
                   // Flipping one bit changes the byte whatever it was and keeps the length, so
                   // the patch still has its recorded size but not its recorded MD5.
                   bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
                   WriteFileBytes(blob, bytes);
                 }},
        Fallback{"MissingPatchBlob", [](PatchTest&, const update::PatchRecord&,
                                        const fs::path& blob) { fs::remove(blob); }},
        // The document says the patch starts from version 4 (the player's), but its
        // bytes were made from version 3.
        Fallback{"PatchOfAnotherBase",
                 [](PatchTest& test, const update::PatchRecord& patch, const fs::path&) {
                   const auto& other = test.PatchFrom(kVersions - 2);
                   update::PatchRecord lying = patch;
                   lying.patchHashMd5 = other.patchHashMd5;
                   // Hash and size are taken together, so the blob served matches its record and
                   // only the base is untrue.
                   lying.patchSize = other.patchSize;
                   test.WritePatchDocument({lying});
                 }},
        // The patch host could fill the disk with it: refused before it decodes.
        Fallback{"PatchWithoutTheSizeOfItsResult",
                 [](PatchTest& test, const update::PatchRecord& patch, const fs::path&) {
                   // A few kilobytes that decode to 64 MiB of zeros.
                   const std::string frame = testing_support::PatchWithWindowLog(
                       "", std::string(std::size_t{64} << 20, '\0'), 20);
                   update::PatchRecord lying = patch;
                   // The record describes the frame correctly, so neither its hash nor its size
                   // gives a reason to refuse it.
                   lying.patchHashMd5 = Md5Hex(frame);
                   lying.patchSize = static_cast<std::uint32_t>(frame.size());
                   // substr(1) drops the leading slash; joined with an absolute path, the
                   // repository folder would be discarded.
                   const fs::path stored =
                       test.Repository() / BlobRequestPath(lying.patchHashMd5).substr(1);
                   fs::create_directories(stored.parent_path());
                   WriteFileBytes(stored, frame);
                   test.WritePatchDocument({lying});
                 },
                 "does not give the size of its result"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(PatchTest, UnusablePatchDocumentsMeanBlobs) {
  const struct {
    const char* name;
    devserver::FaultKind fault;
    bool logged;
  } cases[] = {
      {"missing", devserver::FaultKind::kNotFound, false},
      {"error page", devserver::FaultKind::kHtmlErrorPage, true},
      {"server error", devserver::FaultKind::kServerError, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().faults().Clear();
    server().faults().Add({"/" + PatchDocumentName(), {c.fault}});
    InstallVersion(kVersions - 1);
    // Lines from earlier cases are still in the log, so each case compares with the count before
    // its run: the error page takes it from 0 to 1, the server error from 1 to 2.
    const std::size_t logged = LogLinesWith(PatchDocumentName() + " ignored").size();

    const auto engine = RunEngine();

    ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
    EXPECT_EQ(ReadTree(Game()), GameVersion(kVersions));
    EXPECT_EQ(server().CountRequests(BlobRequestPath(Md5Hex(Archive(kVersions)))), 1u);
    EXPECT_EQ(LogLinesWith(PatchDocumentName() + " ignored").size(), logged + (c.logged ? 1 : 0));
  }

  // Valid JSON of the wrong shape is ignored the same way.
  server().faults().Clear();
  HandRepository(Repository()).WriteDocument(PatchDocumentName(), R"({"patches": 7})");
  InstallVersion(kVersions - 1);
  const auto engine = RunEngine();
  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_EQ(ReadTree(Game()), GameVersion(kVersions));
  EXPECT_FALSE(LogLinesWith(PatchDocumentName() + " ignored").empty());
}

}  // namespace
