#include "net/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"

#if LIBCURL_VERSION_NUM < 0x075500
#error "libcurl 7.85 or newer is required (curl_easy_header, CURLOPT_PROTOCOLS_STR)"
#endif

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

bool IsTransient(CURLcode result) {
  return result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_CONNECT ||
         result == CURLE_OPERATION_TIMEDOUT;
}

// The connection ended in the middle of the body (closed early or reset): what arrived is good,
// and the rest can be asked for.
bool IsCut(CURLcode result) { return result == CURLE_PARTIAL_FILE || result == CURLE_RECV_ERROR; }

base::ErrorKind KindOf(CURLcode result) {
  using base::ErrorKind;
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorKind::Resolve;
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return ErrorKind::Tls;
    case CURLE_HTTP_RETURNED_ERROR:
      return ErrorKind::HttpStatus;
    case CURLE_FILESIZE_EXCEEDED:
      return ErrorKind::BodyLimit;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return ErrorKind::Cut;
    case CURLE_WRITE_ERROR:
      return ErrorKind::Write;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorKind::Stop;
    default:
      return ErrorKind::Other;
  }
}

// A failed perform in libcurl's words: the transfer's own message where it left one ("SSL
// certificate problem: self-signed certificate in certificate chain"), else the result's.
base::Error TransferError(CURLcode result, const char* detail, const std::string& url) {
  std::string message = detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(result);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return base::Fail(KindOf(result), std::move(message),
                    {base::ErrorCodeSpace::Curl, static_cast<long>(result)})
      .From(UrlPeer(url));
}

void ReportReachable(const NetworkOptions& options, bool reachable) {
  if (options.hostUnreachable != nullptr) options.hostUnreachable->store(!reachable);
}

enum class RetryCause { Busy, Unreachable, Cut };

void CountRetry(const NetworkOptions& options, RetryCause cause) {
  if (options.retries == nullptr) return;
  switch (cause) {
    case RetryCause::Busy:
      ++options.retries->busy;
      break;
    case RetryCause::Unreachable:
      ++options.retries->unreachable;
      break;
    case RetryCause::Cut:
      ++options.retries->cut;
      break;
  }
}

