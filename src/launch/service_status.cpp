#include "launch/service_status.h"

#include <rapidjson/document.h>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <exception>
#include <optional>

#include "base/clock.h"
#include "base/json.h"
#include "base/log.h"
#include "net/resolve.h"

namespace launch {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

constexpr char kUserAgent[] = "Boost.Beast/318";

// The system's millisecond tick counter, wrapping at 32 bits as the status host expects.
std::int32_t TickCount() {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(base::SteadyMilliseconds()));
}

void Complete(asio::io_context& context) {
  context.restart();
  context.run();
}

// The answer's body whatever its status; nothing when no complete answer arrived in time.
std::optional<std::string> FetchStatusBody(const ServiceStatusRequest& request,
                                           const std::string& target) {
  const std::string& host = request.settings.serviceStatusHost;
  const std::uint16_t port = request.settings.serviceStatusPort;
  const auto fail = [&](std::string_view step, std::string_view why) -> std::optional<std::string> {
    base::Log(base::LogLevel::Warning, "status",
              "status host " + host + ":" + std::to_string(port) + target + ": " +
                  std::string(step) + " failed: " + std::string(why));
    return std::nullopt;
  };
  try {
    const auto deadline = net::Clock::now() + request.timeLimit;
    // The host goes into the Host field as it is.
    if (!net::IsPlainHostName(host)) return fail("the host name", "not a plain host name");
    const auto endpoints = net::ResolveTcp(host, port, request.settings.hostOverrides, deadline);
    if (!endpoints) return fail("name resolution", "no address in time");

    asio::io_context context;
    beast::tcp_stream stream(context);
    // One deadline for the whole exchange: a host that trickles bytes cannot stretch it.
    stream.expires_at(deadline);
    beast::error_code error;
    stream.async_connect(*endpoints,
                         [&](const beast::error_code& ec, const tcp::endpoint&) { error = ec; });
    Complete(context);
    if (error) return fail("connect", error.message());

    http::request<http::empty_body> get{http::verb::get, target, 11};
    get.set(http::field::host, port == 80 ? host : host + ":" + std::to_string(port));
    get.set(http::field::user_agent, kUserAgent);
    http::async_write(stream, get, [&](const beast::error_code& ec, std::size_t) { error = ec; });
    Complete(context);
    if (error) return fail("request", error.message());

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(request.maxBodyBytes);
    // The header on its own first: Boost 1.74's parser skips its body limit check for a
    // Content-Length that arrives in the same buffer as the start of the body.
    http::async_read_header(stream, buffer, parser,
                            [&](const beast::error_code& ec, std::size_t) { error = ec; });
    Complete(context);
    if (error) return fail("reading the answer's header", error.message());
    if (const auto length = parser.content_length(); length && *length > request.maxBodyBytes) {
      return fail("reading the answer", "body of " + std::to_string(*length) + " bytes too large");
    }
    http::async_read(stream, buffer, parser,
                     [&](const beast::error_code& ec, std::size_t) { error = ec; });
    Complete(context);
    if (error) return fail("reading the answer's body", error.message());
    if (parser.get().body().size() > request.maxBodyBytes) {
      return fail("reading the answer", "body too large");
    }

    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    return parser.release().body();
  } catch (const std::exception& error) {
    return fail("the exchange", error.what());
  }
}

}  // namespace

std::string MaintenanceTarget(std::int32_t tick) {
  return "/maintenance_windows/" + std::to_string(tick);
}

std::string_view MaintenanceMessageKey(StatusLanguage language) {
  switch (language) {
    case StatusLanguage::Portuguese:
      return "msg_pt";
    case StatusLanguage::Vietnamese:
      return "msg_vi";
    case StatusLanguage::English:
    case StatusLanguage::Chinese:
      break;
  }
  return "msg_en";
}

bool CheckServiceStatus(std::string& caption, std::string& message,
                        const ServiceStatusRequest& request) {
  const std::optional<std::string> body = FetchStatusBody(request, MaintenanceTarget(TickCount()));
  if (!body) return false;

  const auto answer = ReadStatusAnswer(*body, request.language);
  if (!answer) {
    base::Log(base::LogLevel::Warning, "status",
              "status host " + request.settings.serviceStatusHost + ": " + answer.error() +
                  "; the game starts as if there were no maintenance");
    return false;
  }
  if (!answer->has_value()) return false;
  caption.append(request.maintenanceCaption);
  message.append(**answer);
  return request.ini.ReadExitWhenMaintenance();
}

base::Result<std::optional<std::string>> ReadStatusAnswer(std::string_view body,
                                                          StatusLanguage language) {
  rapidjson::Document document;
  if (const base::Status parsed = base::ParseOutsideJson(body, document); !parsed) {
    return base::Fail("the answer is not JSON (" + parsed.error() + ")");
  }
  if (!document.IsObject()) return base::Fail("the answer is not a JSON object");
  const auto maintenance = document.FindMember("is_maintenance");
  if (maintenance == document.MemberEnd() || !maintenance->value.IsBool() ||
      !maintenance->value.GetBool()) {
    return std::optional<std::string>();
  }
  const std::string_view key = MaintenanceMessageKey(language);
  const auto text = document.FindMember(rapidjson::Value(
      rapidjson::StringRef(key.data(), static_cast<rapidjson::SizeType>(key.size()))));
  if (text == document.MemberEnd() || !text->value.IsString()) {
    return std::optional<std::string>(std::string());
  }
  return std::optional<std::string>(
      std::string(text->value.GetString(), text->value.GetStringLength()));
}

}  // namespace launch
