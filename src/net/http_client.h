#pragma once

// Every byte of the content update moves through these calls. Calls on different threads share
// nothing but the progress counter: each thread downloads through a session of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/result.h"
#include "config/deployment_settings.h"
#include "net/rate_limit.h"
#include "net/retry_pacing.h"
#include "net/transfer_pause.h"

namespace net {

struct NetworkOptions {
  std::filesystem::path caBundle;  // extra trusted certificates (PEM), on top of the system store
  std::map<std::string, std::string> hostOverrides;  // host -> address, before name resolution
  std::chrono::milliseconds retryWindow{60000};      // transient failures are retried this long
  std::chrono::milliseconds retryDelay{500};         // on average; see retry_pacing.h
  // Spreads every retry wait at random; null: each wait is its nominal length.
  std::shared_ptr<RandomSource> jitter;
  // When given, counts every retry by its cause.
  RetryCounts* retries = nullptr;
  std::chrono::seconds lowSpeedTime{20};     // abort below 1 byte/s for this long
  std::chrono::seconds connectTimeout{10};   // blob transfers
  std::size_t maxDocumentBytes = 64u << 20;  // a larger document body fails the fetch
  // A stop request aborts the transfer under way within about a second and ends its retries;
  // the call then fails as any aborted transfer does.
  std::stop_token stop;
  // Shared by every transfer the limit applies to; null: no limit. Body bytes wait for it.
  std::shared_ptr<DownloadRateLimit> rateLimit;
  // When given, set while a transfer waits to try again because its host could not be reached
  // (the name did not resolve, no connection, no answer in time) and cleared by the next answer,
  // so that a front end can say so instead of showing a speed of nothing.
  std::atomic<bool>* hostUnreachable = nullptr;
  // Shared by the transfers the player can pause; null: none. While it holds, blob transfers
  // take no byte (the low-speed abort holds with them) and every retry window is measured on its
  // clock, which leaves the pauses out.
  std::shared_ptr<TransferPause> pause;
};

// The trust and name settings of a deployment, and the system's randomness for the retry waits
// unless the deployment turns it off; timings keep their defaults.
NetworkOptions NetworkOptionsFor(const config::DeploymentSettings& settings);

// Once per process, before any transfer thread exists. Later calls do nothing.
void InitializeNetwork();

struct HttpText {
  long status = 0;  // 0 when no response arrived
  std::string body;
  // Failed when the transfer did not complete, with libcurl's result as its code and the URL's
  // "host:port" as its peer. An answer of any status is a completed transfer.
  base::Status transfer;
};

// GET into memory. No redirects are followed: a redirect is returned as its own status. Results
// 6, 7 and 28 (name, connection, time-out) and busy answers (429, 503) are retried, about every
// retryDelay and never sooner than a busy host's Retry-After asks, until retryWindow has passed
// since the call began; the last busy answer is then returned as it came. The body is returned only
// when the transfer completed: a body larger than maxDocumentBytes (kind BodyLimit), a cut
// connection or any other failure leaves it empty, while `status` stays whatever the server
// answered (0 when it answered nothing).
HttpText HttpGetText(const std::string& url, const NetworkOptions& options);

// "host:port" of a URL, the port given or the scheme's; "" when the URL cannot be read.
std::string UrlPeer(const std::string& url);

// An answer with a status the caller did not want, from the URL's peer.
base::Error HttpStatusError(long status, const std::string& url);

// What one blob download is asked to do.
struct TransferRequest {
  // A file, or anything that takes the body as it arrives; destroyed by the download.
  std::unique_ptr<std::ostream> stream;
  std::atomic<std::uint64_t>* progressSink = nullptr;  // grows by every new body byte received
  // The stream holds this many bytes of the body already, up to its position: only the rest is
  // asked for.
  std::int64_t resumeFrom = 0;
  // The most the whole body may hold (the size the blob's record gives); a body that goes past
  // it fails the download before the excess is written, with result 63. None: no bound.
  std::optional<std::uint64_t> bodyLimit;
};

// Where a download stands between its attempts; it lives as long as the download.
struct TransferState {
  std::int64_t totalBytes = 0;     // first non-zero size of the whole body the server announced
  std::int64_t receivedBytes = 0;  // body bytes in the stream over all attempts
  // Unset until the first attempt ends; then the end of the retry window, on the clock of the
  // options' pause when they have one.
  std::chrono::steady_clock::time_point retryDeadline{};
};

// How a download ended.
struct TransferResult {
  // Failed when the whole body is not in the stream, with why; the file is then the caller's to
  // delete.
  base::Status status;
  TransferState state;             // as the last attempt left it
  std::uint64_t bytesCounted = 0;  // what the download added to the progress sink
  int lastResult = 0;              // libcurl result of the last attempt
  long httpStatus = 0;             // HTTP status of the last attempt's answer; 0 without one
  // When the last busy answer's Retry-After allows the next request to its host; unset when the
  // download had no such answer.
  std::chrono::steady_clock::time_point busyUntil{};

