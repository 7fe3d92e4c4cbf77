// The hosting guide's nginx configuration (docs/nginx/quillmere.conf), its site lines set for
// loopback, serving a repository the publisher wrote: players install and update from it, and
// each kind of file carries the cache headers the guide promises.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "devserver/certificates.h"
#include "engine_test_support.h"
#include "publish/blob_store.h"
#include "support/nginx_process.h"
#include "support/temp_dir.h"
#include "update/format/repository.h"

namespace {

using namespace engine_testing;
using testing_support::NginxProcess;
using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  std::size_t found = 0;
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
    ++found;
  }
  EXPECT_GT(found, 0u) << "the guide's configuration has no \"" << from << "\" to set";
  return text;
}

struct Answer {
  long status = 0;
  std::map<std::string, std::string> headers;  // lowercase names
};

std::size_t KeepHeader(char* data, std::size_t size, std::size_t count, void* answer) {
  std::string line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n") + 1);
    static_cast<Answer*>(answer)->headers[name] = value;
  }
  return size * count;
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

Answer Get(const std::string& url, const fs::path& caFile) {
  Answer answer;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, KeepHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  }
  curl_easy_cleanup(curl);
  return answer;
}

Tree GameFiles(int version) {
  std::string archive = Content(300'000, 5);
  archive.insert(static_cast<std::size_t>(version) * 1000, "version " + std::to_string(version));
  return {{"data/archive.pak", archive},
          {"data/notes.txt", Content(5'000, 6, true)},
          {"version.txt", std::to_string(version)}};
}

class NginxHostingTest : public EngineTest {};

TEST_F(NginxHostingTest, TheGuidesConfigurationServesARepositoryPlayersInstallAndUpdateFrom) {
  if (!NginxProcess::Installed()) GTEST_SKIP() << NginxProcess::kProgram << " is absent";
  Publish("1", GameFiles(1));

  auto certificates = devserver::GenerateDevelopmentCertificates({});
  ASSERT_TRUE(certificates) << certificates.error();
  const fs::path ca = temp_ / "ca.pem", chain = temp_ / "chain.pem", key = temp_ / "key.pem";
  WriteFileBytes(ca, certificates->authorityPem);
  WriteFileBytes(chain, certificates->serverChainPem);
  WriteFileBytes(key, certificates->serverPrivateKeyPem);

  const std::string guide =
      ReadFileBytes(fs::path(LAUNCHER_SOURCE_DIR) / "docs/nginx/quillmere.conf");
  ASSERT_FALSE(guide.empty());
  NginxProcess nginx;
  const base::Status started =
      nginx.Start(temp_ / "nginx", 2, [&](const std::vector<std::uint16_t>& ports) {
        std::string site = guide;
        site = Replaced(site, "listen 443 ssl;",
                        "listen 127.0.0.1:" + std::to_string(ports[0]) + " ssl;");
        site = Replaced(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(ports[1]) + ";");
        site = Replaced(site, "/srv/quillmere/repository", Repository().string());
        site = Replaced(site, "/etc/ssl/quillmere/updates.crt", chain.string());
        site = Replaced(site, "/etc/ssl/quillmere/updates.key", key.string());
        return "  access_log " + (temp_ / "nginx" / "access.log").string() + ";\n" + site;
      });
  ASSERT_TRUE(started) << started.error();
  const std::string documents = "https://127.0.0.1:" + std::to_string(nginx.ports()[0]);
  const std::string blobs = "http://127.0.0.1:" + std::to_string(nginx.ports()[1]);

  // The engine tests' short delays; their own server stays idle.
  update::UpdateEngineSettings settings = TestSettings(server(), Game());
  settings.documentBaseUrl = documents;
  settings.blobBaseUrl = blobs;
  settings.network.caBundle = ca;
  const auto install = RunEngine(settings);
  ASSERT_EQ(install->progress().state, update::UpdateState::Finished);
  EXPECT_EQ(ReadTree(Game()), GameFiles(1));

  const auto second = Publish("2", GameFiles(2));
  ASSERT_GT(second.patchesWritten, 0u);
  const auto update = RunEngine(settings);
  ASSERT_EQ(update->progress().state, update::UpdateState::Finished);
  EXPECT_EQ(ReadTree(Game()), GameFiles(2));
  // The patch, not the blob, came over the blob host.
  EXPECT_LT(update->progress().bytesDownloaded.load(), 10'000u);

  const std::string head = second.commitHash;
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
  WriteFileBytes(Repository() / ".commit_head.json.tmp-1-1", "half written");
  fs::create_directories(Repository() / "blobs" / "ab");
  WriteFileBytes(Repository() / "blobs/ab/.ab.jpg.tmp-1-1", "half written");
  for (const auto& c : cases) {
    const Answer answer = Get(c.url, ca);
    EXPECT_EQ(answer.status, c.status) << c.url;
    if (c.cacheControl == nullptr) continue;
    EXPECT_EQ(answer.headers.count("cache-control") ? answer.headers.at("cache-control") : "",
              c.cacheControl)
        << c.url;
    EXPECT_EQ(answer.headers.count("content-type") ? answer.headers.at("content-type") : "",
              c.contentType)
        << c.url;
  }
}

}  // namespace
