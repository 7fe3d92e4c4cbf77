/*
 * Builds the sealed request for the route service, posts it and turns the sealed answer into
 * endpoint records. Reading goes in two layers: the outer JSON yields an envelope string, the
 * route cipher opens it, and the text inside is parsed again as JSON. One SchemaReader serves both
 * layers and the list readers, so the first complaint is the one that gets reported. The answer is
 * filled in a local object and returned only at the end, so a failure at any step discards what
 * was read so far. Nothing is kept between calls; the caller supplies cipher, settings and port
 * override.
 */
#include "routes/route_service_client.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <exception>
#include <limits>

#include "base/json.h"
#include "crypto/envelope.h"
#include "net/exchange.h"

namespace routes {
namespace {

using rapidjson::Value;

constexpr char kUserAgent[] = "zure-lib";
constexpr char kContentType[] = "application/json";

std::string WriteCompact(const Value& value) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  value.Accept(writer);
  // The explicit size copies the buffer by length instead of by searching for a terminating zero.
  return std::string(text.GetString(), text.GetSize());
}

// Reads typed members and keeps the first complaint.
class SchemaReader {
 public:
  // Empty until a read fails, so it is worth asking for only after one of the readers returned
  // false or null.
  const std::string& error() const { return error_; }

  // An array whose items are all objects.
  const Value* ObjectArray(const Value& object, const char* name) {
    // The pointer handed back refers into the parsed document and lives only as long as that
    // document. An empty array passes.
    const Value* value = Member(object, name, &Value::IsArray, "an array");
    if (value == nullptr) return nullptr;
    for (const Value& item : value->GetArray()) {
      // Complain returns null, so one statement both records the problem and fails the read.
      if (!item.IsObject()) return Complain(name, "not an array of objects");
    }
    return value;
  }

  // On failure `out` keeps its old value. Assigning with the length preserves zero bytes inside
  // the JSON string.
  bool String(const Value& object, const char* name, std::string& out) {
    const Value* value = Member(object, name, &Value::IsString, "a string");
    if (value != nullptr) out.assign(value->GetString(), value->GetStringLength());
    return value != nullptr;
  }

  bool Int(const Value& object, const char* name, std::int32_t& out) {
    // RapidJSON's IsInt rejects 3.0, which parses as a double, and 3000000000, which does not fit
    // in 32 signed bits; both end as a complaint.
    const Value* value = Member(object, name, &Value::IsInt, "a 32-bit integer");
    if (value != nullptr) out = value->GetInt();
    return value != nullptr;
  }

  // The service's 16-bit fields arrive as 32-bit integers and are narrowed, as its peers do.
  bool Port(const Value& object, const char* name, std::uint16_t& out) {
    std::int32_t value = 0;
    if (!Int(object, name, value)) return false;
    // The cast keeps the low 16 bits: 443 stays 443, while 70000 becomes 70000 - 65536 = 4464.
    out = static_cast<std::uint16_t>(value);
    return true;
  }

  bool Bool(const Value& object, const char* name, bool& out) {
    const Value* value = Member(object, name, &Value::IsBool, "a boolean");
    if (value != nullptr) out = value->GetBool();
    return value != nullptr;
  }

 private:
  // Shared lookup behind the typed readers. `is` points to the RapidJSON type test to apply, and
  // `type` words the complaint. The test has to pass before a caller uses the matching getter,
  // because those getters require the right type.
  const Value* Member(const Value& object, const char* name, bool (Value::*is)() const,
                      const char* type) {
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd()) return Complain(name, "missing");
    if (!(member->value.*is)()) return Complain(name, std::string("not ") + type);
    return &member->value;
  }

  const Value* Complain(const char* name, const std::string& problem) {
    // Later complaints do not overwrite the first. A text reads, for example: answer member "id"
    // is not a 32-bit integer.
    if (error_.empty()) error_ = std::string("answer member \"") + name + "\" is " + problem;
    return nullptr;
  }

  std::string error_;
};

