#pragma once

// What the engine's tests share: game trees on disk, repositories made by the publisher or by
// hand, the development server with a journal of every request, and engine settings whose
// delays are short.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devserver/repository_service.h"
#include "publish/publisher.h"
#include "support/fake_system.h"
#include "support/temp_dir.h"
#include "update/update_engine.h"
#include "update/update_steps.h"

namespace engine_testing {

namespace fs = std::filesystem;

// 56 bytes, the length of the document key.
inline constexpr std::string_view kDocumentKey =
    "engine-tests-document-key/56-bytes-0123456789abcdefghijk";
static_assert(kDocumentKey.size() == 56);

// The development key pair (settings/development-signing-key.pem and the public key that
// settings/development.json lists), which signs every repository the tests make: raw bytes.
const std::string& SigningKey();
const std::string& SigningPublicKey();
// The file of the private key, for the publish program.
fs::path SigningKeyFile();

// Deterministic bytes: random ones when `compressible` is false, otherwise text with variations.
std::string Content(std::size_t size, std::uint32_t seed, bool compressible = false);

// Version `v` of a large game file: `base` with scattered edits and an insertion every
// `insertionStep` bytes, more of them with each version, so that each version patches well from
// the ones before.
std::string EditedVersion(std::string base, int v, std::size_t insertionStep);

std::string Md5Hex(std::string_view bytes);
std::uint32_t Adler32(std::string_view bytes);
// The LZMA-alone form of `bytes` (size unknown in the header, end marker in the stream).
std::string LzmaAlone(std::string_view bytes);

// "/"-separated relative path -> content.
struct Tree : std::map<std::string, std::string> {
  using map::map;
};
// Failures name each file with its size and MD5 rather than its bytes.
void PrintTo(const Tree& tree, std::ostream* out);

void WriteTree(const fs::path& root, const Tree& tree);
// Every regular file under `root` except those named in `skip` (relative paths).
Tree ReadTree(const fs::path& root, const std::vector<std::string>& skip = {"update.ini"});

// Publishes `source` into `repository` with kDocumentKey, signed with `signingKey` (raw; ""
// for none); fails the test on an error.
publish::PublishSummary PublishTree(const fs::path& source, const fs::path& repository,
                                    const std::string& version,
                                    std::vector<publish::PublishRule> rules = {},
                                    const std::string& signingKey = SigningKey());

// "/blobs/ab/ab....jpg", the request path of a blob.
std::string BlobRequestPath(const std::string& md5);

// The development server on a repository directory, keeping every request it answered.
class Server {
 public:
  Server(const fs::path& repository, const fs::path& stateDir);
  ~Server();

  devserver::RepositoryService& service() { return *service_; }
  devserver::FaultPlan& faults() { return service_->faults(); }
  // Request targets as sent, query included, in the order answered; those of signature files
  // (".sig") in a journal of their own, so that the others read as the documents and blobs a run
  // fetched.
  std::vector<std::string> Requests() const;
  std::vector<std::string> SignatureRequests() const;
  void ClearRequests();
  std::size_t CountRequests(const std::string& pathPrefix) const;
  // The Range header of each request for a target that starts with `pathPrefix`, in order; ""
  // for a request without one.
  std::vector<std::string> RangesAsked(const std::string& pathPrefix) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::string> signatureRequests_;
  std::vector<std::string> ranges_;  // of requests_, in the same order
  std::unique_ptr<devserver::RepositoryService> service_;
};

// Settings for an installation in `workDir` served by `server`, with short delays; documents
// are checked against SigningPublicKey().
update::UpdateEngineSettings TestSettings(Server& server, const fs::path& workDir);

struct InstalledState {
  std::string commit;
  std::string version;
};
InstalledState ReadInstalled(const fs::path& workDir);
void WriteInstalled(const fs::path& workDir, const std::string& commit, const std::string& version);

// Files the engine keeps only while it works on an item.
std::vector<std::string> LeftoverFiles(const fs::path& root);

// Every log line while it lives, as the log file shows them ("error [update] ...").
class LogRecorder {
 public:
  LogRecorder();
  ~LogRecorder();
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;

  // The lines that hold every one of `parts`.
  std::vector<std::string> LinesWith(const std::vector<std::string>& parts) const;
  std::string All() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A repository written record by record, for cases the publisher would never produce.
struct TestRecord {
  std::string clientPath = ".\\";
  std::string clientFileName;
  std::string content;
  std::uint8_t action = 1;
  std::uint8_t fileType = 1;
  std::uint8_t winComparer = 3;
  std::uint16_t winVersion = 0;
  bool winX86 = true;
  bool winX64 = true;
  std::optional<std::string> md5;        // default: the content's MD5
  std::optional<std::uint32_t> adler32;  // default: the content's Adler-32
  bool md5OfBlob = false;                // name the blob by its own MD5 instead
  bool writeBlob = true;
};

class HandRepository {
 public:
  explicit HandRepository(fs::path root);

