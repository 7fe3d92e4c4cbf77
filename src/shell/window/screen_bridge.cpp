/*
 * Keeps the last published screen state and tells the markup which parts of it changed. Show
 * compares the new state with the previous one, refreshes the converted copies and only then emits
 * the change signals, whose bindings read back through the getters. Captions and item lists are
 * converted once per change and cached, while the single text lines are converted at each read.
 * Message boxes pass through as signals and leave nothing stored here.
 */
#include "shell/window/screen_bridge.h"

#include <utility>

namespace shell {
namespace {

QString Utf8(const std::string& text) {
  // The length is passed explicitly, so the conversion does not stop at an embedded zero byte.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QStringList Utf8List(const std::vector<std::string>& texts) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(texts.size()));
  // Order and count are kept, so a position in the markup's list is the same position in the view
  // model's.
  for (const std::string& text : texts) list.append(Utf8(text));
  return list;
}

// The captions by the names the markup reads them with.
QVariantMap CaptionMap(const GameLauncher::ScreenCaptions& captions) {
  // The keys are a contract with the markup: renaming a ScreenCaptions field does not change them,
  // and a new caption reaches the markup only once it is added here.
  return {
      {"WebSite", Utf8(captions.webSite)},
      {"Support", Utf8(captions.support)},
      {"Play", Utf8(captions.play)},
      {"Retry", Utf8(captions.retry)},
      {"Username", Utf8(captions.username)},
      {"Resolution", Utf8(captions.resolution)},
      {"Language", Utf8(captions.language)},
      {"SoundOptions", Utf8(captions.soundOptions)},
      {"WindowOptions", Utf8(captions.windowOptions)},
      {"DownloadRate", Utf8(captions.downloadRate)},
      {"Volume", Utf8(captions.volume)},
      {"AudioEffects", Utf8(captions.audioEffects)},
      {"Music", Utf8(captions.music)},
      {"WindowedMode", Utf8(captions.windowedMode)},
      {"Apply", Utf8(captions.apply)},
      {"Cancel", Utf8(captions.cancel)},
      {"Repair", Utf8(captions.repair)},
      {"AppSettings", Utf8(captions.appSettings)},
      {"Minimize", Utf8(captions.minimize)},
      {"Close", Utf8(captions.close)},
      {"RepairHint", Utf8(captions.repairHint)},
  };
}

}  // namespace

// shown_ is declared before captions_ and is therefore ready when the map is built from it.
// Filling the map here matters because Show rebuilds it only on a difference: a first state with
// the default captions would otherwise leave it empty.
ScreenBridge::ScreenBridge(QObject* parent)
    : QObject(parent), captions_(CaptionMap(shown_.captions)) {}

void ScreenBridge::Show(const GameLauncher::ScreenState& state) {
  // The whole state is taken first, so that a binding that reads several parts never sees half
  // of a change.
  const GameLauncher::ScreenState before = std::exchange(shown_, state);
  // These three results are kept because each is needed twice, to rebuild the cached copy and
  // later to emit its signal.
  const bool captionsChanged = before.captions != state.captions;
  const bool resolutionsChanged = before.resolutionItems != state.resolutionItems;
  const bool downloadRatesChanged = before.downloadRateItems != state.downloadRateItems;
  if (captionsChanged) captions_ = CaptionMap(state.captions);
  if (resolutionsChanged) resolutionItems_ = Utf8List(state.resolutionItems);
  if (downloadRatesChanged) downloadRateItems_ = Utf8List(state.downloadRateItems);

  // Directly connected handlers run inside emit and call the getters at once, so all cached copies
  // must be rebuilt before this first signal. If only the status line differs, StatusLineChanged
  // is the single signal sent.
  if (captionsChanged) emit CaptionsChanged();
  if (before.versionLine != state.versionLine) emit VersionLineChanged();
  if (before.statusLine != state.statusLine) emit StatusLineChanged();
  if (before.statisticLine != state.statisticLine) emit StatisticLineChanged();
  if (before.progressPercent != state.progressPercent) emit ProgressPercentChanged();
  if (before.playEnabled != state.playEnabled) emit PlayEnabledChanged();
  if (before.retryVisible != state.retryVisible) emit RetryVisibleChanged();
  if (before.pauseVisible != state.pauseVisible) emit PauseVisibleChanged();
  if (before.paused != state.paused) emit PausedChanged();
  if (before.pauseAction != state.pauseAction) emit PauseActionChanged();
  if (before.settingsVisible != state.settingsVisible) emit SettingsVisibleChanged();
  if (resolutionsChanged) emit ResolutionItemsChanged();
  if (downloadRatesChanged) emit DownloadRateItemsChanged();
}

QString ScreenBridge::versionLine() const { return Utf8(shown_.versionLine); }
QString ScreenBridge::statusLine() const { return Utf8(shown_.statusLine); }
QString ScreenBridge::statisticLine() const { return Utf8(shown_.statisticLine); }
QString ScreenBridge::pauseAction() const { return Utf8(shown_.pauseAction); }

void ScreenBridge::OpenMessageBox(const QString& caption, const QString& text, bool yesNo,
                                  const QString& okText, const QString& yesText,
                                  const QString& noText) {
  // Does not wait for the player. The answer arrives later through closeMessageBox and carries
  // nothing to tell boxes apart, so the caller must have one open at a time, as QtMainView does
  // with its queue.
  emit messageBoxRequested(caption, text, yesNo, okText, yesText, noText);
}

}  // namespace shell
