#pragma once

// Asks the service status host, right before the game starts, whether the game service is in
// maintenance. One synchronous HTTP GET per Play press; nothing is cached.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/language.h"
#include "base/result.h"
#include "config/deployment_settings.h"
#include "config/launcher_ini.h"

namespace launch {

struct ServiceStatusRequest {
  const config::DeploymentSettings& settings;  // status host and port, host overrides
  const config::LauncherIni& ini;              // update.ini: [MAINTENANCE] ExitWhenMaintenance
  base::Language language = base::Language::English;  // of the message
  // Name resolution, connection, request and answer together: a status host that does not
  // answer holds the Play command no longer than this.
  std::chrono::milliseconds timeLimit{5000};
  std::size_t maxBodyBytes = 64 * 1024;  // a larger answer counts as no answer
};

struct MaintenanceStatus {
  bool reported = false;  // the service reports maintenance
  // The game must not be started now: maintenance is reported and update.ini does not switch
  // the check off.
  bool holdsStart = false;
  std::string message;  // the service's text for the language, "" unless reported
};

// Every answer that cannot be used, and every failed request (no name, refused, dropped, timed
// out, too large), counts as no maintenance.
MaintenanceStatus CheckServiceStatus(const ServiceStatusRequest& request);

// The message of a status answer that reports maintenance ("" when it has none for `language`);
// nothing when the answer reports none; an error when the answer is not a JSON object.
base::Result<std::optional<std::string>> ReadStatusAnswer(std::string_view body,
                                                          base::Language language);

// "/maintenance_windows/%d" with the tick count as a signed 32-bit number.
std::string MaintenanceTarget(std::int32_t tick);

// The member of the status document that holds the message for `language`.
std::string_view MaintenanceMessageKey(base::Language language);

}  // namespace launch
