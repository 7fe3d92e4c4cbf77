/*
 * Takes the calculator's ranked results once, when the calculation ends, and derives filtered
 * lists from that stored copy. Until Update has answered true the stored list is empty, and so are
 * the filtered ones.
 */
#include "routes/routes_manager.h"

#include <algorithm>
#include <set>

namespace routes {

RoutesManager::RoutesManager(RouteCalculator& calculator) : calculator_(calculator) {}

bool RoutesManager::Update() {
  if (finished_) return true;
  // IsFinished sorts the test lists when it answers true, so it has to come before GetResults.
  if (!calculator_.IsFinished()) return false;
  routes_ = calculator_.GetResults();
  finished_ = true;
  return true;
}

std::vector<RouteEntry> RoutesManager::GetDistinctRoutes() const { return DistinctRoutes(routes_); }

std::vector<RouteEntry> RoutesManager::GetPreferredRoutes(const config::LauncherIni& ini) const {
  return PreferredRoutes(routes_, ReadPreferredRouteIdentifier(ini));
}

std::vector<RouteEntry> DistinctRoutes(const std::vector<RouteEntry>& routes) {
  std::vector<RouteEntry> distinct;
  std::set<std::string, std::less<>> taken;
  for (const RouteEntry& route : routes) {
    if (route.score == FailedLatency) continue;
    // insert reports false for an identifier already taken. Failed entries were skipped before
    // this point, so they do not claim an identifier ahead of a measured route.
    if (!taken.insert(route.identifier).second) continue;
    distinct.push_back(route);
  }
  return distinct;
}

std::vector<RouteEntry> PreferredRoutes(const std::vector<RouteEntry>& routes,
                                        std::string_view identifier) {
  // This path does no filtering, so routes whose test failed are included.
  if (identifier.empty()) return routes;
  std::vector<RouteEntry> preferred;
  std::copy_if(
      routes.begin(), routes.end(), std::back_inserter(preferred),
      [&](const RouteEntry& route) { return route.passed && route.identifier == identifier; });
  if (!preferred.empty()) return preferred;
  std::copy_if(routes.begin(), routes.end(), std::back_inserter(preferred),
               [](const RouteEntry& route) { return route.passed; });
  return preferred;
}

std::string ReadPreferredRouteIdentifier(const config::LauncherIni& ini) {
  return ini.ReadPreferredRouteIdentifier();
}

}  // namespace routes
