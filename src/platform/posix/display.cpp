/*
 * Answers questions about the desktop and its graphics hardware from environment variables, device
 * nodes and the X server. The connection check accepts an existing Wayland socket first and
 * otherwise opens the X display, which the returned object then holds. The query for the primary
 * display opens its own short-lived X connection and narrows step by step from screen resources to
 * one output, its CRTC and its modes, giving up with nothing at the first step that fails. Handles
 * from Xlib and XRandR sit in unique_ptrs, so every early return releases them.
 */
#include "platform/display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {
namespace {

// unique_ptr skips its deleter for null, so a failed Xlib or XRandR call needs no special case on
// release.
struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct ResourcesFree {
  void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct OutputFree {
  void operator()(XRROutputInfo* output) const { XRRFreeOutputInfo(output); }
};
struct CrtcFree {
  void operator()(XRRCrtcInfo* crtc) const { XRRFreeCrtcInfo(crtc); }
};

// The primary output, or the first connected one that shows a picture when none is marked
// primary or the primary one is switched off.
RROutput PrimaryOutput(Display* display, Window root, XRRScreenResources& resources) {
  // A connected output without a CRTC is switched off, so both conditions must hold.
  auto showsPicture = [&](RROutput id) {
    std::unique_ptr<XRROutputInfo, OutputFree> output(XRRGetOutputInfo(display, &resources, id));
    return output && output->connection == RR_Connected && output->crtc != 0;
  };
  const RROutput primary = XRRGetOutputPrimary(display, root);
  if (primary != 0 && showsPicture(primary)) return primary;
  for (int i = 0; i < resources.noutput; ++i) {
    if (showsPicture(resources.outputs[i])) return resources.outputs[i];
  }
  return 0;
}

class XConnection : public DisplayServerConnection {
 public:
  explicit XConnection(std::unique_ptr<Display, DisplayCloser> display)
      : display_(std::move(display)) {}

 private:
  std::unique_ptr<Display, DisplayCloser> display_;
};

}  // namespace

std::unique_ptr<DisplayServerConnection> ConnectDisplayServer() {
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland != nullptr && *wayland) {
    std::filesystem::path socket(wayland);
    // An absolute value is used as it stands; "wayland-0" with the runtime directory
    // "/run/user/1000" becomes "/run/user/1000/wayland-0".
    if (socket.is_relative()) {
      const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      socket = std::filesystem::path(runtime != nullptr ? runtime : "") / socket;
    }
    std::error_code error;
    // Only the socket's existence is tested; the plain base object returned holds no connection.
    if (std::filesystem::exists(socket, error)) return std::make_unique<DisplayServerConnection>();
  }
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
  if (display == nullptr) return nullptr;
  return std::make_unique<XConnection>(std::move(display));
}

bool GpuRenderingAvailable() {
  // Unset, empty and "0" leave the decision to the device nodes below; any other value, such as
  // "1", means no GPU rendering.
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
      forced != nullptr && *forced != '\0' && std::string_view(forced) != "0") {
    return false;
  }
  std::error_code error;
  if (std::filesystem::exists("/dev/nvidia0", error)) return true;
  // A missing directory sets the error and skips the loop; the error_code forms keep failures from
  // throwing.
  for (std::filesystem::directory_iterator entry("/dev/dri", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // Prefix tests: "renderD128" and "card0" match, "by-path" does not.
    if (name.rfind("renderD", 0) == 0 || name.rfind("card", 0) == 0) return true;
  }
  return false;
}

bool RunningUnderWine() { return false; }

void BringActiveWindowToFront() {}

std::optional<PrimaryDisplay> QueryPrimaryDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return std::nullopt;
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name));
  if (!display) return std::nullopt;
  int eventBase = 0;
  int errorBase = 0;
  if (!XRRQueryExtension(display.get(), &eventBase, &errorBase)) return std::nullopt;

  const Window root = DefaultRootWindow(display.get());
  std::unique_ptr<XRRScreenResources, ResourcesFree> resources(
      XRRGetScreenResourcesCurrent(display.get(), root));
  if (!resources) return std::nullopt;
  const RROutput outputId = PrimaryOutput(display.get(), root, *resources);
  if (outputId == 0) return std::nullopt;
  // PrimaryOutput hands back only an id, so the details are fetched again; the output may have
  // been switched off in between, hence the repeated CRTC check.
  std::unique_ptr<XRROutputInfo, OutputFree> output(
      XRRGetOutputInfo(display.get(), resources.get(), outputId));
  if (!output || output->crtc == 0) return std::nullopt;
  std::unique_ptr<XRRCrtcInfo, CrtcFree> crtc(
      XRRGetCrtcInfo(display.get(), resources.get(), output->crtc));
  if (!crtc) return std::nullopt;

  PrimaryDisplay primary;
  primary.current = {crtc->width, crtc->height};
  primary.screen = primary.current;
  // Modes are listed upright; a display turned on its side offers them turned, as the CRTC is.
  const bool sideways = (crtc->rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
  // The output lists only mode ids; the sizes are in the screen resources. Modes differing only in
  // refresh rate each add an entry, so a size can appear twice.
  for (int i = 0; i < output->nmode; ++i) {
    for (int j = 0; j < resources->nmode; ++j) {
      const XRRModeInfo& mode = resources->modes[j];
      if (mode.id != output->modes[i]) continue;
      primary.modes.push_back(sideways ? DisplayMode{mode.height, mode.width}
                                       : DisplayMode{mode.width, mode.height});
    }
  }
  // X lists the preferred mode first and the rest largest first; the resolution list and its
  // default choice expect the smallest first, as other systems enumerate them.
  std::stable_sort(primary.modes.begin(), primary.modes.end(),
                   [](const DisplayMode& a, const DisplayMode& b) {
                     // Width decides, then height: 1280x720, 1280x1024, 1920x1080.
                     return a.width != b.width ? a.width < b.width : a.height < b.height;
                   });
  return primary;
}

}  // namespace platform
