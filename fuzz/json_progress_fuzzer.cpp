// Server text in the JSON progress lines. The input is the text, and its first 16 bytes also
// make the numbers of a progress line (two doubles, any bits). Every line must be JSON by a
// reader of our own, printable ASCII with every control escaped (DEL too), and give back the text
// as it came, each byte that starts no UTF-8 as U+FFFD.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "fuzz_text.h"
#include "shell/json_progress.h"

namespace {

using fuzzing::JsonValue;
using fuzzing::Require;

std::string_view StringMember(const JsonValue& line, std::string_view name) {
  const JsonValue* value = line.Member(name);
  Require(value != nullptr && value->kind == JsonValue::Kind::kString);
  return value->text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);
  Require(out != nullptr);
  {
    shell::JsonProgressWriter writer(out);
    writer.State(text, text);
    writer.Message(text, text, GameLauncher::MessageBoxButtons::YesNo,
                   GameLauncher::MessageBoxResult::Yes);
    shell::ProgressNumbers numbers;
    numbers.state = text;
    double first = 0;
    double second = 0;
    if (size >= 16) {
      std::memcpy(&first, data, 8);
      std::memcpy(&second, data + 8, 8);
    }
    numbers.percent = first;
    numbers.bytesPerSecond = second;
    numbers.secondsLeft = first;
    writer.Progress(numbers);
    writer.Result(text, -1);
  }
  std::fclose(out);
  const std::string lines(buffer, length);
  std::free(buffer);

  const std::string expected = fuzzing::WithReplacements(text);
  std::size_t count = 0;
  for (std::size_t at = 0; at < lines.size(); ++count) {
    const std::size_t end = lines.find('\n', at);
    Require(end != std::string::npos);
    const std::string_view line = std::string_view(lines).substr(at, end - at);
    at = end + 1;
    for (const char c : line) Require(c >= 0x20 && c < 0x7F);
    const auto value = fuzzing::JsonReader::Read(line);
    Require(value && value->kind == JsonValue::Kind::kObject);
    const std::string_view type = StringMember(*value, "type");
    if (type == "state") {
      Require(StringMember(*value, "state") == expected &&
              StringMember(*value, "text") == expected);
    } else if (type == "message") {
      Require(StringMember(*value, "caption") == expected &&
              StringMember(*value, "text") == expected);
    } else if (type == "progress") {
      Require(StringMember(*value, "state") == expected);
      const JsonValue* percent = value->Member("percent");
      Require(percent != nullptr && percent->kind == JsonValue::Kind::kNumber);
    } else {
      Require(type == "result" && StringMember(*value, "outcome") == expected);
    }
  }
  Require(count == 4);
  return 0;
}
