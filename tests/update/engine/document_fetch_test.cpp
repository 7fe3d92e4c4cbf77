#include "update/document_fetch.h"

#include <gtest/gtest.h>

#include <string>

#include "engine_test_support.h"

namespace engine_testing {
namespace {

TEST(DocumentFetchTest, DecodesTheEnvelopeOrSaysWhyNot) {
  testing_support::TempDir temp;
  HandRepository repository(temp / "repository");
  const std::string json = R"({"head":"0a1b","version":"1.0.7"})";
  repository.WriteDocument("commit_0a1b.json", json);
  testing_support::WriteFileBytes(temp / "repository" / "garbage.json", "not an envelope");
  Server server(temp / "repository", temp / "state");
  const update::UpdateEngineSettings settings = TestSettings(server, temp / "game");
  const crypto::CBlowFish cipher{std::string(kDocumentKey)};
  const std::string peer = net::UrlPeer(settings.documentBaseUrl);

  const auto good = update::FetchDocument(settings.documentBaseUrl + "/commit_0a1b.json", cipher,
                                          settings.network);
  ASSERT_TRUE(good) << base::Describe(good.failure());
  EXPECT_EQ(*good, json);

  const auto garbage =
      update::FetchDocument(settings.documentBaseUrl + "/garbage.json", cipher, settings.network);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.failure().kind, base::ErrorKind::Decode) << base::Describe(garbage.failure());
  EXPECT_EQ(garbage.failure().host, peer);

  const auto otherKey =
      update::FetchDocument(settings.documentBaseUrl + "/commit_0a1b.json",
                            crypto::CBlowFish(std::string(56, 'w')), settings.network);
  ASSERT_FALSE(otherKey);
  EXPECT_EQ(otherKey.failure().kind, base::ErrorKind::Key) << base::Describe(otherKey.failure());

  const auto missing = update::FetchDocument(settings.documentBaseUrl + "/commit_ffff.json", cipher,
                                             settings.network);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.failure().kind, base::ErrorKind::HttpStatus);
  EXPECT_EQ(missing.failure().code.space, base::ErrorCodeSpace::Http);
  EXPECT_EQ(missing.failure().code.value, 404);
  EXPECT_EQ(missing.failure().host, peer);
}

}  // namespace
}  // namespace engine_testing
