#pragma once

// The view model as QML sees it: the settings panel's bound values as properties with change
// signals, and the window's commands as objects with an execute(parameter) method. It only
// forwards; the view model keeps every value and rule.

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>

#include "ui/main_window_view_model.h"

namespace shell {

// One command of the window. QML calls execute() with the control's parameter (null when it
// has none).
class WindowCommand : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const QVariant& parameter)>;
  explicit WindowCommand(QObject* parent) : QObject(parent) {}
  void SetHandler(Handler handler) { handler_ = std::move(handler); }
  Q_INVOKABLE void execute(const QVariant& parameter = {});

 private:
  Handler handler_;
};

class ViewModelBridge : public QObject {
  Q_OBJECT

  // Names are those the markup binds to, capital letters included.
  Q_PROPERTY(QObject* CloseButtonCommand READ closeCommand CONSTANT)
  Q_PROPERTY(QObject* MinimizeButtonCommand READ minimizeCommand CONSTANT)
  Q_PROPERTY(QObject* SettingsButtonCommand READ settingsCommand CONSTANT)
  Q_PROPERTY(QObject* RepairButtonCommand READ repairCommand CONSTANT)
  Q_PROPERTY(QObject* RetryButtonCommand READ retryCommand CONSTANT)
  Q_PROPERTY(QObject* PauseButtonCommand READ pauseCommand CONSTANT)
  Q_PROPERTY(QObject* WebSiteButtonCommand READ webSiteCommand CONSTANT)
  Q_PROPERTY(QObject* SupportButtonCommand READ supportCommand CONSTANT)
  Q_PROPERTY(QObject* SocialButtonCommand READ socialCommand CONSTANT)
  Q_PROPERTY(QObject* PlayGameButtonCommand READ playCommand CONSTANT)
  Q_PROPERTY(QObject* SettingsApplyButtonCommand READ applyCommand CONSTANT)
  Q_PROPERTY(QObject* SettingsCancelButtonCommand READ cancelCommand CONSTANT)
  Q_PROPERTY(QObject* LanguageComboBoxChanged READ languageChangedCommand CONSTANT)

  Q_PROPERTY(QString UsernameTextBoxValue READ username WRITE setUsername NOTIFY
                 UsernameTextBoxValueChanged)
  Q_PROPERTY(
      bool SoundCheckBoxIsChecked READ sound WRITE setSound NOTIFY SoundCheckBoxIsCheckedChanged)
  Q_PROPERTY(
      bool MusicCheckBoxIsChecked READ music WRITE setMusic NOTIFY MusicCheckBoxIsCheckedChanged)
  Q_PROPERTY(bool WindowModeCheckBoxIsChecked READ windowMode WRITE setWindowMode NOTIFY
                 WindowModeCheckBoxIsCheckedChanged)
  Q_PROPERTY(
      int VolumeLevelSliderValue READ volume WRITE setVolume NOTIFY VolumeLevelSliderValueChanged)
  Q_PROPERTY(int ResolutionComboBoxSelectedIndex READ resolutionIndex WRITE setResolutionIndex
                 NOTIFY ResolutionComboBoxSelectedIndexChanged)
  Q_PROPERTY(int LanguageComboBoxSelectedIndex READ languageIndex WRITE setLanguageIndex NOTIFY
                 LanguageComboBoxSelectedIndexChanged)
  Q_PROPERTY(int PreferredRouteComboBoxSelectedIndex READ preferredRouteIndex WRITE
                 setPreferredRouteIndex NOTIFY PreferredRouteComboBoxSelectedIndexChanged)
  Q_PROPERTY(bool DirectConnectionCheckBoxIsChecked READ directConnection WRITE setDirectConnection
                 NOTIFY DirectConnectionCheckBoxIsCheckedChanged)
  Q_PROPERTY(int DownloadRateComboBoxSelectedIndex READ downloadRateIndex WRITE setDownloadRateIndex
                 NOTIFY DownloadRateComboBoxSelectedIndexChanged)

