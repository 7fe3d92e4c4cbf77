#include "launch/service_status.h"

#include <rapidjson/document.h>

#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/json.h"
#include "base/log.h"
#include "net/exchange.h"

namespace launch {
namespace {

constexpr char kUserAgent[] = "Boost.Beast/318";

// The system's millisecond tick counter, wrapping at 32 bits as the status host expects.
std::int32_t TickCount() {
  // Going through the unsigned type keeps the low 32 bits, which are then read as signed:
  // 3000000000 ms becomes -1294967296.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(base::SteadyMilliseconds()));
}

// The answer's body whatever its status; nothing when no complete answer arrived in time.
std::optional<std::string> FetchStatusBody(const ServiceStatusRequest& request,
                                           const std::string& target) {
  const std::string& host = request.settings.serviceStatusHost;
  const std::uint16_t port = request.settings.serviceStatusPort;
  net::HttpExchangeRequest get;
  get.host = host;
  get.port = port;
  get.hostOverrides = request.settings.hostOverrides;
  get.target = target;
  get.hostField = port == 80 ? host : host + ":" + std::to_string(port);
  get.userAgent = kUserAgent;
  get.maxBodyBytes = request.maxBodyBytes;
  get.timeLimit = request.timeLimit;
  base::Result<std::string> body = net::HttpExchange(get);
  if (!body) {
    base::Log(base::LogLevel::Warning, "status",
              "status host, " + target + ": " +
                  base::Describe(base::BlameAddress(std::move(body).failure(), "serviceStatusHost",
                                                    "serviceStatusPort")));
    return std::nullopt;
  }
  return std::move(body).value();
}

}  // namespace

std::string MaintenanceTarget(std::int32_t tick) {
  return "/maintenance_windows/" + std::to_string(tick);
}

std::string_view MaintenanceMessageKey(base::Language language) {
  switch (language) {
    case base::Language::Portuguese:
      return "msg_pt";
    case base::Language::Vietnamese:
      return "msg_vi";
    case base::Language::English:
    case base::Language::Chinese:
      break;
  }
  // English and Chinese both end here, as would a value outside the enumeration.
  return "msg_en";
}

MaintenanceStatus CheckServiceStatus(const ServiceStatusRequest& request) {
  const std::optional<std::string> body = FetchStatusBody(request, MaintenanceTarget(TickCount()));
  if (!body) return {};

  const auto answer = ReadStatusAnswer(*body, request.language);
  if (!answer) {
    base::Log(base::LogLevel::Warning, "status",
              "status host " + request.settings.serviceStatusHost + ": " + answer.error() +
                  "; the game starts as if there were no maintenance");
    return {};
  }
  // The outer result succeeded but the inner optional is empty: the host answered and reports no
  // maintenance.
  if (!answer->has_value()) return {};
  MaintenanceStatus status;
  status.reported = true;
  status.holdsStart = request.ini.ReadExitWhenMaintenance();
  // The first star unwraps the result and the second the optional; both were checked above.
  status.message = std::move(**answer);
  return status;
}

base::Result<std::optional<std::string>> ReadStatusAnswer(std::string_view body,
                                                          base::Language language) {
  rapidjson::Document document;
  if (const base::Status parsed = base::ParseOutsideJson(body, document); !parsed) {
    return base::Fail("the answer is not JSON (" + parsed.error() + ")");
  }
  // FindMember may only be called on an object, so this check must come before the lookups.
  if (!document.IsObject()) return base::Fail("the answer is not a JSON object");
  const auto maintenance = document.FindMember("is_maintenance");
  // Only a JSON true counts. A missing member, false, or another type such as 1 or "true" means no
  // maintenance.
  if (maintenance == document.MemberEnd() || !maintenance->value.IsBool() ||
      !maintenance->value.GetBool()) {
    return std::optional<std::string>();
  }
  const std::string_view key = MaintenanceMessageKey(language);
  // StringRef copies nothing; the key views a string literal, so it stays valid during the lookup.
  const auto text = document.FindMember(rapidjson::Value(
      rapidjson::StringRef(key.data(), static_cast<rapidjson::SizeType>(key.size()))));
  if (text == document.MemberEnd() || !text->value.IsString()) {
    // Maintenance is still reported when its text is missing, so this returns an empty string
    // rather than an empty optional.
    return std::optional<std::string>(std::string());
  }
  return std::optional<std::string>(
      std::string(text->value.GetString(), text->value.GetStringLength()));
}

}  // namespace launch