// Each endpoint gets the same `port`, chosen by the caller, since the list items are read for id
// and address only. On failure `out` may already hold earlier items; the caller drops the whole
// answer then.
base::Status ReadAccessPoints(SchemaReader& reader, const Value& document, std::uint16_t port,
                              std::vector<AccessPointEndpoint>& out) {
  const Value* list = reader.ObjectArray(document, "access_point_list");
  if (list == nullptr) return base::Fail(reader.error());
  for (const Value& item : list->GetArray()) {
    AccessPointEndpoint endpoint;
    endpoint.port = port;
    if (!reader.Int(item, "id", endpoint.id) || !reader.String(item, "address", endpoint.address)) {
      return base::Fail(reader.error());
    }
    out.push_back(std::move(endpoint));
  }
  return {};
}

base::Status ReadWebSockets(SchemaReader& reader, const Value& document,
                            const RouteServiceSettings& settings,
                            std::vector<WebSocketEndpoint>& out) {
  const Value* list = reader.ObjectArray(document, "web_socket_list");
  if (list == nullptr) return base::Fail(reader.error());
  for (const Value& item : list->GetArray()) {
    WebSocketEndpoint endpoint;
    // The chain stops at the first member that fails, so the complaint names the earliest bad
    // member in this order.
    if (!reader.Int(item, "service_id", endpoint.serviceId) ||
        !reader.String(item, "dns_identifier", endpoint.dnsIdentifier) ||
        !reader.String(item, "location", endpoint.location) ||
        !reader.Bool(item, "ipv6", endpoint.ipv6) || !reader.Int(item, "weight", endpoint.weight) ||
        !reader.Bool(item, "fallback_port", endpoint.fallbackPort)) {
      return base::Fail(reader.error());
    }
    // Must follow the reads above, because the name is composed from the location, IPv6 flag and
    // DNS identifier just filled in.
    endpoint.hostName = WebSocketHostName(settings, endpoint);
    out.push_back(std::move(endpoint));
  }
  return {};
}

base::Status ReadTcpProxies(SchemaReader& reader, const Value& document, RouteAnswer& answer) {
  // Both lists or neither: a port map without its proxies (or the reverse) is ignored.
  if (!document.HasMember("tcp_proxy_list") || !document.HasMember("tcp_proxy_map_list")) {
    return {};
  }
  const Value* proxies = reader.ObjectArray(document, "tcp_proxy_list");
  const Value* mappings = reader.ObjectArray(document, "tcp_proxy_map_list");
  // Both arrays are checked before either is walked. If both are bad, the complaint about the
  // proxy list is the one kept.
  if (proxies == nullptr || mappings == nullptr) return base::Fail(reader.error());
  for (const Value& item : proxies->GetArray()) {
    TcpProxyEndpoint endpoint;
    if (!reader.String(item, "ping_server_proxy_ipaddress", endpoint.address) ||
        !reader.Port(item, "ping_server_proxy_port", endpoint.port) ||
        !reader.String(item, "location", endpoint.location)) {
      return base::Fail(reader.error());
    }
    answer.tcpProxies.push_back(std::move(endpoint));
  }
  for (const Value& item : mappings->GetArray()) {
    TcpProxyMapping mapping;
    if (!reader.Port(item, "original_port", mapping.originalPort) ||
        !reader.String(item, "proxy_ipaddress", mapping.proxyAddress) ||
        !reader.Port(item, "proxy_port", mapping.proxyPort)) {
      return base::Fail(reader.error());
    }
    answer.proxyMappings.push_back(std::move(mapping));
  }
  return {};
}

}  // namespace

// The host name serves both as the connection target and as the Host field, so an entry in
// hostOverrides leaves the field set here unchanged.
base::Result<std::string> PostJson(const std::string& host, const std::string& target,
                                   const std::string& body, const PostOptions& options) {
  net::HttpExchangeRequest request;
  request.host = host;
  request.port = options.port;
  request.hostOverrides = options.hostOverrides;
  request.method = net::HttpExchangeRequest::Method::Post;
  request.target = target;
  request.hostField = host;
  request.userAgent = kUserAgent;
  request.contentType = kContentType;
  request.body = body;
  request.maxBodyBytes = options.maxBodyBytes;
  request.timeLimit = options.timeLimit;
  return net::HttpExchange(request);
}