// What the latest answer's Retry-After asks for; nothing when it has none or it cannot be read.
std::optional<std::chrono::milliseconds> AskedWait(CURL* handle) {
  curl_header* header = nullptr;
  if (curl_easy_header(handle, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) {
    return std::nullopt;
  }
  return ParseRetryAfter(header->value, std::chrono::system_clock::now());
}

std::string Seconds(std::chrono::milliseconds length) {
  const long long tenths = (length.count() + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// Sleeps until the next attempt, within what is left of the retry window; false when a stop came
// first. A busy answer is logged with its status and the wait, so that a log tells a host that
// turned the launcher away from one that could not be reached.
bool WaitToRetry(const NetworkOptions& options, RetryCause cause, Clock::duration left,
                 const std::string& url, long status = 0,
                 std::optional<std::chrono::milliseconds> asked = std::nullopt) {
  const std::chrono::milliseconds wait =
      NextRetryWait(options.retryDelay, asked, std::chrono::ceil<std::chrono::milliseconds>(left),
                    options.jitter.get());
  CountRetry(options, cause);
  if (cause == RetryCause::Busy) {
    base::Log(base::LogLevel::Info, "net",
              UrlPeer(url) + " is busy (HTTP " + std::to_string(status) + ")" +
                  (asked ? " and asks to wait " + Seconds(*asked) : std::string()) + "; trying " +
                  url + " again in " + Seconds(wait));
  }
  return base::SleepUnlessStopped(wait, options.stop);
}

// The clock retry windows are measured on: it stands still while the player's pause holds.
Clock::time_point ActiveNow(const NetworkOptions& options) {
  return options.pause != nullptr ? options.pause->ActiveNow() : Clock::now();
}

bool Paused(const NetworkOptions& options) {
  return options.pause != nullptr && options.pause->paused();
}

// One easy handle and the lists it points into; the lists must outlive every perform. Each
// Configure starts from libcurl's defaults, so one transfer's options never carry into the next,
// while the handle's open connections and TLS sessions stay for it to reuse.
class Transfer {
 public:
  Transfer() : handle_(curl_easy_init()) {}
  ~Transfer() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
    curl_slist_free_all(resolve_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* handle() const { return handle_; }
  // libcurl's message about the last failed perform; empty when it left none.
  const char* errorText() const { return errorText_; }

  // Options every transfer shares: the URL, the trust store, name overrides, the low-speed
  // abort and no redirects.
  void Configure(const std::string& url, const NetworkOptions& options) {
    curl_easy_reset(handle_);
    curl_slist_free_all(resolve_);
    resolve_ = nullptr;
    caBundle_ = options.caBundle.string();
    errorText_[0] = '\0';
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorText_);
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
    // Windows keeps its trusted roots in the system's certificate store, not in a file OpenSSL
    // would read; libcurl ignores this elsewhere.
    curl_easy_setopt(handle_, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(
        handle_, CURLOPT_LOW_SPEED_TIME,
        static_cast<long>(std::max<std::chrono::seconds::rep>(1, options.lowSpeedTime.count())));
    if (!caBundle_.empty()) AddTrust();
    AddHostOverrides(url, options.hostOverrides);
  }

 private:
  // CURLOPT_CAINFO would replace the system store, so the extra certificates are loaded into the
  // store libcurl has already filled, once per TLS context.
  static CURLcode LoadExtraCertificates(CURL*, void* sslContext, void* path) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    const auto* file = static_cast<const std::string*>(path);
    if (SSL_CTX_load_verify_locations(context, file->c_str(), nullptr) != 1) {
      ERR_clear_error();
      return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
  }

  void AddTrust() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const bool openssl = info != nullptr && info->ssl_version != nullptr &&
                         std::string_view(info->ssl_version).starts_with("OpenSSL");
    if (openssl) {
      // A cached store would be shared with later transfers of this handle and keep the extra
      // certificates in it; each context loads them afresh instead.
      curl_easy_setopt(handle_, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      curl_easy_setopt(handle_, CURLOPT_SSL_CTX_FUNCTION, &LoadExtraCertificates);
      curl_easy_setopt(handle_, CURLOPT_SSL_CTX_DATA, &caBundle_);
    } else {
      // Other TLS back ends offer no hook into their store: trust the bundle alone, which still
      // verifies every peer.
      curl_easy_setopt(handle_, CURLOPT_CAINFO, caBundle_.c_str());
    }
  }

  // "host:port:address" for the URL's own host and port, so the TLS name stays the host's.
  void AddHostOverrides(const std::string& url,
                        const std::map<std::string, std::string>& overrides) {
    if (overrides.empty()) return;
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      const std::string wanted = base::AsciiLowercase(host);
      for (const auto& [name, address] : overrides) {
        if (base::AsciiLowercase(name) != wanted) continue;
        std::string target = address;
        if (target.find(':') != std::string::npos && !target.starts_with("[")) {
          target = "[" + target + "]";
        }
        const std::string entry = std::string(host) + ":" + port + ":" + target;
        resolve_ = curl_slist_append(resolve_, entry.c_str());
        break;
      }
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parsed);
    if (resolve_ != nullptr) curl_easy_setopt(handle_, CURLOPT_RESOLVE, resolve_);
  }

  CURL* handle_;
  curl_slist* resolve_ = nullptr;
  std::string caBundle_;
  char errorText_[CURL_ERROR_SIZE] = {};
};

// libcurl calls its progress function as a transfer starts and at least once a second after,
// waiting or not, and aborts the transfer when it returns non-zero, so an attempt begun after a
// stop ends at once.
int AbortOnStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// ---- documents ---------------------------------------------------------------------------------

struct TextSink {
  std::string body;
  std::size_t limit = 0;
  bool overLimit = false;
  const NetworkOptions* options = nullptr;
  CURL* handle = nullptr;
};

void WaitForRateLimit(const NetworkOptions& options, std::size_t bytes) {
  if (options.rateLimit != nullptr) options.rateLimit->Acquire(bytes, options.stop);
}

// Room for the announced length at once rather than by doubling, never past the bound. Only a
// hint: a length that cannot be had is no reason to fail the fetch.
void ReserveAnnounced(TextSink& sink) {
  curl_off_t announced = -1;
  if (curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK ||
      announced <= 0) {
    return;
  }
  try {
    sink.body.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(announced), sink.limit)));
  } catch (const std::exception&) {
    // Grown piece by piece instead.
  }
}

