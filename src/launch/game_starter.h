#pragma once

// Hands the measured routes to the game client and starts it: the routes, port map and public
// address go into a scrambled record file in the temporary directory, and main.exe in the
// working directory gets " dac " and the file's name as its parameters.

#include <memory>
#include <string>

#include "config/launcher_ini.h"
#include "launch/launch_record.h"
#include "platform/system.h"
#include "routes/route_calculator.h"
#include "routes/routes_manager.h"

namespace launch {

// The parameters the game client is started with; the record file's name follows when there
// are routes.
inline constexpr std::string_view kGameParameters = " dac ";
inline constexpr std::string_view kGameProgram = "main.exe";

class GameStarter {
 public:
  // The routes manager is the one the view model holds; the calculator (the process's) and the
  // platform outlive the starter. `launchRecordKey` is the deployment's 46-byte key.
  GameStarter(std::shared_ptr<const routes::RoutesManager> routesManager,
              const routes::RouteCalculator& calculator, platform::System& system,
              std::string launchRecordKey, LaunchFileNameSource fileNames = {});

  // Writes the record and starts the game client without waiting for it. True when the client
  // was started. The record, which holds the player's address, is written only when there are
  // routes to hand over, and removed again when the client cannot be started. A record that
  // cannot be written fails the launch: the client would otherwise be pointed at a name in the
  // shared temporary directory that anyone could have created.
  bool LaunchGame();

  // Hands over only the routes of the player's preferred route ([NETWORK]
  // PreferredRouteIdentifier of config.ini, read at launch) that passed their test, or every
  // route that passed when none of them did.
  void UsePreferredRoute(const config::LauncherIni& ini) { preferredRouteIni_ = &ini; }

 private:
  std::shared_ptr<const routes::RoutesManager> routesManager_;
  const routes::RouteCalculator& calculator_;
  platform::System& system_;
  std::string launchRecordKey_;
  LaunchFileNameSource fileNames_;
  const config::LauncherIni* preferredRouteIni_ = nullptr;
};

}  // namespace launch
