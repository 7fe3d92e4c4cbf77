/*
 * Tests the development server from its parts up to the whole program: FileServer over plain
 * sockets and TLS, the repository service with its two ports, the start and stop order of a Host,
 * the parsers of faults and options, and the built program as a child process. Get writes raw HTTP
 * requests and Connection reads the raw answers, so framing, closing and silence can be checked as
 * well as content. The FileServerTest cases share one FaultPlan with the running server: a fault
 * added there shapes the requests that follow, and the plan's journal tells what was asked.
 */
#include "devserver/file_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/http_date.h"
#include "devserver/certificates.h"
#include "devserver/component.h"
#include "devserver/faults.h"
#include "devserver/program_options.h"
#include "devserver/repository_service.h"
#include "support/temp_dir.h"

// The program tests pass this on, so the child runs with the environment of the test.
extern char** environ;

namespace devserver {
namespace {

using namespace std::chrono_literals;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// The i / 256 term shifts the sequence at every 256 bytes. Without it the pattern would repeat
// every 256 bytes, and a range served 256 bytes off would look right. Byte 0 is 0 and byte 1 is
// 131, while byte 256 is (33536 + 1) & 0xff = 1.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xff);
  return bytes;
}

struct Response {
  int status = 0;
  std::map<std::string, std::string> fields;  // names in lower case
  std::string body;

  // Ask with the name in lower case. A missing field reads as "", so comparing with "" checks that
  // a header was not sent.
  std::string Field(const std::string& name) const {
    const auto found = fields.find(name);
    return found == fields.end() ? "" : found->second;
  }
};

// One client connection over a plain socket, so a test sees exactly which bytes arrive and
// when the server closes.
class Connection {
 public:
  explicit Connection(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The outcome is kept for the test to check, as gtest's fatal assertions cannot be used in a
    // constructor.
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }
  bool closed() const { return closed_; }

  void Send(const std::string& bytes) {
    // With MSG_NOSIGNAL a connection the server has closed gives an error that the assertion
    // reports, where SIGPIPE would end the whole test run.
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // Reads until `done` holds, the server closes, or nothing arrives for `quiet`.
  template <typename Done>
  void ReadUntil(Done done, std::chrono::milliseconds quiet) {
    // `done` is asked before the first wait, so bytes left over from an earlier read can be
    // enough. The wait begins anew with each arrival: `quiet` limits the gap between two pieces,
    // not the total time.
    while (!done() && !closed_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(quiet.count())) <= 0) return;
      char buffer[4096];
      const ssize_t count = recv(fd_, buffer, sizeof buffer, 0);
      // An orderly close gives 0 and a reset a negative count; both count as closed. Running out
      // of time returns above and leaves closed_ false, which is how the tests tell a stalled
      // server from one that hung up.
      if (count <= 0) {
        closed_ = true;
        return;
      }
      received_.append(buffer, static_cast<std::size_t>(count));
    }
  }

  // The first `bytes` that arrive, or fewer when the server closes or stays quiet for `quiet`.
  std::string ReadAtLeast(std::size_t bytes, std::chrono::milliseconds quiet) {
    ReadUntil([&] { return received_.size() >= bytes; }, quiet);
    // Hands out all that is buffered, which can be more than was asked for, and leaves the buffer
    // empty for the next read.
    return std::exchange(received_, {});
  }

  // Everything that arrives until the server closes or stays quiet for `quiet`.
  std::string ReadAll(std::chrono::milliseconds quiet) {
    ReadUntil([] { return false; }, quiet);
    return std::exchange(received_, {});
  }

