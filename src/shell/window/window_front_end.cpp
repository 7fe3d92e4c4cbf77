#include "shell/window/window_front_end.h"

#include <functional>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QLoggingCategory>
#include <QScreen>
#include <QUrl>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/display.h"

// The markup's compiled code registers itself from a constructor in the library qmlcachegen
// writes, which a static link would leave out: nothing else refers to it. Resource names are
// global, so this is too.
static void KeepCompiledMarkup() {
  Q_INIT_RESOURCE(qmlcache_launcher_window_markup);
  Q_INIT_RESOURCE(qmlcache_launcher_window_theme);
}

namespace shell {
namespace {

// Start-up and pipeline timings; shown with QT_LOGGING_RULES="launcher.window.info=true".
Q_LOGGING_CATEGORY(windowLog, "launcher.window", QtWarningMsg)
Q_LOGGING_CATEGORY(updateLog, "launcher.update", QtInfoMsg)
Q_LOGGING_CATEGORY(routesLog, "launcher.routes", QtInfoMsg)
Q_LOGGING_CATEGORY(statusLog, "launcher.status", QtInfoMsg)
Q_LOGGING_CATEGORY(launchLog, "launcher.launch", QtInfoMsg)
Q_LOGGING_CATEGORY(otherLog, "launcher", QtInfoMsg)

const char* StateName(GameLauncher::PipelineState state) {
  switch (state) {
    case GameLauncher::PipelineState::StartingUpdate:
      return "StartingUpdate";
    case GameLauncher::PipelineState::Updating:
      return "Updating";
    case GameLauncher::PipelineState::VerifyingDependencies:
      return "VerifyingDependencies";
    case GameLauncher::PipelineState::ComputingRoutes:
      return "ComputingRoutes";
    case GameLauncher::PipelineState::Ready:
      return "Ready";
  }
  return "?";
}

// Qt's "-platform" option among the toolkit's arguments.
bool NamesPlatform(const std::vector<std::string>& toolkitArguments) {
  for (const std::string& argument : toolkitArguments) {
    if (argument == "-platform" || argument.rfind("-platform=", 0) == 0) return true;
  }
  return false;
}

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

QElapsedTimer& StartClock() {
  static QElapsedTimer clock;
  return clock;
}

// A line in the launcher's log and, shown with the rule above, in Qt's.
void LogWindow(const std::string& message) { base::Log(base::LogLevel::Info, "window", message); }

std::string After(const char* what) {
  return std::string(what) + " after " + std::to_string(StartClock().elapsed()) + " ms";
}

bool DrawnInSoftware() {
  return QQuickWindow::graphicsApi() == QSGRendererInterface::Software ||
         QQuickWindow::sceneGraphBackend() == QStringLiteral("software");
}

// How long the first frame may take before the window is taken to draw: a slow machine's
// first frame comes well within it, and a window that is never exposed does not hold the
// start up for longer.
constexpr int kFirstFrameWaitMs = 5000;

}  // namespace

std::optional<WindowSystem> FindWindowSystem(const std::vector<std::string>& toolkitArguments) {
  if (NamesPlatform(toolkitArguments) || EnvironmentSet("QT_QPA_PLATFORM")) return WindowSystem{};
  auto connection = platform::ConnectDisplayServer();
  if (connection == nullptr) return std::nullopt;
  return WindowSystem{std::move(connection)};
}

WindowFrontEnd::WindowFrontEnd(const std::string& programName,
                               const std::vector<std::string>& toolkitArguments,
                               WindowSystem system) {
  StartClock().start();
  argumentStorage_.push_back(programName);
  argumentStorage_.insert(argumentStorage_.end(), toolkitArguments.begin(), toolkitArguments.end());
  for (std::string& argument : argumentStorage_) argumentVector_.push_back(argument.data());
  argumentVector_.push_back(nullptr);
  argumentCount_ = static_cast<int>(argumentStorage_.size());
  // Under Wine, DirectWrite draws the host's fonts in their bold face; Qt's FreeType engine
  // draws them as they look on Linux. A platform chosen by the player stands.
  if (platform::RunningUnderWine() && !EnvironmentSet("QT_QPA_PLATFORM") &&
      !NamesPlatform(toolkitArguments)) {
    qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
  }
  // Tests bring their own application and build several windows in it.
  if (QCoreApplication::instance() == nullptr) {
    application_ = std::make_unique<QGuiApplication>(argumentCount_, argumentVector_.data());
  }
  system.connection.reset();
}

WindowFrontEnd::~WindowFrontEnd() {
  Stop();
  view_.reset();
  engine_.reset();
  // The scene graph hands its textures to deleteLater when the window goes; without an event
  // loop to run those deletions they would outlive the window.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

base::Status WindowFrontEnd::Load() {
  // "Arial" is served by its metric twin; Chinese falls back to the regular CJK face instead
  // of whichever face fontconfig would pick first. Text that names no family of its own is in
  // the window's family too, not in the system's default face (a serif one under Wine).
  QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans"),
                                                       QStringLiteral("Noto Sans CJK SC")});
  QFont font = QGuiApplication::font();
  font.setFamily(QStringLiteral("Arial"));
  QGuiApplication::setFont(font);
  // Qt's own software renderer draws this mostly still window sooner and in a fraction of the
  // memory an OpenGL software rasterizer takes. A renderer chosen through Qt's variables stands.
  if (!EnvironmentSet("QT_QUICK_BACKEND") && !EnvironmentSet("QSG_RHI_BACKEND") &&
      !platform::GpuRenderingAvailable()) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    LogWindow("no graphics processor to draw with: the window is drawn in software");
  }
  if (auto loaded = LoadMarkup(); !loaded) return loaded;
  view_ = std::make_unique<QtMainView>(*window_, screen_);
  if (!DrawnInSoftware() && !SceneGraphStarts()) {
    // The graphics processor's interface could not be set up (no device, a driver that fails).
    // Qt picks the renderer once per process, with the first window: the software renderer
    // takes a new start, which inherits the choice.
    window_->hide();
    qputenv("QT_QUICK_BACKEND", "software");
    restartInSoftware_ = true;
    LogWindow("the window is drawn in software from a new start");
  }
  return {};
}

