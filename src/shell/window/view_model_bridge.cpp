/*
 * Carries values and commands between the QML markup and the view model, holding only pointers to
 * the view model and its settings panel. Attach points the commands at the view model and
 * subscribes to the panel, then signals the listed settings so bindings re-read them. Edits from
 * the markup go through a setter into Write, which changes the panel field and signals, while the
 * panel's own notices arrive through EmitChanged. Before Attach, and after Attach with null,
 * setters drop their value and commands do nothing.
 */
#include "shell/window/view_model_bridge.h"

#include <optional>
#include <string>
#include <utility>

namespace shell {

void WindowCommand::execute(const QVariant& parameter) {
  // A command has no handler until the first Attach, and calling an empty std::function would
  // throw.
  if (handler_) handler_(parameter);
}

ViewModelBridge::ViewModelBridge(QObject* parent) : QObject(parent) {}

void ViewModelBridge::Attach(GameLauncher::MainWindowViewModel* viewModel) {
  viewModel_ = viewModel;
  // Both pointers are set and cleared together, so the accessors test panel_ alone. The panel
  // belongs to the view model, which must be detached with a null Attach before it goes away.
  panel_ = viewModel != nullptr ? &viewModel->settingsPanel() : nullptr;

  auto bind = [this](WindowCommand& command, void (Model::*handler)()) {
    // The handler looks up viewModel_ when it runs, not when it is bound, so detaching silences
    // commands the markup still holds.
    command.SetHandler([this, handler](const QVariant&) {
      if (viewModel_ != nullptr) (viewModel_->*handler)();
    });
  };
  bind(close_, &Model::CloseButtonCommand);
  bind(minimize_, &Model::MinimizeButtonCommand);
  bind(settings_, &Model::SettingsButtonCommand);
  bind(repair_, &Model::RepairButtonCommand);
  bind(retry_, &Model::RetryButtonCommand);
  bind(pause_, &Model::PauseButtonCommand);
  bind(webSite_, &Model::WebSiteButtonCommand);
  bind(support_, &Model::SupportButtonCommand);
  bind(play_, &Model::PlayGameButtonCommand);
  bind(apply_, &Model::SettingsApplyButtonCommand);
  bind(cancel_, &Model::SettingsCancelButtonCommand);
  bind(languageChanged_, &Model::LanguageComboBoxChanged);
  social_.SetHandler([this](const QVariant& parameter) {
    if (viewModel_ == nullptr) return;
    std::optional<std::string> name;
    // Only a string parameter becomes a name; a null or a number leaves it nullopt, while an empty
    // string is passed on as a present, empty name.
    if (parameter.typeId() == QMetaType::QString) name = parameter.toString().toStdString();
    viewModel_->SocialButtonCommand(name);
  });

  if (viewModel_ == nullptr) return;
  panel_->valueChanged = [this](GameLauncher::SettingsValue value) { EmitChanged(value); };
  using GameLauncher::SettingsValue;
  // Bindings made earlier hold the fallbacks: sound reads true until now, so a panel holding false
  // shows only once its signal makes the binding read again.
  for (const SettingsValue value :
       {SettingsValue::Username, SettingsValue::Sound, SettingsValue::Music,
        SettingsValue::WindowMode, SettingsValue::Volume, SettingsValue::Resolution,
        SettingsValue::Language, SettingsValue::PreferredRoute, SettingsValue::DirectConnection,
        SettingsValue::DownloadRate}) {
    EmitChanged(value);
  }
}

void ViewModelBridge::EmitChanged(GameLauncher::SettingsValue value) {
  using GameLauncher::SettingsValue;
  // A value with no case here signals nothing, so a new setting needs a case here and an entry in
  // Attach's list.
  switch (value) {
    case SettingsValue::Username:
      emit UsernameTextBoxValueChanged();
      return;
    case SettingsValue::Sound:
      emit SoundCheckBoxIsCheckedChanged();
      return;
    case SettingsValue::Music:
      emit MusicCheckBoxIsCheckedChanged();
      return;
    case SettingsValue::WindowMode:
      emit WindowModeCheckBoxIsCheckedChanged();
      return;
    case SettingsValue::Volume:
      emit VolumeLevelSliderValueChanged();
      return;
    case SettingsValue::Resolution:
      emit ResolutionComboBoxSelectedIndexChanged();
      return;
    case SettingsValue::Language:
      emit LanguageComboBoxSelectedIndexChanged();
      return;
    case SettingsValue::PreferredRoute:
      emit PreferredRouteComboBoxSelectedIndexChanged();
      return;
    case SettingsValue::DirectConnection:
      emit DirectConnectionCheckBoxIsCheckedChanged();
      return;
    case SettingsValue::DownloadRate:
      emit DownloadRateComboBoxSelectedIndexChanged();
      return;
  }
}

template <typename T>
void ViewModelBridge::Write(T Panel::*field, T value, void (ViewModelBridge::*changed)()) {
  // The equality test ends the loop of signal, binding and setter: with volume at 40, writing 55
  // stores and signals, and a binding writing 55 back returns here.
  if (panel_ == nullptr || panel_->*field == value) return;
  // Stored before the signal, because its receivers read the property again at once.
  panel_->*field = std::move(value);
  (this->*changed)();
}

QString ViewModelBridge::username() const {
  return panel_ != nullptr ? QString::fromStdString(panel_->UsernameTextBoxValue) : QString();
}

void ViewModelBridge::setUsername(const QString& value) {
  Write(&Panel::UsernameTextBoxValue, value.toStdString(),
        &ViewModelBridge::UsernameTextBoxValueChanged);
}
void ViewModelBridge::setSound(bool value) {
  Write(&Panel::SoundCheckBoxIsChecked, value, &ViewModelBridge::SoundCheckBoxIsCheckedChanged);
}
void ViewModelBridge::setMusic(bool value) {
  Write(&Panel::MusicCheckBoxIsChecked, value, &ViewModelBridge::MusicCheckBoxIsCheckedChanged);
}
void ViewModelBridge::setWindowMode(bool value) {
  Write(&Panel::WindowModeCheckBoxIsChecked, value,
        &ViewModelBridge::WindowModeCheckBoxIsCheckedChanged);
}
void ViewModelBridge::setVolume(int value) {
  Write(&Panel::VolumeLevelSliderValue, value, &ViewModelBridge::VolumeLevelSliderValueChanged);
}
void ViewModelBridge::setResolutionIndex(int value) {
  Write(&Panel::ResolutionComboBoxSelectedIndex, value,
        &ViewModelBridge::ResolutionComboBoxSelectedIndexChanged);
}
// This only stores the index and signals; the view model's LanguageComboBoxChanged runs through
// its own command.
void ViewModelBridge::setLanguageIndex(int value) {
  Write(&Panel::LanguageComboBoxSelectedIndex, value,
        &ViewModelBridge::LanguageComboBoxSelectedIndexChanged);
}
void ViewModelBridge::setPreferredRouteIndex(int value) {
  Write(&Panel::PreferredRouteComboBoxSelectedIndex, value,
        &ViewModelBridge::PreferredRouteComboBoxSelectedIndexChanged);
}
void ViewModelBridge::setDownloadRateIndex(int value) {
  Write(&Panel::DownloadRateComboBoxSelectedIndex, value,
        &ViewModelBridge::DownloadRateComboBoxSelectedIndexChanged);
}
void ViewModelBridge::setDirectConnection(bool value) {
  Write(&Panel::DirectConnectionCheckBoxIsChecked, value,
        &ViewModelBridge::DirectConnectionCheckBoxIsCheckedChanged);
}

}  // namespace shell