  // One response: the head, then as many body bytes as Content-Length says (none for HEAD).
  std::optional<Response> ReadResponse(bool headOnly = false) {
    size_t end = std::string::npos;
    // The predicate stores the position of the blank line in `end` as it searches. The head stays
    // in the buffer until the body is complete as well.
    ReadUntil([&] { return (end = received_.find("\r\n\r\n")) != std::string::npos; }, 5s);
    if (end == std::string::npos) return std::nullopt;
    Response response;
    const std::string head = received_.substr(0, end);
    // In "HTTP/1.1 206 Partial Content" the status starts at index 9, after eight characters of
    // version and a blank.
    response.status = std::stoi(head.substr(9, 3));
    // Each round starts at the line break before a field, so the status line is passed over. The
    // last field has no break after it, because `head` ends before the blank line; it runs to the
    // end of the string.
    size_t line = head.find("\r\n");
    while (line != std::string::npos) {
      const size_t next = head.find("\r\n", line + 2);
      const std::string field =
          head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
      const size_t colon = field.find(':');
      std::string name = field.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Skips the colon and the one blank the server puts after it. A name sent twice keeps its
      // last value.
      response.fields[name] = field.substr(colon + 2);
      line = next;
    }
    // A HEAD answer announces the length of a body that does not follow, so waiting for one would
    // run into the timeout. Other answers must carry a Content-Length, as stoul throws on ""; an
    // endless body is therefore read with ReadAtLeast.
    const std::size_t length = headOnly ? 0 : std::stoul(response.Field("content-length"));
    ReadUntil([&] { return received_.size() >= end + 4 + length; }, 5s);
    if (received_.size() < end + 4 + length) return std::nullopt;
    response.body = received_.substr(end + 4, length);
    // What lies behind this response is the start of the next one on the same connection and stays
    // buffered. The 4 is the length of the blank line's "\r\n\r\n".
    received_.erase(0, end + 4 + length);
    return response;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  // Bytes that have arrived and that no read has handed out yet.
  std::string received_;
};

// `extra` holds whole header lines, each with its own "\r\n"; the last "\r\n" here closes the
// head.
std::string Get(const std::string& target, const std::string& extra = "",
                const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Gives each test a fresh directory and a running server of its own, so neither faults nor journal
// entries carry over from one test to the next.
class FileServerTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_ / "root";
    std::filesystem::create_directories(root_ / "dir");
    WriteFileBytes(root_ / "blob.bin", blob_);
    WriteFileBytes(root_ / "a b.txt", "spaced");
    WriteFileBytes(root_ / "dir" / "inner.txt", "inner");
    // Lies next to the root, not in it: "secret" in any answer means that the server left its
    // root.
    WriteFileBytes(temp_ / "secret.txt", "secret");
    // A link with an ordinary name inside the root whose target is outside it.
    std::filesystem::create_symlink(temp_ / "secret.txt", root_ / "link");

    FileServerOptions options;
    options.root = root_;
    // Both sides hold the same plan, so Add and Clear in a test reach the server that is already
    // running.
    options.faults = faults_;
    // Well above the 700 ms for which the stall test listens, as that test expects the connection
    // to be open still.
    options.idleTimeout = 5s;
    server_ = std::make_unique<FileServer>(options);
    const base::Status started = server_->Start();
    ASSERT_TRUE(started) << started.error();
  }

  // Opens a connection for the one request and closes it on return, so leftover bytes of one case
  // cannot reach the next.
  std::optional<Response> Ask(const std::string& request, bool headOnly = false) {
    Connection connection(server_->port());
    EXPECT_TRUE(connection.connected());
    connection.Send(request);
    return connection.ReadResponse(headOnly);
  }

  // Members go in reverse order: the server is destroyed before the directory it serves is
  // removed.
  TempDir temp_;
  std::filesystem::path root_;
  const std::string blob_ = Pattern(1000);
  std::shared_ptr<FaultPlan> faults_ = std::make_shared<FaultPlan>();
  std::unique_ptr<FileServer> server_;
};

TEST_F(FileServerTest, AnswersSingleByteRanges) {
  // An empty contentRange means that the header must be absent; `first` and `length` cut the
  // expected body out of blob_.
  struct Case {
    const char* range;
    int status;
    const char* contentRange;
    std::size_t first;
    std::size_t length;
  };
  // Both ends of a range are included, so 0-99 is 100 bytes. An end past the file is cut back:
  // 990-5000 gives the ten bytes 990 to 999. A suffix counts from the end: -100 starts at 900, and
  // -5000 covers the whole file. Offset 1000 is one past the last byte and -0 asks for no bytes,
  // so neither can be met and the answer is 416 with the size alone.
  const Case cases[] = {
      {nullptr, 200, "", 0, 1000},
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=400-", 206, "bytes 400-999/1000", 400, 600},
      {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=990-5000", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      // Forms a server may ignore: the whole body.
      {"bytes=5-2", 200, "", 0, 1000},
      {"bytes=0-1,5-6", 200, "", 0, 1000},
      {"items=0-5", 200, "", 0, 1000},
      {"bytes=x-", 200, "", 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range == nullptr ? "no range" : c.range);
    const std::string extra = c.range == nullptr ? "" : std::string("Range: ") + c.range + "\r\n";
    const std::optional<Response> response = Ask(Get("/blob.bin", extra));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->Field("content-range"), c.contentRange);
    EXPECT_EQ(response->body, blob_.substr(c.first, c.length));
    if (c.status != 416) {
      EXPECT_EQ(response->Field("accept-ranges"), "bytes");
    }
  }
}

TEST_F(FileServerTest, HeadSendsTheHeadersOnly) {
  Connection connection(server_->port());
  connection.Send(Get("/blob.bin", "", "HEAD"));
  // Takes the head alone. If a body came after it, those bytes would stay in the buffer and spoil
  // the next response read from this connection.
  const std::optional<Response> head = connection.ReadResponse(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Field("content-length"), "1000");
  // The next response on the connection starts right after the head.
  connection.Send(Get("/dir/inner.txt"));
  const std::optional<Response> next = connection.ReadResponse();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "inner");
}

TEST_F(FileServerTest, KeepsTheConnectionUntilTheClientAsksToClose) {
  Connection connection(server_->port());
  connection.Send(Get("/blob.bin", "Range: bytes=0-9\r\n"));
  const std::optional<Response> first = connection.ReadResponse();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Field("connection"), "keep-alive");
  connection.Send(Get("/dir/inner.txt", "Connection: close\r\n"));
  const std::optional<Response> second = connection.ReadResponse();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "inner");
  EXPECT_EQ(second->Field("connection"), "close");
  // No byte may follow the second body. An empty result would also come from mere silence, so the
  // close is checked separately.
  EXPECT_EQ(connection.ReadAll(2s), "");
  EXPECT_TRUE(connection.closed());
}