  bool ok() const { return status.ok(); }
};

// Downloads into `request.stream`, resuming after transient failures (results 6, 7, 28), busy
// answers (429, 503, waited out for at least their Retry-After) and a connection closed or reset
// in the middle of the body (18, 56) until the retry window, counted from the end of the first
// attempt, has passed; no wait reaches beyond it. A cut that came after new body bytes resumes at
// once and starts the window afresh, so a large body over a link that breaks every few megabytes
// still completes; a cut before any new byte waits and counts against the window. Body byte i lands
// at the stream position the stream had at the call minus `resumeFrom`, plus i; a non-zero
// `resumeFrom` therefore resumes a partial file the stream already holds.
//
// A resumed attempt appends only when the server answered 206 with a Content-Range that starts at
// the byte asked for. A server that ignores the range makes the download start over at byte 0:
// the new body overwrites what was written, and the progress sink counts only bytes beyond those
// it already counted, so it never goes backwards and grows by the body size once. Should the new
// body end before what an earlier attempt had written, the file would keep stale bytes, so the
// download fails. A stream that cannot be written fails the download too (result 23). A resumed
// request answered 416 with a complete length equal to the bytes received means the file already
// holds the whole body: success. The stream must not be in append mode, or it could not start
// over. A failed result leaves the file to the caller to delete. The download opens connections
// of its own and closes them at the end; DownloadSession keeps them for the next one.
//
// While the options' pause holds, the transfer takes no byte (libcurl leaves the rest in the
// connection), is exempt from the low-speed abort and starts no new attempt; a connection the
// server closes meanwhile is resumed by the rules above once the pause ends.
TransferResult DownloadToStream(const std::string& url, TransferRequest request,
                                const NetworkOptions& options);

// A download session keeps its connections, and the TLS sessions to the server, open between
// downloads: a game of many small files would otherwise spend a connection (and on HTTPS a
// handshake and a fresh trust store) on every blob. One thread at a time uses a session, and
// always with the same network options: name overrides stay in its name cache.
class DownloadSession {
 public:
  DownloadSession();
  ~DownloadSession();
  DownloadSession(const DownloadSession&) = delete;
  DownloadSession& operator=(const DownloadSession&) = delete;

  // DownloadToStream through this session's connections.
  TransferResult Download(const std::string& url, TransferRequest request,
                          const NetworkOptions& options);
  // HttpGetText through this session's connections: a run of documents from one host pays for
  // one connection and one handshake.
  HttpText GetText(const std::string& url, const NetworkOptions& options);

 private:
  class Connections;
  std::unique_ptr<Connections> connections_;
};

// True when the whole body was stored in `path` (truncated first).
bool DownloadFile(const std::string& url, const std::filesystem::path& path,
                  const NetworkOptions& options);

}  // namespace net
