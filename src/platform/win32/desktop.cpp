#include "platform/win32/desktop.h"

#include "platform/display.h"

#include <windows.h>

#include <objbase.h>

#include <algorithm>

#include "platform/win32/text.h"

namespace platform {
namespace {

// dmSize has to be set before the call, since the system reads it to learn which layout of the
// structure the caller uses.
std::optional<DisplayMode> ModeOf(DWORD modeNumber) {
  DEVMODEW mode{};
  mode.dmSize = sizeof mode;
  if (!::EnumDisplaySettingsW(nullptr, modeNumber, &mode)) return std::nullopt;
  return DisplayMode{mode.dmPelsWidth, mode.dmPelsHeight};
}

}  // namespace

std::unique_ptr<DisplayServerConnection> ConnectDisplayServer() {
  return std::make_unique<DisplayServerConnection>();
}

bool GpuRenderingAvailable() { return !RunningUnderWine(); }

// Wine's ntdll names Wine's version; Windows' has no such function.
bool RunningUnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void BringActiveWindowToFront() {
  const HWND active = ::GetActiveWindow();
  const HWND foreground = ::GetForegroundWindow();
  if (active == nullptr || foreground == nullptr || active == foreground) return;
  const DWORD foregroundThread = ::GetWindowThreadProcessId(foreground, nullptr);
  const DWORD activeThread = ::GetWindowThreadProcessId(active, nullptr);
  // Windows restricts which thread may change the foreground window; sharing the input state of
  // the thread that owns it gets round that. The attachment must be undone afterwards, or both
  // threads keep one input queue.
  if (!::AttachThreadInput(foregroundThread, activeThread, TRUE)) return;
  ::SetForegroundWindow(active);
  ::BringWindowToTop(active);
  ::AttachThreadInput(foregroundThread, activeThread, FALSE);
}

// Without a current mode there is no result at all, while an empty mode list or an unset screen
// size still gives one.
std::optional<PrimaryDisplay> QueryPrimaryDisplay() {
  const std::optional<DisplayMode> current = ModeOf(ENUM_CURRENT_SETTINGS);
  if (!current) return std::nullopt;
  PrimaryDisplay primary;
  primary.current = *current;
  // Bounded, so that a driver that never reports the end cannot hang the settings panel.
  for (DWORD number = 0; number < 100000; ++number) {
    const std::optional<DisplayMode> mode = ModeOf(number);
    if (!mode) break;
    // Modes that differ only in refresh rate or colour depth arrive as equal sizes, so the list
    // can hold duplicates.
    primary.modes.push_back(*mode);
  }
  const int width = ::GetSystemMetrics(SM_CXSCREEN);
  const int height = ::GetSystemMetrics(SM_CYSCREEN);
  if (width > 0 && height > 0) {
    primary.screen = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  }
  return primary;
}

}  // namespace platform