TEST_F(FileServerTest, LooksFilesUpWithoutQueryAndWithEscapesDecoded) {
  // Both the query and the fragment are cut off before the file is looked up.
  const std::optional<Response> queried = Ask(Get("/blob.bin?time=123#top"));
  ASSERT_TRUE(queried);
  EXPECT_EQ(queried->body, blob_);
  const std::optional<Response> escaped = Ask(Get("/a%20b.txt"));
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->body, "spaced");
}

TEST_F(FileServerTest, RefusesWhatIsNotAFileUnderTheRoot) {
  struct Case {
    const char* request;
    int status;
  };
  // 403 stands for a target refused for its form or for leading out of the root, 404 for a proper
  // path with no file behind it, a directory included, and 405 for the method. The escapes show
  // that the check has to see the decoded path: %2e is a dot, %2f a slash, %5c a backslash and %00
  // a zero byte.
  const Case cases[] = {
      {"GET /../secret.txt HTTP/1.1\r\n", 403},
      {"GET /%2e%2e/secret.txt HTTP/1.1\r\n", 403},
      {"GET /dir/..%2f..%2fsecret.txt HTTP/1.1\r\n", 403},
      {"GET /dir%5c..%5c..%5csecret.txt HTTP/1.1\r\n", 403},
      {"GET /blob.bin%00.jpg HTTP/1.1\r\n", 403},
      {"GET /./blob.bin HTTP/1.1\r\n", 403},
      {"GET /bad%zzescape HTTP/1.1\r\n", 403},
      {"GET /link HTTP/1.1\r\n", 403},
      {"GET http://127.0.0.1/blob.bin HTTP/1.1\r\n", 403},
      {"GET /missing.bin HTTP/1.1\r\n", 404},
      {"GET /dir HTTP/1.1\r\n", 404},
      {"GET / HTTP/1.1\r\n", 404},
      {"DELETE /blob.bin HTTP/1.1\r\n", 405},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const std::optional<Response> response =
        Ask(std::string(c.request) + "Host: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    // The status alone would not show that the file's content was sent along with it.
    EXPECT_EQ(response->body.find("secret"), std::string::npos);
  }
}

TEST_F(FileServerTest, FaultsReplaceOrReshapeTheAnswer) {
  struct Case {
    FaultKind kind;
    int status;
    // Not compared for kHtmlErrorPage, where the type and the start of the body are checked
    // instead.
    std::string body;
  };
  // The request asks for ten bytes, yet the last two kinds answer 200: the error page poses as a
  // success, and kIgnoreRange sends all 1000 bytes.
  const Case cases[] = {
      {FaultKind::kNotFound, 404, "Not Found\n"},
      {FaultKind::kServerError, 500, "Internal Server Error\n"},
      {FaultKind::kUnavailable, 503, "Service Unavailable\n"},
      {FaultKind::kTooManyRequests, 429, "Too Many Requests\n"},
      {FaultKind::kHtmlErrorPage, 200, ""},
      {FaultKind::kIgnoreRange, 200, blob_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FaultKindName(c.kind)));
    // Faults on one path add up, so that of the case before has to go first.
    faults_->Clear();
    // After the kind come the byte position, the rate and the number of first requests the fault
    // is limited to. A 0 in the last place does not switch the fault off. The path is given
    // without a query and still matches the request's "?x=1".
    faults_->Add({"/blob.bin", {c.kind, 0, 0, 0}});
    const std::optional<Response> response = Ask(Get("/blob.bin?x=1", "Range: bytes=10-19\r\n"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    if (c.kind == FaultKind::kHtmlErrorPage) {
      EXPECT_EQ(response->Field("content-type"), "text/html");
      EXPECT_EQ(response->body.rfind("<html>", 0), 0u);
    } else {
      EXPECT_EQ(response->body, c.body);
    }
  }
}

// A busy answer names its wait in seconds or as a date; the fault adds it to whatever the answer
// is.
TEST_F(FileServerTest, RetryAfterIsSentInSecondsOrAsADate) {
  faults_->Add({"/blob.bin", {FaultKind::kUnavailable, 0, 0, 0}});
  // The fifth value is the wait in seconds. This fault leaves the status to the one added before
  // it, so the answer is a 503 that carries the header.
  faults_->Add({"/blob.bin", {FaultKind::kRetryAfter, 0, 0, 0, 2}});
  const std::optional<Response> seconds = Ask(Get("/blob.bin"));
  ASSERT_TRUE(seconds);
  EXPECT_EQ(seconds->status, 503);
  EXPECT_EQ(seconds->Field("retry-after"), "2");

  faults_->Clear();
  faults_->Add({"/blob.bin", {FaultKind::kUnavailable, 0, 0, 0}});
  faults_->Add({"/blob.bin", {FaultKind::kRetryAfterDate, 0, 0, 0, 120}});
  // Read before the request, so the expected date is not later than the one the server works out
  // from its own clock.
  const auto before = std::chrono::system_clock::now();
  const std::optional<Response> dated = Ask(Get("/blob.bin"));
  ASSERT_TRUE(dated);
  EXPECT_EQ(dated->status, 503);
  EXPECT_EQ(dated->Field("retry-after"), base::FormatHttpDate(before + 120s))
      << "(unless the second turned between the two)";
}

TEST_F(FileServerTest, CutClosesTheConnectionAfterTheGivenBytes) {
  faults_->Add({"/blob.bin", {FaultKind::kCut, 300, 0, 0}});
  Connection connection(server_->port());
  connection.Send(Get("/blob.bin"));
  // Read raw, since ReadResponse would wait for the 1000 announced bytes and return nothing. The
  // head still promises all of them while 300 arrive, as in a transfer that breaks off.
  const std::string received = connection.ReadAll(5s);
  EXPECT_TRUE(connection.closed());
  const size_t body = received.find("\r\n\r\n") + 4;
  EXPECT_NE(received.find("Content-Length: 1000\r\n"), std::string::npos);
  EXPECT_EQ(received.substr(body), blob_.substr(0, 300));
}

TEST_F(FileServerTest, EndlessBodyGoesOnWithZerosAfterTheFile) {
  faults_->Add({"/blob.bin", {FaultKind::kEndless, 0, 0, 0}});
  Connection connection(server_->port());
  connection.Send(Get("/blob.bin"));
  // 1 MiB is far more than the head and the 1000 bytes of the file, so the rest has to come from
  // the endless part.
  const std::string received = connection.ReadAtLeast(1 << 20, 5s);
  EXPECT_FALSE(connection.closed());
  ASSERT_GE(received.size(), std::size_t{1} << 20);
  const size_t body = received.find("\r\n\r\n") + 4;
  // A body without an end has no length to announce. In HTTP/1.1 such a body lasts until the
  // connection closes, hence the Connection: close.
  EXPECT_EQ(received.substr(0, body).find("Content-Length"), std::string::npos);
  EXPECT_NE(received.substr(0, body).find("Connection: close"), std::string::npos);
  EXPECT_EQ(received.substr(body, blob_.size()), blob_);
  // Searches from the first byte after the file's content; finding nothing means that all the rest
  // is zeros.
  EXPECT_EQ(received.find_first_not_of('\0', body + blob_.size()), std::string::npos);
}

TEST_F(FileServerTest, CorruptInvertsOneByteOfTheBody) {
  // The first byte, one in the middle, and a position far past the end, which falls back to the
  // last byte, 999.
  for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{500}, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(at);
    faults_->Clear();
    faults_->Add({"/blob.bin", {FaultKind::kCorrupt, at, 0, 0}});
    const std::optional<Response> response = Ask(Get("/blob.bin"));
    ASSERT_TRUE(response);
    std::string expected = blob_;
    const std::size_t byte = std::min<std::size_t>(at, blob_.size() - 1);
    // All eight bits are flipped, so the byte differs whatever it was: the 0x00 at position 0
    // becomes 0xff.
    expected[byte] = static_cast<char>(~expected[byte]);
    EXPECT_EQ(response->body, expected);
  }
}

TEST_F(FileServerTest, StallHoldsTheConnectionSilentAfterTheGivenBytes) {
  faults_->Add({"/blob.bin", {FaultKind::kStall, 300, 0, 0}});
  Connection connection(server_->port());
  connection.Send(Get("/blob.bin"));
  // The same 300 bytes as with a cut, but this read ends because of the 700 ms of silence and not
  // because the server closed.
  const std::string received = connection.ReadAll(700ms);
  EXPECT_FALSE(connection.closed());
  EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4), blob_.substr(0, 300));
}