size_t AppendText(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  const size_t length = size * count;
  try {
    if (length > sink->limit - sink->body.size()) {
      sink->overLimit = true;  // fails the fetch
      return 0;
    }
    if (sink->body.empty()) ReserveAnnounced(*sink);
    WaitForRateLimit(*sink->options, length);
    sink->body.append(data, length);
    return length;
  } catch (const std::exception&) {
    return 0;
  }
}

// ---- blobs -------------------------------------------------------------------------------------

struct BlobDownload {
  const TransferRequest* request = nullptr;
  TransferResult* result = nullptr;
  const NetworkOptions* options = nullptr;
  std::ostream* stream = nullptr;
  CURL* handle = nullptr;
  std::int64_t written = 0;        // body bytes in the file: the most any attempt reached
  std::int64_t attemptOffset = 0;  // the byte this attempt asked for
  bool attemptChecked = false;     // the first piece of this attempt was looked at
  bool rangeRefused = false;       // this attempt's answer did not continue at attemptOffset
  bool writeFailed = false;
  int writeErrno = 0;    // the system's reason for the failed write, 0 when it gave none
  bool tooLong = false;  // the body went past the request's bodyLimit
  bool held = false;     // libcurl holds the transfer for the player's pause
  // Bytes the rate limit already let through for a piece that a pause then sent back: libcurl
  // hands the same piece (perhaps with more behind it) over again once the pause ends.
  std::size_t prepaid = 0;
};