std::string BuildRouteRequest(const crypto::CBlowFish& routeCipher, std::int32_t gameType) {
  rapidjson::Document request(rapidjson::kObjectType);
  request.AddMember("game-type", gameType, request.GetAllocator());
  // For a gameType of 3 the text that gets sealed is {"game-type":3}.
  const std::string sealed = crypto::EncryptEnvelope(routeCipher, WriteCompact(request));

  rapidjson::Document body(rapidjson::kObjectType);
  // This Value constructor refers to the characters of `sealed` without copying them, so `sealed`
  // has to stay alive until the body is written out below.
  body.AddMember("result", Value(sealed.data(), static_cast<rapidjson::SizeType>(sealed.size())),
                 body.GetAllocator());
  return WriteCompact(body);
}

base::Result<RouteAnswer> ReadRouteAnswer(std::string_view body,
                                          const crypto::CBlowFish& routeCipher,
                                          const RouteServiceSettings& settings,
                                          std::uint16_t accessPointPortOverride) {
  rapidjson::Document outer;
  if (auto parsed = base::ParseOutsideJson(body, outer); !parsed) {
    return base::Fail("answer is not JSON: " + parsed.error());
  }
  if (!outer.IsObject()) return base::Fail("answer is not a JSON object");
  SchemaReader reader;
  std::string sealed;
  if (!reader.String(outer, "result", sealed)) return base::Fail(reader.error());

  base::Result<std::string> opened = crypto::DecryptEnvelope(routeCipher, sealed);
  if (!opened) return base::Fail("answer envelope: " + opened.error());
  // The text ends at the first zero byte: the padding of the last block is not part of it.
  std::string_view text = *opened;
  // Without a zero byte, find returns npos and substr keeps the whole text. The view points into
  // `opened`, which therefore has to outlive the parse.
  text = text.substr(0, text.find('\0'));
  rapidjson::Document document;
  if (auto parsed = base::ParseOutsideJson(text, document); !parsed) {
    return base::Fail("answer envelope does not hold JSON: " + parsed.error());
  }
  if (!document.IsObject()) return base::Fail("answer envelope does not hold a JSON object");

  RouteAnswer answer;
  // These two are required whatever the settings enable, and the ping port must be known before
  // the access points are read.
  if (!reader.String(document, "remote_ipaddr", answer.remoteAddress) ||
      !reader.Port(document, "tcp-ping-port", answer.tcpPingPort)) {
    return base::Fail(reader.error());
  }
  if (settings.accessPointTestsEnabled) {
    // An override of 0 means none: with ping port 4000, override 0 gives 4000 and override 5000
    // gives 5000.
    const std::uint16_t port =
        accessPointPortOverride != 0 ? accessPointPortOverride : answer.tcpPingPort;
    if (auto status = ReadAccessPoints(reader, document, port, answer.accessPoints); !status) {
      return base::Fail(status.error());
    }
  }
  if (settings.webSocketTestsEnabled) {
    if (auto status = ReadWebSockets(reader, document, settings, answer.webSockets); !status) {
      return base::Fail(status.error());
    }
  }
  // Unlike the two lists above, an enabled proxy list may be absent from the answer without
  // failing it.
  if (settings.tcpProxyTestsEnabled) {
    if (auto status = ReadTcpProxies(reader, document, answer); !status) {
      return base::Fail(status.error());
    }
  }
  return answer;
}

// With label "x", location "eu", no IPv6, identifier "7" and domain ".d" the result is "rxeu07.d".
// The domain brings its own leading dot.
std::string WebSocketHostName(const RouteServiceSettings& settings,
                              const WebSocketEndpoint& endpoint) {
  return "r" + settings.webSocketHostLabel + endpoint.location + (endpoint.ipv6 ? "1" : "0") +
         endpoint.dnsIdentifier + settings.webSocketDomain;
}

}  // namespace routes
