/*
 * Serves the files below one root directory over HTTP or TLS and bends the answers as the fault
 * plan asks. Start opens the listening socket and one thread that runs the accept loop and the
 * connections' handlers. Each connection is a Session that cycles through reading a request,
 * planning a Reply, sending its head and then its body piece by piece, until an error, a cut or a
 * close ends it. What the sessions have in common sits in a Shared object that is not changed
 * after Start. Stop joins the thread before it tears anything down, and the handlers rely on that
 * order.
 */
#include "devserver/file_server.h"

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <charconv>
#include <fstream>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/http_date.h"
#include "base/text.h"

namespace devserver {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The most body bytes held in memory and written at once, whatever the size of the file.
constexpr std::size_t kPieceBytes = 16 * 1024;
constexpr std::chrono::seconds kHandshakeTimeout{10};

// Filled in by Start and const from then on. Both callbacks run on the server's single thread, so
// a slow one holds up the other connections.
struct Shared {
  std::filesystem::path root;  // canonical
  std::shared_ptr<FaultPlan> faults;
  std::chrono::seconds idleTimeout;
  std::function<void(const AccessLogEntry&)> accessLog;
  std::function<std::string(const std::string& path)> cacheControl;
};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Needs digits only, from end to end, and a value that fits 64 bits.
std::optional<std::uint64_t> ParseCount(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Both ends are inclusive, so a range holds last - first + 1 bytes.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

enum class RangeAnswer { kWhole, kPart, kUnsatisfiable };

// One "bytes=" range; anything else (several ranges, other units, bad syntax) is ignored and the
// whole body sent, which a client must accept.
RangeAnswer ParseRange(std::string_view header, std::uint64_t size, ByteRange& range) {
  header = Trim(header);
  if (base::AsciiLowercase(header.substr(0, 6)) != "bytes=") return RangeAnswer::kWhole;
  const std::string_view rangeSet = Trim(header.substr(6));
  if (rangeSet.find(',') != std::string_view::npos) return RangeAnswer::kWhole;
  const size_t dash = rangeSet.find('-');
  if (dash == std::string_view::npos) return RangeAnswer::kWhole;
  // A suffix range asks for the final bytes: "bytes=-500" of a 1200-byte file gives 700 to 1199,
  // and a suffix longer than the file gives the whole file as a part.
  if (dash == 0) {
    const std::optional<std::uint64_t> suffix = ParseCount(rangeSet.substr(1));
    if (!suffix) return RangeAnswer::kWhole;
    if (*suffix == 0 || size == 0) return RangeAnswer::kUnsatisfiable;
    range.first = size > *suffix ? size - *suffix : 0;
    range.last = size - 1;
    return RangeAnswer::kPart;
  }
  const std::optional<std::uint64_t> first = ParseCount(rangeSet.substr(0, dash));
  if (!first) return RangeAnswer::kWhole;
  // An open end such as "bytes=100-" keeps this maximum until it is clipped: for 1000 bytes the
  // range becomes 100 to 999.
  std::uint64_t last = UINT64_MAX;
  if (dash + 1 < rangeSet.size()) {
    const std::optional<std::uint64_t> given = ParseCount(rangeSet.substr(dash + 1));
    if (!given || *given < *first) return RangeAnswer::kWhole;
    last = *given;
  }
  // Has to come before the clipping below: it also catches an empty file, for which size - 1 would
  // wrap around.
  if (*first >= size) return RangeAnswer::kUnsatisfiable;
  range.first = *first;
  range.last = std::min(last, size - 1);
  return RangeAnswer::kPart;
}

std::string ContentType(const std::filesystem::path& path) {
  const std::string extension = base::AsciiLowercase(path.extension().string());
  if (extension == ".json") return "application/json";
  if (extension == ".html" || extension == ".htm") return "text/html";
  if (extension == ".txt") return "text/plain";
  return "application/octet-stream";
}

// Sent with status 200 although its text says 503, so a client that looks only at the status takes
// it for the file.
constexpr std::string_view kErrorPage =
    "<html>\r\n<head><title>503 Service Temporarily Unavailable</title></head>\r\n"
    "<body>\r\n<center><h1>503 Service Temporarily Unavailable</h1></center>\r\n"
    "</body>\r\n</html>\r\n";

// The response being sent: its head, where its body comes from and how it is shaped.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> fields;
  // The source of the body whenever `file` is not open.
  std::string memoryBody;
  std::ifstream file;
  std::uint64_t length = 0;  // body bytes to send
  std::optional<std::uint64_t> stallAfter;
  std::optional<std::uint64_t> cutAfter;
  bool resetAtCut = false;  // the cut is a reset (RST) rather than an orderly close
  std::uint64_t dripRate = 0;
  bool endless = false;  // no length: the body goes on with zeros after its last byte
  std::optional<std::uint64_t> corruptAt;  // the body byte sent inverted
  bool keepAlive = true;
  bool headOnly = false;

  // Must be called while `length` still holds the real body size, also for a HEAD request.
  std::string Head() const {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                       std::string(http::obsolete_reason(http::int_to_status(status))) + "\r\n";
    head += "Server: devserver\r\n";
    for (const auto& [name, value] : fields) head += name + ": " + value + "\r\n";
    // Without a length, the body ends only when the connection does.
    if (!endless) head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += keepAlive && !endless ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    return head;
  }
};

// Replaces the header fields, so extra ones such as Allow or Retry-After must be added afterwards.
// The stall, cut, drip and corrupt settings stay and shape this body as well.
void SetMemoryBody(Reply& reply, int status, std::string contentType, std::string body) {
  reply.status = status;
  reply.fields = {{"Content-Type", std::move(contentType)}};
  reply.memoryBody = std::move(body);
  reply.length = reply.memoryBody.size();
}

// Leaves a complete reply in each case: an error body, the open file from its start, or the open
// file placed at the first byte of the range.
void PlanFile(Reply& reply, const Shared& shared, const std::string& target,
              const std::string& rangeHeader, bool ignoreRange) {
  base::Result<std::filesystem::path> resolved = ResolveTarget(shared.root, target);
  if (!resolved) {
    SetMemoryBody(reply, 403, "text/plain", "Forbidden\n");
    return;
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(*resolved, error)) {
    SetMemoryBody(reply, 404, "text/plain", "Not Found\n");
    return;
  }
  const std::uint64_t size = std::filesystem::file_size(*resolved, error);
  reply.file.open(*resolved, std::ios::binary);
  // `error` still holds the result of file_size, so a file that vanished after the check above
  // ends up here too.
  if (error || !reply.file) {
    SetMemoryBody(reply, 500, "text/plain", "Internal Server Error\n");
    return;
  }
  reply.status = 200;
  reply.fields = {{"Content-Type", ContentType(*resolved)}, {"Accept-Ranges", "bytes"}};
  reply.length = size;
  if (rangeHeader.empty() || ignoreRange) return;

  ByteRange range;
  switch (ParseRange(rangeHeader, size, range)) {
    case RangeAnswer::kWhole:
      return;
    case RangeAnswer::kUnsatisfiable:
      // A closed file with length 0 makes an empty body and also rules out an endless one, which
      // needs an open file.
      reply.file.close();
      reply.status = 416;
      reply.fields.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      reply.length = 0;
      return;
    case RangeAnswer::kPart:
      reply.status = 206;
      reply.fields.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                     std::to_string(range.last) + "/" +
                                                     std::to_string(size));
      reply.length = range.last - range.first + 1;
      // WriteBody reads on from the current position and knows nothing of ranges, so the offset
      // must be set here.
      reply.file.seekg(static_cast<std::streamoff>(range.first));
      return;
  }
}

