/*
 * Fetches documents over HTTP from a local test server and checks the status and text that come
 * back for a good, an undecodable and an absent one.
 */
#include "update/document_fetch.h"

#include <gtest/gtest.h>

#include <string>

#include "engine_test_support.h"

namespace engine_testing {
namespace {

TEST(DocumentFetchTest, DecodesTheEnvelopeAndPassesTheStatusOn) {
  testing_support::TempDir temp;
  HandRepository repository(temp / "repository");
  const std::string json = R"({"head":"0a1b","version":"1.0.7"})";
  repository.WriteDocument("commit_0a1b.json", json);
  // Written as raw bytes, bypassing WriteDocument, so the server delivers something that cannot be
  // decoded.
  testing_support::WriteFileBytes(temp / "repository" / "garbage.json", "not an envelope");
  Server server(temp / "repository", temp / "state");
  const update::UpdateEngineSettings settings = TestSettings(server, temp / "game");
  const crypto::CBlowFish cipher{std::string(kDocumentKey)};

  const update::FetchedDocument good = update::FetchDocument(
      settings.documentBaseUrl + "/commit_0a1b.json", cipher, settings.network);
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(good.text, json);

  const update::FetchedDocument garbage =
      update::FetchDocument(settings.documentBaseUrl + "/garbage.json", cipher, settings.network);
  EXPECT_EQ(garbage.status, 200);
  // The status is still 200, so a caller that checks only the status would take this for a
  // success; the empty text is the sign of failure.
  EXPECT_EQ(garbage.text, "");

  const update::FetchedDocument missing = update::FetchDocument(
      settings.documentBaseUrl + "/commit_ffff.json", cipher, settings.network);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.text, "");
}

}  // namespace
}  // namespace engine_testing
