#pragma once

// The ranked routes as the view model, the settings panel and the game launch see them. Used on
// the UI thread only.

#include <string>
#include <string_view>
#include <vector>

#include "config/launcher_ini.h"
#include "routes/route_calculator.h"
#include "routes/route_types.h"

namespace routes {

class RoutesManager {
 public:
  // The calculator outlives the manager (it is process-wide in the launcher).
  explicit RoutesManager(RouteCalculator& calculator);

  // False while the calculation runs; at its end takes the ranked results once and answers true
  // from then on, so the routes do not change after the route stage.
  bool Update();

  std::vector<RouteEntry> GetRoutes() const { return routes_; }

  // Without failed routes, one entry per identifier (the best, since the routes are ranked).
  std::vector<RouteEntry> GetDistinctRoutes() const;

  // The routes handed to the game client: the player's preferred route identifier
  // ([NETWORK] PreferredRouteIdentifier of config.ini, read now so a choice made in this session
  // counts) narrows them as PreferredRoutes does.
  std::vector<RouteEntry> GetPreferredRoutes(const config::LauncherIni& ini) const;

 private:
  RouteCalculator& calculator_;
  std::vector<RouteEntry> routes_;
  bool finished_ = false;
};

// Drops entries whose score is exactly FailedLatency and every entry whose identifier an earlier
// entry already had; keeps the order.
std::vector<RouteEntry> DistinctRoutes(const std::vector<RouteEntry>& routes);

// All routes when the identifier is empty. With an identifier: the routes that carry it and
// passed their test, in order; when none of them passed, every route that passed, in order. A
// route whose test failed is never handed over in place of one that works, so the result may be
// empty when no route passed.
std::vector<RouteEntry> PreferredRoutes(const std::vector<RouteEntry>& routes,
                                        std::string_view identifier);

std::string ReadPreferredRouteIdentifier(const config::LauncherIni& ini);

}  // namespace routes
