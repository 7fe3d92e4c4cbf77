#pragma once

// Writes the deployment settings of a running devserver in the launcher's settings format, so a
// script can point a launcher at it with --settings.

#include <string>

#include "config/deployment_settings.h"

namespace devserver {

// Every key of `settings` as the launcher's settings file holds it (keys as hex digits).
std::string SettingsJson(const config::DeploymentSettings& settings);

}  // namespace devserver