namespace platform::win32 {

namespace {

// The shell's taskbar list as far as the launcher calls it: ITaskbarList3's slots up to
// SetProgressState, in their order (IUnknown, ITaskbarList, ITaskbarList2, then ITaskbarList3's
// first two). The slots after them are never called and need no declaration.
struct TaskbarList;
struct TaskbarListCalls {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(TaskbarList*, const IID&, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(TaskbarList*);
  ULONG(STDMETHODCALLTYPE* Release)(TaskbarList*);
  HRESULT(STDMETHODCALLTYPE* HrInit)(TaskbarList*);
  HRESULT(STDMETHODCALLTYPE* AddTab)(TaskbarList*, HWND);
  HRESULT(STDMETHODCALLTYPE* DeleteTab)(TaskbarList*, HWND);
  HRESULT(STDMETHODCALLTYPE* ActivateTab)(TaskbarList*, HWND);
  HRESULT(STDMETHODCALLTYPE* SetActiveAlt)(TaskbarList*, HWND);
  HRESULT(STDMETHODCALLTYPE* MarkFullscreenWindow)(TaskbarList*, HWND, BOOL);
  HRESULT(STDMETHODCALLTYPE* SetProgressValue)(TaskbarList*, HWND, ULONGLONG, ULONGLONG);
  HRESULT(STDMETHODCALLTYPE* SetProgressState)(TaskbarList*, HWND, int);
};
struct TaskbarList {
  const TaskbarListCalls* calls;
};

// CLSID_TaskbarList and IID_ITaskbarList3, as the shell registers them.
constexpr GUID kTaskbarListClass = {
    0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};
constexpr GUID kTaskbarList3Interface = {
    0xea1afb91, 0x9e28, 0x4b86, {0x90, 0xe9, 0x9e, 0x9f, 0x8a, 0x5e, 0xef, 0xaf}};

// The progress states of SetProgressState (TBPFLAG).
constexpr int kNoProgress = 0x0;
constexpr int kNormalProgress = 0x2;
constexpr int kErrorProgress = 0x4;
constexpr int kPausedProgress = 0x8;

int ProgressFlag(TaskbarState state) {
  switch (state) {
    case TaskbarState::None:
      return kNoProgress;
    case TaskbarState::Progress:
      return kNormalProgress;
    case TaskbarState::Paused:
      return kPausedProgress;
    case TaskbarState::Error:
      return kErrorProgress;
  }
  return kNoProgress;
}

// The taskbar list of the calling thread, made on its first use. The thread joins a
// single-threaded apartment, which the UI thread of the window is already in.
class ThreadTaskbar {
 public:
  ThreadTaskbar() {
    const HRESULT joined = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    uninitialize_ = SUCCEEDED(joined);
    void* made = nullptr;
    if (FAILED(::CoCreateInstance(kTaskbarListClass, nullptr, CLSCTX_INPROC_SERVER,
                                  kTaskbarList3Interface, &made)) ||
        made == nullptr) {
      return;
    }
    list_ = static_cast<TaskbarList*>(made);
    if (FAILED(list_->calls->HrInit(list_))) {
      list_->calls->Release(list_);
      list_ = nullptr;
    }
  }
  ~ThreadTaskbar() {
    if (list_ != nullptr) list_->calls->Release(list_);
    if (uninitialize_) ::CoUninitialize();
  }
  ThreadTaskbar(const ThreadTaskbar&) = delete;
  ThreadTaskbar& operator=(const ThreadTaskbar&) = delete;

  TaskbarList* list() const { return list_; }

 private:
  bool uninitialize_ = false;
  TaskbarList* list_ = nullptr;
};

}  // namespace

bool ShowTaskbarProgress(std::uintptr_t window, const TaskbarProgress& progress) {
  static thread_local ThreadTaskbar taskbar;
  TaskbarList* list = taskbar.list();
  const HWND handle = reinterpret_cast<HWND>(window);
  if (list == nullptr || handle == nullptr) return false;
  // The state first: a value given without a progress state would show one of its own.
  if (FAILED(list->calls->SetProgressState(list, handle, ProgressFlag(progress.state)))) {
    return false;
  }
  if (progress.state == TaskbarState::None) return true;
  return SUCCEEDED(
      list->calls->SetProgressValue(list, handle, std::min(progress.permille, 1000u), 1000));
}

bool AddHiddenAttribute(const std::filesystem::path& file) {
  // The narrow calls where the name has an ANSI form, the wide ones where only they can name it.
  if (const std::optional<std::string> ansi = AnsiFromWide(file.native())) {
    const DWORD attributes = ::GetFileAttributesA(ansi->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // Setting replaces the whole attribute set, so the old bits are carried over: read-only (0x1)
    // becomes 0x3, not 0x2.
    return ::SetFileAttributesA(ansi->c_str(), attributes | FILE_ATTRIBUTE_HIDDEN) != FALSE;
  }
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return ::SetFileAttributesW(file.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN) != FALSE;
}

}  // namespace platform::win32