std::optional<std::int64_t> ParseNumber(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

struct ContentRange {
  std::optional<std::int64_t> first;     // absent for "bytes */N"
  std::optional<std::int64_t> complete;  // absent for "/*"
};

// "bytes 400-999/1000" or "bytes */1000" of the latest response.
std::optional<ContentRange> ResponseContentRange(CURL* handle) {
  curl_header* header = nullptr;
  if (curl_easy_header(handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) {
    return std::nullopt;
  }
  std::string_view value = header->value;
  if (base::AsciiLowercase(value.substr(0, 6)) != "bytes ") return std::nullopt;
  value.remove_prefix(6);
  const size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ContentRange range;
  const std::string_view span = value.substr(0, slash);
  const std::string_view complete = value.substr(slash + 1);
  if (complete != "*") {
    range.complete = ParseNumber(complete);
    if (!range.complete) return std::nullopt;
  }
  if (span != "*") {
    const size_t dash = span.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    range.first = ParseNumber(span.substr(0, dash));
    if (!range.first) return std::nullopt;
  }
  return range;
}

long ResponseCode(CURL* handle) {
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// The body of a resumed attempt continues the file only as a 206 from the byte asked for.
bool ContinuesAt(CURL* handle, std::int64_t offset) {
  if (ResponseCode(handle) != 206) return false;
  const std::optional<ContentRange> range = ResponseContentRange(handle);
  return range && range->first == offset;
}

// A resumed attempt that ended without a body is complete only when the server confirms the
// body has exactly the bytes already stored: a 416 naming that size, or a whole body of that
// size, which libcurl does not transfer again.
bool AlreadyComplete(CURL* handle, std::int64_t offset) {
  const long code = ResponseCode(handle);
  if (code == 416) {
    const std::optional<ContentRange> range = ResponseContentRange(handle);
    return range && !range->first && range->complete == offset;
  }
  if (code == 200) {
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length == offset;
  }
  return false;
}

size_t WriteBlob(char* data, size_t size, size_t count, void* user) {
  auto* download = static_cast<BlobDownload*>(user);
  const size_t length = size * count;
  const NetworkOptions& options = *download->options;
  try {
    // Nothing of the piece is looked at: libcurl keeps it and hands it over again on resume.
    if (Paused(options)) {
      download->held = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (!download->attemptChecked) {
      download->attemptChecked = true;
      if (download->attemptOffset > 0 && !ContinuesAt(download->handle, download->attemptOffset)) {
        download->rangeRefused = true;
        return 0;
      }
    }
    const TransferRequest& request = *download->request;
    TransferResult& result = *download->result;
    TransferState& state = result.state;
    // A host that sends more than the blob holds (trailing bytes, or no end at all) is not
    // followed past it.
    if (request.bodyLimit &&
        static_cast<std::uint64_t>(state.receivedBytes) + length > *request.bodyLimit) {
      download->tooLong = true;
      return 0;
    }
    const std::size_t due = length - std::min(length, download->prepaid);
    download->prepaid = 0;
    WaitForRateLimit(options, due);
    // The pause may have come while the limit held the piece back.
    if (Paused(options)) {
      download->prepaid = length;
      download->held = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    ReportReachable(options, true);
    errno = 0;
    download->stream->write(data, static_cast<std::streamsize>(length));
    if (!*download->stream) {
      download->writeFailed = true;
      download->writeErrno = errno;
      return 0;
    }
    state.receivedBytes += static_cast<std::int64_t>(length);
    if (state.receivedBytes > download->written) {
      const auto fresh = static_cast<std::uint64_t>(state.receivedBytes - download->written);
      download->written = state.receivedBytes;
      result.bytesCounted += fresh;
      if (request.progressSink != nullptr) request.progressSink->fetch_add(fresh);
    }
    return length;
  } catch (const std::exception&) {
    download->writeFailed = true;
    return 0;
  }
}

// libcurl calls this at least once a second, paused or not: it holds the transfer when the pause
// begins, so that a silent connection is not taken for a stalled one, and lets it go on when the
// pause ends.
void FollowPause(BlobDownload& download) {
  const bool paused = Paused(*download.options);
  if (paused == download.held) return;
  // Going on may hand the held piece to WriteBlob at once, which may hold the transfer again.
  download.held = paused;
  if (curl_easy_pause(download.handle, paused ? CURLPAUSE_ALL : CURLPAUSE_CONT) != CURLE_OK) {
    download.held = !paused;  // no connection to hold yet; the next call tries again
  }
}

int AnnounceTotal(void* user, curl_off_t downloadTotal, curl_off_t, curl_off_t, curl_off_t) {
  auto* download = static_cast<BlobDownload*>(user);
  if (download->options->stop.stop_requested()) return 1;
  FollowPause(*download);
  TransferState& state = download->result->state;
  // A 206 announces the rest of the body only; count from the byte asked for. A refused
  // range announces nothing about this body.
  const bool bodyAccepted =
      download->attemptOffset == 0 || (download->attemptChecked && !download->rangeRefused);
  if (state.totalBytes == 0 && downloadTotal > 0 && bodyAccepted) {
    state.totalBytes = download->attemptOffset + downloadTotal;
  }
  return 0;
}

// Fills `result` but for its status, which it returns.
base::Status RunDownload(Transfer& transfer, const std::string& url, const TransferRequest& request,
                         TransferResult& result, std::ostream& stream,
                         const NetworkOptions& options) {
  CURL* handle = transfer.handle();
  if (handle == nullptr) return base::Fail("cannot create a transfer handle");

  // Where body byte 0 belongs in the stream.
  const std::streamoff position = stream.tellp();
  if (position < 0 || request.resumeFrom < 0 || request.resumeFrom > position) {
    return base::WriteFailure(0, "the file cannot take the body at its position");
  }
  const std::streamoff base = position - request.resumeFrom;
  TransferState& state = result.state;
  state.receivedBytes = request.resumeFrom;

  BlobDownload download;
  download.request = &request;
  download.result = &result;
  download.options = &options;
  download.stream = &stream;
  download.handle = handle;
  download.written = state.receivedBytes;

  transfer.Configure(url, options);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(options.connectTimeout).count()));
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2_0));
  curl_easy_setopt(handle, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4));
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteBlob);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &AnnounceTotal);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &download);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  // An announced length beyond the bound fails before the body starts.
  if (request.bodyLimit &&
      *request.bodyLimit < static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max())) {
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(*request.bodyLimit));
  }

  bool complete = false;
  for (;;) {
    // No new request while paused; the attempt in progress holds in FollowPause instead.
    if (options.pause != nullptr && !options.pause->WaitUntilResumed(options.stop)) {
      result.lastResult = CURLE_ABORTED_BY_CALLBACK;
      return base::Fail(base::ErrorKind::Stop, "stopped on request").From(UrlPeer(url));
    }
    download.attemptOffset = state.receivedBytes;
    download.held = false;
    download.prepaid = 0;
    download.attemptChecked = false;
    download.rangeRefused = false;
    curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE,
                     static_cast<curl_off_t>(state.receivedBytes));
    const CURLcode code = curl_easy_perform(handle);
    result.lastResult = static_cast<int>(code);
    result.httpStatus = ResponseCode(handle);
    if (state.retryDeadline == Clock::time_point{}) {
      state.retryDeadline = ActiveNow(options) + options.retryWindow;
    }
    if (download.writeFailed) {
      result.lastResult = CURLE_WRITE_ERROR;
      return base::WriteFailure(download.writeErrno, "the body cannot be written");
    }
    const bool busy = code == CURLE_HTTP_RETURNED_ERROR && IsBusyStatus(result.httpStatus);
    ReportReachable(options, !IsTransient(code) && !busy);
    if (download.tooLong || (code == CURLE_FILESIZE_EXCEEDED && request.bodyLimit)) {
      result.lastResult = CURLE_FILESIZE_EXCEEDED;
      return base::Fail(base::ErrorKind::BodyLimit,
                        "the body is longer than the " + std::to_string(*request.bodyLimit) +
                            " bytes its record gives",
                        {base::ErrorCodeSpace::Curl, CURLE_FILESIZE_EXCEEDED})
          .From(UrlPeer(url));
    }
    if (code == CURLE_OK) {
      complete = download.attemptOffset == 0 || download.attemptChecked ||
                 AlreadyComplete(handle, download.attemptOffset);
      break;
    }
    // A busy host keeps what was received: the next attempt asks for the rest.
    if (busy) {
      const std::optional<std::chrono::milliseconds> asked = AskedWait(handle);
      if (asked) result.busyUntil = Clock::now() + *asked;
      const Clock::time_point now = ActiveNow(options);
      if (now < state.retryDeadline &&
          WaitToRetry(options, RetryCause::Busy, state.retryDeadline - now, url, result.httpStatus,
                      asked)) {
        continue;
      }
      return HttpStatusError(result.httpStatus, url);
    }
    // Asking for the byte after the last one is answered with 416.
    if (code == CURLE_HTTP_RETURNED_ERROR && download.attemptOffset > 0) {
      complete = AlreadyComplete(handle, download.attemptOffset);
      if (complete) result.lastResult = CURLE_OK;
      if (!complete) return HttpStatusError(result.httpStatus, url);
      break;
    }
    // The server sent something other than the rest of the body (libcurl refuses a missing or
    // misplaced Content-Range itself with result 33): start the body over instead of appending.
    if (download.attemptOffset > 0 && (download.rangeRefused || code == CURLE_RANGE_ERROR)) {
      stream.seekp(base);
      if (!stream) return base::WriteFailure(0, "the file cannot start the body over");
      state.receivedBytes = 0;
      continue;
    }
    if (IsCut(code) && state.receivedBytes > download.attemptOffset) {
      // The link works, it only breaks now and then: resume at once, and count the window
      // afresh so a long body on a flaky link is not given up while it still advances.
      state.retryDeadline = ActiveNow(options) + options.retryWindow;
      CountRetry(options, RetryCause::Cut);
      continue;
    }
    if (IsTransient(code) || IsCut(code)) {
      const Clock::time_point now = ActiveNow(options);
      if (now < state.retryDeadline &&
          WaitToRetry(options, IsCut(code) ? RetryCause::Cut : RetryCause::Unreachable,
                      state.retryDeadline - now, url)) {
        continue;
      }
    }
    if (code == CURLE_HTTP_RETURNED_ERROR) return HttpStatusError(result.httpStatus, url);
    return TransferError(code, transfer.errorText(), url);
  }
  if (!complete) {
    return base::Fail(base::ErrorKind::Cut,
                      "the answer to a resumed request was not the rest of the body")
        .From(UrlPeer(url));
  }
  // An earlier, longer attempt left bytes past the end of this body.
  if (state.receivedBytes < download.written) {
    return base::Fail(base::ErrorKind::Cut,
                      "the body ended before what an earlier attempt had received")
        .From(UrlPeer(url));
  }
  return {};
}

}  // namespace

