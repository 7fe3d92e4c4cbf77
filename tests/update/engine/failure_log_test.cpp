// A failed update tells the log what failed and where: one error line that names the step, the
// host, the cause and, where a setting is the likely cause, the setting; warnings name the file,
// the address and the attempt. Every case is a real failure: a real server, a real socket, a real
// name lookup, a real write.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "devserver/file_server.h"
#include "engine_test_support.h"
#include "net/http_client.h"
#include "update/staging_area.h"

namespace {

using namespace engine_testing;
using namespace std::chrono_literals;
using update::UpdateState;

class FailureLogTest : public EngineTest {
 protected:
  std::vector<std::string> LinesWith(const std::vector<std::string>& parts) {
    return log_.LinesWith(parts);
  }
  std::string AllLines() { return log_.All(); }

 public:
  // A loopback port nobody listens on for the rest of the test. The socket stays bound without
  // listening: connections to it are refused, and no server of a test running beside this one can
  // be given the same port (a stopped server's port could be, and would answer).
  std::uint16_t ClosedPort() {
    namespace ip = boost::asio::ip;
    ip::tcp::acceptor& holder = closedPorts_.emplace_back(io_);
    boost::system::error_code error;
    holder.open(ip::tcp::v4(), error);
    if (!error) holder.bind({ip::address_v4::loopback(), 0}, error);
    if (error) return 9;  // discard: nothing listens there either
    return holder.local_endpoint().port();
  }

  // For the cases of the table.
  std::string DocumentPeer() { return net::UrlPeer(server().service().documentBaseUrl()); }
  std::string BlobPeer() { return net::UrlPeer(server().service().blobBaseUrl()); }
  void PublishGame();
  void AddFault(std::string path, devserver::FaultKind kind) {
    devserver::PathFault fault;
    fault.path = std::move(path);
    fault.fault.kind = kind;
    server().faults().Add(fault);
  }

