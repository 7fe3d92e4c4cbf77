// The publisher's signatures: one beside every document it writes, of the document's exact
// bytes under its name, with a sequence that grows from one publish to the next.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "crypto/ed25519.h"
#include "publish/document_output.h"
#include "publish/publisher.h"
#include "repository_reader.h"
#include "support/temp_dir.h"
#include "update/format/document_signature.h"
#include "update/format/repository.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

class PublisherSigningTest : public ::testing::Test {
 protected:
  fs::path Game() const { return dir_ / "game"; }
  fs::path Repo() const { return dir_ / "repo"; }

  base::Result<publish::PublishSummary> Run(const std::string& version,
                                            const std::string& signingKey) {
    publish::PublishOptions options;
    options.input = Game();
    options.output = Repo();
    options.documentKey = documentKey_;
    options.signingKey = signingKey;
    options.version = version;
    options.jobs = 2;
    options.preset = 1;
    options.withoutLauncher = true;
    return publish::Publish(options);
  }

  void Write(const std::string& relative, const std::string& content) {
    fs::create_directories((Game() / relative).parent_path());
    WriteFileBytes(Game() / relative, content);
  }

  // Each document's sequence, checked the way the launcher checks it.
  std::map<std::string, std::uint64_t> VerifiedDocuments() const {
    const update::DocumentVerifier verifier({key_.publicKey});
    std::map<std::string, std::uint64_t> sequences;
    for (const auto& entry : fs::directory_iterator(Repo())) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() != ".json") continue;
      const std::string bytes = ReadFileBytes(entry.path());
      const fs::path signature = Repo() / update::SignatureFileName(name, bytes);
      if (!fs::exists(signature)) {
        ADD_FAILURE() << name << " has no signature";
        continue;
      }
      const auto sequence = verifier.Verify(name, bytes, ReadFileBytes(signature));
      EXPECT_TRUE(sequence) << sequence.error();
      if (sequence) sequences[name] = *sequence;
    }
    return sequences;
  }

  std::set<std::string> Signatures(const std::string& prefix) const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(Repo())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ".sig") found.insert(name);
    }
    return found;
  }

  testing_support::TempDir dir_;
  std::string documentKey_ = publish_testing::RandomDocumentKey();
  crypto::Ed25519KeyPair key_ = crypto::GenerateEd25519KeyPair().value();
};

TEST_F(PublisherSigningTest, EveryDocumentCarriesTheSignatureOfItsBytesUnderItsName) {
  const auto started = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  Write("data/archive.pak", publish_testing::GeneratedContent(300'000, 1, false));
  Write("readme.txt", "one");
  const auto first = Run("1", key_.privateKey);
  ASSERT_TRUE(first) << first.error();
  EXPECT_GE(first->sequence, static_cast<std::uint64_t>(started));
  const std::string firstHead = *Signatures("commit_head.json.").begin();

  auto archive = ReadFileBytes(Game() / "data/archive.pak");
  archive[5000] = static_cast<char>(archive[5000] ^ 1);
  Write("data/archive.pak", archive);
  const auto second = Run("2", key_.privateKey);
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(second->patchesWritten, 1u);
  EXPECT_GT(second->sequence, first->sequence);

  const auto sequences = VerifiedDocuments();
  const std::map<std::string, std::uint64_t> expected = {
      {"commit_head.json", second->sequence},
      {"full_file_tree.json", second->sequence},
      {update::CommitDocumentName(first->commitHash), first->sequence},
      {update::CommitDocumentName(second->commitHash), second->sequence},
      {update::PatchDocumentName(second->commitHash), second->sequence}};
  EXPECT_EQ(sequences, expected);

  // The head and tree signatures of the publish before stay for the launchers that have just
  // been given those documents; older ones go.
  Write("readme.txt", "three");
  const auto third = Run("3", key_.privateKey);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(Signatures("commit_head.json.").size(), 2u);
  EXPECT_EQ(Signatures("full_file_tree.json.").size(), 2u);
  EXPECT_EQ(Signatures("commit_head.json.").count(firstHead), 0u);
  // Commit documents never change, and keep their signatures: three commits, and the two heads.
  EXPECT_EQ(Signatures("commit_").size(), 3u + 2u);
  EXPECT_EQ(VerifiedDocuments().at("commit_head.json"), third->sequence);
}

TEST_F(PublisherSigningTest, ASignedRepositoryTakesNoUnsignedCommit) {
  Write("readme.txt", "one");
  ASSERT_TRUE(Run("1", key_.privateKey));
  std::set<std::string> before;
  for (const auto& entry : fs::recursive_directory_iterator(Repo())) {
    before.insert(entry.path().string());
  }
  Write("readme.txt", "two");
  const auto unsigned2 = Run("2", "");
  ASSERT_FALSE(unsigned2);
  EXPECT_NE(unsigned2.error().find("the repository is signed"), std::string::npos)
      << unsigned2.error();
  std::set<std::string> after;
  for (const auto& entry : fs::recursive_directory_iterator(Repo())) {
    after.insert(entry.path().string());
  }
  EXPECT_EQ(after, before);

  // Signed by another key, it is taken: that is how a studio moves to a new key.
  const auto next = crypto::GenerateEd25519KeyPair().value();
  const auto rotated = Run("2", next.privateKey);
  ASSERT_TRUE(rotated) << rotated.error();
}

// Signatures lost (a repository published afresh, copied without them): the next sequence is
// still above what launchers hold, as it never falls below the clock.
TEST_F(PublisherSigningTest, SequenceGoesOnWhenTheSignaturesAreLost) {
  Write("readme.txt", "one");
  const auto first = Run("1", key_.privateKey);
  ASSERT_TRUE(first) << first.error();
  for (const auto& name : Signatures("")) fs::remove(Repo() / name);
  Write("readme.txt", "two");
  const auto second = Run("2", key_.privateKey);
  ASSERT_TRUE(second) << second.error();
  EXPECT_GE(second->sequence, first->sequence);

  publish::RepositorySignatures previous;
  previous.sequence = 18'000'000'000'000'000'000u;
  EXPECT_EQ(publish::NextSequence(previous), previous.sequence + 1);
}

}  // namespace