NetworkOptions NetworkOptionsFor(const config::DeploymentSettings& settings) {
  NetworkOptions options;
  options.caBundle = settings.caBundle;
  options.hostOverrides = settings.hostOverrides;
  if (settings.retryJitter) options.jitter = SystemRandomSource();
  return options;
}

void InitializeNetwork() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

namespace {

HttpText GetText(Transfer& transfer, const std::string& url, const NetworkOptions& options) {
  HttpText text;
  try {
    CURL* handle = transfer.handle();
    if (handle == nullptr) {
      text.transfer = base::Fail("cannot create a transfer handle");
      return text;
    }

    const Clock::time_point start = ActiveNow(options);
    TextSink sink;
    sink.limit = options.maxDocumentBytes;
    sink.options = &options;
    sink.handle = handle;
    transfer.Configure(url, options);
    if (options.stop.stop_possible()) {
      curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &AbortOnStop);
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &options.stop);
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    } else {
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendText);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    if (options.maxDocumentBytes <
        static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max())) {
      curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(options.maxDocumentBytes));
    }

    CURLcode result = curl_easy_perform(handle);
    for (;;) {
      const long status = result == CURLE_OK ? ResponseCode(handle) : 0;
      const bool busy = IsBusyStatus(status);
      ReportReachable(options, !IsTransient(result) && !busy);
      if (!IsTransient(result) && !busy) break;
      const Clock::duration left = options.retryWindow - (ActiveNow(options) - start);
      if (left <= Clock::duration::zero() ||
          !WaitToRetry(options, busy ? RetryCause::Busy : RetryCause::Unreachable, left, url,
                       status, busy ? AskedWait(handle) : std::nullopt)) {
        break;
      }
      sink.body.clear();
      result = curl_easy_perform(handle);
    }
    text.status = ResponseCode(handle);
    if (result == CURLE_OK) {
      text.body = std::move(sink.body);
    } else if (sink.overLimit || result == CURLE_FILESIZE_EXCEEDED) {
      text.transfer =
          base::Fail(base::ErrorKind::BodyLimit,
                     "larger than " + std::to_string(options.maxDocumentBytes) + " bytes")
              .From(UrlPeer(url));
    } else {
      text.transfer = TransferError(result, transfer.errorText(), url);
    }
  } catch (const std::exception& error) {
    text.body.clear();
    text.transfer = base::Fail(error.what()).From(UrlPeer(url));
  }
  return text;
}

}  // namespace

