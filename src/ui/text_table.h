#pragma once

// Every text the launcher shows, in four languages, looked up by number in the current
// language. Texts are UTF-8; several are printf-style formats that the caller fills.

#include <cstdint>

#include "base/language.h"

namespace GameLauncher {

// The launcher's texts. The numbers are the table's own and never change meaning: the texts of
// every language are keyed by them.
enum class TextId : std::uint32_t {
  VersionLine = 1,  // "Version %s"
  CheckingVersion = 2,
  ScanningFiles = 3,   // "%.2f" percent
  UpdatingFiles = 4,   // "%.02f" percent
  UpdateFinished = 5,  // "%s" version
  ComputingRoutes = 6,
  Ready = 7,
  SecondWord = 8,  // the transfer line's time units and endings
  MinuteWord = 9,
  LeftWord = 10,
  RemainingWord = 11,
  ExitCaption = 12,
  ExitQuestion = 13,
  RepairCaption = 14,
  RepairQuestion = 15,
  NotReadyCaption = 16,
  NotReadyText = 17,
  StartFailedCaption = 18,
  StartFailedText = 19,
  MaintenanceCaption = 20,
  ErrorCaption = 21,
  DirectXSetupFailed = 22,
  VcRuntimeX86Failed = 23,
  UpdateFailed = 24,
  UpdateTerminated = 25,
  VcRuntimeX64Failed = 26,
  VerifyingDependencies = 27,
  WebSiteButton = 50,
  SupportButton = 51,
  PlayButton = 52,
  UsernameLabel = 100,
  ResolutionLabel = 101,
  LanguageLabel = 102,
  RepairButton = 103,
  TapToStart = 104,
  SoundOptionsLabel = 105,
  WindowOptionsLabel = 106,
  AudioEffectsOption = 107,
  MusicOption = 108,
  WindowedModeOption = 109,
  VolumeLabel = 110,
  ApplyButton = 111,
  DismissButton = 112,
  Enable32BitOption = 113,
  AppSettingsButton = 114,
  AdvancedSettingsLabel = 115,
  AutomaticRouteOption = 116,
  PreferredRouteLabel = 117,
  RouteLatency = 118,  // "%s" route, "%d" milliseconds
  DirectLinkOption = 119,
  GameSettingsNotSaved = 120,
  MinimizeButton = 121,
  CloseButton = 122,
  DownloadRateLabel = 123,
  NoDownloadRateLimit = 124,
  NotEnoughSpaceCaption = 130,
  NotEnoughSpaceText = 131,  // "%s" needed, "%s" free
  UpdateServerUnreachable = 132,
  DownloadServerUnreachable = 133,  // "%d" the pass under way, "%d" the passes in all
  RetryButton = 134,
  RepairToolTip = 135,
  UpdatePaused = 136,  // "%.02f" percent
  PauseButton = 137,
  ResumeButton = 138,
  OkButton = 139,  // the buttons of a message box
  YesButton = 140,
  NoButton = 141,
};

using TextLanguage = base::Language;

inline constexpr int kTextLanguageCount = base::kLanguageCount;

// Fills the table; called once at start-up, before the window exists.
void BuildTextTable();

// The text of `id` in the current language, or "" for an id the table does not hold (also
// before BuildTextTable). Valid for the life of the process.
const char* GetText(TextId id);

// The text of `id` in `language`, whatever the current language is.
const char* GetText(TextId id, TextLanguage language);

TextLanguage CurrentLanguage();

// 1, 2 and 3 select Portuguese, Vietnamese and Chinese; every other index English.
void SetCurrentLanguage(int index);

}  // namespace GameLauncher
