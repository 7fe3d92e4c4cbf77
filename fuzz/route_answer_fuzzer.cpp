// The route service's answer. The first byte chooses what the rest is, so the fuzzer reaches
// both layers: odd, the HTTP body as the server sends it; even, the document inside the envelope
// (sealed here with the fuzzing key).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/blowfish.h"
#include "crypto/envelope.h"
#include "fuzz_checks.h"
#include "routes/route_service_client.h"

namespace {

const crypto::CBlowFish& Cipher() {
  static const crypto::CBlowFish cipher("Quillmere-fuzzing-route-key");
  return cipher;
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string body =
      (data[0] & 1) != 0
          ? std::string(rest)
          : "{\"result\":\"" + Escaped(crypto::EncryptEnvelope(Cipher(), rest)) + "\"}";

  routes::RouteServiceSettings settings;
  settings.accessPointTestsEnabled = (data[0] & 2) != 0;
  settings.webSocketTestsEnabled = (data[0] & 4) != 0;
  settings.tcpProxyTestsEnabled = (data[0] & 8) != 0;
  settings.webSocketHostLabel = "label";
  settings.webSocketDomain = ".routes.test";
  const auto answer = routes::ReadRouteAnswer(body, Cipher(), settings, 0);
  if (!answer) {
    fuzzing::Require(!answer.error().empty());
    return 0;
  }
  for (const auto& endpoint : answer->webSockets) {
    fuzzing::Require(endpoint.hostName == routes::WebSocketHostName(settings, endpoint));
  }
  return 0;
}