TEST_F(FileServerTest, DripDeliversTheWholeBody) {
  // The third value is the rate: at 4000 bytes a second the 1000 bytes take about a quarter of a
  // second, well within the 5 s that ReadResponse allows between two pieces.
  faults_->Add({"/blob.bin", {FaultKind::kDrip, 0, 4000, 0}});
  const std::optional<Response> response = Ask(Get("/blob.bin"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, blob_);
}

TEST_F(FileServerTest, FaultOfTheFirstRequestsHealsAndRequestsAreJournalled) {
  // Limited to the first two requests for the path; the third gets the file.
  faults_->Add({"/blob.bin", {FaultKind::kNotFound, 0, 0, 2}});
  std::vector<int> statuses;
  // The request with a range uses up one of the two as well. The third has no range, so its
  // healthy answer is 200 and not 206.
  for (const char* range : {"", "Range: bytes=1-\r\n", ""}) {
    const std::optional<Response> response = Ask(Get("/blob.bin?n=1", range));
    ASSERT_TRUE(response);
    statuses.push_back(response->status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{404, 404, 200}));
  // Requests answered by a fault are counted too. The journal is asked by the path without its
  // query, while each entry keeps the target as it was sent.
  EXPECT_EQ(faults_->RequestCount("/blob.bin"), 3u);
  const std::vector<RecordedRequest> requests = faults_->Requests("/blob.bin");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/blob.bin?n=1");
  EXPECT_EQ(requests[1].range, "bytes=1-");
}

TEST_F(FileServerTest, StopEndsStalledConnections) {
  faults_->Add({"/blob.bin", {FaultKind::kStall, 0, 0, 0}});
  Connection connection(server_->port());
  connection.Send(Get("/blob.bin"));
  // Gives the server time to reach the stall, so that Stop meets a connection that is being held
  // and not one still starting.
  connection.ReadAll(300ms);
  server_->Stop();
  // Returns as soon as the server closes. Were the stall left in place, this would time out and
  // closed() would stay false.
  connection.ReadAll(5s);
  EXPECT_TRUE(connection.closed());
  // Stopping a server that is stopped already has to be harmless.
  server_->Stop();
}

// ---- TLS ---------------------------------------------------------------------------------------

// Whether a client that trusts `authorityPem` and checks the name `host` gets the file.
std::optional<std::string> FetchOverTls(std::uint16_t port, const std::string& authorityPem,
                                        const std::string& host,
                                        const std::string& target = "/dir/inner.txt") {
  namespace ssl = boost::asio::ssl;
  boost::asio::io_context io;
  ssl::context context(ssl::context::tls_client);
  boost::system::error_code error;
  // The context starts without trusted authorities and the system's are not loaded, so a handshake
  // succeeds on the strength of this one alone.
  context.add_certificate_authority(boost::asio::buffer(authorityPem), error);
  if (error) return std::nullopt;
  context.set_verify_mode(ssl::verify_peer);
  ssl::stream<boost::asio::ip::tcp::socket> stream(io, context);
  stream.set_verify_callback(ssl::host_name_verification(host));
  stream.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
  if (!error) stream.handshake(ssl::stream_base::client, error);
  // An unreachable port, an untrusted authority and a wrong name all give the same nullopt. The
  // successful fetches from the same server show that it does answer.
  if (error) return std::nullopt;
  // The loop below reads until the stream ends, so the server has to be asked to close.
  const std::string request = Get(target, "Connection: close\r\n");
  boost::asio::write(stream, boost::asio::buffer(request), error);
  std::string received;
  char buffer[1024];
  for (;;) {
    const std::size_t count = stream.read_some(boost::asio::buffer(buffer), error);
    // Added before the error is looked at, because the end of the stream is reported as an error
    // too.
    received.append(buffer, count);
    if (error) break;
  }
  return received.substr(received.find("\r\n\r\n") + 4);
}

TEST(TlsFileServer, ServesClientsThatTrustTheGeneratedAuthority) {
  TempDir temp;
  WriteFileBytes(temp / "inner.txt", "inner");
  std::filesystem::create_directories(temp / "dir");
  WriteFileBytes(temp / "dir" / "inner.txt", "inner");
  const base::Result<DevelopmentCertificates> certificates =
      GenerateDevelopmentCertificates({"updates.example.test", "10.1.2.3"});
  ASSERT_TRUE(certificates) << certificates.error();
  // A second authority that signed nothing for this server. Its certificates are made without
  // extra names.
  const base::Result<DevelopmentCertificates> stranger = GenerateDevelopmentCertificates({});
  ASSERT_TRUE(stranger) << stranger.error();

  FileServerOptions options;
  options.root = temp.path();
  options.tls = TlsIdentity{certificates->serverChainPem, certificates->serverPrivateKeyPem};
  FileServer server(options);
  ASSERT_TRUE(server.Start());

  // The first two hosts were not in the list given to the generator: they are covered without
  // being asked for.
  for (const char* host : {"127.0.0.1", "localhost", "updates.example.test"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(FetchOverTls(server.port(), certificates->authorityPem, host), "inner");
  }
  // The right authority with a name the certificate lacks, then a covered name with the wrong
  // authority: each check has to fail by itself.
  EXPECT_EQ(FetchOverTls(server.port(), certificates->authorityPem, "other.example.test"),
            std::nullopt);
  EXPECT_EQ(FetchOverTls(server.port(), stranger->authorityPem, "127.0.0.1"), std::nullopt);
}

TEST(Certificates, RefuseNamesThatAreNeitherHostsNorAddresses) {
  // The second entry packs a further wildcard name into one string and has to be refused as a
  // whole; the last would start a label with a hyphen.
  for (const char* name : {"", "evil.test,DNS:*.example.com", "two words", "-leading.test"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(GenerateDevelopmentCertificates({name}));
  }
  EXPECT_TRUE(GenerateDevelopmentCertificates({"::1", "a-b.example.test"}));
}

TEST(RepositoryServiceTest, WritesTheAuthorityItsClientsTrust) {
  TempDir temp;
  std::filesystem::create_directories(temp / "repository" / "dir");
  WriteFileBytes(temp / "repository" / "dir" / "inner.txt", "inner");
  RepositoryServiceOptions options;
  options.repository = temp / "repository";
  // Neither level exists yet; Start has to create both before it writes there.
  options.stateDir = temp / "state" / "nested";
  RepositoryService service(options);
  ASSERT_TRUE(service.Start());

  // A client needs nothing but this file to trust the document port.
  const std::string authority = ReadFileBytes(service.caFile());
  EXPECT_EQ(FetchOverTls(service.documentPort(), authority, "127.0.0.1"), "inner");
  // The blob port serves the same repository over plain HTTP.
  Connection plain(service.blobPort());
  plain.Send(Get("/dir/inner.txt"));
  const std::optional<Response> response = plain.ReadResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "inner");
  // Only public material is written.
  EXPECT_EQ(ReadFileBytes(temp / "state" / "nested" / "server.pem").find("PRIVATE KEY"),
            std::string::npos);

  // The line has to agree with the accessors, since another process learns the ports and the
  // authority's path from it.
  ReadyLine line;
  service.Describe(line);
  rapidjson::Document json;
  json.Parse(line.ToJson().c_str());
  ASSERT_TRUE(json.IsObject());
  EXPECT_EQ(json["documentPort"].GetInt(), service.documentPort());
  EXPECT_EQ(json["blobBaseUrl"].GetString(),
            "http://127.0.0.1:" + std::to_string(service.blobPort()));
  EXPECT_EQ(json["caBundle"].GetString(), service.caFile().string());
}

// Whatever never changes is cached for good, the head and the tree for seconds: the header a
// CDN in front of the hosts goes by. The journal keeps the client's own headers, so a test can
// see that the launcher asks nothing that defeats a cache.
TEST(RepositoryServiceTest, SendsTheCacheRulesOfEachKindOfFile) {
  // 31536000 seconds are 365 days; `immutable` also spares the client from asking again when a
  // page is reloaded.
  const std::string immutable = "public, max-age=31536000, immutable";
  // no-transform forbids a cache on the way to alter the bytes, for example by recompressing an
  // image.
  const std::string blob = immutable + ", no-transform";
  const std::string brief = "public, max-age=30";
  const struct {
    std::string path;
    std::string policy;
  } rules[] = {
      {"/blobs/ab/ab5f0c9e2d41.jpg", blob},
      {"/commit_head.json", brief},
      {"/full_file_tree.json", brief},
      {"/commit_0123456789abcdef0123456789abcdef.json", immutable},
      {"/patches_0123456789abcdef0123456789abcdef.json", immutable},
      {"/commit_.json", ""},
      {"/commit_a/b.json", ""},
      {"/notes.txt", ""},
  };
  for (const auto& rule : rules)
    EXPECT_EQ(RepositoryCacheControl(rule.path), rule.policy) << rule.path;

  TempDir temp;
  std::filesystem::create_directories(temp / "repository" / "blobs" / "ab");
  WriteFileBytes(temp / "repository" / "blobs" / "ab" / "ab5f0c9e2d41.jpg", Pattern(100));
  WriteFileBytes(temp / "repository" / "commit_head.json", "head");
  RepositoryServiceOptions options;
  options.repository = temp / "repository";
  options.stateDir = temp / "state";
  RepositoryService service(options);
  ASSERT_TRUE(service.Start());
  Connection connection(service.blobPort());
  // The client's no-cache must not alter the rule in the answer, and a partial answer carries the
  // same rule as a whole one.
  connection.Send(
      Get("/blobs/ab/ab5f0c9e2d41.jpg", "Range: bytes=10-\r\nCache-Control: no-cache\r\n"));
  const std::optional<Response> part = connection.ReadResponse();
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->Field("cache-control"), blob);
  connection.Send(Get("/blobs/ab/missing.jpg"));
  const std::optional<Response> missing = connection.ReadResponse();
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // A missing file gets no rule although its path looks like a blob's; otherwise a cache could
  // hold on to the 404 for a year, even after the file was published.
  EXPECT_EQ(missing->Field("cache-control"), "");

  const std::vector<RecordedRequest> asked =
      service.faults().Requests("/blobs/ab/ab5f0c9e2d41.jpg");
  // The request for the missing file is journalled under its own path and does not count here.
  ASSERT_EQ(asked.size(), 1u);
  const auto& headers = asked.front().headers;
  // The journal keeps names in lower case: the request sent Cache-Control.
  EXPECT_NE(std::find(headers.begin(), headers.end(),
                      std::pair<std::string, std::string>("cache-control", "no-cache")),
            headers.end());
}

// Notes each start and stop in a list that the test owns and that has to outlive the component.
// Several of them share the list, so it shows the order across components.
class FailingComponent : public Component {
 public:
  explicit FailingComponent(std::vector<std::string>* events, std::string name, bool fails)
      : events_(events), name_(std::move(name)), fails_(fails) {}
  base::Status Start() override {
    // Noted before the failure, so a failed start leaves its trace as well.
    events_->push_back("start " + name_);
    if (fails_) return base::Fail(name_ + " failed");
    return {};
  }
  void Stop() override { events_->push_back("stop " + name_); }
  void Describe(ReadyLine& line) const override { line.Add(name_, std::int64_t{1}); }

 private:
  std::vector<std::string>* events_;
  std::string name_;
  bool fails_;
};

TEST(HostTest, StopsWhatStartedWhenALaterComponentFails) {
  std::vector<std::string> events;
  {
    // The block destroys the host before the events are compared, so a second stop from its
    // destructor would show up in the list.
    Host host;
    host.Add(std::make_unique<FailingComponent>(&events, "a", false));
    host.Add(std::make_unique<FailingComponent>(&events, "b", true));
    host.Add(std::make_unique<FailingComponent>(&events, "c", false));
    const base::Status started = host.Start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "b failed");
  }
  // The failed component is stopped too, so Stop has to cope with a start that got only part of
  // the way. The order is the reverse of starting, and "c", whose turn did not come, appears in
  // neither role.
  EXPECT_EQ(events, (std::vector<std::string>{"start a", "start b", "stop b", "stop a"}));
}

