// settings_check FILE: reads FILE as a launcher built with it would read its compiled-in
// defaults, and prints what that launcher would print at every start when they do not hold.
// Exits 0 when they hold, 1 when they do not, 2 when FILE cannot be read.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "config/deployment_settings.h"

namespace {

std::string compiledDefaults;

}  // namespace

namespace config {

// The text a launcher built with FILE would carry in place of the generated one.
std::string_view CompiledDefaultSettings() { return compiledDefaults; }

}  // namespace config

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: settings_check FILE\n"
      "Reads FILE as the deployment settings a launcher is built with and prints what that\n"
      "launcher would print at its start when they do not hold. Exit code 0 when they hold, 1\n"
      "when they do not, 2 when FILE cannot be read. The build runs it at configure time.\n";
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  compiledDefaults.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Exactly the call and the line of the launcher's start (src/shell/launcher_main.cpp).
  auto settings = config::LoadDeploymentSettings(std::nullopt);
  if (!settings) {
    std::fprintf(stderr, "launcher: %s\n", settings.error().c_str());
    return 1;
  }
  return 0;
}
