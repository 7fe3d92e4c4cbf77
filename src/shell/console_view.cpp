#include "shell/console_view.h"

#include <optional>

#include "base/utf8.h"

namespace shell {

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // Decoded first: bytes that are not UTF-8 are no character, and must not become one with
    // their neighbours once something between them is removed.
    const std::optional<base::Utf8Character> character = base::DecodeUtf8(text);
    if (!character) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      text.remove_prefix(1);
      continue;
    }
    const char32_t code = character->code;
    const bool control =
        (code < 0x20 && code != '\n' && code != '\t') || (code >= 0x7F && code <= 0x9F);
    if (!control) out.append(text.substr(0, character->length));
    text.remove_prefix(character->length);
  }
  return out;
}

ConsoleView::ConsoleView(std::FILE* out, ConsoleOptions options) : out_(out), options_(options) {}

void ConsoleView::ShowScreen(const GameLauncher::ScreenState& state) {
  // JSON escapes what a terminal would act on.
  const auto shown = [this](const std::string& text) {
    return options_.json != nullptr ? text : TerminalText(text);
  };
  version_ = shown(state.versionLine);

  const std::string status = shown(state.statusLine);
  const std::string_view stage = StageKey(state.stage);
  // A stage can pass within one tick (an update with nothing to do): its line still counts.
  // JSON lines follow stages; the human lines every new text.
  const bool replaced = options_.json != nullptr ? stage != statusStage_ : status != status_;
  if (!StatusShown() && replaced && !status_.empty()) {
    passedStatuses_.push_back({status_, statusStage_});
  }
  status_ = status;
  statusStage_ = stage;

  statistic_ = shown(state.statisticLine);
  if (state.progressUpdates != progressUpdates_) {
    progressUpdates_ = state.progressUpdates;
    progress_ = state.progressPercent;
    progressUpdated_ = true;
  }
  transfer_ = state.transfer;
  playEnabled_ = state.playEnabled;
}

void ConsoleView::ShowMessageBox(std::string_view caption, std::string_view text,
                                 GameLauncher::MessageBoxButtons buttons,
                                 MessageBoxCallback onResult) {
  using GameLauncher::MessageBoxResult;
  const MessageBoxResult answer = buttons == GameLauncher::MessageBoxButtons::Ok
                                      ? MessageBoxResult::Ok
                                  : options_.assumeYes ? MessageBoxResult::Yes
                                                       : MessageBoxResult::No;
  Flush();
  if (options_.json != nullptr) {
    options_.json->Message(caption, text, buttons, answer);
  } else {
    EndProgressLine();
    const std::string line = TerminalText(caption) + ": " + TerminalText(text);
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
  }
  if (onResult) onResult(answer);
}

void ConsoleView::Close() { Flush(); }

void ConsoleView::ExitProcess(int code) {
  Flush();
  EndProgressLine();
  if (!exitCode_) exitCode_ = code;
}

void ConsoleView::EndProgressLine() {
  if (progressLineOpen_) {
    std::fputc('\n', out_);
    progressLineOpen_ = false;
  }
}

bool ConsoleView::StatusShown() const {
  return options_.json != nullptr ? statusStage_ == shownStage_ : status_ == shownStatus_;
}

void ConsoleView::Flush() {
  if (options_.json != nullptr) {
    FlushJson();
    return;
  }
  if (version_ != shownVersion_) {
    EndProgressLine();
    shownVersion_ = version_;
    std::fprintf(out_, "%s\n", version_.c_str());
  }
  if (!passedStatuses_.empty()) {
    EndProgressLine();
    for (const auto& line : passedStatuses_) std::fprintf(out_, "%s\n", line.text.c_str());
    passedStatuses_.clear();
  }
  // Scanning and downloading rewrite the status every tick while the bar moves; anything else is
  // a new stage and gets a line of its own.
  const bool progressLine = progressUpdated_ && progress_ < 100.0 && !status_.empty();
  progressUpdated_ = false;
  if (status_ == shownStatus_ && !progressLine) {
    std::fflush(out_);
    return;
  }
  std::string line = status_;
  if (progressLine && !statistic_.empty()) line += "  " + statistic_;

  if (!progressLine) {
    EndProgressLine();
    if (status_ != shownStatus_) std::fprintf(out_, "%s\n", line.c_str());
  } else if (options_.terminal) {
    std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    progressLineOpen_ = true;
  } else {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPlainProgress_ >= options_.plainProgressInterval) {
      lastPlainProgress_ = now;
      std::fprintf(out_, "%s\n", line.c_str());
    }
  }
  shownStatus_ = status_;
  std::fflush(out_);
}

// A state line for each new stage, and the progress of scanning and downloading at most every
// jsonProgressInterval. The version line has no JSON line: the state lines carry what matters.
void ConsoleView::FlushJson() {
  JsonProgressWriter& json = *options_.json;
  // A download that goes on after a pause says so once; its progress lines say "downloading".
  const auto writeState = [&](std::string_view stage, std::string_view text) {
    json.State(stateLineStage_ == "paused" && stage == "downloading" ? "resumed" : stage, text);
    stateLineStage_ = stage;
  };
  for (const StatusLine& line : passedStatuses_) writeState(line.stage, line.text);
  passedStatuses_.clear();
  if (!status_.empty() && !StatusShown()) {
    writeState(statusStage_, status_);
    shownStage_ = statusStage_;
  }
  // Only while the update scans or downloads; its bar reaches 100 before the files are in place.
  const bool progressLine = progressUpdated_ && !status_.empty();
  progressUpdated_ = false;
  if (!progressLine || !transfer_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastJsonProgress_ < options_.jsonProgressInterval) return;
  lastJsonProgress_ = now;
  ProgressNumbers numbers;
  numbers.state = statusStage_;
  numbers.percent = progress_;
  numbers.bytesDone = transfer_->bytesDone;
  numbers.bytesTotal = transfer_->bytesTotal;
  numbers.bytesPerSecond = transfer_->bytesPerSecond;
  numbers.secondsLeft = transfer_->secondsLeft;
  json.Progress(numbers);
}

}  // namespace shell
