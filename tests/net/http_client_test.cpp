/*
 * Exercises the HTTP client's two operations, downloading to a stream and fetching a document as
 * text, against real loopback servers. A development server with planned faults provides stalls,
 * cuts, busy answers and endless bodies, small socket servers give answers it does not, and one
 * parameterized suite repeats the basic downloads against nginx as well. Tests typically compare
 * three things: the bytes in the file, the progress counter, and the Range headers the server saw,
 * which together show whether a retry resumed or started over. InitializeNetwork runs before each
 * test's first request.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "devserver/certificates.h"
#include "devserver/file_server.h"
#include "devserver/repository_service.h"
#include "support/nginx_process.h"
#include "support/temp_dir.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using testing_support::NginxProcess;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using tcp = boost::asio::ip::tcp;

// Paths start with a slash so they can be appended to a base URL. For the file system the slash is
// cut off with substr(1), because joining an absolute path would replace the repository directory.
const std::string kBlobPath = "/blobs/ab/ab5f0c9e2d41.jpg";
const std::string kLargeBlobPath = "/blobs/cd/cd0e77a1b2c3.jpg";
const std::string kDocumentPath = "/commit_head.json";
const std::string kDocumentText = "documents travel as Base64 text";

// Pseudo-random bytes: a piece written at the wrong offset cannot go unnoticed.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // The fixed seed makes equal sizes give equal bytes, so tests can call Pattern again instead of
  // keeping a copy. It must not be zero: the xor and shift steps would then yield zeros forever.
  std::uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Short limits keep failing cases quick. Tests rely on their relation: a silent connection is
// given up after 1 s, well within the 3 s retry window, and attempts are 50 ms apart.
NetworkOptions QuickOptions() {
  NetworkOptions options;
  options.retryWindow = 3s;
  options.retryDelay = 50ms;
  options.lowSpeedTime = 1s;
  options.connectTimeout = 2s;
  return options;
}

// A request that writes `path` from its start.
TransferRequest NewRequest(const std::filesystem::path& path,
                           std::atomic<std::uint64_t>* progress = nullptr) {
  TransferRequest request;
  request.progressSink = progress;
  request.stream = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  return request;
}

// A request that continues the partial file already at `path`.
TransferRequest ResumeRequest(const std::filesystem::path& path,
                              std::atomic<std::uint64_t>* progress = nullptr) {
  TransferRequest request;
  request.progressSink = progress;
  // Opening with both in and out keeps the existing bytes, where out alone would truncate them.
  // The file must already exist, or the open fails and file_size below throws.
  request.stream =
      std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::in | std::ios::out);
  // The write position and resumeFrom have to agree: both are the file's current size, so the
  // first new byte lands right after the last one held.
  request.stream->seekp(0, std::ios::end);
  request.resumeFrom = static_cast<std::int64_t>(std::filesystem::file_size(path));
  return request;
}

// Binding to port 0 lets the system choose. The acceptor closes on return, so connections to the
// port are refused until a server is started there.
std::uint16_t FreePort() {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Returns the value of the Range header, or "" without one: "\r\nRange: bytes=400-\r\n" gives
// "bytes=400-". The line break in front of the name keeps it from matching in the middle of
// another line.
std::string RangeOf(const std::string& head) {
  const std::string name = "\r\nrange: ";
  std::string lower = head;
  // Header names are case-insensitive, so the search runs on a lowercase copy. Its length is
  // unchanged, which lets the offsets found there be used on the original head.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find(name);
  if (at == std::string::npos) return "";
  const size_t start = at + name.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

// ---- servers -----------------------------------------------------------------------------------

// Answers each request with what `respond` makes of its head, then closes the connection.
class CannedServer {
 public:
  explicit CannedServer(std::function<std::string(const std::string&)> respond)
      : respond_(std::move(respond)),
        acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    // The accept must be queued before the thread starts, because run() returns at once when it
    // has no work.
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~CannedServer() {
    // Makes run() return once the handler in progress has finished, so that the join below can
    // complete before the members are destroyed.
    io_.stop();
    thread_.join();
  }

  // The port was chosen by the system at bind time and is read back from the acceptor.
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  // Returns a copy under the lock, since the server thread may still be appending.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Serves one connection at a time: the handler reads, answers and closes in blocking calls, then
  // queues the next accept. The response callback therefore runs on the server thread.
  void Accept() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error) return;
      boost::asio::streambuf buffer;
      boost::asio::read_until(socket, buffer, "\r\n\r\n", error);
      if (!error) {
        const std::string head(boost::asio::buffers_begin(buffer.data()),
                               boost::asio::buffers_end(buffer.data()));
        {
          // The request is stored before the answer is sent, so a client that has its response is
          // sure to find its request in the list.
          std::lock_guard lock(mutex_);
          requests_.push_back(head);
        }
        // Write and shutdown errors land in the error code instead of being thrown, so a client
        // that hangs up early does not end the server thread.
        boost::asio::write(socket, boost::asio::buffer(respond_(head)), error);
        socket.shutdown(tcp::socket::shutdown_both, error);
      }
      Accept();
    });
  }

  std::function<std::string(const std::string&)> respond_;
  // Declared before the acceptor, which is built on it and has to be destroyed first.
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Each extra field must bring its own line break, because the blank line that ends the head
// follows directly.
std::string Response(const std::string& statusLine, const std::string& body,
                     const std::string& extraFields = "") {
  return "HTTP/1.1 " + statusLine + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extraFields + "\r\n" + body;
}

// ---- the development server --------------------------------------------------------------------

class RepositoryTest : public testing::Test {
 protected:
  void SetUp() override {
    InitializeNetwork();
    repository_ = temp_ / "repository";
    std::filesystem::create_directories(repository_ / "blobs" / "ab");
    std::filesystem::create_directories(repository_ / "blobs" / "cd");
    WriteFileBytes(repository_ / kBlobPath.substr(1), blob_);
    // At 256 KiB this blob is large enough for a test to act while its body is still arriving.
    WriteFileBytes(repository_ / kLargeBlobPath.substr(1), Pattern(256 * 1024));
    WriteFileBytes(repository_ / kDocumentPath.substr(1), kDocumentText);

    devserver::RepositoryServiceOptions options;
    options.repository = repository_;
    options.stateDir = temp_ / "state";
    // The name the host override test connects under; the server's certificate has to cover it for
    // verification to succeed.
    options.extraNames = {"updates.example.test"};
    options.idleTimeout = 5s;
    server_ = std::make_unique<devserver::RepositoryService>(options);
    const base::Status started = server_->Start();
    ASSERT_TRUE(started) << started.error();
  }

  // Adds the development server's own CA so that HTTPS requests verify. The server must exist by
  // then, so this cannot be called before SetUp has created it.
  NetworkOptions Options() const {
    NetworkOptions options = QuickOptions();
    options.caBundle = server_->caFile();
    return options;
  }

  std::string BlobUrl() const { return server_->blobBaseUrl() + kBlobPath; }
  devserver::FaultPlan& Faults() { return server_->faults(); }

  // Lists the Range header of each request for the path in order, with "" for a request that had
  // none, so the list shows both how many attempts were made and where each began.
  std::vector<std::string> RangesAsked(const std::string& path) {
    std::vector<std::string> ranges;
    for (const devserver::RecordedRequest& request : Faults().Requests(path)) {
      ranges.push_back(request.range);
    }
    return ranges;
  }

  TempDir temp_;
  std::filesystem::path repository_;
  const std::string blob_ = Pattern(1000);
  std::unique_ptr<devserver::RepositoryService> server_;
};

// The fault stops the body at byte 400 for one request. The client has to give up the silent
// connection and ask for the remaining 600 bytes.
TEST_F(RepositoryTest, StalledBlobResumesFromTheByteItStoppedAt) {
  Faults().Add({kBlobPath, {devserver::FaultKind::kStall, 400, 0, 1}});
  std::atomic<std::uint64_t> progress{0};
  const std::filesystem::path file = temp_ / "blob.7z";
  const TransferResult result = DownloadToStream(BlobUrl(), NewRequest(file, &progress), Options());

  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.lastResult, CURLE_OK);
  // A deadline other than the default shows that the failure opened the retry window.
  EXPECT_NE(result.state.retryDeadline, std::chrono::steady_clock::time_point{});
  EXPECT_EQ(RangesAsked(kBlobPath), (std::vector<std::string>{"", "bytes=400-"}));
  EXPECT_EQ(ReadFileBytes(file), blob_);
  EXPECT_EQ(result.state.receivedBytes, 1000);
  EXPECT_EQ(result.state.totalBytes, 1000);
  // The counter covers both attempts without counting a byte twice: 400 + 600.
  EXPECT_EQ(progress.load(), 1000u);
}

// Three attempts are expected: the first stalls at 400, the second asks for the rest but is sent
// the whole body, and the third asks without a range.
TEST_F(RepositoryTest, ServerIgnoringTheRangeMakesTheDownloadStartOver) {
  Faults().Add({kBlobPath, {devserver::FaultKind::kStall, 400, 0, 1}});
  Faults().Add({kBlobPath, {devserver::FaultKind::kIgnoreRange, 0, 0, 0}});
  std::atomic<std::uint64_t> progress{0};
  const std::filesystem::path file = temp_ / "blob.7z";
  const TransferResult result = DownloadToStream(BlobUrl(), NewRequest(file, &progress), Options());

  EXPECT_TRUE(result.ok());
  // The whole body the server sent in place of the rest is not appended: the next attempt
  // asks for the body from its start.
  EXPECT_EQ(RangesAsked(kBlobPath), (std::vector<std::string>{"", "bytes=400-", ""}));
  EXPECT_EQ(ReadFileBytes(file), blob_);
  EXPECT_EQ(result.state.receivedBytes, 1000);
  EXPECT_EQ(result.state.totalBytes, 1000);
  // The 400 bytes of the first attempt must not stay counted after the restart, or this would read
  // 1400.
  EXPECT_EQ(progress.load(), 1000u);
}

// A connection closed in the middle of the body keeps what arrived: every request continues
// where the data ended, under the same 206 rule as any resume. (Resets, which also throw away
// what was still on the way, are shown with larger pieces by the engine's tests.)
TEST_F(RepositoryTest, CutConnectionsResumeWhereTheDataEnded) {
  // The zero as last number applies the cut to every request. Each brings 300 bytes, so requests
  // begin at 0, 300, 600 and 900, and the last 100 bytes fit below the cut.
  Faults().Add({kBlobPath, {devserver::FaultKind::kCut, 300, 0, 0}});
  std::atomic<std::uint64_t> progress{0};
  const std::filesystem::path file = temp_ / "blob.7z";
  const TransferResult result = DownloadToStream(BlobUrl(), NewRequest(file, &progress), Options());

  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.lastResult, CURLE_OK);
  EXPECT_EQ(ReadFileBytes(file), blob_);
  EXPECT_EQ(progress.load(), 1000u);
  EXPECT_EQ(RangesAsked(kBlobPath),
            (std::vector<std::string>{"", "bytes=300-", "bytes=600-", "bytes=900-"}));
}

// A host that fails before anything new arrived (a cut, a stall) is tried again only within the
// retry window; without a window the first attempt is the only one.
TEST_F(RepositoryTest, FailuresThatBringNothingNewAreRetriedOnlyWithinTheWindow) {
  struct Case {
    const char* name;
    devserver::FaultKind fault;
    std::chrono::milliseconds window;
    int result;
    bool retried;  // more than one request; otherwise exactly one
  };
  // Stalls get a longer window than cuts because each one takes the full second of lowSpeedTime to
  // be noticed, while a cut shows at once.
  const Case cases[] = {
      {"cut", devserver::FaultKind::kCut, 500ms, CURLE_PARTIAL_FILE, true},
      {"cut without a window", devserver::FaultKind::kCut, 0ms, CURLE_PARTIAL_FILE, false},
      {"stall", devserver::FaultKind::kStall, 1500ms, CURLE_OPERATION_TIMEDOUT, true},
      {"stall without a window", devserver::FaultKind::kStall, 0ms, CURLE_OPERATION_TIMEDOUT,
       false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string name = "case" + std::to_string(i);
    // Each case uses its own path, so its fault and request count are not mixed with those of
    // earlier cases.
    const std::string path = "/blobs/ab/" + name + ".jpg";
    WriteFileBytes(repository_ / path.substr(1), blob_);
    // A fault at byte 0 means that no body byte arrives, so no attempt makes progress.
    Faults().Add({path, {c.fault, 0, 0, 0}});
    NetworkOptions options = Options();
    options.retryWindow = c.window;
    const TransferResult result = DownloadToStream(server_->blobBaseUrl() + path,
                                                   NewRequest(temp_ / (name + ".7z")), options);

    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.lastResult, c.result);
    // How many retries fit in the window depends on the machine's speed, so only a lower bound is
    // checked.
    if (c.retried) {
      EXPECT_GE(Faults().RequestCount(path), 2u);
    } else {
      EXPECT_EQ(Faults().RequestCount(path), 1u);
    }
  }
}

// A host that sends more than the record says the blob holds is not followed past that: the
// download fails at once, with nothing beyond the bound written, and is not tried again.
TEST_F(RepositoryTest, BodyLongerThanItsBoundFailsBeforeTheExcessIsWritten) {
  const devserver::PathFault endless{kBlobPath, {devserver::FaultKind::kEndless, 0, 0, 0}};
  struct Case {
    const char* name;
    std::vector<devserver::PathFault> faults;
    std::uint64_t limit;
    std::size_t resumeFrom;  // bytes of the blob already in the file
    bool ok;
  };
  // The second case is refused by the announced length of 1000 against a bound of 999. The endless
  // ones have to be stopped by counting what arrives.
  const Case cases[] = {
      {"exactly the bound", {}, 1000, 0, true},
      {"announced longer", {}, 999, 0, false},
      {"zeros without end", {endless}, 1000, 0, false},
      {"the rest, then zeros without end", {endless}, 1000, 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Faults().Clear();
    Faults().Add(c.faults);
    std::atomic<std::uint64_t> progress{0};
    const std::filesystem::path file = temp_ / "blob.7z";
    // With resumeFrom 0 this creates an empty file, which ResumeRequest needs in order to open it.
    WriteFileBytes(file, blob_.substr(0, c.resumeFrom));
    TransferRequest request = ResumeRequest(file, &progress);
    // The bound covers the whole file, not just this transfer: with 300 bytes held and a bound of
    // 1000, at most 700 more may be written.
    request.bodyLimit = c.limit;

    DownloadSession session;
    const TransferResult result = session.Download(BlobUrl(), std::move(request), Options());
    const base::Status& outcome = result.status;

    EXPECT_EQ(result.ok(), c.ok);
    const std::string written = ReadFileBytes(file);
    EXPECT_LE(written.size(), c.limit);
    // What was written before the failure must still be a clean start of the blob, with none of
    // the zeros that follow it.
    EXPECT_EQ(written, blob_.substr(0, written.size()));
    EXPECT_LE(progress.load() + c.resumeFrom, c.limit);
    EXPECT_EQ(Faults().RequestCount(kBlobPath), 1u);
    if (!c.ok) {
      EXPECT_EQ(result.lastResult, CURLE_FILESIZE_EXCEEDED);
      ASSERT_FALSE(outcome);
      // The failure kind lets a caller tell an oversized body from a network error without reading
      // the message.
      EXPECT_EQ(outcome.failure().kind, base::ErrorKind::BodyLimit);
      EXPECT_NE(outcome.error().find("longer than the " + std::to_string(c.limit)),
                std::string::npos)
          << outcome.error();
    }
  }
}

// Unlike a busy answer, a 404 or 500 is final, even though the options leave a retry window open.
TEST_F(RepositoryTest, HttpErrorsEndTheDownloadAfterOneAttempt) {
  struct Case {
    devserver::Fault fault;
    int result;
  };
  const Case cases[] = {
      {{devserver::FaultKind::kNotFound, 0, 0, 0}, CURLE_HTTP_RETURNED_ERROR},
      {{devserver::FaultKind::kServerError, 0, 0, 0}, CURLE_HTTP_RETURNED_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(devserver::FaultKindName(c.fault.kind)));
    // Clearing drops the recorded requests along with the faults, so the count below belongs to
    // this case alone.
    Faults().Clear();
    Faults().Add({kBlobPath, c.fault});
    std::atomic<std::uint64_t> progress{0};
    const TransferResult result =
        DownloadToStream(BlobUrl(), NewRequest(temp_ / "blob.7z", &progress), Options());

    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.lastResult, c.result);
    EXPECT_EQ(Faults().RequestCount(kBlobPath), 1u);
  }
}

// A busy host (429, 503) is there, only overloaded: both operations wait at least what its
// Retry-After asks, in seconds or as a date, then try again and get the file. Each wait is counted
// and logged as a busy host's, apart from hosts that cannot be reached.
TEST_F(RepositoryTest, BusyHostIsWaitedOutForWhatItAsksThenAnswers) {
  struct Case {
    const char* name;
    devserver::FaultKind answer;
    devserver::FaultKind retryAfter;
    std::chrono::milliseconds atLeast;  // a date counts in whole seconds
    std::string logged;
  };
  const Case cases[] = {
      {"503 asking for a second", devserver::FaultKind::kUnavailable,
       devserver::FaultKind::kRetryAfter, 1s, "is busy (HTTP 503) and asks to wait 1.0 s"},
      {"429 asking until a date", devserver::FaultKind::kTooManyRequests,
       devserver::FaultKind::kRetryAfterDate, 1s, "is busy (HTTP 429) and asks to wait"},
  };
  std::mutex mutex;
  std::vector<std::string> lines;
  // The sink is global and captures local variables by reference, so it has to be replaced before
  // this test returns.
  base::SetLogSink([&](base::LogLevel level, std::string_view area, std::string_view text) {
    const std::lock_guard lock(mutex);
    lines.push_back(base::FormatLogLine(level, area, text));
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Faults().Clear();
    {
      const std::lock_guard lock(mutex);
      lines.clear();
    }
    // A date is cut to whole seconds: two seconds from 10.9 is written as 12, a wait of 1.1 s,
    // whereas one second would give 11 and a wait of just 0.1 s.
    const std::uint64_t seconds = c.retryAfter == devserver::FaultKind::kRetryAfterDate ? 2 : 1;
    for (const std::string& path : {kBlobPath, kDocumentPath}) {
      // The two faults act on the same request, one setting the status and the other the
      // Retry-After header. Both apply once, so the second request is answered normally.
      Faults().Add({path, {c.answer, 0, 0, 1}});
      Faults().Add({path, {c.retryAfter, 0, 0, 1, seconds}});
    }
    RetryCounts retries;
    NetworkOptions options = Options();
    options.retries = &retries;

    auto start = std::chrono::steady_clock::now();
    const TransferResult result =
        DownloadToStream(BlobUrl(), NewRequest(temp_ / "blob.7z"), options);
    EXPECT_GE(std::chrono::steady_clock::now() - start, c.atLeast);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(ReadFileBytes(temp_ / "blob.7z"), blob_);
    // A time other than the default shows that the result reports the host's requested wait to the
    // caller.
    EXPECT_NE(result.busyUntil, std::chrono::steady_clock::time_point{});

    start = std::chrono::steady_clock::now();
    const HttpText text = HttpGetText(server_->documentBaseUrl() + kDocumentPath, options);
    EXPECT_GE(std::chrono::steady_clock::now() - start, c.atLeast);
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(text.body, kDocumentText);

    EXPECT_EQ(Faults().RequestCount(kBlobPath), 2u);
    EXPECT_EQ(Faults().RequestCount(kDocumentPath), 2u);
    // One wait from the download and one from the document fetch, both through the same counters.
    EXPECT_EQ(retries.busy.load(), 2u);
    EXPECT_EQ(retries.unreachable.load(), 0u);
    const std::lock_guard lock(mutex);
    // One line for each operation's wait; a busy host must not be logged a second time as a
    // failure.
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
      // Searching backwards from position 0 matches only at the start of the line, so this is a
      // prefix check.
      EXPECT_EQ(line.rfind("info [net] 127.0.0.1:", 0), 0u) << line;
      EXPECT_NE(line.find(c.logged), std::string::npos) << line;
    }
  }
  // Removes the sink before the mutex and the lines it refers to go out of scope.
  base::SetLogSink({});
}

// However long a busy host asks for, no wait reaches past the retry window: the call tries once
// more at its end and then gives up with the host's answer.
TEST_F(RepositoryTest, BusyHostAskingForMoreThanTheWindowIsGivenUpAtItsEnd) {
  for (const std::string& path : {kBlobPath, kDocumentPath}) {
    Faults().Add({path, {devserver::FaultKind::kUnavailable, 0, 0, 0}});
    // The host asks for an hour on each answer, far beyond the 3 s window set below.
    Faults().Add({path, {devserver::FaultKind::kRetryAfter, 0, 0, 0, 3600}});
  }
  // The window starts at the first answer and is checked after it: a window far above any pause
  // of a loaded machine, so that the second request is always made.
  NetworkOptions options = Options();
  options.retryWindow = 3s;

  auto start = std::chrono::steady_clock::now();
  const TransferResult result = DownloadToStream(BlobUrl(), NewRequest(temp_ / "blob.7z"), options);
  // A loose limit: it only has to tell a wait cut off at the window from one of 3600 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.httpStatus, 503);
  EXPECT_EQ(Faults().RequestCount(kBlobPath), 2u);

  start = std::chrono::steady_clock::now();
  const HttpText text = HttpGetText(server_->documentBaseUrl() + kDocumentPath, options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_EQ(text.status, 503);
  // The exchange itself succeeded. The busy answer is reported through the status and not as a
  // failed transfer.
  EXPECT_TRUE(text.transfer);
  EXPECT_EQ(Faults().RequestCount(kDocumentPath), 2u);

  // Without a window a busy answer is final.
  options.retryWindow = 0ms;
  const TransferResult once = DownloadToStream(BlobUrl(), NewRequest(temp_ / "once.7z"), options);
  EXPECT_FALSE(once.ok());
  // The count goes on from the two requests above, so three means that this call made exactly one.
  EXPECT_EQ(Faults().RequestCount(kBlobPath), 3u);
}

// A status of 0 stands for no HTTP answer at all: the connection was refused during certificate
// verification or the bundle could not be used.
TEST_F(RepositoryTest, DocumentsComeOnlyFromAHostTheCaBundleTrusts) {
  // A second, unrelated authority: a well-formed bundle that did not sign the server's
  // certificate.
  const base::Result<devserver::DevelopmentCertificates> stranger =
      devserver::GenerateDevelopmentCertificates({});
  ASSERT_TRUE(stranger) << stranger.error();
  WriteFileBytes(temp_ / "stranger.pem", stranger->authorityPem);

  struct Case {
    const char* name;
    std::filesystem::path caBundle;
    long status;
  };
  const Case cases[] = {
      {"the server's CA", server_->caFile(), 200},
      {"system store only", {}, 0},
      {"another CA", temp_ / "stranger.pem", 0},
      {"missing bundle file", temp_ / "missing.pem", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkOptions options = Options();
    options.caBundle = c.caBundle;
    const HttpText text = HttpGetText(server_->documentBaseUrl() + kDocumentPath, options);
    EXPECT_EQ(text.status, c.status);
    EXPECT_EQ(text.body, c.status == 200 ? kDocumentText : "");
  }
  // Refused peers never saw a request; none of them was retried.
  EXPECT_EQ(Faults().RequestCount(kDocumentPath), 1u);

  NetworkOptions untrusted = Options();
  untrusted.caBundle.clear();
  // The blob is fetched from the document host here because that one speaks HTTPS, which shows
  // that downloads verify the certificate just like document fetches.
  const TransferResult result = DownloadToStream(server_->documentBaseUrl() + kBlobPath,
                                                 NewRequest(temp_ / "blob.7z"), untrusted);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.lastResult, CURLE_PEER_FAILED_VERIFICATION);

  // The same URL succeeds once the CA is given, so the failure above came from the missing trust.
  EXPECT_TRUE(DownloadFile(server_->documentBaseUrl() + kBlobPath, temp_ / "tls.7z", Options()));
  EXPECT_EQ(ReadFileBytes(temp_ / "tls.7z"), blob_);
}

TEST_F(RepositoryTest, HostOverridesReachAMadeUpHostName) {
  NetworkOptions options = Options();
  // Overrides replace only the address that is connected to. The port comes from the URL, and the
  // certificate is still checked against the made-up name.
  options.hostOverrides = {{"updates.example.test", "127.0.0.1"},
                           {"blobs.example.test", "127.0.0.1"}};
  const std::string documents =
      "https://updates.example.test:" + std::to_string(server_->documentPort());
  const std::string blobs = "http://blobs.example.test:" + std::to_string(server_->blobPort());

  const HttpText text = HttpGetText(documents + kDocumentPath + "?time=42", options);
  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.body, kDocumentText);
  EXPECT_TRUE(DownloadFile(blobs + kBlobPath, temp_ / "blob.7z", options));
  EXPECT_EQ(ReadFileBytes(temp_ / "blob.7z"), blob_);

  // The certificate names the overridden host, not the address it was sent to.
  options.hostOverrides = {{"elsewhere.example.test", "127.0.0.1"}};
  const std::string wrongName =
      "https://elsewhere.example.test:" + std::to_string(server_->documentPort());
  EXPECT_EQ(HttpGetText(wrongName + kDocumentPath, options).status, 0);
}

// Statuses and bodies are passed on as received, error pages included; interpreting them is left
// to the caller.
TEST_F(RepositoryTest, HttpGetTextReturnsWhatTheServerAnswered) {
  struct Case {
    const char* path;
    std::optional<devserver::FaultKind> fault;
    long status;
    std::string body;
  };
  WriteFileBytes(repository_ / "a.json", "first");
  WriteFileBytes(repository_ / "b.json", "second");
  WriteFileBytes(repository_ / "c.json", "third");
  const Case cases[] = {
      {"/a.json?time=123", std::nullopt, 200, "first"},
      {"/missing.json", std::nullopt, 404, "Not Found\n"},
      {"/b.json", devserver::FaultKind::kServerError, 500, "Internal Server Error\n"},
      {"/c.json", devserver::FaultKind::kHtmlErrorPage, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Faults and request counts are kept by path without the query, so "/a.json?time=123" is
    // looked up as "/a.json".
    const std::string path = devserver::TargetPath(c.path);
    if (c.fault) Faults().Add({path, {*c.fault, 0, 0, 0}});
    const HttpText text = HttpGetText(server_->documentBaseUrl() + c.path, Options());
    EXPECT_EQ(text.status, c.status);
    // The error page comes with status 200, so only its content gives it away. The test looks for
    // the tag and ignores the empty body in the table.
    if (c.fault == devserver::FaultKind::kHtmlErrorPage) {
      EXPECT_NE(text.body.find("<html>"), std::string::npos);
    } else {
      EXPECT_EQ(text.body, c.body);
    }
    EXPECT_EQ(Faults().RequestCount(path), 1u);  // an error status is not retried
  }
}

// Every body byte, of blobs and documents alike, waits for the launcher's download limit. The
// limit runs on a clock that moves only while it makes a transfer wait.
TEST_F(RepositoryTest, BodiesArriveNoFasterThanTheRateLimit) {
  std::mutex mutex;
  auto now = DownloadRateLimit::Clock::time_point{} + 1h;
  const auto start = now;
  NetworkOptions options = Options();
  // The first function reads the simulated clock, and the second moves it forward instead of
  // sleeping, so seconds of waiting cost the test no real time.
  options.rateLimit = std::make_shared<DownloadRateLimit>(
      [&] {
        std::lock_guard lock(mutex);
        return now;
      },
      [&](std::chrono::nanoseconds duration, const std::stop_token&) {
        std::lock_guard lock(mutex);
        now += duration;
        return true;
      });
  // At this rate the 256 KiB blob and the 128 KiB document need 6 s of simulated time. The final
  // check asks for 5 s, which leaves room for the burst.
  constexpr std::uint64_t kRate = 64 * 1024;
  options.rateLimit->SetBytesPerSecond(kRate);

  const std::filesystem::path file = temp_ / "large.jpg";
  ASSERT_TRUE(DownloadFile(server_->blobBaseUrl() + kLargeBlobPath, file, options));
  EXPECT_EQ(ReadFileBytes(file), Pattern(256 * 1024));
  WriteFileBytes(repository_ / "large.json", Pattern(128 * 1024));
  EXPECT_EQ(HttpGetText(server_->documentBaseUrl() + "/large.json", options).body.size(),
            128u * 1024u);
  // 384 KiB at 64 KiB/s, less the short burst an idle limit saves up.
  EXPECT_GE(std::chrono::duration<double>(now - start).count(), 384.0 / 64.0 - 1.0);
}

// The player's pause holds a transfer where it is: no byte is taken, the connection stays, and
// the transfer goes on over it once the pause ends.
TEST_F(RepositoryTest, PausedTransferTakesNothingAndGoesOnWhereItHeld) {
  // The drip stretches the body out so that the pause falls in the middle of it.
  Faults().Add({kLargeBlobPath, {devserver::FaultKind::kDrip, 0, 128 * 1024, 0}});
  auto pause = std::make_shared<TransferPause>();
  NetworkOptions options = Options();
  options.pause = pause;
  std::atomic<std::uint64_t> progress{0};
  const std::filesystem::path file = temp_ / "large.jpg";
  TransferResult result;
  // The request owns its stream and can only be moved, so the lambda holds it and must be mutable
  // to pass it on.
  std::thread transfer([&, request = NewRequest(file, &progress)]() mutable {
    result = DownloadToStream(server_->blobBaseUrl() + kLargeBlobPath, std::move(request), options);
  });

  // The deadline keeps a transfer that never gets going from hanging the test. The pause is meant
  // to begin after a quarter of the blob.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (progress < 64 * 1024 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  pause->Pause();
  std::this_thread::sleep_for(100ms);  // a piece already past the check lands
  const std::uint64_t held = progress;
  // Longer than the 1 s after which a silent connection is given up, so the pause has to hold off
  // that limit too.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(progress.load(), held);
  pause->Resume();
  // The result is written by the other thread without a lock, so it may be read only after the
  // join.
  transfer.join();

  EXPECT_TRUE(result.ok()) << result.lastResult;
  EXPECT_EQ(ReadFileBytes(file), Pattern(256 * 1024));
  EXPECT_EQ(progress.load(), 256u * 1024u);
  // A single request without a range shows that the transfer went on over its first connection and
  // was not resumed on a new one.
  EXPECT_EQ(RangesAsked(kLargeBlobPath), std::vector<std::string>{""});
}

// Sends the head of its answer at once and the body only once released, over one connection;
// counts the connections it was asked on.
class HeldBodyServer {
 public:
  explicit HeldBodyServer(std::string body)
      : body_(std::move(body)),
        acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HeldBodyServer() {
    // Must come before the stop: the handler may be looping until release, and stopping the
    // context does not interrupt a running handler, so the join would wait forever.
    Release();
    io_.stop();
    thread_.join();
  }

  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/held";
  }
  void Release() { released_.test_and_set(); }
  int connections() const { return connections_; }

 private:
  void Accept() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error) return;
      // Counted as soon as the connection is accepted, before the request is read, so a test can
      // wait for the client's arrival.
      ++connections_;
      boost::asio::streambuf request;
      boost::asio::read_until(socket, request, "\r\n\r\n", error);
      // The head announces the full length, so the client knows that a body is due and keeps
      // waiting for it.
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n";
      boost::asio::write(socket, boost::asio::buffer(head), error);
      while (!released_.test()) std::this_thread::sleep_for(10ms);
      boost::asio::write(socket, boost::asio::buffer(body_), error);
      socket.shutdown(tcp::socket::shutdown_both, error);
      Accept();
    });
  }

  const std::string body_;
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  // Set once and never cleared, so a later connection would get its body without delay.
  std::atomic_flag released_;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// A connection that has been silent from its start would be given up after lowSpeedTime; while
// the player's pause holds it is not, and the body comes over the same connection afterwards.
TEST(PausedTransfer, SilentConnectionOutlastsTheLowSpeedAbort) {
  InitializeNetwork();
  TempDir temp;
  HeldBodyServer server(Pattern(4096));
  auto pause = std::make_shared<TransferPause>();
  NetworkOptions options = QuickOptions();  // gives up a connection silent for a second
  options.pause = pause;
  TransferResult result;
  std::thread transfer([&, request = NewRequest(temp / "held.bin")]() mutable {
    result = DownloadToStream(server.Url(), std::move(request), options);
  });
  while (server.connections() == 0) std::this_thread::sleep_for(5ms);
  // Gives the head time to arrive while staying well below the 1 s limit for a silent connection.
  std::this_thread::sleep_for(300ms);
  pause->Pause();
  // Two and a half times lowSpeedTime: without the pause, the client would have given up and
  // connected again.
  std::this_thread::sleep_for(2500ms);
  server.Release();
  pause->Resume();
  transfer.join();
  EXPECT_TRUE(result.ok()) << result.lastResult;
  EXPECT_EQ(ReadFileBytes(temp / "held.bin"), Pattern(4096));
  // A second connection would mean that the first was dropped and the body came from a retry.
  EXPECT_EQ(server.connections(), 1);
}

// A player who closes the launcher while paused does not wait for the pause to end.
TEST_F(RepositoryTest, StopEndsAPausedTransfer) {
  // Without the drip the blob could be complete before the pause begins, and there would be
  // nothing left to stop.
  Faults().Add({kLargeBlobPath, {devserver::FaultKind::kDrip, 0, 128 * 1024, 0}});
  auto pause = std::make_shared<TransferPause>();
  std::stop_source stop;
  NetworkOptions options = Options();
  options.pause = pause;
  options.stop = stop.get_token();
  std::atomic<std::uint64_t> progress{0};
  TransferResult result;
  std::thread transfer([&, request = NewRequest(temp_ / "stopped.jpg", &progress)]() mutable {
    result = DownloadToStream(server_->blobBaseUrl() + kLargeBlobPath, std::move(request), options);
  });
  while (progress == 0) std::this_thread::sleep_for(5ms);
  pause->Pause();
  std::this_thread::sleep_for(300ms);
  const auto stopped = std::chrono::steady_clock::now();
  // The pause is still on at this point and is never resumed, so the stop alone has to wake the
  // transfer.
  stop.request_stop();
  transfer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1500ms);
  EXPECT_FALSE(result.ok());
  // Less than the whole blob arrived, so the transfer was ended and did not simply finish.
  EXPECT_LT(progress.load(), 256u * 1024u);

  // Paused before the transfer began: it never asks.
  Faults().Clear();
  // Uses the same options, so the pause is still held and the stop already requested. The call has
  // to return by itself, and the cleared request list stays empty.
  const TransferResult later = DownloadToStream(
      server_->blobBaseUrl() + kLargeBlobPath, NewRequest(temp_ / "never.jpg", &progress), options);
  EXPECT_FALSE(later.ok());
  EXPECT_TRUE(RangesAsked(kLargeBlobPath).empty());
}

TEST_F(RepositoryTest, DocumentLargerThanTheBoundFailsTheFetch) {
  NetworkOptions options = Options();
  const std::string url = server_->documentBaseUrl() + kBlobPath;
  // A body of exactly the allowed size is accepted; one byte less, below, fails the fetch.
  options.maxDocumentBytes = blob_.size();
  EXPECT_EQ(HttpGetText(url, options).body, blob_);

  options.maxDocumentBytes = blob_.size() - 1;
  const HttpText text = HttpGetText(url, options);
  // The status stays 200 although the body was refused, so a caller cannot take the status alone
  // as proof of a complete document.
  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.body, "");

  // No bound at all is a bound too: the body is sized by its announced length alone.
  options.maxDocumentBytes = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(HttpGetText(url, options).body, blob_);
}

// Both operations keep trying a refused connection until a server shows up within the window.
TEST_F(RepositoryTest, ServerThatComesUpWithinTheWindowIsReached) {
  const std::uint16_t port = FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  NetworkOptions options = QuickOptions();
  options.retryWindow = 20s;

  HttpText text;
  TransferResult result;
  // Both operations start while nothing listens on the port and run in parallel, so that one late
  // server start serves both.
  std::thread document([&] { text = HttpGetText(base + kDocumentPath, options); });
  std::thread blob([&, request = NewRequest(temp_ / "late.7z")]() mutable {
    result = DownloadToStream(base + kBlobPath, std::move(request), options);
  });
  // With 50 ms between attempts, this is long enough for connections to be refused before the
  // server appears.
  std::this_thread::sleep_for(300ms);

  devserver::FileServerOptions late;
  late.root = repository_;
  late.port = port;
  devserver::FileServer server(late);
  const base::Status started = server.Start();
  // The threads are joined before the start is asserted: a failed assertion returns from the test,
  // and destroying a running thread object would terminate the program.
  document.join();
  blob.join();
  ASSERT_TRUE(started) << started.error();

  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.body, kDocumentText);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(ReadFileBytes(temp_ / "late.7z"), blob_);
}

TEST_F(RepositoryTest, FileThatCannotBeWrittenFailsTheDownload) {
  EXPECT_FALSE(DownloadFile(BlobUrl(), temp_ / "no-such-dir" / "blob.7z", Options()));
  // The file is opened before anything is sent, so a path that cannot be written costs the server
  // no request.
  EXPECT_EQ(Faults().RequestCount(kBlobPath), 0u);

  // A default request has no stream. It has to be turned down without being sent.
  const TransferResult withoutStream = DownloadToStream(BlobUrl(), TransferRequest{}, Options());
  EXPECT_FALSE(withoutStream.ok());
  EXPECT_EQ(Faults().RequestCount(kBlobPath), 0u);

  // This Linux device accepts an open but fails every write as if the disk were full.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // A small body fails when the buffered bytes are flushed at the close; a large one while
  // it is written.
  EXPECT_FALSE(DownloadFile(BlobUrl(), "/dev/full", Options()));
  std::atomic<std::uint64_t> progress{0};
  const TransferResult large = DownloadToStream(server_->blobBaseUrl() + kLargeBlobPath,
                                                NewRequest("/dev/full", &progress), Options());
  EXPECT_FALSE(large.ok());
  EXPECT_EQ(large.lastResult, CURLE_WRITE_ERROR);
  // Progress stops short of the total, so the transfer ended at the failed write instead of
  // reading the body to its end.
  EXPECT_LT(progress.load(), 256u * 1024u);
}

// The top-level domain "invalid" is reserved and never resolves, so each attempt fails at the name
// lookup.
TEST(NameResolution, UnresolvableHostIsRetriedForTheWindowThenGivesUp) {
  InitializeNetwork();
  NetworkOptions options = QuickOptions();
  options.retryWindow = 1s;
  options.retryDelay = 100ms;

  const auto start = std::chrono::steady_clock::now();
  const HttpText text = HttpGetText("https://updates.launcher.invalid/commit_head.json", options);
  // Giving up sooner would mean that the failure was taken as final instead of being retried for
  // the whole window.
  EXPECT_GE(std::chrono::steady_clock::now() - start, options.retryWindow);
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.body, "");

  TempDir temp;
  const TransferResult result = DownloadToStream("http://blobs.launcher.invalid/blobs/ab/ab.jpg",
                                                 NewRequest(temp / "blob.7z"), options);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.lastResult, CURLE_COULDNT_RESOLVE_HOST);
}

// ---- answers a development server does not give ------------------------------------------------

TEST(ResumeAnswers, OnlyA206FromTheByteAskedForIsAppended) {
  InitializeNetwork();
  const std::string blob = Pattern(1000);
  struct Case {
    const char* name;
    std::string rangeAnswer;
  };
  // The second case even carries the right bytes and a matching Content-Range, but with status 200
  // it still must not be appended.
  const Case cases[] = {
      {"206 from another byte",
       Response("206 Partial Content", blob, "Content-Range: bytes 0-999/1000\r\n")},
      {"200 with a Content-Range",
       Response("200 OK", blob.substr(400), "Content-Range: bytes 400-999/1000\r\n")},
      {"200 with the whole body", Response("200 OK", blob)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server([&](const std::string& head) {
      // The case's answer goes only to requests with a range. The restart asks without one and
      // gets the whole blob.
      return RangeOf(head).empty() ? Response("200 OK", blob) : c.rangeAnswer;
    });
    TempDir temp;
    WriteFileBytes(temp / "blob.7z", blob.substr(0, 400));
    std::atomic<std::uint64_t> progress{0};
    const TransferResult result = DownloadToStream(
        server.Url("/blob.jpg"), ResumeRequest(temp / "blob.7z", &progress), QuickOptions());

    EXPECT_TRUE(result.ok());
    EXPECT_EQ(ReadFileBytes(temp / "blob.7z"), blob);
    EXPECT_EQ(result.state.receivedBytes, 1000);
    EXPECT_EQ(progress.load(), 600u);  // the 400 bytes already held are not counted again
    const std::vector<std::string> requests = server.Requests();
    // One resume attempt and one restart: the refused answer leads straight to a request from the
    // beginning.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(RangeOf(requests[0]), "bytes=400-");
    EXPECT_EQ(RangeOf(requests[1]), "");
  }
}

// The client does not follow redirects: the server sees one request, and the caller gets the 302
// with its own body.
TEST(TextAnswers, RedirectIsReturnedAsItsOwnStatus) {
  InitializeNetwork();
  CannedServer server([](const std::string&) {
    return Response("302 Found", "moved", "Location: /elsewhere.json\r\n");
  });
  const HttpText text = HttpGetText(server.Url("/commit_head.json"), QuickOptions());
  EXPECT_EQ(text.status, 302);
  EXPECT_EQ(text.body, "moved");
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(TextAnswers, ChunkedBodyOverTheBoundFailsTheFetch) {
  InitializeNetwork();
  const std::string piece(700, 'x');
  CannedServer server([&](const std::string&) {
    // Each chunk is 700 bytes, 2bc in hex. There is no Content-Length, so the bound can be
    // enforced only by counting: the first chunk fits into 1000 and the second passes it.
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n2bc\r\n" +
           piece + "\r\n2bc\r\n" + piece + "\r\n0\r\n\r\n";
  });
  NetworkOptions options = QuickOptions();
  options.maxDocumentBytes = 1000;
  const HttpText text = HttpGetText(server.Url("/commit_head.json"), options);
  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.body, "");

  // Exactly both chunks together, so the same answer now fits.
  options.maxDocumentBytes = 1400;
  EXPECT_EQ(HttpGetText(server.Url("/commit_head.json"), options).body, piece + piece);
}

// ---- the same downloads against each kind of host ----------------------------------------------

enum class HostKind { kDevServerHttp, kDevServerHttps, kNginx };

// Runs each test against the development server over HTTP and HTTPS and against nginx. Differences
// between the hosts are confined to SetUp and RangesAsked, so the test bodies can stay the same.
class BlobHostTest : public testing::TestWithParam<HostKind> {
 protected:
  void SetUp() override {
    InitializeNetwork();
    repository_ = temp_ / "repository";
    std::filesystem::create_directories(repository_ / "blobs" / "ab");
    WriteFileBytes(repository_ / kBlobPath.substr(1), blob_);
    WriteFileBytes(repository_ / kDocumentPath.substr(1), kDocumentText);
    options_ = QuickOptions();

    if (GetParam() == HostKind::kNginx) {
      // A machine without nginx skips these cases instead of failing them.
      if (!NginxProcess::Installed()) GTEST_SKIP() << NginxProcess::kProgram << " is absent";
      nginx_ = std::make_unique<NginxProcess>();
      const base::Status started =
          nginx_->Start(temp_ / "nginx", 1, [&](const std::vector<std::uint16_t>& ports) {
            const std::string log = (temp_ / "nginx" / "access.log").string();
            // RangesAsked splits these fields at the bars, and the connection number at the end
            // lets the session tests count connections. The logged URI has no query, so it can be
            // compared with a plain path.
            return "  log_format ranges '$uri|$http_range|$status|$connection';\n"
                   "  access_log " +
                   log +
                   " ranges;\n"
                   "  default_type application/octet-stream;\n"
                   "  server {\n    listen 127.0.0.1:" +
                   std::to_string(ports[0]) +
                   ";\n"
                   "    root " +
                   repository_.string() + ";\n  }\n";
          });
      ASSERT_TRUE(started) << started.error();
      baseUrl_ = "http://127.0.0.1:" + std::to_string(nginx_->port());
      // Leaves the development server pointer null, which is how RangesAsked knows to read the
      // log.
      return;
    }
    devserver::RepositoryServiceOptions options;
    options.repository = repository_;
    options.stateDir = temp_ / "state";
    devserver_ = std::make_unique<devserver::RepositoryService>(options);
    const base::Status started = devserver_->Start();
    ASSERT_TRUE(started) << started.error();
    options_.caBundle = devserver_->caFile();
    // Over HTTPS the document host serves the blobs too, so both schemes can use the same paths.
    baseUrl_ = GetParam() == HostKind::kDevServerHttps ? devserver_->documentBaseUrl()
                                                       : devserver_->blobBaseUrl();
  }

  // The Range header of each request for `path` ("" for none). nginx logs a request once it
  // has answered it, so its log may trail the client by a moment.
  std::vector<std::string> RangesAsked(const std::string& path, std::size_t expected) {
    std::vector<std::string> ranges;
    if (devserver_ != nullptr) {
      for (const auto& request : devserver_->faults().Requests(path)) {
        ranges.push_back(request.range);
      }
      return ranges;
    }
    // Polls the log until it holds the expected number of requests. After 3 s it returns what
    // there is, so a missing request shows up in the caller's comparison.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    do {
      ranges.clear();
      for (const std::string& line : nginx_->Lines("access.log")) {
        const size_t first = line.find('|');
        const size_t second = line.find('|', first + 1);
        if (line.substr(0, first) != path) continue;
        const std::string range = line.substr(first + 1, second - first - 1);
        // nginx writes "-" for a header that was not sent; it is turned into "" to match the
        // development server's list.
        ranges.push_back(range == "-" ? "" : range);
      }
      if (ranges.size() >= expected) break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return ranges;
  }

  TempDir temp_;
  std::filesystem::path repository_;
  const std::string blob_ = Pattern(1000);
  NetworkOptions options_;
  std::string baseUrl_;
  std::unique_ptr<devserver::RepositoryService> devserver_;
  std::unique_ptr<NginxProcess> nginx_;
};

TEST_P(BlobHostTest, DownloadsAWholeBlob) {
  EXPECT_TRUE(DownloadFile(baseUrl_ + kBlobPath, temp_ / "blob.7z", options_));
  EXPECT_EQ(ReadFileBytes(temp_ / "blob.7z"), blob_);
  EXPECT_EQ(RangesAsked(kBlobPath, 1), std::vector<std::string>{""});
}

TEST_P(BlobHostTest, ResumesAPartialFile) {
  WriteFileBytes(temp_ / "blob.7z", blob_.substr(0, 400));
  std::atomic<std::uint64_t> progress{0};
  const TransferResult result =
      DownloadToStream(baseUrl_ + kBlobPath, ResumeRequest(temp_ / "blob.7z", &progress), options_);

  EXPECT_TRUE(result.ok());
  EXPECT_EQ(ReadFileBytes(temp_ / "blob.7z"), blob_);
  EXPECT_EQ(result.state.receivedBytes, 1000);
  EXPECT_EQ(result.state.totalBytes, 1000);
  // Only the 600 new bytes count as progress, while receivedBytes above includes the 400 already
  // held.
  EXPECT_EQ(progress.load(), 600u);
  EXPECT_EQ(RangesAsked(kBlobPath, 1), std::vector<std::string>{"bytes=400-"});
}

// Both files make the client ask from the blob's end or beyond, where the server has nothing to
// send. A held size of 1000 is complete; 1010 is not, and the file is left as it was.
TEST_P(BlobHostTest, PartialFileIsCompleteOnlyWhenItHasExactlyTheBlobsSize) {
  struct Case {
    const char* name;
    std::string held;
    bool complete;
  };
  const Case cases[] = {
      {"the whole blob", blob_, true},
      {"the blob and more", blob_ + "stale tail", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(temp_ / "blob.7z", c.held);
    const TransferResult result =
        DownloadToStream(baseUrl_ + kBlobPath, ResumeRequest(temp_ / "blob.7z"), options_);
    EXPECT_EQ(result.ok(), c.complete);
    EXPECT_EQ(ReadFileBytes(temp_ / "blob.7z"), c.held);
  }
}

TEST_P(BlobHostTest, MissingBlobFailsAfterOneAttempt) {
  std::atomic<std::uint64_t> progress{0};
  const TransferResult result = DownloadToStream(
      baseUrl_ + "/blobs/ee/ee00.jpg", NewRequest(temp_ / "blob.7z", &progress), options_);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.lastResult, CURLE_HTTP_RETURNED_ERROR);
  EXPECT_EQ(progress.load(), 0u);
  // The body of the error answer must not end up in the file.
  EXPECT_EQ(ReadFileBytes(temp_ / "blob.7z"), "");
  EXPECT_EQ(RangesAsked("/blobs/ee/ee00.jpg", 1).size(), 1u);
}

TEST_P(BlobHostTest, SessionCarriesDownloadsOverOneConnection) {
  DownloadSession session;
  const auto fetch = [&](const std::string& path) {
    // Removing the old file makes sure that the comparison below sees bytes from this download.
    std::filesystem::remove(temp_ / "blob.7z");
    const TransferResult result =
        session.Download(baseUrl_ + path, NewRequest(temp_ / "blob.7z"), options_);
    return result.ok() && ReadFileBytes(temp_ / "blob.7z") == blob_;
  };
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fetch(kBlobPath)) << "download " << i;
  // A failure may cost the connection, not the session.
  EXPECT_FALSE(fetch("/blobs/ee/ee00.jpg"));
  EXPECT_TRUE(fetch(kBlobPath));

  if (nginx_ == nullptr) return;
  // Called only to wait until nginx has logged all four successful requests; the missing blob has
  // a different path and is not counted.
  RangesAsked(kBlobPath, 4);
  std::set<std::string> connections;
  int blobRequests = 0;
  for (const std::string& line : nginx_->Lines("access.log")) {
    // The counter advances only on matching lines, so the first three downloads are looked at. The
    // fourth follows the failure and may use a new connection.
    if (line.starts_with(kBlobPath + "|") && blobRequests++ < 3) {
      connections.insert(line.substr(line.rfind('|') + 1));
    }
  }
  EXPECT_EQ(connections.size(), 1u) << "the first three downloads opened more than one connection";
}

// The documents of a run and their signatures, one after the other from one host.
TEST_P(BlobHostTest, SessionCarriesTextsOverOneConnection) {
  DownloadSession session;
  for (int i = 0; i < 3; ++i) {
    const HttpText text =
        session.GetText(baseUrl_ + kDocumentPath + "?time=" + std::to_string(i), options_);
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(text.body, kDocumentText);
  }
  // The 404 falls between two fetches of the same session, and the connection count below also
  // covers the one after it, so an error answer must leave the connection usable.
  EXPECT_EQ(session.GetText(baseUrl_ + "/absent.json", options_).status, 404);
  EXPECT_EQ(session.GetText(baseUrl_ + kDocumentPath, options_).body, kDocumentText);

  if (nginx_ == nullptr) return;
  // Waits for four log entries: three fetches with a query and the last one without, all logged
  // under the same path.
  RangesAsked(kDocumentPath, 4);
  std::set<std::string> connections;
  for (const std::string& line : nginx_->Lines("access.log")) {
    if (line.starts_with(kDocumentPath)) connections.insert(line.substr(line.rfind('|') + 1));
  }
  EXPECT_EQ(connections.size(), 1u) << "the texts were fetched over more than one connection";
}

TEST_P(BlobHostTest, FetchesADocumentWhateverTheQuery) {
  const HttpText text = HttpGetText(baseUrl_ + kDocumentPath + "?time=4242", options_);
  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.body, kDocumentText);
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores and requires each to be unique.
INSTANTIATE_TEST_SUITE_P(Hosts, BlobHostTest,
                         testing::Values(HostKind::kDevServerHttp, HostKind::kDevServerHttps,
                                         HostKind::kNginx),
                         [](const testing::TestParamInfo<HostKind>& host) -> std::string {
                           switch (host.param) {
                             case HostKind::kDevServerHttp:
                               return "DevServerHttp";
                             case HostKind::kDevServerHttps:
                               return "DevServerHttps";
                             case HostKind::kNginx:
                               return "Nginx";
                           }
                           // Reached only for a value outside the enumeration; it gives the
                           // function a return on every path.
                           return "Unknown";
                         });

}  // namespace
}  // namespace net
