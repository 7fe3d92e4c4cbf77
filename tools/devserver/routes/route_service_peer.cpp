#include "route_service_peer.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "crypto/blowfish.h"
#include "crypto/envelope.h"

namespace devserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

struct RouteServicePeer::State {
  State(const std::string& key, RouteDescription routes, RouteServiceFaults injected)
      : cipher(key), description(std::move(routes)), faults(std::move(injected)) {}

  const crypto::CBlowFish cipher;
  const RouteDescription description;
  const RouteServiceFaults faults;
  std::shared_ptr<ConnectionStats> stats = std::make_shared<ConnectionStats>();
  // Guards requests, which sessions append to while another thread may be copying the log.
  mutable std::mutex mutex;
  std::vector<RouteServiceRequest> requests;
};

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

constexpr char kTarget[] = "/api/v2/routes";
// A body above 65536 bytes makes the read fail, so OnRequest is not reached: such a request is
// neither recorded nor answered.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

// The length is passed explicitly, so a zero byte in the sealed text would be escaped by the
// writer instead of ending the string.
std::string ResultBody(const std::string& sealed) {
  rapidjson::StringBuffer text;
  Writer writer(text);
  writer.StartObject();
  writer.Key("result");
  writer.String(sealed.data(), static_cast<rapidjson::SizeType>(sealed.size()));
  writer.EndObject();
  return text.GetString();
}

// The request's envelope opened, or "" when it is not one.
std::string OpenRequest(const crypto::CBlowFish& cipher, const std::string& body) {
  rapidjson::Document request;
  request.Parse(body.data(), body.size());
  // The checks run in this order because HasMember needs an object and operator[] needs the member
  // to exist.
  if (request.HasParseError() || !request.IsObject() || !request.HasMember("result") ||
      !request["result"].IsString()) {
    return {};
  }
  const auto opened = crypto::DecryptEnvelope(cipher, request["result"].GetString());
  if (!opened) return {};
  // Cuts the text at its first zero byte, so "abc" followed by zero bytes becomes "abc"; without a
  // zero byte, find gives npos and the whole text is kept. Text that starts with a zero byte also
  // comes out empty and is later answered with bad_request.
  return opened->substr(0, opened->find('\0'));
}

class ServiceSession : public std::enable_shared_from_this<ServiceSession> {
 public:
  // The initialisers depend on the member order: timer_ takes its executor from socket_, and
  // connection_ takes its stats from state_.
  ServiceSession(tcp::socket socket, std::shared_ptr<RouteServicePeer::State> state)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        state_(std::move(state)),
        connection_(state_->stats) {}

  void Start() {
    parser_.body_limit(kMaxRequestBytes);
    http::async_read(socket_, buffer_, parser_,
                     [self = shared_from_this()](const error_code& error, std::size_t) {
                       if (!error) self->OnRequest();
                     });
  }