 public:
  explicit ViewModelBridge(QObject* parent = nullptr);

  // The markup is loaded before the view model exists (the view model publishes its screen
  // state when it is built); until then every value reads as its default and commands do
  // nothing. Attaching refreshes every binding.
  void Attach(GameLauncher::MainWindowViewModel* viewModel);

  QObject* closeCommand() { return &close_; }
  QObject* minimizeCommand() { return &minimize_; }
  QObject* settingsCommand() { return &settings_; }
  QObject* repairCommand() { return &repair_; }
  QObject* retryCommand() { return &retry_; }
  QObject* pauseCommand() { return &pause_; }
  QObject* webSiteCommand() { return &webSite_; }
  QObject* supportCommand() { return &support_; }
  QObject* socialCommand() { return &social_; }
  QObject* playCommand() { return &play_; }
  QObject* applyCommand() { return &apply_; }
  QObject* cancelCommand() { return &cancel_; }
  QObject* languageChangedCommand() { return &languageChanged_; }

  QString username() const;
  void setUsername(const QString& value);
  bool sound() const { return Read(&Panel::SoundCheckBoxIsChecked, true); }
  void setSound(bool value);
  bool music() const { return Read(&Panel::MusicCheckBoxIsChecked, true); }
  void setMusic(bool value);
  bool windowMode() const { return Read(&Panel::WindowModeCheckBoxIsChecked, false); }
  void setWindowMode(bool value);
  int volume() const { return Read(&Panel::VolumeLevelSliderValue, 0); }
  void setVolume(int value);
  int resolutionIndex() const { return Read(&Panel::ResolutionComboBoxSelectedIndex, 0); }
  void setResolutionIndex(int value);
  int languageIndex() const { return Read(&Panel::LanguageComboBoxSelectedIndex, 0); }
  void setLanguageIndex(int value);
  int preferredRouteIndex() const { return Read(&Panel::PreferredRouteComboBoxSelectedIndex, 0); }
  void setPreferredRouteIndex(int value);
  bool directConnection() const { return Read(&Panel::DirectConnectionCheckBoxIsChecked, false); }
  void setDirectConnection(bool value);
  int downloadRateIndex() const { return Read(&Panel::DownloadRateComboBoxSelectedIndex, 0); }
  void setDownloadRateIndex(int value);

 signals:
  void UsernameTextBoxValueChanged();
  void SoundCheckBoxIsCheckedChanged();
  void MusicCheckBoxIsCheckedChanged();
  void WindowModeCheckBoxIsCheckedChanged();
  void VolumeLevelSliderValueChanged();
  void ResolutionComboBoxSelectedIndexChanged();
  void LanguageComboBoxSelectedIndexChanged();
  void PreferredRouteComboBoxSelectedIndexChanged();
  void DirectConnectionCheckBoxIsCheckedChanged();
  void DownloadRateComboBoxSelectedIndexChanged();

 private:
  using Model = GameLauncher::MainWindowViewModel;
  using Panel = GameLauncher::SettingsPanel;

  template <typename T>
  T Read(T Panel::*field, T fallback) const {
    return panel_ != nullptr ? panel_->*field : fallback;
  }
  // Stores a value coming from the markup; a change is announced so that other bindings of
  // the same value follow.
  template <typename T>
  void Write(T Panel::*field, T value, void (ViewModelBridge::*changed)());
  void EmitChanged(GameLauncher::SettingsValue value);

  Model* viewModel_ = nullptr;
  Panel* panel_ = nullptr;  // the view model's settings panel
  WindowCommand close_{this}, minimize_{this}, settings_{this}, repair_{this}, retry_{this},
      pause_{this}, webSite_{this}, support_{this}, social_{this}, play_{this}, apply_{this},
      cancel_{this}, languageChanged_{this};
};

}  // namespace shell