  const fs::path& root() const { return root_; }
  // Writes the blob of `record` (unless it says not to) and returns its file record.
  update::FileRecord Record(const TestRecord& record);
  // The MD5 the record's blob goes by.
  std::string BlobMd5(const TestRecord& record);

  void WriteHead(const std::string& hash, const std::string& version);
  void WriteCommit(const std::string& hash, const std::string& parent,
                   const std::vector<TestRecord>& records);
  void WriteFullTree(const std::string& hash, const std::vector<TestRecord>& records);
  // A document file holding `json` in the repository's envelope, and its signature.
  void WriteDocument(const std::string& name, const std::string& json);
  // A signature of what the file `name` holds now, with `sequence()`.
  void Sign(const std::string& name);
  // Every document signed from now on carries it; 1 at first.
  void SetSequence(std::uint64_t sequence) { sequence_ = sequence; }
  std::uint64_t sequence() const { return sequence_; }

 private:
  std::string CommitJson(const std::string& hash, const std::string& parent,
                         const std::vector<TestRecord>& records);

  fs::path root_;
  std::uint64_t sequence_ = 1;
};

// The planning steps of a run, called one at a time with the inputs the engine would hand them.
struct PlanningSteps {
  explicit PlanningSteps(update::UpdateEngineSettings engineSettings)
      : settings(std::move(engineSettings)),
        documents(settings.documentBaseUrl, settings.documentKey, settings.documentSigningKeys,
                  settings.network) {}

  update::ScanInputs Scan() const { return update::ScanInputsFor(settings, stop.get_token()); }
  update::TreeReadAhead ReadAhead(const platform::WindowsIdentity& windows) const {
    return {settings.workDir, Scan().threads - 1, windows, stop.get_token()};
  }
  base::Result<update::FetchedCommits> FetchFullTree(const platform::WindowsIdentity& windows) {
    return update::FetchFullTree(documents, 0, ReadAhead(windows));
  }
  base::Result<update::FetchedCommits> FetchCommitChain(const std::string& head,
                                                        const std::string& installed) {
    return update::FetchCommitChain(documents, head, installed, settings.commitChainLimit,
                                    stop.get_token());
  }
  // The full tree, its work list and the scan of it, as a first installation plans.
  update::ScanResult PlanFromTree(const platform::WindowsIdentity& windows) {
    auto tree = FetchFullTree(windows);
    if (!tree) throw std::runtime_error("full file tree: " + tree.error());
    return update::ScanFiles(update::BuildWorkList(std::move(tree).value(), windows), Scan(),
                             progress);
  }

  update::UpdateEngineSettings settings;
  update::DocumentSource documents;
  std::stop_source stop;
  update::UpdateProgress progress;
};

// Notes what the game executable held at the moment the running game was ended.
class GameWatchingSystem : public testing_support::FakeSystem {
 public:
  fs::path watched;
  std::vector<std::string> contentWhenEnded;

  int TerminateProcessesByName(std::string_view executableName) override {
    {
      const std::lock_guard lock(watchMutex_);
      contentWhenEnded.push_back(fs::exists(watched) ? testing_support::ReadFileBytes(watched)
                                                     : "<absent>");
    }
    return testing_support::FakeSystem::TerminateProcessesByName(executableName);
  }

 private:
  std::mutex watchMutex_;
};

// A repository directory, its server (started on first use) and an installation directory.
class EngineTest : public testing::Test {
 protected:
  fs::path Source(const std::string& version) const { return temp_ / ("source-" + version); }
  fs::path Repository() const { return temp_ / "repository"; }
  fs::path Game() const { return temp_ / "game"; }

  void SetUp() override {
    fs::create_directories(Game());
    fs::create_directories(Repository());
    system_.watched = Game() / "main.exe";
  }

  publish::PublishSummary Publish(const std::string& version, const Tree& tree,
                                  std::vector<publish::PublishRule> rules = {}) {
    WriteTree(Source(version), tree);
    return PublishTree(Source(version), Repository(), version, std::move(rules));
  }

  Server& server() {
    if (!server_) server_ = std::make_unique<Server>(Repository(), temp_ / "server");
    return *server_;
  }

  update::UpdateEngineSettings Settings() { return TestSettings(server(), Game()); }

  std::unique_ptr<update::UpdateEngine> RunEngine() { return RunEngine(Settings()); }
  std::unique_ptr<update::UpdateEngine> RunEngine(update::UpdateEngineSettings settings) {
    auto engine = std::make_unique<update::UpdateEngine>(std::move(settings), system_);
    engine->Run();
    return engine;
  }

  testing_support::TempDir temp_;
  GameWatchingSystem system_;
  std::unique_ptr<Server> server_;
};

}  // namespace engine_testing