 private:
  void OnRequest() {
    const auto& request = parser_.get();
    RouteServiceRequest record;
    record.method = std::string(request.method_string());
    record.target = std::string(request.target());
    for (const auto& field : request) {
      record.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    record.body = request.body();
    record.document = OpenRequest(state_->cipher, record.body);
    {
      std::lock_guard lock(state_->mutex);
      state_->requests.push_back(record);
    }

    const RouteServiceFaults& faults = state_->faults;
    if (faults.silent) return Drain(socket_, shared_from_this());
    if (request.method() != http::verb::post || request.target() != kTarget) {
      return Answer(http::status::not_found, "");
    }
    if (record.document.empty()) return Answer(http::status::bad_request, "");

    std::string body;
    if (faults.body) {
      body = *faults.body;
    } else {
      error_code ignored;
      const std::string caller = socket_.remote_endpoint(ignored).address().to_string();
      const std::string document =
          faults.document ? *faults.document : MakeRouteDocument(state_->description, caller);
      body = ResultBody(crypto::EncryptEnvelope(state_->cipher, document));
    }
    timer_.expires_after(faults.delay);
    timer_.async_wait([self = shared_from_this(), body = std::move(body)](const error_code&) {
      self->Answer(static_cast<http::status>(self->state_->faults.status), body);
    });
  }

  void Answer(http::status status, std::string body) {
    response_.result(status);
    response_.version(11);
    response_.set(http::field::content_type, "application/json");
    response_.keep_alive(false);
    response_.body() = std::move(body);
    if (state_->faults.chunked) {
      response_.chunked(true);
    } else {
      response_.prepare_payload();
    }
    WriteThenShutdown(socket_, response_, shared_from_this());
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::shared_ptr<RouteServicePeer::State> state_;
  OpenConnection connection_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  http::response<http::string_body> response_;
};

}  // namespace

// Pure function of its arguments, writing keys in a fixed order. The access point and WebSocket
// lists are written even when empty. Here ipv6 is a JSON boolean, while WebSocketHostName spells
// it "1" or "0".
std::string MakeRouteDocument(const RouteDescription& description,
                              const std::string& remoteAddress) {
  rapidjson::StringBuffer text;
  Writer writer(text);
  writer.StartObject();
  writer.Key("remote_ipaddr");
  writer.String(remoteAddress.c_str());
  writer.Key("tcp-ping-port");
  writer.Int(description.tcpPingPort);

  writer.Key("access_point_list");
  writer.StartArray();
  for (const auto& route : description.accessPoints) {
    writer.StartObject();
    writer.Key("id");
    writer.Int(route.id);
    writer.Key("address");
    writer.String(route.address.c_str());
    writer.EndObject();
  }
  writer.EndArray();

  writer.Key("web_socket_list");
  writer.StartArray();
  for (const auto& route : description.webSockets) {
    writer.StartObject();
    writer.Key("service_id");
    writer.Int(route.serviceId);
    writer.Key("dns_identifier");
    writer.String(route.dnsIdentifier.c_str());
    writer.Key("location");
    writer.String(route.location.c_str());
    writer.Key("ipv6");
    writer.Bool(route.ipv6);
    writer.Key("weight");
    writer.Int(route.weight);
    writer.Key("fallback_port");
    writer.Bool(route.fallbackPort);
    writer.EndObject();
  }
  writer.EndArray();

  // The flag separates a missing list from an empty one: with no proxies, true writes
  // "tcp_proxy_list":[] and false leaves the key out. The map list below works the same way with
  // its own flag.
  if (description.sendTcpProxyList) {
    writer.Key("tcp_proxy_list");
    writer.StartArray();
    for (const auto& route : description.tcpProxies) {
      writer.StartObject();
      writer.Key("ping_server_proxy_ipaddress");
      writer.String(route.address.c_str());
      writer.Key("ping_server_proxy_port");
      writer.Int(route.port);
      writer.Key("location");
      writer.String(route.location.c_str());
      writer.EndObject();
    }
    writer.EndArray();
  }
  if (description.sendTcpProxyMapList) {
    writer.Key("tcp_proxy_map_list");
    writer.StartArray();
    for (const auto& mapping : description.proxyMappings) {
      writer.StartObject();
      writer.Key("original_port");
      writer.Int(mapping.originalPort);
      writer.Key("proxy_ipaddress");
      writer.String(mapping.proxyAddress.c_str());
      writer.Key("proxy_port");
      writer.Int(mapping.proxyPort);
      writer.EndObject();
    }
    writer.EndArray();
  }
  writer.EndObject();
  return text.GetString();
}

RouteServicePeer::RouteServicePeer(std::string routeCipherKey, RouteDescription description,
                                   RouteServiceFaults faults)
    : state_(std::make_shared<State>(routeCipherKey, std::move(description), std::move(faults))) {}

// The accept callback captures this, so the loop is stopped before the members are destroyed.
RouteServicePeer::~RouteServicePeer() { Stop(); }

base::Status RouteServicePeer::Start() {
  return loop_.Serve([this](tcp::socket socket) {
    // The session gets its own reference to state_, so the state lasts as long as the last
    // session, whatever happens to the peer.
    std::make_shared<ServiceSession>(std::move(socket), state_)->Start();
  });
}

void RouteServicePeer::Stop() { loop_.Stop(); }

int RouteServicePeer::openConnections() const { return state_->stats->open.load(); }

// Returns a copy taken under the lock, so the caller can walk it while sessions go on appending.
std::vector<RouteServiceRequest> RouteServicePeer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace devserver
