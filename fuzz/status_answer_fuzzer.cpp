// The service status host's answer, read as the launcher reads it before the game starts.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launch/service_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const auto language :
       {base::Language::English, base::Language::Portuguese, base::Language::Vietnamese}) {
    (void)launch::ReadStatusAnswer(body, language);
  }
  return 0;
}
