#pragma once

// The primary display as the system reports it, for the settings panel's resolution list.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

struct PrimaryDisplay {
  DisplayMode current;             // the mode the display runs in now
  std::vector<DisplayMode> modes;  // every mode it offers, smallest first as Windows
                                   // enumerates them, duplicates included
  DisplayMode screen;              // the primary screen's size
};

// An open connection to the display server, closed by its destructor.
class DisplayServerConnection {
 public:
  virtual ~DisplayServerConnection() = default;
};

// A connection to the display server when one takes connections: an X server named by DISPLAY
// that answers, or a Wayland socket named by WAYLAND_DISPLAY that exists (nothing to hold then).
// Empty when none does; always there on Windows. Hold it until the window toolkit has connected:
// an X server resets itself when its last client leaves, and a client that connects meanwhile
// waits for the reset to end (about 0.2 s with Xvfb).
std::unique_ptr<DisplayServerConnection> ConnectDisplayServer();

// Whether windows can be drawn by a graphics processor through the system's own interface. False
// when the only OpenGL is a software rasterizer, as in most virtual machines and containers: Mesa
// draws with the GPU only through a DRI device and NVIDIA's driver through its own devices, and
// LIBGL_ALWAYS_SOFTWARE forces the rasterizer. True on Windows, where the system falls back to
// its own software device, except under Wine, whose Direct3D 11 compiles none of Qt Quick's
// shaders (the window would show its clear colour only, and Qt does not notice).
bool GpuRenderingAvailable();

// Whether this is the Windows launcher running under Wine (on Linux or macOS) rather than on
// Windows. Its window then avoids what Wine draws badly. False on other systems.
bool RunningUnderWine();

// Brings the process's active window in front of another program's foreground window, which
// the system would otherwise refuse to a program that is not in the foreground (Windows).
// Nothing elsewhere: window managers honour the toolkit's own raise and activation request.
void BringActiveWindowToFront();

// Nothing when there is no display to ask (no display server, or one without mode queries).
std::optional<PrimaryDisplay> QueryPrimaryDisplay();

}  // namespace platform
