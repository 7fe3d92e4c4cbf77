#pragma once

// The launcher's window: the Qt application, the markup and images compiled into the program,
// the main view over the loaded window and the frame tick that drives the view model.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/result.h"
#include "platform/display.h"
#include "shell/window/qt_main_view.h"
#include "shell/window/screen_bridge.h"
#include "shell/window/view_model_bridge.h"
#include "ui/main_window_view_model.h"
#include "ui/pipeline_services.h"

namespace shell {

// Where the window can be opened: a Qt platform was named (in the environment or as Qt's
// "-platform" option) or a display server answers, whose connection it holds until the front end
// has its own (see platform::ConnectDisplayServer).
struct WindowSystem {
  std::unique_ptr<platform::DisplayServerConnection> connection;
};

// Nothing when no window can be opened at all; Qt would abort the process.
std::optional<WindowSystem> FindWindowSystem(const std::vector<std::string>& toolkitArguments);

// A log line through Qt's logging, in the category of its area ("launcher.update", ...).
void WriteToQtLog(base::LogLevel level, std::string_view area, std::string_view message);

class WindowFrontEnd {
 public:
  // `programName` and `toolkitArguments` become the Qt application's command line, unless the
  // process already has an application. `system` is let go once the application has connected.
  WindowFrontEnd(const std::string& programName, const std::vector<std::string>& toolkitArguments,
                 WindowSystem system = {});
  ~WindowFrontEnd();
  WindowFrontEnd(const WindowFrontEnd&) = delete;
  WindowFrontEnd& operator=(const WindowFrontEnd&) = delete;

  // Loads the window. Fails with a message when the markup does not load. The window stays
  // hidden when it is drawn in software; otherwise it is shown, to see the graphics processor
  // draw its first frame.
  base::Status Load();
  // After Load: the graphics processor could not draw the window, and the launcher must start
  // anew to draw it in software (the environment of a program it starts asks for that).
  bool restartInSoftware() const { return restartInSoftware_; }

  // The primary screen, in device pixels.
  GameLauncher::DisplayInfo Display() const;
  QtMainView& view() { return *view_; }
  QQuickWindow& window() { return *window_; }
  ViewModelBridge& bridge() { return bridge_; }
  ScreenBridge& screen() { return screen_; }

  // Shows the window centred, then ticks the view model once per frame until the window closes
  // or the view model ends the launcher. Returns the exit code.
  int Run(GameLauncher::MainWindowViewModel& viewModel);

  // The steps Run takes, for those (tests) that drive the event loop themselves.
  void Start(GameLauncher::MainWindowViewModel& viewModel);
  void Stop();

 private:
  void OnTick();
  base::Status LoadMarkup();
  // Shows the window and waits for its first frame; false when the scene graph failed to start.
  bool SceneGraphStarts();
  void Place();
  // A close from the system (Alt+F4, the task bar): the view model decides, as for its close
  // button. False when the close may go ahead.
  bool InterceptSystemClose(QEvent& event);

  // QGuiApplication keeps references to the argument count and vector.
  std::vector<std::string> argumentStorage_;
  std::vector<char*> argumentVector_;
  int argumentCount_ = 0;
  std::unique_ptr<QGuiApplication> application_;
  ViewModelBridge bridge_;
  ScreenBridge screen_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow* window_ = nullptr;
  std::unique_ptr<QtMainView> view_;
  bool sceneGraphFailed_ = false;
  bool restartInSoftware_ = false;
  QTimer tickTimer_;
  std::unique_ptr<QObject> closeFilter_;
  GameLauncher::MainWindowViewModel* viewModel_ = nullptr;
  GameLauncher::PipelineState lastState_ = GameLauncher::PipelineState::StartingUpdate;
};

}  // namespace shell
