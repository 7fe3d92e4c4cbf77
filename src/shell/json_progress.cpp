#include "shell/json_progress.h"

#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>

namespace shell {

std::string ValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    // Past its end the stream reads NULs, which end no sequence: a cut one is refused.
    rapidjson::MemoryStream stream(text.data() + at, text.size() - at);
    unsigned codepoint = 0;
    if (rapidjson::UTF8<>::Decode(stream, &codepoint)) {
      valid.append(text.substr(at, stream.Tell()));
      at += stream.Tell();
    } else {
      valid += "\xEF\xBF\xBD";  // U+FFFD; the text goes on after the byte that began the sequence
      ++at;
    }
  }
  return valid;
}

// One object of a line. A failed write leaves the line incomplete, which Write refuses to print.
class JsonProgressWriter::Line {
 public:
  Line(std::string_view type, std::chrono::steady_clock::time_point start) {
    writer_.SetMaxDecimalPlaces(2);
    writer_.StartObject();
    Key("type");
    String(type);
    Key("elapsedMs");
    writer_.Uint64(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count()));
  }

  void Key(const char* key) { writer_.Key(key); }
  void String(std::string_view text) {
    const std::string valid = ValidUtf8(text);
    writer_.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
  }
  void Uint64(std::uint64_t value) { writer_.Uint64(value); }
  void Int(int value) { writer_.Int(value); }
  void Double(double value) { writer_.Double(value); }
  // A whole number of a quantity that may be unknown.
  void Count(const std::optional<double>& value) {
    if (value && std::isfinite(*value) && *value >= 0) {
      writer_.Uint64(static_cast<std::uint64_t>(std::llround(*value)));
    } else {
      writer_.Null();
    }
  }
  void StartArray() { writer_.StartArray(); }
  void EndArray() { writer_.EndArray(); }

  std::string Finish() {
    writer_.EndObject();
    if (!writer_.IsComplete()) return {};
    std::string line(buffer_.GetString(), buffer_.GetSize());
    // RapidJSON escapes the controls below U+0020 only; DEL is a control too. Outside the
    // strings a line holds only ASCII punctuation, so every DEL is inside one.
    for (std::size_t at = line.find('\x7F'); at != std::string::npos; at = line.find('\x7F', at)) {
      line.replace(at, 1, "\\u007F");
    }
    return line + "\n";
  }

 private:
  rapidjson::StringBuffer buffer_;
  // Everything beyond ASCII as \u escapes: the line reads the same in any code page.
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>> writer_{
      buffer_};
};

namespace {

const char* ButtonName(GameLauncher::MessageBoxResult result) {
  switch (result) {
    case GameLauncher::MessageBoxResult::Ok:
      return "ok";
    case GameLauncher::MessageBoxResult::Yes:
      return "yes";
    case GameLauncher::MessageBoxResult::No:
      return "no";
    case GameLauncher::MessageBoxResult::None:
      break;
  }
  return "none";
}

}  // namespace

JsonProgressWriter::JsonProgressWriter(std::FILE* out)
    : out_(out), start_(std::chrono::steady_clock::now()) {}

void JsonProgressWriter::State(std::string_view state, std::string_view text) {
  Line line("state", start_);
  line.Key("state");
  line.String(state);
  line.Key("text");
  line.String(text);
  Write(line.Finish());
}

void JsonProgressWriter::Message(std::string_view caption, std::string_view text,
                                 GameLauncher::MessageBoxButtons buttons,
                                 GameLauncher::MessageBoxResult answer) {
  using GameLauncher::MessageBoxResult;
  Line line("message", start_);
  line.Key("caption");
  line.String(caption);
  line.Key("text");
  line.String(text);
  line.Key("buttons");
  line.StartArray();
  if (buttons == GameLauncher::MessageBoxButtons::Ok) {
    line.String(ButtonName(MessageBoxResult::Ok));
  } else {
    line.String(ButtonName(MessageBoxResult::Yes));
    line.String(ButtonName(MessageBoxResult::No));
  }
  line.EndArray();
  line.Key("answer");
  line.String(ButtonName(answer));
  Write(line.Finish());
}

void JsonProgressWriter::Progress(const ProgressNumbers& numbers) {
  Line line("progress", start_);
  line.Key("state");
  line.String(numbers.state);
  line.Key("percent");
  line.Double(std::isfinite(numbers.percent) ? numbers.percent : 0.0);
  line.Key("bytesDone");
  line.Uint64(numbers.bytesDone);
  line.Key("bytesTotal");
  line.Uint64(numbers.bytesTotal);
  line.Key("bytesPerSecond");
  line.Count(numbers.bytesPerSecond);
  line.Key("secondsLeft");
  line.Count(numbers.secondsLeft);
  Write(line.Finish());
}

void JsonProgressWriter::Result(std::string_view outcome, int exitCode) {
  Line line("result", start_);
  line.Key("outcome");
  line.String(outcome);
  line.Key("exitCode");
  line.Int(exitCode);
  Write(line.Finish());
}

void JsonProgressWriter::Write(const std::string& line) {
  if (line.empty() || outputClosed_) return;
  if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0) {
    outputClosed_ = true;
  }
}

std::string_view StageKey(GameLauncher::ScreenStage stage) {
  using GameLauncher::ScreenStage;
  switch (stage) {
    case ScreenStage::CheckingVersion:
      break;
    case ScreenStage::Scanning:
      return "scanning";
    case ScreenStage::Downloading:
      return "downloading";
    case ScreenStage::Paused:
      return "paused";
    case ScreenStage::UpdateFinished:
      return "update-finished";
    case ScreenStage::UpdateFailed:
      return "update-failed";
    case ScreenStage::UpdateStopped:
      return "update-stopped";
    case ScreenStage::VerifyingDependencies:
      return "verifying-dependencies";
    case ScreenStage::ComputingRoutes:
      return "computing-routes";
    case ScreenStage::Ready:
      return "ready";
  }
  return "checking-version";
}

}  // namespace shell
