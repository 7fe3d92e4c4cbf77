#pragma once

// The screen state as the markup sees it: each part a property with a change signal that the
// controls bind to, and the message box the window shows in its own style. It only forwards what
// the view model decided.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "ui/screen_state.h"

namespace shell {

class ScreenBridge : public QObject {
  Q_OBJECT

  // Names are those the markup binds to. The fixed texts, by name: "Play", "Repair",
  // "RepairHint", ... (the fields of ScreenCaptions).
  Q_PROPERTY(QVariantMap Captions READ captions NOTIFY CaptionsChanged)
  Q_PROPERTY(QString VersionLine READ versionLine NOTIFY VersionLineChanged)
  Q_PROPERTY(QString StatusLine READ statusLine NOTIFY StatusLineChanged)
  Q_PROPERTY(QString StatisticLine READ statisticLine NOTIFY StatisticLineChanged)
  Q_PROPERTY(double ProgressPercent READ progressPercent NOTIFY ProgressPercentChanged)
  Q_PROPERTY(bool PlayEnabled READ playEnabled NOTIFY PlayEnabledChanged)
  Q_PROPERTY(bool RetryVisible READ retryVisible NOTIFY RetryVisibleChanged)
  Q_PROPERTY(bool PauseVisible READ pauseVisible NOTIFY PauseVisibleChanged)
  Q_PROPERTY(bool Paused READ paused NOTIFY PausedChanged)
  Q_PROPERTY(QString PauseAction READ pauseAction NOTIFY PauseActionChanged)
  Q_PROPERTY(bool SettingsVisible READ settingsVisible NOTIFY SettingsVisibleChanged)
  Q_PROPERTY(QStringList ResolutionItems READ resolutionItems NOTIFY ResolutionItemsChanged)
  Q_PROPERTY(QStringList DownloadRateItems READ downloadRateItems NOTIFY DownloadRateItemsChanged)

 public:
  explicit ScreenBridge(QObject* parent = nullptr);

  // Takes the state the view model published; every part that differs announces its change.
  void Show(const GameLauncher::ScreenState& state);

  QVariantMap captions() const { return captions_; }
  QString versionLine() const;
  QString statusLine() const;
  QString statisticLine() const;
  double progressPercent() const { return shown_.progressPercent; }
  bool playEnabled() const { return shown_.playEnabled; }
  bool retryVisible() const { return shown_.retryVisible; }
  bool pauseVisible() const { return shown_.pauseVisible; }
  bool paused() const { return shown_.paused; }
  QString pauseAction() const;
  bool settingsVisible() const { return shown_.settingsVisible; }
  QStringList resolutionItems() const { return resolutionItems_; }
  QStringList downloadRateItems() const { return downloadRateItems_; }

  // Asks the markup to show a message box; it answers through messageBoxClosed.
  void OpenMessageBox(const QString& caption, const QString& text, bool yesNo,
                      const QString& okText, const QString& yesText, const QString& noText);
  // Called by the markup when the player closed the box: 1 OK, 2 Yes, 3 No.
  Q_INVOKABLE void closeMessageBox(int result) { emit messageBoxClosed(result); }

 signals:
  void CaptionsChanged();
  void VersionLineChanged();
  void StatusLineChanged();
  void StatisticLineChanged();
  void ProgressPercentChanged();
  void PlayEnabledChanged();
  void RetryVisibleChanged();
  void PauseVisibleChanged();
  void PausedChanged();
  void PauseActionChanged();
  void SettingsVisibleChanged();
  void ResolutionItemsChanged();
  void DownloadRateItemsChanged();

  void messageBoxRequested(const QString& caption, const QString& text, bool yesNo,
                           const QString& okText, const QString& yesText, const QString& noText);
  void messageBoxClosed(int result);

 private:
  GameLauncher::ScreenState shown_;
  QVariantMap captions_;
  QStringList resolutionItems_;
  QStringList downloadRateItems_;
};

}  // namespace shell