// A session owns itself: each pending operation's handler holds a shared_ptr to it. When a handler
// returns without starting another operation, the last reference goes and the destructor closes
// the socket. A bare return on an error therefore ends the connection.
template <typename Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  // The timer takes its executor from the member `stream_`, not from the moved-from parameter;
  // this works because `stream_` is declared before `timer_`.
  Session(Stream stream, std::shared_ptr<const Shared> shared)
      : stream_(std::move(stream)), shared_(std::move(shared)), timer_(stream_.get_executor()) {}

  // Separate from the constructor because shared_from_this needs a shared_ptr that already owns
  // the object.
  void Run() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      Lowest().expires_after(kHandshakeTimeout);
      stream_.async_handshake(
          ssl::stream_base::server,
          [self = this->shared_from_this()](beast::error_code error) { self->OnHandshake(error); });
    } else {
      DoRead();
    }
  }

 private:
  // The time-outs belong to the TCP stream, which lies beneath the TLS layer when there is one.
  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  void OnHandshake(beast::error_code error) {
    if (error) return;
    DoRead();
  }

  // A parser handles one message, so each request gets a new one. `buffer_` is kept, since it may
  // already hold the start of the next request. A header or body over its limit arrives in OnRead
  // as an error.
  void DoRead() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(64 * 1024);
    Lowest().expires_after(shared_->idleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       self->OnRead(error);
                     });
  }

  void OnRead(beast::error_code error) {
    if (error == http::error::end_of_stream) return Close();
    if (error) return;  // time-out, reset or a malformed request: drop the connection
    Respond(parser_->get());
  }

  void Respond(const http::request<http::string_body>& request) {
    // Faults belong to one request; without this reset a stall or cut would carry over to the next
    // one on a kept connection.
    reply_ = Reply{};
    sent_ = 0;
    reply_.keepAlive = request.keep_alive();
    const std::string target(request.target());
    const std::string range(request[http::field::range]);
    const std::string method(request.method_string());
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& field : request) {
      headers.emplace_back(base::AsciiLowercase(std::string(field.name_string())),
                           std::string(field.value()));
    }

    // Other methods are answered before the fault plan is asked, so they are neither counted nor
    // journaled and consume no first_requests.
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      SetMemoryBody(reply_, 405, "text/plain", "Method Not Allowed\n");
      reply_.fields.emplace_back("Allow", "GET, HEAD");
    } else {
      std::vector<Fault> faults;
      if (shared_->faults != nullptr) {
        faults = shared_->faults->OnRequest(TargetPath(target),
                                            {method, target, range, std::move(headers)});
      }
      std::optional<FaultKind> answer;
      std::optional<std::string> retryAfter;
      bool ignoreRange = false;
      for (const Fault& fault : faults) {
        switch (fault.kind) {
          case FaultKind::kNotFound:
          case FaultKind::kServerError:
          case FaultKind::kUnavailable:
          case FaultKind::kTooManyRequests:
          case FaultKind::kHtmlErrorPage:
            // Only one status can be sent, so the first such fault in the plan wins. The others
            // shape the reply and combine with it.
            if (!answer) answer = fault.kind;
            break;
          case FaultKind::kRetryAfter:
            retryAfter = std::to_string(fault.seconds);
            break;
          case FaultKind::kRetryAfterDate:
            retryAfter = base::FormatHttpDate(std::chrono::system_clock::now() +
                                              std::chrono::seconds(fault.seconds));
            break;
          case FaultKind::kStall:
            // With several stalls the earliest takes effect: 400 and 100 give 100. The maximum
            // stands for "none yet".
            reply_.stallAfter = std::min(reply_.stallAfter.value_or(UINT64_MAX), fault.afterBytes);
            break;
          case FaultKind::kCut:
            reply_.cutAfter = std::min(reply_.cutAfter.value_or(UINT64_MAX), fault.afterBytes);
            break;
          case FaultKind::kReset:
            // Shares its position with kCut. A cut at 100 together with a reset at 500 therefore
            // becomes a reset at 100.
            reply_.cutAfter = std::min(reply_.cutAfter.value_or(UINT64_MAX), fault.afterBytes);
            reply_.resetAtCut = true;
            break;
          case FaultKind::kDrip:
            reply_.dripRate = fault.bytesPerSecond;
            break;
          case FaultKind::kIgnoreRange:
            ignoreRange = true;
            break;
          case FaultKind::kEndless:
            reply_.endless = true;
            break;
          case FaultKind::kCorrupt:
            reply_.corruptAt = fault.afterBytes;
            break;
        }
      }
      if (answer == FaultKind::kNotFound) {
        SetMemoryBody(reply_, 404, "text/plain", "Not Found\n");
      } else if (answer == FaultKind::kServerError) {
        SetMemoryBody(reply_, 500, "text/plain", "Internal Server Error\n");
      } else if (answer == FaultKind::kUnavailable) {
        SetMemoryBody(reply_, 503, "text/plain", "Service Unavailable\n");
      } else if (answer == FaultKind::kTooManyRequests) {
        SetMemoryBody(reply_, 429, "text/plain", "Too Many Requests\n");
      } else if (answer == FaultKind::kHtmlErrorPage) {
        SetMemoryBody(reply_, 200, "text/html", std::string(kErrorPage));
      } else {
        PlanFile(reply_, *shared_, target, range, ignoreRange);
        if ((reply_.status == 200 || reply_.status == 206) && shared_->cacheControl) {
          const std::string policy = shared_->cacheControl(TargetPath(target));
          if (!policy.empty()) reply_.fields.emplace_back("Cache-Control", policy);
        }
      }
      // Comes after the body is chosen because SetMemoryBody would discard the field.
      if (retryAfter) reply_.fields.emplace_back("Retry-After", *retryAfter);
    }
    reply_.headOnly = request.method() == http::verb::head;
    // Endless applies only to a file being sent. HEAD replies, error bodies and unsatisfiable
    // ranges keep their length and end normally.
    reply_.endless = reply_.endless && !reply_.headOnly && reply_.file.is_open();
    // The offset counts within the body sent, not within the file. For a 100-byte part, an offset
    // of 5000 becomes 99.
    if (reply_.corruptAt && reply_.length > 0) {
      reply_.corruptAt = std::min(*reply_.corruptAt, reply_.length - 1);
    }

    if (shared_->accessLog) shared_->accessLog({method, target, range, reply_.status});
    // The order matters for HEAD: the head states the length a GET would have, and only then is
    // the length set to 0 so that WriteBody goes straight to Finish.
    head_ = reply_.Head();
    if (reply_.headOnly) reply_.length = 0;
    Lowest().expires_after(shared_->idleTimeout);
    // async_write does not copy the bytes, so `head_`, like `piece_`, is a member that stays
    // unchanged until the handler runs.
    net::async_write(stream_, net::buffer(head_),
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       if (!error) self->WriteBody();
                     });
  }

  // Sends one piece and is called again after it. The end of the body is tested first, so a cut or
  // stall at or beyond the length has no effect. When a cut and a stall share a position, the cut
  // wins.
  void WriteBody() {
    if (sent_ >= reply_.length && reply_.endless) return WriteZeros();
    if (sent_ >= reply_.length) return Finish();
    if (reply_.cutAfter && sent_ >= *reply_.cutAfter) {
      if (reply_.resetAtCut) return Reset();
      return Cut();
    }
    if (reply_.stallAfter && sent_ >= *reply_.stallAfter) return Stall();

    // Pieces stop exactly at the next event. With 40000 bytes and a stall at 20000, the writes are
    // 16384 and 3616 bytes, then Stall. The count cannot be 0, because the positions already
    // reached were handled above.
    std::uint64_t count = std::min<std::uint64_t>(reply_.length - sent_, kPieceBytes);
    if (reply_.cutAfter) count = std::min(count, *reply_.cutAfter - sent_);
    if (reply_.stallAfter) count = std::min(count, *reply_.stallAfter - sent_);
    // About ten pieces a second, and at least one byte so that rates below 10 still advance.
    if (reply_.dripRate > 0)
      count = std::min(count, std::max<std::uint64_t>(1, reply_.dripRate / 10));

    piece_.resize(static_cast<std::size_t>(count));
    if (reply_.file.is_open()) {
      reply_.file.read(piece_.data(), static_cast<std::streamsize>(count));
      // The file shrank under us: the promised length cannot be kept.
      if (static_cast<std::uint64_t>(reply_.file.gcount()) != count) return Cut();
    } else {
      std::copy_n(reply_.memoryBody.data() + sent_, count, piece_.data());
    }
    // The first comparison keeps the unsigned subtraction from wrapping. Offset 20000 falls into
    // the piece that starts at 16384, at index 3616; inverting all its bits guarantees a different
    // byte.
    if (reply_.corruptAt && *reply_.corruptAt >= sent_ && *reply_.corruptAt - sent_ < count) {
      piece_[*reply_.corruptAt - sent_] = static_cast<char>(~piece_[*reply_.corruptAt - sent_]);
    }
    Lowest().expires_after(shared_->idleTimeout);
    net::async_write(stream_, net::buffer(piece_),
                     [self = this->shared_from_this()](beast::error_code error, std::size_t bytes) {
                       self->OnWriteBody(error, bytes);
                     });
  }

  void OnWriteBody(beast::error_code error, std::size_t bytes) {
    if (error) return;
    sent_ += bytes;
    if (reply_.dripRate == 0) return WriteBody();
    // The pause is the time the piece should take: 50 bytes at 500 a second give 100000
    // microseconds.
    const auto pause = std::chrono::microseconds(bytes * 1000000 / reply_.dripRate);
    timer_.expires_after(pause);
    timer_.async_wait([self = this->shared_from_this()](beast::error_code waitError) {
      if (!waitError) self->WriteBody();
    });
  }

  // Zeros after the body, for as long as the client takes them.
  void WriteZeros() {
    // Cuts, stalls and drip no longer apply here. Only a failed write ends the loop, such as when
    // the client leaves or takes nothing for the idle time-out.
    piece_.assign(kPieceBytes, '\0');
    Lowest().expires_after(shared_->idleTimeout);
    net::async_write(stream_, net::buffer(piece_),
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       if (!error) self->WriteZeros();
                     });
  }

  // Silent until the client gives up (or the server stops).
  void Stall() {
    // The pending read keeps the session alive and notices the client closing. Anything the client
    // sends also completes it and leads to the cut.
    Lowest().expires_never();
    stream_.async_read_some(
        net::buffer(scratch_),
        [self = this->shared_from_this()](beast::error_code, std::size_t) { self->Cut(); });
  }

  // Closes the TCP socket directly, also under TLS, so the client gets no TLS closing message.
  // Errors do not matter, as the peer may already be gone.
  void Cut() {
    beast::error_code ignored;
    Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    Lowest().socket().close(ignored);
  }

  // A zero linger time makes the close send RST instead of FIN.
  void Reset() {
    // There is no shutdown first, as in Cut, because that would send the FIN this is meant to
    // avoid.
    beast::error_code ignored;
    Lowest().socket().set_option(net::socket_base::linger(true, 0), ignored);
    Lowest().socket().close(ignored);
  }

  void Finish() {
    // Not held while the connection waits for its next request: on Windows an open file can
    // be neither replaced nor removed, and the repository changes under a kept connection.
    reply_.file.close();
    if (reply_.keepAlive) return DoRead();
    Close();
  }

  // The orderly end. TLS sends its closing message under a time limit and then cuts; plain TCP
  // ends the sending side, and the socket closes when the session is destroyed.
  void Close() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      Lowest().expires_after(kHandshakeTimeout);
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->Cut(); });
    } else {
      beast::error_code ignored;
      Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  Stream stream_;
  std::shared_ptr<const Shared> shared_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Reply reply_;
  std::string head_;
  std::vector<char> piece_;
  // Body bytes of the current reply already written; for a range this is not the offset in the
  // file.
  std::uint64_t sent_ = 0;
  net::steady_timer timer_;
  std::array<char, 512> scratch_{};
};

}  // namespace

