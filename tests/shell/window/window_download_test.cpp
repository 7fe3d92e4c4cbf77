// The window over the real update against the development server: what the player sees and
// what reaches the blob host when the download is paused and resumed.

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>
#include <string>

#include "engine_test_support.h"
#include "shell/launcher_services.h"
#include "shell/window/window_elements.h"
#include "shell/window/window_front_end.h"
#include "ui/text_table.h"

namespace window_testing {
namespace {

using namespace engine_testing;

class WindowDownloadTest : public EngineTest {
 protected:
  static void SetUpTestSuite() { GameLauncher::BuildTextTable(); }

  void SetUp() override {
    EngineTest::SetUp();
    tree_ = {{"big.bin", Content(6 << 20, 11)}, {"small.txt", "small"}};
    Publish("1", tree_);
    bigBlob_ = BlobRequestPath(Md5Hex(tree_.at("big.bin")));
    devserver::PathFault slow;
    slow.path = bigBlob_;
    slow.fault.kind = devserver::FaultKind::kDrip;
    slow.fault.bytesPerSecond = 2 << 20;
    server().faults().Add(slow);

    settings_.documentBaseUrl = server().service().documentBaseUrl();
    settings_.blobBaseUrl = server().service().blobBaseUrl();
    settings_.caBundle = server().service().caFile();
    settings_.documentKey = std::string(kDocumentKey);
    services_ = std::make_unique<shell::LauncherServices>(settings_, paths_, ini_, system_,
                                                          [] { return false; });
    frontEnd_ = std::make_unique<shell::WindowFrontEnd>("launcher", std::vector<std::string>{});
    const auto loaded = frontEnd_->Load();
    ASSERT_TRUE(loaded) << loaded.error();
    model_ = std::make_unique<GameLauncher::MainWindowViewModel>(
        frontEnd_->view(), *services_, system_, ini_, gameConfig_,
        GameLauncher::MainWindowSettings{"https://www.example.test",
                                         "https://social.example.test"});
    frontEnd_->Start(*model_);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frontEnd_->window()));
  }

  void TearDown() override {
    if (frontEnd_ != nullptr) frontEnd_->Stop();
    if (services_ != nullptr) services_->StopUpdate(std::chrono::seconds(5));
    model_.reset();
    frontEnd_.reset();
    services_.reset();
    EngineTest::TearDown();
  }

  QString Shown(const char* element) {
    QObject* object = window_testing::Element(frontEnd_->window(), element);
    return object != nullptr ? object->property("text").toString() : QString();
  }

  // What the window shows as done.
  std::uint64_t BytesDone() {
    const auto& transfer = model_->screen().transfer;
    return transfer ? transfer->bytesDone : 0;
  }

  // A press of the pause control as the player makes it, with the mouse.
  void ClickPauseControl() {
    QQuickItem* control =
        qobject_cast<QQuickItem*>(window_testing::Element(frontEnd_->window(), "PauseButton"));
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isVisible());
    const QPoint centre =
        control->mapToScene(QPointF(control->width() / 2, control->height() / 2)).toPoint();
    QTest::mouseClick(&frontEnd_->window(), Qt::LeftButton, Qt::NoModifier, centre);
    QCoreApplication::processEvents();
  }

  Tree tree_;
  std::string bigBlob_;
  config::DeploymentSettings settings_;
  config::LauncherPaths paths_ = config::MakeLauncherPaths(Game());
  config::LauncherIni ini_{paths_};
  config::GameConfig gameConfig_{Game() / "config.json", std::string(56, 'k')};
  std::unique_ptr<shell::LauncherServices> services_;
  std::unique_ptr<shell::WindowFrontEnd> frontEnd_;
  std::unique_ptr<GameLauncher::MainWindowViewModel> model_;
};

// Paused for 10 s, longer than the test's blob host waits on a connection that takes nothing
// (5 s): no byte is taken and the window says so; resumed, the blob goes on from where it held,
// over the connection or with one range request for the rest once the host has dropped it, and
// the installation ends as published. The blob is larger than what the loopback connection
// holds in its buffers, so that the host does find it stalled.
TEST_F(WindowDownloadTest, PausedDownloadTakesNothingAndEndsByteIdentical) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return BytesDone() > 100000; }, 20000))
      << Shown("UpdateStateTextBlock").toStdString();
  ClickPauseControl();
  EXPECT_TRUE(model_->downloadPaused());
  QTest::qWait(300);  // a piece already past the check lands
  const std::uint64_t held = BytesDone();
  QTest::qWait(10000);
  EXPECT_EQ(BytesDone(), held);
  const QString status = Shown("UpdateStateTextBlock");
  EXPECT_TRUE(status.startsWith("Update paused: ") && status.endsWith("% complete"))
      << status.toStdString();
  EXPECT_FALSE(Shown("UpdateStatisticTextBlock").contains(" - "))
      << Shown("UpdateStatisticTextBlock").toStdString();
  EXPECT_EQ(Shown("PauseButton").toStdString(), "Resume download");
  EXPECT_EQ(server().CountRequests(bigBlob_), 1u);

  ClickPauseControl();
  EXPECT_FALSE(model_->downloadPaused());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return model_->updateOutcome() != GameLauncher::UpdateOutcome::Pending; }, 30000));
  EXPECT_EQ(model_->updateOutcome(), GameLauncher::UpdateOutcome::Finished);
  EXPECT_EQ(ReadTree(Game(), {"update.ini", "config.json", "launcher.log"}), tree_);
  const std::vector<std::string> ranges = server().RangesAsked(bigBlob_);
  ASSERT_GE(ranges.size(), 1u);
  ASSERT_LE(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "");
  if (ranges.size() == 2) {
    // The rest only, from a byte past the first request's.
    EXPECT_EQ(ranges[1].rfind("bytes=", 0), 0u) << ranges[1];
    EXPECT_NE(ranges[1], "bytes=0-");
  }
}

}  // namespace
}  // namespace window_testing