// ---- configuration -----------------------------------------------------------------------------

TEST(FaultConfiguration, ParsesOptionsAndRefusesMalformedOnes) {
  // The form is path=kind, then a number after a colon for the kinds that take one, then an
  // optional first=. The kind decides where the number goes: to afterBytes for stall and corrupt,
  // to bytesPerSecond for drip and to seconds for the retry kinds.
  const base::Result<PathFault> stall = ParseFaultOption("/blobs/ab/x.jpg=stall:400,first=1");
  ASSERT_TRUE(stall) << stall.error();
  EXPECT_EQ(stall->path, "/blobs/ab/x.jpg");
  EXPECT_EQ(stall->fault.kind, FaultKind::kStall);
  EXPECT_EQ(stall->fault.afterBytes, 400u);
  EXPECT_EQ(stall->fault.firstRequests, 1u);
  const base::Result<PathFault> drip = ParseFaultOption("/a=drip:1000");
  ASSERT_TRUE(drip) << drip.error();
  EXPECT_EQ(drip->fault.bytesPerSecond, 1000u);
  EXPECT_TRUE(ParseFaultOption("/commit_head.json=html_error_page"));
  const base::Result<PathFault> endless = ParseFaultOption("/a=endless");
  ASSERT_TRUE(endless) << endless.error();
  EXPECT_EQ(endless->fault.kind, FaultKind::kEndless);
  const base::Result<PathFault> corrupt = ParseFaultOption("/a=corrupt:7,first=2");
  ASSERT_TRUE(corrupt) << corrupt.error();
  EXPECT_EQ(corrupt->fault.kind, FaultKind::kCorrupt);
  EXPECT_EQ(corrupt->fault.afterBytes, 7u);
  EXPECT_EQ(ParseFaultOption("/a=too_many_requests,first=3")->fault.kind,
            FaultKind::kTooManyRequests);
  const base::Result<PathFault> retryAfter = ParseFaultOption("/a=retry_after:2,first=3");
  ASSERT_TRUE(retryAfter) << retryAfter.error();
  EXPECT_EQ(retryAfter->fault.kind, FaultKind::kRetryAfter);
  EXPECT_EQ(retryAfter->fault.seconds, 2u);
  EXPECT_EQ(retryAfter->fault.firstRequests, 3u);
  EXPECT_EQ(ParseFaultOption("/a=retry_after_date:60")->fault.seconds, 60u);

  // Among the broken rules: the path starts with a slash, the kind is known, a drip needs its
  // rate, not_found takes no number, and `first` is the one setting allowed and needs a value.
  for (const char* bad : {"", "/a", "/a=", "/a=explode", "a=not_found", "/a=stall:x",
                          "/a=not_found:5", "/a=drip", "/a=cut:1,second=2", "/a=cut:1,first="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseFaultOption(bad));
  }
}

