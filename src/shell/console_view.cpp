#include "shell/console_view.h"

namespace shell {
namespace {

// `text` without the control characters a terminal acts on (escape sequences, carriage returns
// that overwrite a line, C1 controls such as the 8-bit CSI): texts may come from a server. Line
// feeds and tabs stay.
std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) continue;
    // U+0080 to U+009F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

ConsoleView::ConsoleView(std::FILE* out, ConsoleOptions options) : out_(out), options_(options) {}

void ConsoleView::SetText(std::string_view element, std::string_view shown) {
  // JSON escapes what a terminal would act on.
  const std::string text = options_.json != nullptr ? std::string(shown) : Printable(shown);
  if (element == "VersionTextBlock") {
    version_ = text;
  } else if (element == "UpdateStateTextBlock") {
    const std::string_view stage = source_.stage ? source_.stage() : std::string_view();
    // A stage can pass within one tick (an update with nothing to do): its line still counts.
    // JSON lines follow stages; the human lines every new text.
    const bool replaced = options_.json != nullptr ? stage != statusStage_ : text != status_;
    if (!StatusShown() && replaced && !status_.empty()) {
      passedStatuses_.push_back({status_, statusStage_});
    }
    status_ = text;
    statusStage_ = stage;
  } else if (element == "UpdateStatisticTextBlock") {
    statistic_ = text;
  }
}

void ConsoleView::SetContent(std::string_view, std::string_view) {}

void ConsoleView::SetEnabled(std::string_view element, bool enabled) {
  if (element == "PlayButton") playEnabled_ = enabled;
}

void ConsoleView::SetVisible(std::string_view element, bool visible) {
  if (element == "UpdateStatisticTextBlock") statisticVisible_ = visible;
}

void ConsoleView::SetProgress(std::string_view element, double percent) {
  if (element != "UpdateProgressBar") return;
  progress_ = percent;
  progressUpdated_ = true;
}

void ConsoleView::AddComboItem(std::string_view, std::string_view) {}

void ConsoleView::ClearComboItems(std::string_view) {}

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
    const std::string line = Printable(caption) + ": " + Printable(text);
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
  if (progressLine && statisticVisible_ && !statistic_.empty()) line += "  " + statistic_;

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
  for (const StatusLine& line : passedStatuses_) json.State(line.stage, line.text);
  passedStatuses_.clear();
  if (!status_.empty() && !StatusShown()) {
    json.State(statusStage_, status_);
    shownStage_ = statusStage_;
  }
  // Only while the update scans or downloads; its bar reaches 100 before the files are in place.
  const bool progressLine = progressUpdated_ && !status_.empty();
  progressUpdated_ = false;
  if (!progressLine || !source_.numbers) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastJsonProgress_ < options_.jsonProgressInterval) return;
  std::optional<ProgressNumbers> numbers = source_.numbers();
  if (!numbers) return;
  lastJsonProgress_ = now;
  numbers->state = statusStage_;
  numbers->percent = progress_;
  json.Progress(*numbers);
}

}  // namespace shell