HttpText HttpGetText(const std::string& url, const NetworkOptions& options) {
  Transfer transfer;
  return GetText(transfer, url, options);
}

base::Error HttpStatusError(long status, const std::string& url) {
  return base::Fail(base::ErrorKind::HttpStatus, "HTTP status " + std::to_string(status),
                    {base::ErrorCodeSpace::Http, status})
      .From(UrlPeer(url));
}

std::string UrlPeer(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return {};
  std::string peer;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    peer = std::string(host) + ":" + port;
  }
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parsed);
  return peer;
}

class DownloadSession::Connections {
 public:
  Transfer transfer;
};

DownloadSession::DownloadSession() : connections_(std::make_unique<Connections>()) {}

DownloadSession::~DownloadSession() = default;

TransferResult DownloadToStream(const std::string& url, TransferRequest request,
                                const NetworkOptions& options) {
  DownloadSession session;
  return session.Download(url, std::move(request), options);
}

TransferResult DownloadSession::Download(const std::string& url, TransferRequest request,
                                         const NetworkOptions& options) {
  TransferResult result;
  result.lastResult = CURLE_FAILED_INIT;
  const std::unique_ptr<std::ostream> stream = std::move(request.stream);
  if (stream == nullptr || !*stream) {
    result.status = base::WriteFailure(0, "no file to download into");
    return result;
  }
  try {
    result.status = RunDownload(connections_->transfer, url, request, result, *stream, options);
    // Data still buffered must reach the file too.
    errno = 0;
    stream->flush();
  } catch (const std::exception& error) {
    result.status = base::Fail(error.what());
  }
  if (stream->fail() && result.status) {
    result.status = base::WriteFailure(errno, "the body cannot be written");
  }
  return result;
}

HttpText DownloadSession::GetText(const std::string& url, const NetworkOptions& options) {
  return net::GetText(connections_->transfer, url, options);
}

bool DownloadFile(const std::string& url, const std::filesystem::path& path,
                  const NetworkOptions& options) {
  auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!file->is_open()) return false;
  TransferRequest request;
  request.stream = std::move(file);
  return DownloadToStream(url, std::move(request), options).ok();
}

}  // namespace net
