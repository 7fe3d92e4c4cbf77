/*
 * Turns the arguments of the publish tool into a CommandLine and writes the usage text, both from
 * the same two tables, so an entry added there is parsed and documented together. ParseCommandLine
 * picks the command from the first argument, then finds each option in the table and calls its
 * stored function, which converts the value and sets a field. It also collects the names given;
 * CheckPublishOptions applies the rules between options to them after the loop, so the options may
 * come in any order. The first error ends the parse and is returned as text for the user.
 */
#include "publish/command_line.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <string_view>

namespace publish {
namespace {

using Apply = std::function<base::Status(CommandLine&, const std::string&)>;

struct CommandEntry {
  Command command;
  std::string_view word;     // "" for the command that needs none
  std::string_view operand;  // the one positional argument, "" for none
  // One form per entry, its lines after the first indented by the usage text.
  std::vector<std::string_view> synopses;
  std::string_view description;
  // Left empty for a command without an operand. The parser calls it only when operand is not "",
  // as calling an empty std::function throws.
  Apply applyOperand;
};

// One row of the option table. An option belongs to one command, so with another command its name
// is an unknown argument. The parser and the usage text both tell a flag by its empty value.
struct OptionEntry {
  Command command;
  std::string_view name;
  std::string_view value;    // as the usage text names it; "" for a flag
  std::string_view help;     // lines after the first indented by the usage text
  Apply apply;               // a flag's is called with ""
  bool startsGroup = false;  // the usage text sets it apart with a blank line
};

// Both limits are allowed values. from_chars skips no spaces and takes no plus sign, nor a minus
// sign for an unsigned type, so " 3", "+3" and "-1" are all refused.
base::Result<unsigned> ParseNumber(const std::string& name, const std::string& text, unsigned low,
                                   unsigned high) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit, so end has to be the end of the
  // text: "12x" reads as 12 but leaves "x" and fails. A number too large for unsigned sets the
  // error and does not wrap.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return base::Fail(name + " expects a number from " + std::to_string(low) + " to " +
                      std::to_string(high) + ", not \"" + text + "\"");
  }
  return value;
}

// Builds the function that stores an option's text in a field. Field(value) constructs the field's
// own type, so one template serves strings, paths and optional paths. The text is not checked
// here, and a repeated option replaces the earlier value.
template <typename Field>
Apply Set(Field CommandLine::*field) {
  return [field](CommandLine& line, const std::string& value) -> base::Status {
    line.*field = Field(value);
    return {};
  };
}

// The text is ignored, because the parser has already refused a value for a flag. A flag can turn
// its field on but not off again.
Apply Flag(bool CommandLine::*field) {
  return [field](CommandLine& line, const std::string&) -> base::Status {
    line.*field = true;
    return {};
  };
}

// Field is a plain integer or an optional one. An optional stays empty unless the option is given,
// which lets the default be chosen elsewhere. The range is checked before the field changes, so a
// refused number leaves it as it was.
template <typename Field>
Apply Number(Field CommandLine::*field, const char* name, unsigned low, unsigned high) {
  // Captured by value, since the function lives on in the static table after this call has
  // returned.
  return [=](CommandLine& line, const std::string& value) -> base::Status {
    auto number = ParseNumber(name, value, low, high);
    if (!number) return base::Fail(number.error());
    line.*field = *number;
    return {};
  };
}

// The publish entry must stay first: ParseCommandLine starts from the front entry and keeps it
// when no command word matches. The table is built on the first call and shared after that.
const std::vector<CommandEntry>& Commands() {
  static const std::vector<CommandEntry> commands = {
      {Command::Publish,
       "",
       "",
       {"--input DIR --output DIR --settings FILE --version TEXT\n"
        "[--signing-key FILE] [--rules FILE] [--jobs N] [--preset N] [--patch-depth N]\n"
        "[--patch-level N] [--force] [--without-launcher] [--dry-run]",
        "--restore COMMIT --output DIR --settings FILE [--version TEXT]\n"
        "[--signing-key FILE] [--force] [--without-launcher] [--dry-run]",
        "--collect [--keep N] --output DIR --settings FILE [--dry-run]"},
       "Publishes the game directory DIR as a content repository in the output directory: the\n"
       "commit head, the full file tree, one document per commit and the blobs. The first run\n"
       "writes the first commit; later runs add a commit with the files added, changed and\n"
       "deleted since the last one, and write nothing when no file changed.",
       {}},
      {Command::Keygen,
       "keygen",
       "DIR",
       {"keygen DIR"},
       "Writes the secrets of a new deployment into DIR: deployment-keys.json, the three\n"
       "Blowfish keys, the launch record key and \"documentSigningKeys\" with a new public key,\n"
       "to merge into the deployment settings; document-signing-key.pem, the private key for\n"
       "--signing-key, readable by its owner only; document-signing-key.pub, the public key as\n"
       "hex. Existing files are never replaced. Keep the private key off the web servers.",
       Set(&CommandLine::keyDirectory)},
  };
  return commands;
}