TEST(FaultConfiguration, ParsesTheJsonPlan) {
  // The same faults as on the command line, with each value under its own key; keys that do not
  // apply may be left out.
  const base::Result<std::vector<PathFault>> plan = ParseFaultsJson(R"({"faults": [
      {"path": "/blobs/ab/x.jpg", "kind": "cut", "after_bytes": 10, "first_requests": 2},
      {"path": "/commit_head.json", "kind": "server_error"},
      {"path": "/blobs/cd/y.jpg", "kind": "retry_after", "seconds": 2, "first_requests": 1}]})");
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->size(), 3u);
  EXPECT_EQ((*plan)[2].fault.kind, FaultKind::kRetryAfter);
  EXPECT_EQ((*plan)[2].fault.seconds, 2u);
  EXPECT_EQ((*plan)[0].fault.kind, FaultKind::kCut);
  EXPECT_EQ((*plan)[0].fault.afterBytes, 10u);
  EXPECT_EQ((*plan)[0].fault.firstRequests, 2u);
  EXPECT_EQ((*plan)[1].path, "/commit_head.json");

  // The root has to be an object and "faults" an array. An unknown key such as "later" is refused
  // and not skipped, so a misspelt setting cannot silently leave a fault without effect.
  for (const char* bad : {"[]", "{\"faults\": {}}", R"({"faults": [{"path": "/a"}]})",
                          R"({"faults": [{"path": "/a", "kind": "boom"}]})",
                          R"({"faults": [{"path": "/a", "kind": "cut", "after_bytes": -1}]})",
                          R"({"faults": [{"path": "/a", "kind": "cut", "later": 1}]})",
                          R"({"faults": [{"path": "a", "kind": "cut"}]})", "{"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseFaultsJson(bad));
  }
}

