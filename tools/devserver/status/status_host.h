#pragma once

// The service status host: answers GET "/maintenance_windows/N" with a status document
// ({"is_maintenance": ..., "msg_en": ..., "msg_pt": ..., "msg_vi": ...}) or whatever a test
// sets instead: another HTTP status, a raw body, a dropped or a silent connection.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "devserver/component.h"
#include "devserver/peer_loop.h"

namespace devserver {

struct StatusAnswer {
  enum class Mode {
    Answer,  // send the document (or `body`) with `httpStatus`
    Drop,    // read the request, then close without a word
    Stall,   // read the request and never answer
  };
  Mode mode = Mode::Answer;
  unsigned httpStatus = 200;
  // "is_maintenance"; nothing leaves the member out.
  std::optional<bool> maintenance = false;
  // Message members by language code: "en" -> "msg_en", "pt" -> "msg_pt", "vi" -> "msg_vi".
  std::map<std::string, std::string> messages;
  // The whole body in place of the document (a string "true", an HTML page, ...).
  std::optional<std::string> body;
};

// The status document of `answer`, written compactly.
std::string MakeStatusDocument(const StatusAnswer& answer);

struct StatusRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> fields;  // in the order received
};

struct StatusHostOptions {
  std::uint16_t port = 0;  // 0: ephemeral
  StatusAnswer answer;
};

class StatusHost : public Component {
 public:
  explicit StatusHost(StatusHostOptions options = {});
  ~StatusHost() override;

  // Listens on 127.0.0.1 and serves on its own thread.
  base::Status Start() override;
  // Joins the thread and closes every connection.
  void Stop() override;
  // serviceStatusHost and serviceStatusPort, as the deployment settings name them.
  void Describe(ReadyLine& line) const override;

  std::uint16_t port() const;
  // Takes effect for the next request.
  void SetAnswer(StatusAnswer answer);
  std::vector<StatusRequest> requests() const;

  struct State;

 private:
  std::uint16_t requestedPort_;
  std::shared_ptr<State> state_;
  PeerLoop loop_;
};

// Reads the status host's command-line options (--status-*) into `options`. Answers false for
// an option that is not one of them.
base::Result<bool> ParseStatusOption(const std::string& name, const std::string& value,
                                     StatusHostOptions& options);

extern const char* const kStatusUsage;

}  // namespace devserver
