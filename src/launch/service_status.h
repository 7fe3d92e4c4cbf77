#pragma once

// Asks the service status host, right before the game starts, whether the game service is in
// maintenance. One synchronous HTTP GET per Play press; nothing is cached.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/deployment_settings.h"
#include "config/launcher_ini.h"

namespace launch {

// The display language, numbered as the text table numbers it.
enum class StatusLanguage : std::uint8_t {
  English = 0,
  Portuguese = 1,
  Vietnamese = 2,
  Chinese = 3
};

// The text the caller looks up for the maintenance caption ("System Maintenance").
inline constexpr std::uint32_t kMaintenanceCaptionTextId = 20;

struct ServiceStatusRequest {
  const config::DeploymentSettings& settings;  // status host and port, host overrides
  const config::LauncherIni& ini;              // update.ini: [MAINTENANCE] ExitWhenMaintenance
  StatusLanguage language = StatusLanguage::English;
  std::string_view maintenanceCaption;  // text 20 in `language`
  // Name resolution, connection, request and answer together: a status host that does not
  // answer holds the Play command no longer than this.
  std::chrono::milliseconds timeLimit{5000};
  std::size_t maxBodyBytes = 64 * 1024;  // a larger answer counts as no answer
};

// True when the game must not be started now. Only when the service reports maintenance are
// `caption` (the maintenance caption) and `message` (the service's text for the language) appended
// to. Every answer that cannot be used, and every failed request (no name, refused, dropped,
// timed out, too large), counts as no maintenance.
bool CheckServiceStatus(std::string& caption, std::string& message,
                        const ServiceStatusRequest& request);

// The message of a status answer that reports maintenance ("" when it has none for `language`);
// nothing when the answer reports none; an error when the answer is not a JSON object.
base::Result<std::optional<std::string>> ReadStatusAnswer(std::string_view body,
                                                          StatusLanguage language);

// "/maintenance_windows/%d" with the tick count as a signed 32-bit number.
std::string MaintenanceTarget(std::int32_t tick);

// The member of the status document that holds the message for `language`.
std::string_view MaintenanceMessageKey(StatusLanguage language);

}  // namespace launch