 private:
  boost::asio::io_context io_;
  std::list<boost::asio::ip::tcp::acceptor> closedPorts_;
  LogRecorder log_;
};

struct FailureCase {
  const char* name;
  // Makes the failure: a setting, the repository or the server; may skip the test.
  std::function<void(FailureLogTest&, update::UpdateEngineSettings&)> prepare;
  std::function<std::string(FailureLogTest&)> host;
  std::string step;
  std::vector<std::string> cause;  // parts of the line that say why
  std::string setting;             // "" when no setting is to blame
  base::ErrorKind kind;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailureTable : public FailureLogTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // Quick retries: the failures that retry give up within a fraction of a second.
  update::UpdateEngineSettings QuickSettings() {
    update::UpdateEngineSettings settings = Settings();
    settings.network.retryWindow = 200ms;
    settings.network.connectTimeout = 1s;
    return settings;
  }
};

const Tree kGame = {{"a.txt", "a"}, {"big.bin", Content(300000, 7, true)}};

void FailureLogTest::PublishGame() { Publish("1", kGame); }

void Published(FailureLogTest& test) { test.PublishGame(); }

const FailureCase kFailures[] = {
    {"WrongDocumentKey",
     [](FailureLogTest& test, update::UpdateEngineSettings& settings) {
       Published(test);
       settings.documentKey = std::string(56, 'w');
     },
     [](FailureLogTest& test) { return test.DocumentPeer(); },
     "commit head",
     {"wrong key"},
     "documentKey",
     base::ErrorKind::Key},
    {"SignedByAnotherKey",
     [](FailureLogTest& test, update::UpdateEngineSettings& settings) {
       Published(test);
       settings.documentSigningKeys = {std::string(32, '\x07')};
     },
     [](FailureLogTest& test) { return test.DocumentPeer(); },
     "commit head",
     {"refused: commit_head.json is signed by key ", "which documentSigningKeys does not list"},
     "documentSigningKeys",
     base::ErrorKind::Signature},
    {"UntrustedCertificate",
     [](FailureLogTest& test, update::UpdateEngineSettings& settings) {
       Published(test);
       settings.network.caBundle.clear();
     },
     [](FailureLogTest& test) { return test.DocumentPeer(); },
     "commit head",
     {"secure connection failed", "certificate", "(libcurl 60)"},
     "caBundle",
     base::ErrorKind::Tls},
    {"RefusedPort",
     [](FailureLogTest& test, update::UpdateEngineSettings& settings) {
       Published(test);
       settings.documentBaseUrl = "https://127.0.0.1:" + std::to_string(test.ClosedPort());
     },
     [](FailureLogTest&) { return std::string("127.0.0.1:"); },
     "commit head",
     {"cannot connect", "(libcurl 7)"},
     "documentBaseUrl",
     base::ErrorKind::Connect},
    {"UnresolvableName",
     [](FailureLogTest& test, update::UpdateEngineSettings& settings) {
       Published(test);
       settings.documentBaseUrl = "https://updates.launcher.invalid";
     },
     [](FailureLogTest&) { return std::string("updates.launcher.invalid:443"); },
     "commit head",
     {"the host name does not resolve", "(libcurl 6)"},
     "documentBaseUrl",
     base::ErrorKind::Resolve},
    {"NoRepositoryAtTheBaseUrl",
     [](FailureLogTest&, update::UpdateEngineSettings&) {},
     [](FailureLogTest& test) { return test.DocumentPeer(); },
     "commit head",
     {"the server answered: HTTP status 404"},
     "documentBaseUrl",
     base::ErrorKind::HttpStatus},
    {"HostUnavailable",
     [](FailureLogTest& test, update::UpdateEngineSettings&) {
       Published(test);
       test.AddFault("/commit_head.json", devserver::FaultKind::kUnavailable);
     },
     [](FailureLogTest& test) { return test.DocumentPeer(); },
     "commit head",
     {"the server answered: HTTP status 503"},
     "",
     base::ErrorKind::HttpStatus},
    {"BlobHostDown",
     [](FailureLogTest& test, update::UpdateEngineSettings& settings) {
       Published(test);
       settings.blobBaseUrl = "http://127.0.0.1:" + std::to_string(test.ClosedPort());
     },
     [](FailureLogTest&) { return std::string("127.0.0.1:"); },
     "download of http://127.0.0.1:",
     {"6 download passes failed", "the last at .\\", "cannot connect", "(libcurl 7)"},
     "blobBaseUrl",
     base::ErrorKind::Connect},
    {"BlobMissing",
     [](FailureLogTest& test, update::UpdateEngineSettings&) {
       Published(test);
       test.AddFault(BlobRequestPath(Md5Hex(kGame.at("big.bin"))), devserver::FaultKind::kNotFound);
     },
     [](FailureLogTest& test) { return test.BlobPeer(); },
     BlobRequestPath(Md5Hex(kGame.at("big.bin"))),
     {"big.bin", "the server answered: HTTP status 404"},
     "",
     base::ErrorKind::HttpStatus},
};

TEST_P(FailureTable, OneErrorLineNamesTheStepTheHostTheCauseAndTheSetting) {
  const FailureCase& c = GetParam();
  update::UpdateEngineSettings settings = QuickSettings();
  c.prepare(*this, settings);

  const auto engine = RunEngine(std::move(settings));

  ASSERT_EQ(engine->progress().state, UpdateState::Failed);
  EXPECT_EQ(engine->failure().kind, c.kind) << engine->failureReason();
  const std::vector<std::string> errors = LinesWith({"error [update] "});
  ASSERT_EQ(errors.size(), 1u) << AllLines();
  const std::string& line = errors.front();
  EXPECT_NE(line.find(c.step), std::string::npos) << line;
  EXPECT_NE(line.find(" from " + c.host(*this)), std::string::npos) << line;
  for (const std::string& part : c.cause) EXPECT_NE(line.find(part), std::string::npos) << line;
  if (c.setting.empty()) {
    EXPECT_EQ(line.find("; check "), std::string::npos) << line;
  } else {
    EXPECT_NE(line.find("; check " + c.setting), std::string::npos) << line;
  }
  EXPECT_EQ(line, "error [update] " + engine->failureReason());
}

INSTANTIATE_TEST_SUITE_P(RealFailures, FailureTable, ::testing::ValuesIn(kFailures),
                         [](const auto& test) { return std::string(test.param.name); });

// A new launcher is applied alone, once per pass, and each warning says which attempt it was.
TEST_F(FailureLogTest, EveryPassOfASelfUpdateIsAnAttemptOfItsOwn) {
  Publish("1", {{"launcher.exe", Content(5000, 3)}, {"a.txt", "a"}});
  testing_support::WriteFileBytes(Game() / "launcher.exe", "the running launcher");
  update::UpdateEngineSettings settings = Settings();
  settings.network.retryWindow = 100ms;
  settings.blobBaseUrl = "http://127.0.0.1:" + std::to_string(ClosedPort());

  const auto engine = RunEngine(std::move(settings));

  ASSERT_EQ(engine->progress().state, UpdateState::Failed);
  EXPECT_EQ(engine->progress().downloadPass.load(), 6u);
  for (int attempt = 1; attempt <= 6; ++attempt) {
    const std::string tag = "launcher.exe (attempt " + std::to_string(attempt) + "): ";
    EXPECT_EQ(LinesWith({"warning [update]", tag, "cannot connect", "blobBaseUrl"}).size(), 1u)
        << tag << "\n"
        << AllLines();
  }
  EXPECT_EQ(LinesWith({"warning [update]"}).size(), 6u) << AllLines();
  EXPECT_EQ(LinesWith({"error [update] 6 download passes failed (6 failed attempts to apply a "
                       "file), the last at .\\launcher.exe, download of "})
                .size(),
            1u)
      << AllLines();
}

// A full disk: every staging file the passes write is a link to /dev/full, where each write
// fails with ENOSPC as it does on a full volume. The free space check passed (the blob is small),
// so the decoder meets the full disk and says so.
TEST_F(FailureLogTest, FullDiskIsNamedAsSuch) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Publish("1", {{"big.bin", kGame.at("big.bin")}});
  auto engine = std::make_unique<update::UpdateEngine>(Settings(), system_);
  const std::string_view folderName = update::kWorkFolder.substr(2, update::kWorkFolder.size() - 3);
  const fs::path workFolder = Game() / std::string(folderName);
  fs::create_directories(workFolder);
  for (int serial = 1; serial <= 20; ++serial) {
    fs::create_symlink("/dev/full", workFolder / (std::to_string(serial) + ".decoded"));
  }