// The order here is the order in the usage text. A new option needs an entry here and a field in
// CommandLine, and a check in CheckPublishOptions when it requires or excludes another. Entries
// that follow a startsGroup entry, as --keep follows --collect, stay in its group.
const std::vector<OptionEntry>& Options() {
  static const std::vector<OptionEntry> options = {
      {Command::Publish, "--input", "DIR", "the game directory, as it should be installed",
       Set(&CommandLine::input)},
      {Command::Publish, "--output", "DIR", "the repository directory the web servers serve",
       Set(&CommandLine::output)},
      {Command::Publish, "--settings", "FILE",
       "deployment settings (JSON) naming \"documentKey\", the key the\n"
       "launcher decodes the documents with; when they list\n"
       "\"documentSigningKeys\", --signing-key must be one of them",
       Set(&CommandLine::settings)},
      {Command::Publish, "--version", "TEXT",
       "version text of the new commit, 1 to 14 printable ASCII characters",
       Set(&CommandLine::version)},
      {Command::Publish, "--signing-key", "FILE",
       "Ed25519 private key (PEM, as keygen or `openssl genpkey -algorithm\n"
       "ed25519` writes it) that signs every document written, in a file\n"
       "beside it (NAME.SHA256.sig); launchers whose settings list its\n"
       "public key take no document without one. A signed repository takes\n"
       "no unsigned commit",
       Set(&CommandLine::signingKey)},
      {Command::Publish, "--rules", "FILE",
       "JSON list of {\"pattern\": GLOB, \"win_comparer\": N, \"win_version\": N,\n"
       "\"win_x86\": BOOL, \"win_x64\": BOOL, \"file_type\": 1|2, \"exclude\": BOOL};\n"
       "the pattern is matched against the path inside DIR (\"bin/x64/*.dll\";\n"
       "\"*\" and \"?\" stay within a directory, \"**/\" spans any number of them,\n"
       "letter case is ignored); each matching rule sets the fields it names,\n"
       "later rules over earlier ones. Unmatched files: comparer 3, version 0\n"
       "(every Windows from 5.1), both architectures, file type 1 (LZMA\n"
       "blob); file type 2 (container) stores the file as it is. \"exclude\":\n"
       "true leaves the file out of the repository (\"**/*.pdb\", \"saves/**\")",
       Set(&CommandLine::rules)},
      {Command::Publish, "--jobs", "N",
       "files compressed at once (default: every core it may use); each\n"
       "LZMA encoder needs about 100 MB of memory at preset 6, 700 MB at 9",
       Number(&CommandLine::jobs, "--jobs", 1, 1024)},
      {Command::Publish, "--preset", "N", "LZMA preset 0 to 9 (default 6)",
       Number(&CommandLine::preset, "--preset", 0, 9)},
      {Command::Publish, "--patch-depth", "N",
       "for each changed file, binary patches from each of its last N\n"
       "published contents (default 3, 0 for none), listed in\n"
       "patches_<commit>.json; a patch is kept only when it is under half the\n"
       "file's blob. Files over 128 MiB get none. Each patch being made holds\n"
       "both contents and about 100 MB more",
       Number(&CommandLine::patchDepth, "--patch-depth", 0, 100)},
      {Command::Publish, "--patch-level", "N",
       "zstd's compression level for patches, 1 to 22 (default 11); above 12\n"
       "patches of large files take far longer and come out no smaller",
       Number(&CommandLine::patchLevel, "--patch-level", 1, 22)},
      {Command::Publish, "--force", "",
       "write a new commit even when no file changed (e.g. a new version\n"
       "text); this also stores again any blob missing from the output",
       Flag(&CommandLine::force)},
      {Command::Publish, "--without-launcher", "",
       "publish a game without launcher.exe (refused otherwise: players\n"
       "keep the launcher they have and can no longer update it)",
       Flag(&CommandLine::withoutLauncher)},
      {Command::Publish, "--dry-run", "",
       "write nothing, and print what the run would do: the files added,\n"
       "changed and deleted, the files the rules leave out, the blobs and\n"
       "patches to upload, and what a new player and players 1, 2 and 3\n"
       "versions behind would download. Blobs and patches are made in\n"
       "memory to measure them, so it takes as long as the real run",
       Flag(&CommandLine::dryRun)},
      {Command::Publish, "--restore", "COMMIT",
       "publish the files of an earlier commit (its hash, the first 6 or\n"
       "more characters of it, or its version text) as a new commit, from\n"
       "the repository's own documents and blobs: players go back by\n"
       "updating forward, and the history keeps every commit. The version\n"
       "text is the restored commit's unless --version gives one",
       Set(&CommandLine::restore), true},
      {Command::Publish, "--collect", "",
       "delete the blobs and patch blobs that neither the full file tree\n"
       "nor the last N commits (--keep N, default 3) install or patch\n"
       "with, and the patch documents of older commits; commit documents\n"
       "stay. Prints each file it deletes (for mirroring the deletes on\n"
       "the hosts), then what it freed. An interrupted collection leaves\n"
       "a repository that installs as before; run it again to finish.\n"
       "Commits before the last N can no longer be restored",
       Flag(&CommandLine::collect), true},
      {Command::Publish, "--keep", "N", "with --collect: the commits whose files stay (default 3)",
       Number(&CommandLine::keep, "--keep", 1, 1000000)},
  };
  return options;
}

