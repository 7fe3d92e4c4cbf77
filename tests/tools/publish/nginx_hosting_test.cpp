// The hosting guide's nginx configuration (docs/nginx/quillmere.conf), its site lines set for
// loopback, serving a repository the publisher wrote: players install and update from it, and
// each kind of file carries the cache headers the guide promises.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "guide_hosting.h"
#include "publish/blob_store.h"
#include "support/nginx_process.h"
#include "support/temp_dir.h"
#include "update/format/repository.h"

namespace {

using namespace engine_testing;
using testing_support::NginxProcess;
using testing_support::WriteFileBytes;

// What one request brought back. The status stays 0 when the transfer itself fails, so a refused
// connection or a timeout cannot pass for the 200 or 404 a case expects.
struct Answer {
  long status = 0;
  std::map<std::string, std::string> headers;  // lowercase names
};

// curl hands over one header line per call, without a terminating null, hence the string built
// from the length. "Cache-Control: public, max-age=30\r\n" is kept as "cache-control" with
// "public, max-age=30". The status line and the blank line at the end hold no colon and are passed
// over; a name that comes twice keeps its last value.
std::size_t KeepHeader(char* data, std::size_t size, std::size_t count, void* answer) {
  std::string line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // Cuts the line ending. If nothing else is left, find_last_not_of gives npos, npos + 1 wraps
    // to 0 and the whole value goes.
    value.erase(value.find_last_not_of("\r\n") + 1);
    static_cast<Answer*>(answer)->headers[name] = value;
  }
  // Skipped lines must be counted as taken too: curl aborts the transfer when a callback returns
  // another number than it was given.
  return size * count;
}

// Without a write callback curl would print the body on standard output. Returning the full size
// tells it the data was consumed.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Fetches one URL, trusting the authority in `caFile` for HTTPS; a plain HTTP request makes no use
// of it.
Answer Get(const std::string& url, const fs::path& caFile) {
  Answer answer;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, KeepHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  // The option is read as a long through variadic arguments, so the L suffix is needed. A server
  // that hangs costs the test ten seconds at most.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  // An HTTP error is still CURLE_OK here, because CURLOPT_FAILONERROR is not set; that is how a
  // 404 reaches the answer.
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  }
  curl_easy_cleanup(curl);
  return answer;
}

Tree GameFiles(int version) {
  std::string archive = Content(300'000, 5);
  // Both versions start from the same generated bytes and differ by a short text, at offset 1000
  // for version 1 and 2000 for version 2. A patch between them is therefore tiny, while the
  // archive stays near 300,000 bytes.
  archive.insert(static_cast<std::size_t>(version) * 1000, "version " + std::to_string(version));
  return {{"data/archive.pak", archive},
          {"data/notes.txt", Content(5'000, 6, true)},
          {"version.txt", std::to_string(version)}};
}

class NginxHostingTest : public EngineTest {};

TEST_F(NginxHostingTest, TheGuidesConfigurationServesARepositoryPlayersInstallAndUpdateFrom) {
  if (!NginxProcess::Installed()) GTEST_SKIP() << NginxProcess::kProgram << " is absent";
  Publish("1", GameFiles(1));

  publish_testing::GuideHosting hosting;
  const base::Status started = hosting.Start(temp_ / "hosting", Repository());
  ASSERT_TRUE(started) << started.error();
  const std::string documents = hosting.documentBaseUrl();
  const std::string blobs = hosting.blobBaseUrl();
  const fs::path ca = hosting.caFile();

  // The engine tests' short delays; their own server stays idle.
  update::UpdateEngineSettings settings = TestSettings(server(), Game());
  settings.documentBaseUrl = documents;
  settings.blobBaseUrl = blobs;
  settings.network.caBundle = ca;
  const auto install = RunEngine(settings);
  ASSERT_EQ(install->progress().state, update::UpdateState::Finished);
  EXPECT_EQ(ReadTree(Game()), GameFiles(1));

  const auto second = Publish("2", GameFiles(2));
  // Without a patch the small download asserted below could not come about, so the test stops
  // here.
  ASSERT_GT(second.patchesWritten, 0u);
  const auto update = RunEngine(settings);
  ASSERT_EQ(update->progress().state, update::UpdateState::Finished);
  EXPECT_EQ(ReadTree(Game()), GameFiles(2));
  // The patch, not the blob, came over the blob host.
  EXPECT_LT(update->progress().bytesDownloaded.load(), 10'000u);

  const std::string head = second.commitHash;
  // The path comes from the publisher's own BlobPath, so the request names the place where the
  // blob of version 2's archive was stored.
  const std::string blob =
      "/" + publish::BlobPath("", Md5Hex(GameFiles(2)["data/archive.pak"])).generic_string();
  const struct {
    std::string url;
    long status;
    const char* cacheControl;
    const char* contentType;
  } cases[] = {
      {documents + "/commit_head.json?time=12345", 200, "public, max-age=30", "text/plain"},
      {documents + "/full_file_tree.json?time=12345", 200, "public, max-age=30", "text/plain"},
      {documents + "/commit_" + head + ".json", 200, "public, max-age=31536000, immutable",
       "text/plain"},
      {documents + "/" + update::PatchDocumentName(head), 200,
       "public, max-age=31536000, immutable", "text/plain"},
      {blobs + blob, 200, "public, max-age=31536000, immutable, no-transform",
       "application/octet-stream"},
      // What the hosts do not serve: the other host's files, temporary files, a missing patch
      // list (which tells the launcher that a commit has none).
      {blobs + "/commit_head.json", 404, nullptr, nullptr},
      {documents + blob, 404, nullptr, nullptr},
      {documents + "/.commit_head.json.tmp-1-1", 404, nullptr, nullptr},
      {blobs + "/blobs/ab/.ab.jpg.tmp-1-1", 404, nullptr, nullptr},
      {documents + "/" + update::PatchDocumentName(std::string(32, '0')), 404, nullptr, nullptr},
  };
  // The temporary files are really put in place before the requests, so their 404 shows that nginx
  // withholds them and not that they are absent.
  WriteFileBytes(Repository() / ".commit_head.json.tmp-1-1", "half written");
  fs::create_directories(Repository() / "blobs" / "ab");
  WriteFileBytes(Repository() / "blobs/ab/.ab.jpg.tmp-1-1", "half written");
  for (const auto& c : cases) {
    const Answer answer = Get(c.url, ca);
    EXPECT_EQ(answer.status, c.status) << c.url;
    // A case with null headers expects a 404, whose headers are not compared.
    if (c.cacheControl == nullptr) continue;
    // A missing header is compared as empty text: the expectation then fails with the URL, where
    // at() alone would throw and end the test.
    EXPECT_EQ(answer.headers.count("cache-control") ? answer.headers.at("cache-control") : "",
              c.cacheControl)
        << c.url;
    EXPECT_EQ(answer.headers.count("content-type") ? answer.headers.at("content-type") : "",
              c.contentType)
        << c.url;
  }
}

}  // namespace
