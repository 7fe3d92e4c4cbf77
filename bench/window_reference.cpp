// The reference for the window's start-up: the least a Qt Quick program of the same size does,
// an 800 x 566 borderless window with a filled background and one line of text, timed to its
// first frame.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  QElapsedTimer clock;
  clock.start();
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: window_reference [Qt options]\n"
        "The reference of bench/window_bench.sh: a bare 800 x 566 Qt Quick window; prints the\n"
        "milliseconds from the start to its first frame and ends.\n");
    return 0;
  }
  QGuiApplication application(argc, argv);
  QQmlApplicationEngine engine;
  engine.loadData(R"(
import QtQuick
Window {
  width: 800; height: 566; visible: true; flags: Qt.Window | Qt.FramelessWindowHint
  Rectangle { anchors.fill: parent; color: "#1a140c" }
  Text { x: 30; y: 430; text: "Ready"; color: "#ca8c32"; font.family: "Arial"; font.pixelSize: 15 }
})");
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
  if (window == nullptr) return 1;
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [&clock] {
        std::printf("first frame after %lld ms\n", static_cast<long long>(clock.elapsed()));
        std::fflush(stdout);
        QCoreApplication::quit();
      },
      Qt::SingleShotConnection);
  return QGuiApplication::exec();
}