base::Status WindowFrontEnd::LoadMarkup() {
  KeepCompiledMarkup();
  engine_ = std::make_unique<QQmlApplicationEngine>();
  // The markup is compiled into the program as modules under qrc:/, imported by name.
  engine_->addImportPath(QStringLiteral("qrc:/"));
  QStringList problems;
  // Only the load's own warnings explain a failed load; later ones go to Qt's log.
  const QMetaObject::Connection collecting = QObject::connect(
      engine_.get(), &QQmlEngine::warnings, [&problems](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings) problems << warning.toString();
      });
  engine_->setInitialProperties({{"viewModel", QVariant::fromValue<QObject*>(&bridge_)},
                                 {"screen", QVariant::fromValue<QObject*>(&screen_)}});
  engine_->load(QUrl(QStringLiteral("qrc:/Quillmere/Launcher/App.qml")));
  QObject::disconnect(collecting);
  const QList<QObject*> roots = engine_->rootObjects();
  window_ = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
  if (window_ == nullptr) {
    return base::Fail("the window could not be loaded: " +
                      problems.join(QStringLiteral("; ")).toStdString());
  }
  LogWindow(After("window loaded"));
  // Connected, Qt leaves a failed scene graph to the program instead of ending the process.
  QObject::connect(window_, &QQuickWindow::sceneGraphError, window_,
                   [this](QQuickWindow::SceneGraphError, const QString& message) {
                     sceneGraphFailed_ = true;
                     base::Log(base::LogLevel::Warning, "window",
                               "the window cannot be drawn with the graphics processor: " +
                                   message.toStdString());
                   });
  QObject::connect(
      window_, &QQuickWindow::frameSwapped, window_, [] { LogWindow(After("first frame")); },
      Qt::SingleShotConnection);
  return {};
}

bool WindowFrontEnd::SceneGraphStarts() {
  // The scene graph starts when the window is first exposed, so the window is shown here, where
  // it would be shown anyway, and drawn once.
  sceneGraphFailed_ = false;
  QEventLoop loop;
  QObject::connect(window_, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit,
                   Qt::QueuedConnection);
  QObject::connect(window_, &QQuickWindow::sceneGraphError, &loop, &QEventLoop::quit,
                   Qt::QueuedConnection);
  QTimer::singleShot(kFirstFrameWaitMs, &loop, &QEventLoop::quit);
  Place();
  window_->show();
  loop.exec();
  return !sceneGraphFailed_;
}