// What depends on more than one option of a publish: a restore and a collection work from the
// repository alone.
base::Status CheckPublishOptions(const CommandLine& line,
                                 const std::vector<std::string_view>& given) {
  // The names come from the option table without any "=value", so "--input=DIR" and "--input DIR"
  // both count as --input.
  const auto has = [&](std::string_view name) {
    return std::find(given.begin(), given.end(), name) != given.end();
  };
  if (line.collect && has("--restore")) {
    return base::Fail("--collect and --restore are runs of their own");
  }
  if (has("--keep") && !line.collect) return base::Fail("--keep goes with --collect");
  // Null stands for an ordinary publish from a game directory. The two other modes cannot both be
  // set here, as that was refused above.
  const char* mode = line.collect ? "--collect" : has("--restore") ? "--restore" : nullptr;
  if (mode != nullptr) {
    for (const char* alone : {"--input", "--rules"}) {
      if (has(alone)) return base::Fail(std::string(alone) + " does not go with " + mode);
    }
    // A collection writes no document.
    for (const char* notCollect : {"--version", "--signing-key"}) {
      // A restore passes this loop, because it writes a new commit and may give it a version text
      // and sign it.
      if (line.collect && has(notCollect)) {
        return base::Fail(std::string(notCollect) + " does not go with --collect");
      }
    }
  } else if (!has("--input")) {
    return base::Fail("--input is required");
  }
  if (!has("--output")) return base::Fail("--output is required");
  if (!has("--settings")) return base::Fail("--settings is required");
  // A restore can fall back on the version text of the commit it restores, and a collection was
  // refused a version above, so only an ordinary publish must give one.
  if (mode == nullptr && !has("--version")) return base::Fail("--version is required");
  return {};
}

}  // namespace