// Escapes stay as they are, so faults and the journal are keyed by the path as sent, such as
// "/a%20b".
std::string TargetPath(std::string_view target) {
  return std::string(target.substr(0, target.find_first_of("?#")));
}

// Checks twice: the decoded segments must not climb, and the path with its symbolic links resolved
// must still lie under the root. Success does not mean that the file exists, which is left to the
// caller.
base::Result<std::filesystem::path> ResolveTarget(const std::filesystem::path& root,
                                                  std::string_view target) {
  const std::string path = TargetPath(target);
  if (path.empty() || path.front() != '/') return base::Fail("not a path: " + path);
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    // Both digits must be present, so a path ending in "%4" is refused. For "%2F" the result is 2
    // * 16 + 15 = 47, a slash. Decoding comes before the split, so "%2e%2e" is seen as "..".
    const int high = i + 2 < path.size() ? HexValue(path[i + 1]) : -1;
    const int low = i + 2 < path.size() ? HexValue(path[i + 2]) : -1;
    if (high < 0 || low < 0) return base::Fail("bad escape in " + path);
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }

  std::filesystem::path relative;
  size_t start = 1;
  while (start <= decoded.size()) {
    // Without a further slash find gives npos, which the minimum turns into the end of the text.
    // "/a//b" yields "a", an empty segment that is skipped, and "b".
    const size_t end = std::min(decoded.find('/', start), decoded.size());
    const std::string_view segment = std::string_view(decoded).substr(start, end - start);
    // A backslash separates directories on Windows, and a NUL would end the name early in system
    // calls. The explicit length 2 is what keeps the NUL in the search set.
    if (segment == "." || segment == ".." ||
        segment.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
      return base::Fail("refused path " + path);
    }
    if (!segment.empty()) relative /= std::string(segment);
    start = end + 1;
  }

  std::error_code error;
  const std::filesystem::path base = std::filesystem::weakly_canonical(root, error);
  if (error) return base::Fail("cannot resolve " + root.string());
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(base / relative, error);
  if (error) return base::Fail("cannot resolve " + path);
  // A link inside the root that points elsewhere shows up here as a relative path starting with
  // "..".
  const std::filesystem::path inside = resolved.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") return base::Fail("outside the root: " + path);
  return resolved;
}

