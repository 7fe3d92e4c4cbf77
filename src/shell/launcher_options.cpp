/*
 * Turns the command line and the LAUNCHER_SETTINGS value into a LauncherOptions, or into an error
 * text for the first problem met. ParseLauncherOptions walks the arguments once, left to right,
 * and OptionValue picks out the options that carry a value, moving the shared index when that
 * value is a separate argument. What is neither a launcher option nor starts with two dashes is
 * kept in order for the window toolkit. The one rule that joins two options is checked after the
 * walk.
 */
#include "shell/launcher_options.h"

#include "net/rate_limit.h"

namespace shell {
namespace {

// Below this a transfer would wait minutes for each piece of a body, long enough for servers to
// drop the connection.
constexpr std::uint64_t kSlowestRate = 1024;

// The value of "--name VALUE" or "--name=VALUE" at arguments[i], moving i past it; nothing when
// arguments[i] is another option. An empty value is an error.
std::optional<base::Result<std::string>> OptionValue(const std::vector<std::string>& arguments,
                                                     std::size_t& i, std::string_view name) {
  const std::string& argument = arguments[i];
  std::string value;
  if (argument == name) {
    // An option at the very end has no successor, so this fails instead of reading beyond the
    // vector.
    if (i + 1 == arguments.size()) return base::Fail(std::string(name) + " needs a value");
    // The following argument is taken whatever it looks like, and the caller's own ++i then steps
    // over it. The reference above still names the option, not the value.
    value = arguments[++i];
  } else if (argument.size() > name.size() && argument.starts_with(name) &&
             argument[name.size()] == '=') {
    // For "--max-rate=500K" the name is 10 characters long, the '=' sits at index 10 and the value
    // starts at 11.
    value = argument.substr(name.size() + 1);
  } else {
    // A longer word such as "--settingsX" also ends here, since no '=' follows the name; the
    // caller later refuses it as unknown.
    return std::nullopt;
  }
  if (value.empty()) return base::Fail(std::string(name) + " needs a value");
  return value;
}

}  // namespace

base::Result<LauncherOptions> ParseLauncherOptions(const std::vector<std::string>& arguments,
                                                   const char* environmentSettings) {
  LauncherOptions options;
  if (environmentSettings != nullptr && *environmentSettings != '\0') {
    // Stored before the walk so that --settings overwrites it; of several --settings the last one
    // stays.
    options.settingsFile = environmentSettings;
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // "-h" would otherwise go to the window toolkit, which takes it for nothing.
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      // Later arguments are not looked at: "--help --bogus" gives the help, while "--bogus --help"
      // fails on the first word.
      return options;
    }
    if (argument == "--headless") {
      options.headless = true;
    } else if (argument == "--yes") {
      options.assumeYes = true;
    } else if (argument == "--no-play") {
      options.noPlay = true;
    } else if (argument == "--repair") {
      options.repair = true;
    } else if (auto file = OptionValue(arguments, i, "--settings")) {
      // The outer optional tells whether the option matched, the inner Result whether it had a
      // value. A mismatch leaves i alone, so the next branch can test the same argument.
      if (!*file) return base::Fail(file->error());
      options.settingsFile = file->value();
    } else if (auto rate = OptionValue(arguments, i, "--max-rate")) {
      if (!*rate) return base::Fail(rate->error());
      options.maxRate = net::ParseRate(rate->value());
      // An unreadable rate leaves maxRate empty, which has to be tested before it is dereferenced.
      // 0 passes as "no limit", 1023 is refused and 1024 is accepted.
      if (!options.maxRate || (*options.maxRate != 0 && *options.maxRate < kSlowestRate)) {
        return base::Fail(
            "--max-rate takes 0 (no limit) or a rate of at least 1K, such as 500K "
            "or 2M, not " +
            rate->value());
      }
    } else if (auto format = OptionValue(arguments, i, "--progress")) {
      if (!*format) return base::Fail(format->error());
      if (format->value() == "text") {
        options.progress = ProgressFormat::Text;
      } else if (format->value() == "json") {
        options.progress = ProgressFormat::Json;
      } else {
        return base::Fail("--progress takes text or json, not " + format->value());
      }
    } else if (argument == "elevated") {
      // Has to be matched ahead of the last branch, which would hand the word to the toolkit.
      options.relaunched = true;
    } else if (argument.rfind("--", 0) == 0) {
      // Switches match only as whole words, so "--yes=1" is refused here too.
      return base::Fail("unknown option " + argument);
    } else {
      // Single-dash options ("-platform offscreen") and plain words belong to the toolkit.
      options.toolkitArguments.push_back(argument);
    }
  }
  // The window has no lines to write: a script asking for JSON would wait for nothing.
  if (options.progress == ProgressFormat::Json && !options.headless) {
    // Tested after the loop so that --headless may stand before or after --progress.
    return base::Fail("--progress json needs --headless");
  }
  return options;
}

// The exit codes are written out by hand and have to follow ExitCode in launcher_main.h. 130 and
// 143 are 128 plus the signal numbers of SIGINT (2) and SIGTERM (15).
std::string UsageText() {
  return "usage: launcher [--headless] [--settings FILE] [--yes] [--no-play] [--repair]\n"
         "                [--max-rate RATE] [--progress text|json]\n"
         "  --headless       run in the console instead of the window\n"
         "  --settings FILE  deployment settings that replace the built-in ones\n"
         "                   (also LAUNCHER_SETTINGS=FILE)\n"
         "  --yes            answer Yes to questions (console)\n"
         "  --no-play        stop when the game is ready instead of starting it (console)\n"
         "  --repair         verify every game file before starting\n"
         "  --max-rate RATE  download at most RATE bytes per second, K or M for 1024 or\n"
         "                   1024 * 1024 (500K, 2M); 0 for no limit. For this run, over\n"
         "                   the limit set in the settings\n"
         "  --progress json  one JSON object per line on standard output instead of the\n"
         "                   human lines (console; text is the default)\n"
         "  -h, --help       this text\n"
         "Other arguments go to the window toolkit (-platform offscreen). Exit codes: 0 game\n"
         "started (or ready with --no-play), 1 update failed, 2 usage or settings error, 3 game\n"
         "start failed, 4 maintenance, 5 another launcher runs in this installation, 130\n"
         "interrupted, 143 terminated.\n";
}

}  // namespace shell