// The arguments start after the program's own name, as the first one may already be the command
// word.
base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  std::size_t next = 0;
  const CommandEntry* command = &Commands().front();
  if (!arguments.empty()) {
    for (const CommandEntry& entry : Commands()) {
      // The publish entry's empty word is skipped. Otherwise an argument of "" would match it and
      // be swallowed; now it reaches the loop and is reported as unknown.
      if (!entry.word.empty() && arguments[0] == entry.word) {
        command = &entry;
        next = 1;
      }
    }
  }
  line.command = command->command;
  bool haveOperand = false;
  std::vector<std::string_view> given;
  for (std::size_t i = next; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> inlineValue;
    // Only a name that starts with "--" is split, and at its first equals sign: "--version=a=b"
    // gives the value "a=b", while a keygen directory called "a=b" stays whole.
    if (const auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != name.npos) {
      inlineValue = name.substr(equals + 1);
      name.resize(equals);
    }
    // Help ends the parse with success, so missing options and later arguments are not reported.
    // An error in an earlier argument has already been returned by then.
    if (name == "--help" || name == "-h") {
      line.help = true;
      return line;
    }
    // The first argument without a leading "-" is the operand. A second one falls through to the
    // table lookup and is reported as unknown.
    if (name.rfind("-", 0) != 0 && !command->operand.empty() && !haveOperand) {
      if (auto status = command->applyOperand(line, name); !status) {
        return base::Fail(status.error());
      }
      haveOperand = true;
      continue;
    }
    const auto& options = Options();
    const auto option = std::find_if(options.begin(), options.end(), [&](const OptionEntry& o) {
      return o.command == command->command && o.name == name;
    });
    // Quotes the argument as it was typed, because name has lost any "=value" by now.
    if (option == options.end()) return base::Fail("unknown argument \"" + arguments[i] + "\"");
    std::string value;
    if (option->value.empty()) {
      // "--force=" is refused too: its inline value is empty but present.
      if (inlineValue) return base::Fail(name + " takes no value");
    } else if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < arguments.size()) {
      // The next argument is taken whatever it looks like, so a value may begin with "-"; "--input
      // --help" makes "--help" the directory. Advancing i keeps the loop from reading it a second
      // time.
      value = arguments[++i];
    }
    // Covers both an option at the end of the line and an empty value, as in "--input=".
    if (!option->value.empty() && value.empty()) return base::Fail(name + " needs a value");
    if (auto status = option->apply(line, value); !status) return base::Fail(status.error());
    // This view refers to the table's text and not to the local name, so it outlives this pass of
    // the loop.
    given.push_back(option->name);
  }
  if (!command->operand.empty() && !haveOperand) {
    return base::Fail(std::string(command->word) + " needs " + std::string(command->operand));
  }
  if (command->command == Command::Publish) {
    if (auto status = CheckPublishOptions(line, given); !status) return base::Fail(status.error());
  }
  return line;
}

// Lists the forms of all commands first, then gives each command its description and its own
// options. A command without options, such as keygen, ends after the description.
std::string UsageText() {
  constexpr std::size_t kHelpColumn = 20;
  const auto lines = [](std::string_view text, const std::string& first,
                        const std::string& indent) {
    std::string out;
    for (bool firstLine = true; !text.empty(); firstLine = false) {
      const auto end = text.find('\n');
      out += (firstLine ? first : indent) + std::string(text.substr(0, end)) + "\n";
      // On the last line end is npos, and end + 1 would wrap to 0, so the loop would never finish;
      // the whole rest is removed instead.
      text.remove_prefix(end == text.npos ? text.size() : end + 1);
    }
    return out;
  };
  std::string text;
  bool firstForm = true;
  for (const CommandEntry& command : Commands()) {
    for (std::string_view synopsis : command.synopses) {
      // Both starts are 7 characters long, so with "publish " every form begins at column 15 and
      // its further lines are indented to match.
      const std::string lead = std::string(firstForm ? "Usage: " : "       ") + "publish ";
      text += lines(synopsis, lead, std::string(lead.size(), ' '));
      firstForm = false;
    }
  }
  for (const CommandEntry& command : Commands()) {
    text += "\n";
    if (!command.word.empty()) text += "publish " + std::string(command.synopses.front()) + ":\n";
    text += std::string(command.description) + "\n";
    bool first = true;
    for (const OptionEntry& option : Options()) {
      if (option.command != command.command) continue;
      if (first || option.startsGroup) text += "\n";
      first = false;
      std::string left = "  " + std::string(option.name);
      if (!option.value.empty()) left += " " + std::string(option.value);
      // "  --jobs N" has 10 characters and is padded with 10 spaces. "  --signing-key FILE" has
      // 20, which leaves no gap before the help, so the help moves to the next line at the same
      // column.
      left = left.size() < kHelpColumn ? left + std::string(kHelpColumn - left.size(), ' ')
                                       : left + "\n" + std::string(kHelpColumn, ' ');
      text += lines(option.help, left, std::string(kHelpColumn, ' '));
    }
  }
  return text;
}

}  // namespace publish