TEST(ProgramOptionsTest, ReadsTheCommandLine) {
  const base::Result<ProgramOptions> options = ParseProgramOptions(
      {"--repository", "repo", "--state-dir", "state", "--document-port", "47801", "--blob-port",
       "47802", "--host-name", "updates.example.test", "--fault", "/a=not_found", "--verbose"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->repository, "repo");
  EXPECT_EQ(options->stateDir, "state");
  EXPECT_EQ(options->documentPort, 47801);
  EXPECT_EQ(options->blobPort, 47802);
  EXPECT_EQ(options->hostNames, std::vector<std::string>{"updates.example.test"});
  ASSERT_EQ(options->faults.size(), 1u);
  EXPECT_TRUE(options->verbose);

  // A repository is required, so the empty command line fails. 70000 is above 65535, the highest
  // port. A faults file is read while the options are parsed, so a missing one is an error at this
  // point already.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--repository"},
      {"--repository", "r", "--blob-port", "70000"},
      {"--repository", "r", "--document-port", "x"},
      {"--repository", "r", "--unknown", "1"},
      {"--repository", "r", "--faults", "/no/such/file.json"},
      {"--repository", "r", "--fault", "/a=explode"},
  };
  for (const auto& arguments : bad) EXPECT_FALSE(ParseProgramOptions(arguments));
}

