/*
 * Turns a JSON description into the settings for the route peers and exposes those peers as a
 * devserver component. Parsing is lenient about members, where a missing or mistyped one takes its
 * fallback, but strict about array items that are not objects and about unknown modes, which end
 * it with an error. Cipher key, label and domain are copied from the deployment settings, not read
 * from the JSON. Describe reports the addresses through the same ApplyTo that configures a
 * deployment.
 */
#include "routes_component.h"

#include <rapidjson/document.h>

#include <fstream>
#include <sstream>

namespace devserver {
namespace {

using rapidjson::Value;

// The object must really be a JSON object, as FindMember requires; callers check that first.
// Values such as 10.5, "10" or 3000000000 are not ints to RapidJSON and give the fallback.
int IntMember(const Value& object, const char* name, int fallback) {
  const auto it = object.FindMember(name);
  return it != object.MemberEnd() && it->value.IsInt() ? it->value.GetInt() : fallback;
}

std::string StringMember(const Value& object, const char* name, const char* fallback = "") {
  const auto it = object.FindMember(name);
  return it != object.MemberEnd() && it->value.IsString() ? it->value.GetString() : fallback;
}

// A missing member, false and a non-boolean such as 1 all give false.
bool BoolMember(const Value& object, const char* name) {
  const auto it = object.FindMember(name);
  return it != object.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

// The member names are parameters because the access points share one behaviour, kept at the top
// level under other names. Other PeerBehaviour fields keep their defaults.
base::Result<PeerBehaviour> Behaviour(const Value& object, const char* delayName = "delayMs",
                                      const char* modeName = "mode") {
  PeerBehaviour behaviour;
  behaviour.delay = std::chrono::milliseconds(IntMember(object, delayName, 0));
  // A missing or non-string mode counts as "echo". The comparison is case-sensitive, so "Echo" is
  // an error.
  const std::string mode = StringMember(object, modeName, "echo");
  if (mode == "echo") {
    behaviour.mode = PeerMode::Echo;
  } else if (mode == "silent") {
    behaviour.mode = PeerMode::Silent;
  } else if (mode == "reject") {
    behaviour.mode = PeerMode::Reject;
  } else {
    return base::Fail("unknown mode \"" + mode + "\"");
  }
  return behaviour;
}

// Null covers both an absent member and one that is not an array, so the caller skips the list in
// either case. The pointer refers into the document and is valid only while that lives.
const Value* ArrayMember(const Value& object, const char* name) {
  const auto it = object.FindMember(name);
  return it != object.MemberEnd() && it->value.IsArray() ? &it->value : nullptr;
}

}  // namespace

base::Result<RoutePeersDescription> ParseRoutesDescription(std::string_view json,
                                                           const config::DeploymentSettings& keys) {
  rapidjson::Document document;
  // The length is passed because a string_view need not end in a zero byte.
  document.Parse(json.data(), json.size());
  if (document.HasParseError() || !document.IsObject()) {
    return base::Fail("the route description is not a JSON object");
  }
  // The flags for sending the proxy lists and the service faults are not read from the JSON and
  // keep their defaults. An empty object {} is therefore valid and gives a description with empty
  // lists.
  RoutePeersDescription description;
  description.routeCipherKey = keys.routeCipherKey;
  description.webSocketHostLabel = keys.webSocketHostLabel;
  description.webSocketDomain = keys.webSocketDomain;

  if (const Value* list = ArrayMember(document, "webSockets")) {
    for (const Value& item : list->GetArray()) {
      if (!item.IsObject()) return base::Fail("webSockets: items must be objects");
      WebSocketSite site;
      site.route.serviceId = IntMember(item, "serviceId", 0);
      site.route.dnsIdentifier = StringMember(item, "dnsIdentifier");
      site.route.location = StringMember(item, "location");
      site.route.ipv6 = BoolMember(item, "ipv6");
      site.route.weight = IntMember(item, "weight", 0);
      site.route.fallbackPort = BoolMember(item, "fallbackPort");
      auto behaviour = Behaviour(item);
      // The list name is put in front of the inner error, for example: webSockets: unknown mode
      // "fast".
      if (!behaviour) return base::Fail("webSockets: " + behaviour.error());
      site.behaviour = *behaviour;
      description.webSockets.push_back(std::move(site));
    }
  }
  if (const Value* list = ArrayMember(document, "tcpProxies")) {
    for (const Value& item : list->GetArray()) {
      if (!item.IsObject()) return base::Fail("tcpProxies: items must be objects");
      auto behaviour = Behaviour(item);
      if (!behaviour) return base::Fail("tcpProxies: " + behaviour.error());
      description.tcpProxies.push_back({StringMember(item, "location"), *behaviour});
    }
  }
  if (const Value* list = ArrayMember(document, "accessPoints")) {
    for (const Value& item : list->GetArray()) {
      if (!item.IsObject()) return base::Fail("accessPoints: items must be objects");
      AccessPointRoute route;
      route.id = IntMember(item, "id", 0);
      description.accessPoints.push_back(route);
    }
    // Read once, after the items, since one peer serves the whole list. Without an accessPoints
    // array these two members are not looked at, so a bad accessPointMode then goes unreported.
    auto behaviour = Behaviour(document, "accessPointDelayMs", "accessPointMode");
    if (!behaviour) return base::Fail("accessPoints: " + behaviour.error());
    description.accessPointBehaviour = *behaviour;
  }
  if (const Value* list = ArrayMember(document, "proxyMappings")) {
    for (const Value& item : list->GetArray()) {
      if (!item.IsObject()) return base::Fail("proxyMappings: items must be objects");
      // The values follow the field order of ProxyMappingRoute: original port, proxy address,
      // proxy port.
      description.proxyMappings.push_back({IntMember(item, "originalPort", 0),
                                           StringMember(item, "proxyAddress", "127.0.0.1"),
                                           IntMember(item, "proxyPort", 0)});
    }
  }
  return description;
}

// Errors from parsing get the file name in front, so one message can read: routes.json:
// tcpProxies: items must be objects. An empty file opens but fails in the parser.
base::Result<RoutePeersDescription> LoadRoutesDescription(const std::filesystem::path& file,
                                                          const config::DeploymentSettings& keys) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return base::Fail("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  auto description = ParseRoutesDescription(text.str(), keys);
  if (!description) return base::Fail(file.string() + ": " + description.error());
  return description;
}

RoutesComponent::RoutesComponent(RoutePeersDescription description)
    : peers_(std::move(description)) {}

void RoutesComponent::Describe(ReadyLine& line) const {
  config::DeploymentSettings settings;
  // Fills temporary settings just to read the addresses back. Before Start, or after Stop, both
  // ports come out as 0.
  peers_.ApplyTo(settings);
  line.Add("routeServiceHost", settings.routeServiceHost);
  line.Add("routeServicePort", static_cast<std::int64_t>(settings.routeServicePort));
  line.Add("webSocketPort", static_cast<std::int64_t>(settings.webSocketPort));
}

}  // namespace devserver
