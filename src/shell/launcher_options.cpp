#include "shell/launcher_options.h"

namespace shell {

base::Result<LauncherOptions> ParseLauncherOptions(const std::vector<std::string>& arguments,
                                                   const char* environmentSettings) {
  LauncherOptions options;
  if (environmentSettings != nullptr && *environmentSettings != '\0') {
    options.settingsFile = environmentSettings;
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--headless") {
      options.headless = true;
    } else if (argument == "--yes") {
      options.assumeYes = true;
    } else if (argument == "--no-play") {
      options.noPlay = true;
    } else if (argument == "--repair") {
      options.repair = true;
    } else if (argument == "--settings" || argument.rfind("--settings=", 0) == 0) {
      std::string file;
      if (argument == "--settings") {
        if (i + 1 == arguments.size()) return base::Fail("--settings needs a file name");
        file = arguments[++i];
      } else {
        file = argument.substr(sizeof("--settings=") - 1);
      }
      if (file.empty()) return base::Fail("--settings needs a file name");
      options.settingsFile = file;
    } else if (argument == "elevated") {
      options.relaunched = true;
    } else if (argument.rfind("--", 0) == 0) {
      return base::Fail("unknown option " + argument);
    } else {
      // Single-dash options ("-platform offscreen") and plain words belong to the toolkit.
      options.toolkitArguments.push_back(argument);
    }
  }
  return options;
}

std::string UsageText() {
  return "usage: launcher [--headless] [--settings FILE] [--yes] [--no-play] [--repair]\n"
         "  --headless       run in the console instead of the window\n"
         "  --settings FILE  deployment settings that replace the built-in ones\n"
         "                   (also LAUNCHER_SETTINGS=FILE)\n"
         "  --yes            answer Yes to questions (console)\n"
         "  --no-play        stop when the game is ready instead of starting it (console)\n"
         "  --repair         verify every game file before starting\n";
}

}  // namespace shell
