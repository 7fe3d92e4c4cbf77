#include "update/document_fetch.h"

#include <gtest/gtest.h>

#include <string>

#include "engine_test_support.h"

namespace engine_testing {
namespace {

class DocumentFetchTest : public testing::Test {
 protected:
  void SetUp() override {
    repository_.WriteDocument("commit_0a1b.json", kJson);
    testing_support::WriteFileBytes(Repository() / "garbage.json", "not an envelope");
    repository_.Sign("garbage.json");
    // Sealed with the right key but never signed.
    repository_.WriteDocument("unsigned.json", kJson);
    fs::remove(Repository() / update::SignatureFileName(
                                  "unsigned.json",
                                  testing_support::ReadFileBytes(Repository() / "unsigned.json")));
    testing_support::WriteFileBytes(Repository() / "commit_head.json", "<html>502</html>");
  }

  fs::path Repository() const { return temp_ / "repository"; }

  update::DocumentSource Source(std::vector<std::string> keys,
                                std::string documentKey = std::string(kDocumentKey)) {
    const update::UpdateEngineSettings settings = TestSettings(server_, temp_ / "game");
    return update::DocumentSource(settings.documentBaseUrl, documentKey, std::move(keys),
                                  settings.network);
  }

  static constexpr const char* kJson = R"({"head":"0a1b","version":"1.0.7"})";
  testing_support::TempDir temp_;
  HandRepository repository_{temp_ / "repository"};
  Server server_{temp_ / "repository", temp_ / "state"};
};

TEST_F(DocumentFetchTest, ChecksTheSignatureOfEveryBodyBeforeItsEnvelope) {
  update::DocumentSource source = Source({SigningPublicKey()});
  ASSERT_TRUE(source.checksSignatures());
  const std::string peer = net::UrlPeer(TestSettings(server_, temp_ / "game").documentBaseUrl);
  const struct {
    const char* name;
    base::ErrorKind kind;  // Other: the document arrives
    const char* problem;   // a part of the failure's message
    bool signatureAsked;
  } cases[] = {
      {"commit_0a1b.json", base::ErrorKind::Other, "", true},
      {"garbage.json", base::ErrorKind::Decode, "", true},
      {"unsigned.json", base::ErrorKind::Signature,
       "unsigned.json has no signature (unsigned.json.", true},
      {"commit_ffff.json", base::ErrorKind::HttpStatus, "404", false},
      {"commit_head.json", base::ErrorKind::Decode, "an HTML page", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    const auto document = source.Fetch(c.name);
    if (c.kind == base::ErrorKind::Other) {
      ASSERT_TRUE(document) << base::Describe(document.failure());
      EXPECT_EQ(document->text, kJson);
      EXPECT_EQ(document->sequence, 1u);
    } else {
      ASSERT_FALSE(document);
      EXPECT_EQ(document.failure().kind, c.kind) << base::Describe(document.failure());
      EXPECT_NE(document.failure().message.find(c.problem), std::string::npos)
          << document.failure().message;
      EXPECT_EQ(document.failure().host, peer);
    }
    EXPECT_EQ(server_.Requests(), std::vector<std::string>{std::string("/") + c.name});
    const std::vector<std::string> signatures = server_.SignatureRequests();
    ASSERT_EQ(signatures.size(), c.signatureAsked ? 1u : 0u);
    if (c.signatureAsked) {
      EXPECT_EQ(signatures[0].rfind(std::string("/") + c.name + ".", 0), 0u);
    }
  }

  const auto otherKey =
      Source({SigningPublicKey()}, std::string(56, 'w')).Fetch("commit_0a1b.json");
  ASSERT_FALSE(otherKey);
  EXPECT_EQ(otherKey.failure().kind, base::ErrorKind::Key) << base::Describe(otherKey.failure());
}

TEST_F(DocumentFetchTest, WithoutKeysBodiesAreOpenedUnchecked) {
  update::DocumentSource source = Source({});
  EXPECT_FALSE(source.checksSignatures());
  const auto document = source.Fetch("unsigned.json", "?time=5");
  ASSERT_TRUE(document) << base::Describe(document.failure());
  EXPECT_EQ(document->text, kJson);
  EXPECT_EQ(server_.Requests(), std::vector<std::string>{"/unsigned.json?time=5"});
  EXPECT_TRUE(server_.SignatureRequests().empty());
  EXPECT_EQ(source.signatureTime(), std::chrono::steady_clock::duration{});
}

}  // namespace
}  // namespace engine_testing
