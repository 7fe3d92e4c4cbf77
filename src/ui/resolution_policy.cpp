/*
 * Filters the display's modes down to those the settings panel offers, picks the one a first run
 * stores, and builds the list labels. The functions keep no state; the order of the offered list
 * matters, because DefaultResolution searches it from the end and returns an index into it.
 */
#include "ui/resolution_policy.h"

#include "ui/text_format.h"

namespace GameLauncher {

std::vector<ResolutionEntry> OfferedResolutions(const DisplaySize& current,
                                                const std::vector<DisplaySize>& modes) {
  std::vector<ResolutionEntry> offered;
  for (const DisplaySize& mode : modes) {
    const std::uint32_t w = mode.width;
    const std::uint32_t h = mode.height;
    // A mode is dropped here only when both sides are too small: 640x480 goes, 1024x576 stays.
    if (w < 800 && h < 600) continue;
    // The zero height test has to come before the division below.
    if (w > current.width || h > current.height || h == 0) continue;
    const float aspect = static_cast<float>(w) / static_cast<float>(h);
    bool wide;
    // The ranges leave room for near misses: 1360x768 (1.7708) and 1366x768 (1.7786) count as
    // wide, while 1280x1024 (1.25) and 1920x1200 (1.6) are left out.
    if (aspect >= 1.33f && aspect <= 1.3334f) {
      wide = false;
    } else if (aspect >= 1.77f && aspect <= 1.7787f) {
      wide = true;
    } else {
      continue;
    }
    bool known = false;
    for (const ResolutionEntry& entry : offered) {
      known = known || (entry.width == w && entry.height == h);
    }
    if (!known) offered.push_back({w, h, aspect, wide});
  }
  return offered;
}

std::optional<std::size_t> DefaultResolution(const std::vector<ResolutionEntry>& offered,
                                             const DisplaySize& screen) {
  if (offered.empty()) return std::nullopt;
  const bool landscape = screen.width > screen.height;
  const std::uint32_t limit = landscape ? screen.height : screen.width;

  std::size_t chosen = 0;
  // Stopping at 1 keeps the unsigned index from wrapping below zero; entry 0 is the fallback
  // already held in chosen. On a 1920x1080 screen with a list ending in 1600x900 and 1920x1080,
  // the search passes the last entry and takes 1600x900.
  for (std::size_t i = offered.size() - 1; i >= 1; --i) {
    const ResolutionEntry& entry = offered[i];
    if (landscape) {
      if (entry.height < limit) {
        chosen = i;
        break;
      }
    } else if (entry.width <= limit) {
      chosen = entry.width == limit ? i - 1 : 0;
      break;
    }
  }
  return chosen;
}

std::string ResolutionLabel(const ResolutionEntry& entry) {
  return Format("%dx%d%s", static_cast<int>(entry.width), static_cast<int>(entry.height),
                entry.wide ? " (wide)" : "");
}

}  // namespace GameLauncher
