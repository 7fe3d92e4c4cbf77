// Signed documents end to end: repositories made by the publisher, served by the development
// server, checked by the update engine. Whoever answers for the document host can seal documents
// with the Blowfish key every launcher holds; only the studio's private key makes them count.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/ini_file.h"
#include "config/launcher_ini.h"
#include "crypto/ed25519.h"
#include "engine_test_support.h"
#include "publish/document_writer.h"
#include "update/format/document_signature.h"
#include "update/format/repository.h"

namespace {

using namespace engine_testing;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;
using update::UpdateState;

const Tree kVersion1 = {{"main.exe", "game 1"},
                        {"data/a.bin", Content(20'000, 1)},
                        {"data/b.txt", Content(5'000, 2, true)}};
const Tree kVersion2 = {{"main.exe", "game 2, with a fix"},
                        {"data/a.bin", Content(20'000, 3)},
                        {"data/b.txt", Content(5'000, 2, true)}};

class SigningTest : public EngineTest {
 protected:
  std::string Log() const { return log_.All(); }

  fs::path RepositoryFile(const std::string& name) const { return Repository() / name; }
  std::string SignatureFileOf(const std::string& name) const {
    return update::SignatureFileName(name, ReadFileBytes(RepositoryFile(name)));
  }
  // The repository as it stands, to come back to.
  void Keep(const fs::path& copy) const {
    fs::remove_all(copy);
    fs::copy(Repository(), copy, fs::copy_options::recursive);
  }
  void Restore(const fs::path& copy) const {
    fs::remove_all(Repository());
    fs::copy(copy, Repository(), fs::copy_options::recursive);
  }

  std::vector<std::string> BlobRequests() {
    std::vector<std::string> blobs;
    for (const std::string& target : server().Requests()) {
      if (target.rfind("/blobs/", 0) == 0) blobs.push_back(target);
    }
    return blobs;
  }

  LogRecorder log_;
};

// Ways to make a document that the studio did not sign. Each keeps the envelope sound: the
// Blowfish key is in every launcher, so whoever has one can seal a document.
enum class Forgery { SealedButUnsigned, UnknownKey, AnotherDocumentsSignature, MalformedSignature };

struct ForgeryCase {
  const char* name;
  std::string document;  // "head", "tree" or "commit": the one forged
  Forgery forgery;
  const char* because;  // a part of the log line that names the document
};

void PrintTo(const ForgeryCase& c, std::ostream* out) { *out << c.name; }

class ForgedDocumentTest : public SigningTest, public testing::WithParamInterface<ForgeryCase> {
 protected:
  // Every case begins from the repository of commits 1 and 2 as the studio published them.
  void SetUp() override {
    SigningTest::SetUp();
    commit1_ = Publish("1", kVersion1).commitHash;
    commit2_ = Publish("2", kVersion2).commitHash;
  }

  std::string DocumentName(const std::string& which) const {
    if (which == "head") return std::string(update::kCommitHeadName);
    if (which == "tree") return std::string(update::kFullFileTreeName);
    return update::CommitDocumentName(commit2_);
  }

  void Forge(const std::string& name, Forgery forgery) {
    const std::string bytes = ReadFileBytes(RepositoryFile(name));
    const fs::path signature = RepositoryFile(update::SignatureFileName(name, bytes));
    switch (forgery) {
      case Forgery::SealedButUnsigned: {
        // The same document with one more blank: different bytes, sealed with the right key.
        const crypto::CBlowFish cipher{std::string(kDocumentKey)};
        const std::string json = update::DecodeDocument(bytes, cipher).value() + " ";
        fs::remove(RepositoryFile(name));
        WriteFileBytes(RepositoryFile(name), publish::EncodeDocument(json, cipher).value());
        break;
      }
      case Forgery::UnknownKey: {
        const auto stranger = crypto::GenerateEd25519KeyPair().value();
        WriteFileBytes(signature,
                       publish::SignDocument(name, 99, bytes, stranger.privateKey).value());
        break;
      }
      case Forgery::AnotherDocumentsSignature: {
        const std::string other = name == update::kCommitHeadName
                                      ? std::string(update::kFullFileTreeName)
                                      : std::string(update::kCommitHeadName);
        WriteFileBytes(signature, ReadFileBytes(RepositoryFile(SignatureFileOf(other))));
        break;
      }
      case Forgery::MalformedSignature:
        WriteFileBytes(signature, "{\"format\": 1, \"document\": \"" + name + "\"}");
        break;
    }
  }

  std::string commit1_;
  std::string commit2_;
};

// Nothing after the forged document is fetched, no file of the game is touched and update.ini
// keeps what it held: the document is invalid, and the log says which and why.
TEST_P(ForgedDocumentTest, IsRefusedBeforeAnythingElseIsFetchedOrTouched) {
  const ForgeryCase& c = GetParam();
  const std::string name = DocumentName(c.document);
  // A fresh installation reads the head and the full tree; one at commit 1 the head and commit 2.
  if (c.document == "commit") {
    WriteTree(Game(), kVersion1);
    WriteInstalled(Game(), commit1_, "1");
    config::WriteHeadSequence(config::IniFile(Game() / "update.ini"), 1);
  }
  const Tree before = ReadTree(Game());
  const std::string iniBefore =
      fs::exists(Game() / "update.ini") ? ReadFileBytes(Game() / "update.ini") : "";
  Forge(name, c.forgery);
  server().ClearRequests();

  const auto engine = RunEngine();

  EXPECT_EQ(engine->progress().state, UpdateState::Failed);
  EXPECT_EQ(ReadTree(Game()), before);
  EXPECT_EQ(fs::exists(Game() / "update.ini") ? ReadFileBytes(Game() / "update.ini") : "",
            iniBefore);
  EXPECT_TRUE(BlobRequests().empty());
  const std::vector<std::string> requests = server().Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().rfind("/" + name, 0), 0u) << "fetched after the forged document";
  EXPECT_EQ(engine->failure().kind, base::ErrorKind::Signature) << engine->failureReason();
  EXPECT_NE(engine->failure().message.find(c.because), std::string::npos)
      << engine->failureReason();
  EXPECT_NE(engine->failure().message.find(name), std::string::npos) << engine->failureReason();
  EXPECT_NE(Log().find("error [update]"), std::string::npos) << Log();
  EXPECT_NE(Log().find("refused: " + name + " " + c.because), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForgedDocumentTest,
    testing::Values(
        ForgeryCase{"HeadSealedButUnsigned", "head", Forgery::SealedButUnsigned,
                    "has no signature"},
        ForgeryCase{"HeadUnknownKey", "head", Forgery::UnknownKey, "is signed by key"},
        ForgeryCase{"HeadWithTheTreesSignature", "head", Forgery::AnotherDocumentsSignature,
                    "carries the signature of full_file_tree.json"},
        ForgeryCase{"HeadMalformedSignature", "head", Forgery::MalformedSignature,
                    "has a malformed signature"},
        ForgeryCase{"TreeSealedButUnsigned", "tree", Forgery::SealedButUnsigned,
                    "has no signature"},
        ForgeryCase{"TreeUnknownKey", "tree", Forgery::UnknownKey, "is signed by key"},
        ForgeryCase{"TreeWithTheHeadsSignature", "tree", Forgery::AnotherDocumentsSignature,
                    "carries the signature of commit_head.json"},
        ForgeryCase{"CommitSealedButUnsigned", "commit", Forgery::SealedButUnsigned,
                    "has no signature"},
        ForgeryCase{"CommitUnknownKey", "commit", Forgery::UnknownKey, "is signed by key"},
        ForgeryCase{"CommitWithTheHeadsSignature", "commit", Forgery::AnotherDocumentsSignature,
                    "carries the signature of commit_head.json"}),
    [](const testing::TestParamInfo<ForgeryCase>& param) { return std::string(param.param.name); });

// A validly signed old head would walk the installation back to its older launcher and game; an
// old tree served beside the new head would install the old files under the new commit.
TEST_F(SigningTest, OlderSignedDocumentsAreRefusedAsReplays) {
  const auto first = Publish("1", kVersion1);
  Keep(temp_ / "repository-1");
  const auto second = Publish("2", kVersion2);
  ASSERT_GT(second.sequence, first.sequence);
  Keep(temp_ / "repository-2");
  ASSERT_EQ(RunEngine()->progress().state, UpdateState::Finished);
  ASSERT_EQ(ReadInstalled(Game()).commit, second.commitHash);
  EXPECT_EQ(config::ReadHeadSequence(config::IniFile(Game() / "update.ini")), second.sequence);
  const Tree installed = ReadTree(Game());
  const std::string ini = ReadFileBytes(Game() / "update.ini");

  // The host answers with commit 1's head and its signature.
  Restore(temp_ / "repository-1");
  server().ClearRequests();
  const auto replayed = RunEngine();
  EXPECT_EQ(replayed->progress().state, UpdateState::Failed);
  EXPECT_EQ(ReadTree(Game()), installed);
  EXPECT_EQ(ReadFileBytes(Game() / "update.ini"), ini);
  EXPECT_EQ(server().Requests().size(), 1u);
  EXPECT_NE(Log().find("refused: commit_head.json is sequence " + std::to_string(first.sequence) +
                       ", older than " + std::to_string(second.sequence)),
            std::string::npos)
      << Log();

  // After a repair (no update.ini), the new head with the old tree and its signature.
  Restore(temp_ / "repository-2");
  for (const std::string& file :
       {std::string("full_file_tree.json"),
        update::SignatureFileName("full_file_tree.json",
                                  ReadFileBytes(temp_ / "repository-1" / "full_file_tree.json"))}) {
    fs::remove(RepositoryFile(file));
    fs::copy_file(temp_ / "repository-1" / file, RepositoryFile(file));
  }
  fs::remove(Game() / "update.ini");
  server().ClearRequests();
  const auto oldTree = RunEngine();
  EXPECT_EQ(oldTree->progress().state, UpdateState::Failed);
  EXPECT_EQ(ReadTree(Game()), installed);
  EXPECT_FALSE(fs::exists(Game() / "update.ini"));
  EXPECT_TRUE(BlobRequests().empty());
  EXPECT_NE(oldTree->failureReason().find(
                "full_file_tree.json is sequence " + std::to_string(first.sequence) +
                ", older than the head's " + std::to_string(second.sequence)),
            std::string::npos)
      << oldTree->failureReason();
}

// A studio moves to a new key without a launcher release: launchers list the standby key beside
// the current one, and the repository goes on with the new key from one commit to the next.
TEST_F(SigningTest, RepositorySignedWithTheSecondListedKeyInstalls) {
  const auto next = crypto::GenerateEd25519KeyPair().value();
  WriteTree(Source("1"), kVersion1);
  const auto first = PublishTree(Source("1"), Repository(), "1", {}, SigningKey());
  update::UpdateEngineSettings settings = Settings();
  settings.documentSigningKeys = {SigningPublicKey(), next.publicKey};
  ASSERT_EQ(RunEngine(settings)->progress().state, UpdateState::Finished);

  WriteTree(Source("2"), kVersion2);
  const auto second = PublishTree(Source("2"), Repository(), "2", {}, next.privateKey);
  EXPECT_GT(second.sequence, first.sequence);
  const auto incremental = RunEngine(settings);
  ASSERT_EQ(incremental->progress().state, UpdateState::Finished) << incremental->failureReason();
  EXPECT_EQ(ReadTree(Game()), kVersion2);
  EXPECT_EQ(ReadInstalled(Game()).commit, second.commitHash);

  // A fresh installation reads the head and tree of the new key alone.
  fs::remove_all(Game());
  fs::create_directories(Game());
  settings.documentSigningKeys = {std::string(32, '\x07'), next.publicKey};
  ASSERT_EQ(RunEngine(settings)->progress().state, UpdateState::Finished);
  EXPECT_EQ(ReadTree(Game()), kVersion2);

  // A launcher that knows only the retired key refuses what the new one signed.
  settings.documentSigningKeys = {SigningPublicKey()};
  WriteInstalled(Game(), first.commitHash, "1");
  const auto retired = RunEngine(settings);
  EXPECT_EQ(retired->progress().state, UpdateState::Failed);
  EXPECT_NE(retired->failureReason().find(
                "which documentSigningKeys does not list; check documentSigningKeys"),
            std::string::npos)
      << retired->failureReason();
}

// A deployment that lists no key installs as launchers always did: from an unsigned repository,
// and from a signed one without asking for a signature.
TEST_F(SigningTest, WithoutKeysDocumentsAreTakenUnsigned) {
  update::UpdateEngineSettings settings = Settings();
  settings.documentSigningKeys.clear();
  WriteTree(Source("1"), kVersion1);
  const auto unsigned1 = PublishTree(Source("1"), Repository(), "1", {}, "");
  EXPECT_EQ(unsigned1.sequence, 0u);
  for (const auto& entry : fs::directory_iterator(Repository())) {
    EXPECT_NE(entry.path().extension(), ".sig") << entry.path();
  }
  const auto engine = RunEngine(settings);
  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_EQ(ReadTree(Game()), kVersion1);
  EXPECT_EQ(config::ReadHeadSequence(config::IniFile(Game() / "update.ini")), 0u);

  // The checking launcher refuses the same repository.
  fs::remove(Game() / "update.ini");
  const auto checking = RunEngine();
  EXPECT_EQ(checking->progress().state, UpdateState::Failed);
  EXPECT_NE(checking->failureReason().find("commit_head.json has no signature"), std::string::npos)
      << checking->failureReason();

  fs::remove_all(Repository());
  fs::remove_all(Game());
  fs::create_directories(Game());
  Publish("2", kVersion2);
  server().ClearRequests();
  ASSERT_EQ(RunEngine(settings)->progress().state, UpdateState::Finished);
  EXPECT_EQ(ReadTree(Game()), kVersion2);
  EXPECT_TRUE(server().SignatureRequests().empty());
}

// A patch document is a help, not a need: one without a valid signature is ignored with a line
// in the log, and the files come from their blobs.
TEST_F(SigningTest, UnsignedPatchDocumentIsIgnoredForTheBlobs) {
  Tree v1 = kVersion1;
  v1["data/big.pak"] = Content(400'000, 5);
  Tree v2 = v1;
  v2["data/big.pak"].replace(1000, 10, "0123456789");
  Publish("1", v1);
  ASSERT_EQ(RunEngine()->progress().state, UpdateState::Finished);
  const auto second = Publish("2", v2);
  ASSERT_EQ(second.patchesWritten, 1u);
  const std::string patches = update::PatchDocumentName(second.commitHash);
  fs::remove(RepositoryFile(SignatureFileOf(patches)));
  server().ClearRequests();

  const auto engine = RunEngine();

  ASSERT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_EQ(ReadTree(Game()), v2);
  EXPECT_EQ(server().CountRequests(BlobRequestPath(Md5Hex(v2["data/big.pak"]))), 1u);
  EXPECT_NE(Log().find(patches + " ignored, files come from blobs: "), std::string::npos) << Log();
  EXPECT_NE(Log().find("refused: " + patches + " has no signature"), std::string::npos) << Log();
}

}  // namespace