void WindowFrontEnd::Place() {
  // Centred on the screen's working area, clear of panels and task bars.
  if (const QScreen* screen = window_->screen()) {
    const QRect area = screen->availableGeometry();
    window_->setPosition(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
  }
}

GameLauncher::DisplayInfo WindowFrontEnd::Display() const {
  auto toSize = [](const platform::DisplayMode& mode) {
    return GameLauncher::DisplaySize{mode.width, mode.height};
  };
  GameLauncher::DisplayInfo info;
  if (const auto primary = platform::QueryPrimaryDisplay()) {
    info.current = toSize(primary->current);
    info.screen = toSize(primary->screen);
    for (const platform::DisplayMode& mode : primary->modes) info.modes.push_back(toSize(mode));
    return info;
  }
  // Without mode queries (Wayland, offscreen) the screen's own size is the one mode offered.
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return info;
  const QSize size = screen->size() * screen->devicePixelRatio();
  const GameLauncher::DisplaySize current{static_cast<std::uint32_t>(size.width()),
                                          static_cast<std::uint32_t>(size.height())};
  info.current = current;
  info.screen = current;
  info.modes.push_back(current);
  return info;
}

namespace {

// Hands the window's close events to the front end.
class CloseFilter : public QObject {
 public:
  explicit CloseFilter(std::function<bool(QEvent&)> intercept) : intercept_(std::move(intercept)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && intercept_(*event)) return true;
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool(QEvent&)> intercept_;
};

}  // namespace

bool WindowFrontEnd::InterceptSystemClose(QEvent& event) {
  if (viewModel_ == nullptr || view_->closedByViewModel() || view_->exitCode()) return false;
  // The window stays; the view model asks the player while an update runs, and otherwise ends
  // the launcher, which closes the window itself. That close must come after this one is over,
  // since a window ignores a close made while it handles another.
  event.ignore();
  QMetaObject::invokeMethod(
      window_,
      [this] {
        if (viewModel_ != nullptr) viewModel_->CloseButtonCommand();
      },
      Qt::QueuedConnection);
  return true;
}

void WindowFrontEnd::Start(GameLauncher::MainWindowViewModel& viewModel) {
  viewModel_ = &viewModel;
  lastState_ = viewModel.pipelineState();
  bridge_.Attach(&viewModel);
  if (!closeFilter_) {
    closeFilter_ = std::make_unique<CloseFilter>(
        [this](QEvent& event) { return InterceptSystemClose(event); });
    window_->installEventFilter(closeFilter_.get());
  }

  if (!window_->isVisible()) {
    Place();
    window_->show();
  }

  // One tick per frame of the display; the pipeline has nothing to do once Ready, so the
  // timer stops there and an idle window sleeps.
  const qreal rate = window_->screen() != nullptr ? window_->screen()->refreshRate() : 60.0;
  tickTimer_.setTimerType(Qt::PreciseTimer);
  tickTimer_.setInterval(std::max(1, static_cast<int>(std::lround(1000.0 / std::max(rate, 1.0)))));
  QObject::connect(&tickTimer_, &QTimer::timeout, [this] { OnTick(); });
  tickTimer_.start();
}

void WindowFrontEnd::Stop() {
  tickTimer_.stop();
  tickTimer_.disconnect();
  if (viewModel_ != nullptr) {
    viewModel_->settingsPanel().valueChanged = nullptr;
    bridge_.Attach(nullptr);
    viewModel_ = nullptr;
  }
}

void WindowFrontEnd::OnTick() {
  if (viewModel_ == nullptr) return;
  viewModel_->Tick();
  const GameLauncher::PipelineState state = viewModel_->pipelineState();
  if (state != lastState_) {
    lastState_ = state;
    LogWindow(After((std::string("pipeline state ") + StateName(state)).c_str()));
  }
  if (state == GameLauncher::PipelineState::Ready) tickTimer_.stop();
}

int WindowFrontEnd::Run(GameLauncher::MainWindowViewModel& viewModel) {
  Start(viewModel);
  const int code = QGuiApplication::exec();
  Stop();
  return view_->exitCode().value_or(code);
}

void WriteToQtLog(base::LogLevel level, std::string_view area, std::string_view message) {
  using Category = const QLoggingCategory& (*)();
  const Category category = area == "window"   ? &windowLog
                            : area == "update" ? &updateLog
                            : area == "routes" ? &routesLog
                            : area == "status" ? &statusLog
                            : area == "launch" ? &launchLog
                                               : &otherLog;
  const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
  switch (level) {
    case base::LogLevel::Info:
      qCInfo(category).noquote() << text;
      break;
    case base::LogLevel::Warning:
      qCWarning(category).noquote() << text;
      break;
    case base::LogLevel::Error:
      qCCritical(category).noquote() << text;
      break;
  }
}

}  // namespace shell
