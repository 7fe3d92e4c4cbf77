#pragma once

// Which display modes the settings panel offers, and which one a first run stores for the game.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/pipeline_services.h"

namespace GameLauncher {

struct ResolutionEntry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float aspect = 0;
  bool wide = false;  // 16:9; otherwise 4:3
};

// The 4:3 and 16:9 modes of `modes` that fit the current mode, in the system's order, each once;
// modes below 800x600 are left out.
std::vector<ResolutionEntry> OfferedResolutions(const DisplaySize& current,
                                                const std::vector<DisplaySize>& modes);

// The entry a first run stores: on a landscape screen the last one shorter than the screen, on a
// portrait screen the one before the last that fits its width. Nothing for an empty list.
std::optional<std::size_t> DefaultResolution(const std::vector<ResolutionEntry>& offered,
                                             const DisplaySize& screen);

// "1280x720 (wide)".
std::string ResolutionLabel(const ResolutionEntry& entry);

}  // namespace GameLauncher
