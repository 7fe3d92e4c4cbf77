#pragma once

// The real window, loaded from the program's resources and rendered offscreen, driven by the
// real view model over substitute subsystems.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>
#include <string>

#include "shell/window/window_elements.h"
#include "shell/window/window_front_end.h"
#include "ui/display_language.h"
#include "ui/view_model_fixture.h"

namespace window_testing {

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { GameLauncher::BuildTextTable(); }

  void SetUp() override {
    GameLauncher::InitDisplayLanguage(gameConfig, system);
    frontEnd = std::make_unique<shell::WindowFrontEnd>("launcher", std::vector<std::string>{});
    const auto loaded = frontEnd->Load();
    ASSERT_TRUE(loaded) << loaded.error();
    frontEnd->view().UseTaskbarOf(system);
    model = std::make_unique<GameLauncher::MainWindowViewModel>(
        frontEnd->view(), services, system, ini, gameConfig,
        GameLauncher::MainWindowSettings{"https://www.example.test", "https://social.example.test"},
        [this] { return now; });
    frontEnd->Start(*model);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
  }

  void TearDown() override {
    frontEnd->Stop();
    model.reset();
    frontEnd.reset();
    GameLauncher::SetCurrentLanguage(0);
  }

  QQuickWindow& window() { return frontEnd->window(); }

  QQuickItem* Item(const char* name) { return qobject_cast<QQuickItem*>(Element(window(), name)); }

  QVariant Property(const char* element, const char* property) {
    QObject* object = Element(window(), element);
    return object != nullptr ? object->property(property) : QVariant();
  }

  // Lays out and renders what changed, as the next frame would.
  void Settle() {
    QCoreApplication::processEvents();
    (void)window().grabWindow();
  }

  // The centre of a named item in window coordinates, as the current frame shows it.
  QPoint CentreOf(const char* name) {
    Settle();
    QQuickItem* item = Item(name);
    if (item == nullptr) return {};
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  }

  void Click(QPoint point) {
    QTest::mouseClick(&window(), Qt::LeftButton, Qt::NoModifier, point);
    QCoreApplication::processEvents();
  }

  // Ticks until the pipeline reaches `state` (the substitutes answer at once).
  void TickUntil(GameLauncher::PipelineState state) {
    for (int i = 0; i < 20 && model->pipelineState() != state; ++i) {
      model->Tick();
      now += 1000;
    }
    QCoreApplication::processEvents();
  }

  // The hint of a header button, a popup of its own.
  QObject* HintOf(const char* button) {
    QObject* item = Element(window(), button);
    return item != nullptr ? item->property("hint").value<QObject*>() : nullptr;
  }

  // Rests the pointer on a named item.
  void HoverOver(const char* name) {
    QTest::mouseMove(&window(), CentreOf(name));
    Settle();
  }

  // Waits for the hint of a header button the pointer rests on; it shows after a moment.
  bool HintShows(const char* button) {
    QObject* popup = HintOf(button);
    const bool shown = popup != nullptr &&
                       QTest::qWaitFor([popup] { return popup->property("visible").toBool(); });
    Settle();
    return shown;
  }

  // The update downloads, `done` of `total` bytes so far, as the window shows it.
  void Downloading(std::uint64_t done, std::uint64_t total) {
    services.update.state = update::UpdateState::Downloading;
    services.update.bytesToDownload = total;
    services.update.bytesDownloaded = done;
    TickUntil(GameLauncher::PipelineState::Updating);
    model->Tick();
  }

  // A download whose blob host cannot be reached, in the pass `pass` of 6.
  void DownloadWithTheHostAway(std::uint32_t pass) {
    services.update.state = update::UpdateState::Downloading;
    services.update.localVersion = "1.0.2";
    services.update.headVersion = "1.0.3";
    services.update.bytesToDownload = 1288490188;
    services.update.bytesDownloaded = 559240533;
    services.update.downloadPass = pass;
    services.update.downloadPassLimit = 6;
    services.update.hostUnreachable = true;
    TickUntil(GameLauncher::PipelineState::Updating);
    model->Tick();
    QCoreApplication::processEvents();
  }

  void ReachReady() {
    services.update.state = update::UpdateState::Finished;
    services.update.headVersion = "1.0.3";
    services.routesDone = true;
    TickUntil(GameLauncher::PipelineState::Ready);
  }

  testing_support::TempDir dir;
  config::LauncherPaths paths = config::MakeLauncherPaths(dir.path());
  config::LauncherIni ini{paths};
  config::GameConfig gameConfig{dir / "config.json", std::string(56, 'k')};
  testing_support::FakeSystem system;
  ui_testing::FakeServices services;
  std::uint64_t now = 5000;
  std::unique_ptr<shell::WindowFrontEnd> frontEnd;
  std::unique_ptr<GameLauncher::MainWindowViewModel> model;
};

}  // namespace window_testing