struct FileServer::Impl {
  FileServerOptions options;
  std::shared_ptr<const Shared> shared;
  std::unique_ptr<ssl::context> tls;
  std::unique_ptr<net::io_context> io;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<net::steady_timer> acceptRetry;
  std::thread thread;
  std::uint16_t port = 0;

  // One accept is outstanding at a time. The handlers hold a bare `this`, which is valid because
  // Stop joins the thread before the Impl goes.
  void DoAccept() {
    acceptor->async_accept(net::make_strand(*io),
                           [this](beast::error_code error, tcp::socket socket) {
                             OnAccept(error, std::move(socket));
                           });
  }

  void OnAccept(beast::error_code error, tcp::socket socket) {
    if (error == net::error::operation_aborted) return;
    if (error) {
      // Out of descriptors and the like: try again shortly instead of spinning.
      acceptRetry->expires_after(std::chrono::milliseconds(100));
      acceptRetry->async_wait([this](beast::error_code waitError) {
        if (!waitError) DoAccept();
      });
      return;
    }
    if (tls != nullptr) {
      // The temporary pointer is dropped after Run; from then on the pending operation keeps the
      // session alive.
      std::make_shared<Session<TlsStream>>(TlsStream(std::move(socket), *tls), shared)->Run();
    } else {
      std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), shared)
          ->Run();
    }
    DoAccept();
  }
};