  engine->Run();

  ASSERT_EQ(engine->progress().state, UpdateState::Failed);
  EXPECT_EQ(engine->failure().kind, base::ErrorKind::Space) << engine->failureReason();
  EXPECT_EQ(engine->failure().code.space, base::ErrorCodeSpace::Errno);
  EXPECT_EQ(engine->failure().code.value, ENOSPC);
  const std::vector<std::string> errors =
      LinesWith({"error [update] ", "big.bin", "disk full", "(errno 28)"});
  EXPECT_EQ(errors.size(), 1u) << AllLines();
  EXPECT_EQ(LinesWith({"; check "}).size(), 0u) << AllLines();
  fs::remove_all(workFolder);
}

// A file that cannot be written: the name its staging file gets is taken by a folder, which
// clearing the work folder leaves alone. The attempt fails with the file named; the next pass
// stages under a fresh name.
TEST_F(FailureLogTest, FailingWriteNamesTheFile) {
  const Tree tree = {{"big.bin", Content(200000, 4)}};
  Publish("1", tree);
  const std::string_view folderName = update::kWorkFolder.substr(2, update::kWorkFolder.size() - 3);
  const fs::path workFolder = Game() / std::string(folderName);
  fs::create_directories(workFolder / "1.decoded");

  const auto engine = RunEngine();

  EXPECT_EQ(engine->progress().state, UpdateState::Finished) << engine->failureReason();
  EXPECT_FALSE(LinesWith({"warning [update]", "big.bin (attempt 1)", "cannot write",
                          "cannot create", "1.decoded"})
                   .empty())
      << AllLines();
  fs::remove_all(workFolder);
  EXPECT_EQ(ReadTree(Game()), tree);
}

}  // namespace
