#include "devserver/status/status_host.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace devserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

// Created once in the StatusHost constructor and kept across Stop and Start, so the answer and the
// recorded requests outlive a restart. The mutex guards both.
struct StatusHost::State {
  mutable std::mutex mutex;
  StatusAnswer answer;
  std::vector<StatusRequest> requests;
};

namespace {

constexpr std::string_view kTargetPrefix = "/maintenance_windows/";
constexpr std::size_t kMaxRequestBytes = 16 * 1024;

// "/maintenance_windows/" and a signed decimal number.
bool IsStatusTarget(std::string_view target) {
  // For a target shorter than the prefix, substr yields the whole target, which cannot equal the
  // prefix. The substr on the next line therefore always starts within the string.
  if (target.substr(0, kTargetPrefix.size()) != kTargetPrefix) return false;
  std::string_view number = target.substr(kTargetPrefix.size());
  // One minus sign is allowed: "-12" becomes "12" and passes, while "-" becomes empty and fails. A
  // query string such as "12?x=1" fails on the "?".
  if (!number.empty() && number.front() == '-') number.remove_prefix(1);
  return !number.empty() && std::all_of(number.begin(), number.end(), [](char c) {
    // isdigit is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

class StatusSession : public std::enable_shared_from_this<StatusSession> {
 public:
  StatusSession(tcp::socket socket, std::shared_ptr<StatusHost::State> state)
      : socket_(std::move(socket)), state_(std::move(state)) {}

  void Start() {
    // A request over either limit makes the read complete with an error. The session then ends
    // with nothing recorded and no reply.
    parser_.body_limit(kMaxRequestBytes);
    parser_.header_limit(kMaxRequestBytes);
    http::async_read(socket_, buffer_, parser_,
                     [self = shared_from_this()](const error_code& error, std::size_t) {
                       if (!error) self->OnRequest();
                     });
  }

 private:
  void OnRequest() {
    const auto& request = parser_.get();
    StatusRequest record;
    record.method = std::string(request.method_string());
    record.target = std::string(request.target());
    for (const auto& field : request) {
      record.fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    StatusAnswer answer;
    {
      std::lock_guard lock(state_->mutex);
      state_->requests.push_back(record);
      answer = state_->answer;
    }

    switch (answer.mode) {
      case StatusAnswer::Mode::Drop: {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        return;
      }
      case StatusAnswer::Mode::Stall:
        return Drain(socket_, shared_from_this());
      case StatusAnswer::Mode::Answer:
        break;
    }
    if (request.method() != http::verb::get || !IsStatusTarget(record.target)) {
      return Answer(http::status::not_found, "text/plain", "not found");
    }
    if (answer.body) {
      return Answer(static_cast<http::status>(answer.httpStatus), "text/html", *answer.body);
    }
    Answer(static_cast<http::status>(answer.httpStatus), "application/json",
           MakeStatusDocument(answer));
  }

  void Answer(http::status status, const char* contentType, std::string body) {
    response_.result(status);
    response_.version(11);
    response_.set(http::field::content_type, contentType);
    response_.keep_alive(false);
    response_.body() = std::move(body);
    response_.prepare_payload();
    WriteThenShutdown(socket_, response_, shared_from_this());
  }

  tcp::socket socket_;
  std::shared_ptr<StatusHost::State> state_;
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
  http::response<http::string_body> response_;
};

}  // namespace

// With maintenance false and one message "en" -> "Hi" the result is
// {"is_maintenance":false,"msg_en":"Hi"}. Messages follow in map order, by language code; with no
// maintenance value and no messages the result is {}.
std::string MakeStatusDocument(const StatusAnswer& answer) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  writer.StartObject();
  if (answer.maintenance) {
    writer.Key("is_maintenance");
    writer.Bool(*answer.maintenance);
  }
  for (const auto& [language, message] : answer.messages) {
    const std::string key = "msg_" + language;
    writer.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
    writer.String(message.c_str(), static_cast<rapidjson::SizeType>(message.size()));
  }
  writer.EndObject();
  return std::string(text.GetString(), text.GetSize());
}

StatusHost::StatusHost(StatusHostOptions options)
    : requestedPort_(options.port), state_(std::make_shared<State>()) {
  state_->answer = std::move(options.answer);
}

StatusHost::~StatusHost() { Stop(); }

base::Status StatusHost::Start() {
  auto served = loop_.Serve(
      [state = state_](tcp::socket socket) {
        std::make_shared<StatusSession>(std::move(socket), state)->Start();
      },
      requestedPort_);
  if (!served) return base::Fail("status host: " + served.error());
  return {};
}

void StatusHost::Stop() { loop_.Stop(); }

void StatusHost::Describe(ReadyLine& line) const {
  line.Add("serviceStatusHost", std::string("127.0.0.1"));
  line.Add("serviceStatusPort", static_cast<std::int64_t>(port()));
}

std::uint16_t StatusHost::port() const { return loop_.port(); }

void StatusHost::SetAnswer(StatusAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answer = std::move(answer);
}

std::vector<StatusRequest> StatusHost::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

const char* const kStatusUsage =
    "  --status-port N       port of the service status host (default: ephemeral)\n"
    "  --status-maintenance on|off|absent\n"
    "                        \"is_maintenance\" of the status document (default: off)\n"
    "  --status-message LANG=TEXT\n"
    "                        \"msg_LANG\" of the status document, LANG en, pt or vi\n"
    "                        (repeatable)\n"
    "  --status-code N       HTTP status of the status answer (default: 200)\n"
    "  --status-body TEXT    the whole answer body in place of the document\n"
    "  --status-fault drop|stall\n"
    "                        close without answering, or never answer\n";

// There are three outcomes: true when the option was stored, false for an unknown name, and an
// error for a known name with a bad value.
base::Result<bool> ParseStatusOption(const std::string& name, const std::string& value,
                                     StatusHostOptions& options) {
  StatusAnswer& answer = options.answer;
  if (name == "--status-port" || name == "--status-code") {
    unsigned number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    const unsigned low = name == "--status-port" ? 0 : 100;
    const unsigned high = name == "--status-port" ? 65535 : 999;
    // The end check refuses trailing text such as "80x". The range check runs before the narrowing
    // cast below, so 65536 is refused and does not wrap to port 0.
    if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
        number < low || number > high) {
      return base::Fail(name + ": not a number from " + std::to_string(low) + " to " +
                        std::to_string(high) + ": \"" + value + "\"");
    }
    if (name == "--status-port") {
      options.port = static_cast<std::uint16_t>(number);
    } else {
      answer.httpStatus = number;
    }
  } else if (name == "--status-maintenance") {
    if (value == "on") {
      answer.maintenance = true;
    } else if (value == "off") {
      answer.maintenance = false;
    } else if (value == "absent") {
      answer.maintenance.reset();
    } else {
      return base::Fail(name + ": expected on, off or absent");
    }
  } else if (name == "--status-message") {
    // Only the first "=" splits: "en=a=b" stores "a=b" under "en", and "en=" stores an empty
    // message. Without any "=", language is the whole value and the npos test refuses it.
    const auto equals = value.find('=');
    const std::string language = value.substr(0, equals);
    if (equals == std::string::npos || (language != "en" && language != "pt" && language != "vi")) {
      return base::Fail(name + ": expected en=TEXT, pt=TEXT or vi=TEXT");
    }
    answer.messages[language] = value.substr(equals + 1);
  } else if (name == "--status-body") {
    // An empty value still sets the optional, so the reply then has an empty body and not the
    // document.
    answer.body = value;
  } else if (name == "--status-fault") {
    if (value == "drop") {
      answer.mode = StatusAnswer::Mode::Drop;
    } else if (value == "stall") {
      answer.mode = StatusAnswer::Mode::Stall;
    } else {
      return base::Fail(name + ": expected drop or stall");
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace devserver