FileServer::FileServer(FileServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

FileServer::~FileServer() { Stop(); }

// `io` is set only once the socket listens, and it is the mark of a running server. After a
// failure it is still null, so Start can be called again.
base::Status FileServer::Start() {
  Impl& impl = *impl_;
  if (impl.io != nullptr) return base::Fail("the server is already running");
  std::error_code fileError;
  const std::filesystem::path root = std::filesystem::canonical(impl.options.root, fileError);
  if (fileError || !std::filesystem::is_directory(root, fileError)) {
    return base::Fail("not a directory: " + impl.options.root.string());
  }
  auto shared = std::make_shared<Shared>();
  shared->root = root;
  shared->faults = impl.options.faults;
  shared->idleTimeout = impl.options.idleTimeout;
  shared->accessLog = impl.options.accessLog;
  shared->cacheControl = impl.options.cacheControl;
  impl.shared = std::move(shared);

  beast::error_code error;
  if (impl.options.tls) {
    impl.tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    impl.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1);
    impl.tls->use_certificate_chain(net::buffer(impl.options.tls->certificateChainPem), error);
    if (!error) {
      impl.tls->use_private_key(net::buffer(impl.options.tls->privateKeyPem), ssl::context::pem,
                                error);
    }
    if (error) return base::Fail("TLS identity: " + error.message());
  }

  const net::ip::address address = net::ip::make_address(impl.options.bindAddress, error);
  if (error) return base::Fail("bad bind address " + impl.options.bindAddress);
  auto io = std::make_unique<net::io_context>(1);
  auto acceptor = std::make_unique<tcp::acceptor>(*io);
  const tcp::endpoint endpoint(address, impl.options.port);
  acceptor->open(endpoint.protocol(), error);
  if (!error) acceptor->set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor->bind(endpoint, error);
  if (!error) acceptor->listen(net::socket_base::max_listen_connections, error);
  if (error) {
    return base::Fail("cannot listen on " + impl.options.bindAddress + ":" +
                      std::to_string(impl.options.port) + ": " + error.message());
  }
  // With port 0 the system picks a free port, so the real number is read back from the socket.
  impl.port = acceptor->local_endpoint(error).port();
  impl.acceptRetry = std::make_unique<net::steady_timer>(*io);
  impl.acceptor = std::move(acceptor);
  impl.io = std::move(io);
  // The first accept must be queued before the thread starts, since run() returns at once when it
  // has no work.
  impl.DoAccept();
  impl.thread = std::thread([context = impl.io.get()] {
    for (;;) {
      try {
        // Returns once Stop has stopped the context. After an exception from a handler, run() can
        // simply be called again without a restart.
        context->run();
        return;
      } catch (const std::exception&) {
        // One broken exchange must not take the server down.
      }
    }
  });
  return {};
}

// Does nothing when the server is not running, so repeated calls and the destructor are fine. It
// must not be called from the access log or cache control callback, because the thread would then
// join itself. Replies still being sent are broken off, not completed.
void FileServer::Stop() {
  Impl& impl = *impl_;
  if (impl.io == nullptr) return;
  impl.io->stop();
  if (impl.thread.joinable()) impl.thread.join();
  // The timer and the acceptor refer to the context and therefore go before it.
  impl.acceptRetry.reset();
  impl.acceptor.reset();
  // Destroying the context destroys the sessions its pending operations hold, closing them.
  impl.io.reset();
  impl.tls.reset();
}

// 0 until a first successful Start; after Stop it still gives the last port.
std::uint16_t FileServer::port() const { return impl_->port; }

}  // namespace devserver
