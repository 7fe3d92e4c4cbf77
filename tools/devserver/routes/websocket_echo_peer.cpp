#include "websocket_echo_peer.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace devserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

constexpr char kTarget[] = "/route-test";

// Cuts a port off the name: "a.test:8080" becomes "a.test". With more than one colon the text is
// left whole, so an address like "::1" is not cut short.
std::string HostWithoutPort(beast::string_view host) {
  std::string name(host);
  const auto colon = name.rfind(':');
  if (colon != std::string::npos && name.find(':') == colon) name.erase(colon);
  return name;
}

class EchoSession : public std::enable_shared_from_this<EchoSession> {
 public:
  EchoSession(tcp::socket socket, std::shared_ptr<WebSocketEchoPeer::State> state)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        state_(std::move(state)),
        connection_(state_->stats) {}

  void Start() {
    // Read with plain HTTP, not by the WebSocket stream, because the host and target decide what
    // happens before a handshake is accepted.
    http::async_read(socket_, buffer_, request_,
                     [self = shared_from_this()](const error_code& error, std::size_t) {
                       if (!error) self->OnRequest();
                     });
  }

 private:
  void OnRequest() {
    const std::string host = HostWithoutPort(request_[http::field::host]);
    {
      std::lock_guard lock(state_->mutex);
      state_->handshakes.push_back(
          {host, std::string(request_.target()), std::string(request_[http::field::user_agent]),
           std::string(request_[http::field::sec_websocket_version]),
           request_.find(http::field::sec_websocket_extensions) != request_.end()});
      const auto found = state_->hosts.find(host);
      behaviour_ = found != state_->hosts.end() ? found->second : state_->fallback;
    }
    if (behaviour_.mode == PeerMode::Silent) return Drain(socket_, shared_from_this());
    if (request_.target() != kTarget) return Refuse(http::status::not_found);
    if (!websocket::is_upgrade(request_)) return Refuse(http::status::bad_request);
    if (behaviour_.mode == PeerMode::Reject) return Refuse(http::status::forbidden);

    stream_ = std::make_unique<websocket::stream<tcp::socket>>(std::move(socket_));
    stream_->async_accept(request_, [self = shared_from_this()](const error_code& error) {
      if (!error) self->Read();
    });
  }

  void Refuse(http::status status) {
    response_ = std::make_unique<http::response<http::string_body>>(status, request_.version());
    response_->keep_alive(false);
    response_->prepare_payload();
    WriteThenShutdown(socket_, *response_, shared_from_this());
  }

  void Read() {
    stream_->async_read(buffer_, [self = shared_from_this()](const error_code& error, std::size_t) {
      // This error means that a close frame arrived, so its code is logged, such as 1000 for a
      // normal close. A connection that simply breaks gives another error and leaves no entry.
      if (error == websocket::error::closed) {
        std::lock_guard lock(self->state_->mutex);
        self->state_->closeCodes.push_back(self->stream_->reason().code);
      }
      if (error) return;
      self->timer_.expires_after(self->behaviour_.delay);
      self->timer_.async_wait([self](const error_code&) { self->Echo(); });
    });
  }

  void Echo() {
    // Counted before sending, so a client that has its echo always finds it counted.
    connection_.stats().echoes.fetch_add(1);
    // Repeats the kind of the received message, so text comes back as text and binary as binary.
    stream_->text(stream_->got_text());
    stream_->async_write(buffer_.data(),
                         [self = shared_from_this()](const error_code& error, std::size_t) {
                           if (error) return;
                           // Cleared only after the write, which was still using the data. Reads
                           // append to the buffer, so without this the messages "aa" and "bb"
                           // would come back as "aa" and "aabb".
                           self->buffer_.consume(self->buffer_.size());
                           const int echoes = ++self->echoes_;
                           // The count starts at 1 here, so a dropAfter of 0 never matches and the
                           // session goes on.
                           if (echoes == self->behaviour_.dropAfter) {
                             // No close frame: the client's closing handshake fails.
                             error_code ignored;
                             beast::get_lowest_layer(*self->stream_).close(ignored);
                             return;
                           }
                           self->Read();
                         });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::shared_ptr<WebSocketEchoPeer::State> state_;
  OpenConnection connection_;
  PeerBehaviour behaviour_;
  int echoes_ = 0;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  std::unique_ptr<http::response<http::string_body>> response_;
  std::unique_ptr<websocket::stream<tcp::socket>> stream_;
};

}  // namespace

// Behaviour for hosts that have no entry of their own. It is set without the lock because no
// session exists yet.
WebSocketEchoPeer::WebSocketEchoPeer(PeerBehaviour fallback) { state_->fallback = fallback; }

WebSocketEchoPeer::~WebSocketEchoPeer() { Stop(); }

// Can be called while serving, as the lock is shared with OnRequest. A second call for the same
// host replaces the first, and the name must carry no port to match.
void WebSocketEchoPeer::SetHostBehaviour(const std::string& host, PeerBehaviour behaviour) {
  std::lock_guard lock(state_->mutex);
  state_->hosts[host] = behaviour;
}

base::Status WebSocketEchoPeer::Start() {
  return loop_.Serve([this](tcp::socket socket) {
    std::make_shared<EchoSession>(std::move(socket), state_)->Start();
  });
}

void WebSocketEchoPeer::Stop() { loop_.Stop(); }

// Copies under the lock, so the result does not change while sessions continue.
std::vector<WebSocketEchoPeer::Handshake> WebSocketEchoPeer::handshakes() const {
  std::lock_guard lock(state_->mutex);
  return state_->handshakes;
}

// Codes are in the order in which the closes were seen, not that of the handshakes, so the two
// lists cannot be paired by index.
std::vector<int> WebSocketEchoPeer::closeCodes() const {
  std::lock_guard lock(state_->mutex);
  return state_->closeCodes;
}

}  // namespace devserver