// ---- the program -------------------------------------------------------------------------------

class ProgramProcess {
 public:
  explicit ProgramProcess(std::vector<std::string> arguments) {
    int pipeFds[2];
    // Without a pipe no child is started; both members stay -1 and the destructor has nothing to
    // clean up.
    if (pipe(pipeFds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the writing end of the pipe, from which ReadLine takes
    // its bytes.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    arguments.insert(arguments.begin(), DEVSERVER_PROGRAM);
    std::vector<char*> argv;
    // The pointers are taken after the insert, which moves the strings and would leave earlier
    // ones dangling.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, DEVSERVER_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, the exit of the child ends the stream, and ReadLine notices
    // it at once instead of waiting out its time.
    close(pipeFds[1]);
    out_ = pipeFds[0];
  }
  ~ProgramProcess() {
    // Still set when Finish was not called or ran out of time, for example after a failed
    // assertion. SIGKILL cannot be ignored, so the wait returns.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // The first line of standard output, or "" when none comes within the time.
  std::string ReadLine(std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{out_, POLLIN, 0};
      // Short waits of 100 ms let the loop look at the deadline while the child is silent.
      if (poll(&ready, 1, 100) <= 0) continue;
      char c = 0;
      // One byte at a time, so nothing behind the line break is consumed. If the output ends
      // before a line break, the part read so far is dropped.
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }

  // Exit status after `signal` (0 for none).
  int Finish(int signal, std::chrono::milliseconds timeout) {
    if (signal != 0) kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // Follows the shell's convention: a child that SIGTERM (15) killed gives 143, so an
        // orderly exit after the signal can be told from a death by it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    // The child is still running. pid_ is kept, so the destructor can end it.
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(Program, AnnouncesItsHostsServesThemAndStopsOnSigterm) {
  TempDir temp;
  std::filesystem::create_directories(temp / "repository");
  WriteFileBytes(temp / "repository" / "commit_head.json", "head");
  // The fault covers just the first request for the file.
  WriteFileBytes(temp / "faults.json",
                 R"({"faults": [{"path": "/commit_head.json", "kind": "not_found",
                     "first_requests": 1}]})");
  ProgramProcess program({"--repository", (temp / "repository").string(), "--state-dir",
                          (temp / "state").string(), "--faults", (temp / "faults.json").string()});

  // No ports are given on the command line, so this line is the one source for them, and its
  // arrival shows that the program is up.
  const std::string line = program.ReadLine(20s);
  rapidjson::Document ready;
  ready.Parse(line.c_str());
  ASSERT_TRUE(ready.IsObject()) << line;
  for (const char* key : {"documentPort", "blobPort"}) ASSERT_TRUE(ready[key].IsInt()) << key;
  for (const char* key : {"documentBaseUrl", "blobBaseUrl", "caBundle"}) {
    ASSERT_TRUE(ready[key].IsString()) << key;
  }
  EXPECT_EQ(ready["caBundle"].GetString(), (temp / "state" / "ca.pem").string());
  const auto blobPort = static_cast<std::uint16_t>(ready["blobPort"].GetInt());
  // The first request uses up the fault and the second gets the file.
  for (const int status : {404, 200}) {
    Connection connection(blobPort);
    connection.Send(Get("/commit_head.json?time=5"));
    const std::optional<Response> response = connection.ReadResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, status);
  }
  // This is the first request to the document port and it already gets the file, so the count used
  // up on the blob port holds for both hosts.
  EXPECT_EQ(
      FetchOverTls(static_cast<std::uint16_t>(ready["documentPort"].GetInt()),
                   ReadFileBytes(temp / "state" / "ca.pem"), "127.0.0.1", "/commit_head.json"),
      "head");
  // 0 shows that the program handled the signal and shut down by itself; being killed by it would
  // give 143.
  EXPECT_EQ(program.Finish(SIGTERM, 10s), 0);
}

TEST(Program, RefusesABadCommandLine) {
  ProgramProcess program({"--document-port", "x"});
  // No signal is sent: the program has to exit on its own, with 2 as the status for a command line
  // it cannot use.
  EXPECT_EQ(program.Finish(0, 10s), 2);
}

}  // namespace
}  // namespace devserver
