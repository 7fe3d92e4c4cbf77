#include "publish/command_line.h"

#include <charconv>

namespace publish {
namespace {

base::Result<unsigned> ParseNumber(const std::string& name, const std::string& text, unsigned low,
                                   unsigned high) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return base::Fail(name + " expects a number from " + std::to_string(low) + " to " +
                      std::to_string(high) + ", not \"" + text + "\"");
  }
  return value;
}

}  // namespace

base::Result<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool haveInput = false, haveOutput = false, haveSettings = false, haveVersion = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    std::optional<std::string> inlineValue;
    if (const auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != name.npos) {
      inlineValue = name.substr(equals + 1);
      name.resize(equals);
    }
    if (name == "--help" || name == "-h") {
      line.help = true;
      return line;
    }
    if (name == "--force") {
      if (inlineValue) return base::Fail("--force takes no value");
      line.force = true;
      continue;
    }
    if (name == "--without-launcher" || name == "--dry-run" || name == "--collect") {
      if (inlineValue) return base::Fail(name + " takes no value");
      (name == "--without-launcher" ? line.withoutLauncher
       : name == "--dry-run"        ? line.dryRun
                                    : line.collect) = true;
      continue;
    }
    auto value = [&]() -> base::Result<std::string> {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= arguments.size()) return base::Fail(name + " needs a value");
      return arguments[++i];
    };
    if (name == "--input" || name == "--output" || name == "--settings" || name == "--rules" ||
        name == "--version" || name == "--jobs" || name == "--preset" || name == "--patch-depth" ||
        name == "--restore" || name == "--keep") {
      auto text = value();
      if (!text) return base::Fail(text.error());
      if (text->empty()) return base::Fail(name + " needs a value");
      if (name == "--input") {
        line.input = *text;
        haveInput = true;
      } else if (name == "--output") {
        line.output = *text;
        haveOutput = true;
      } else if (name == "--settings") {
        line.settings = *text;
        haveSettings = true;
      } else if (name == "--rules") {
        line.rules = *text;
      } else if (name == "--version") {
        line.version = *text;
        haveVersion = true;
      } else if (name == "--jobs") {
        auto jobs = ParseNumber(name, *text, 1, 1024);
        if (!jobs) return base::Fail(jobs.error());
        line.jobs = *jobs;
      } else if (name == "--patch-depth") {
        auto depth = ParseNumber(name, *text, 0, 100);
        if (!depth) return base::Fail(depth.error());
        line.patchDepth = *depth;
      } else if (name == "--restore") {
        line.restore = *text;
      } else if (name == "--keep") {
        auto keep = ParseNumber(name, *text, 1, 1000000);
        if (!keep) return base::Fail(keep.error());
        line.keep = *keep;
      } else {
        auto preset = ParseNumber(name, *text, 0, 9);
        if (!preset) return base::Fail(preset.error());
        line.preset = *preset;
      }
      continue;
    }
    return base::Fail("unknown argument \"" + arguments[i] + "\"");
  }
  if (line.collect && !line.restore.empty()) {
    return base::Fail("--collect and --restore are runs of their own");
  }
  if (line.keep && !line.collect) return base::Fail("--keep goes with --collect");
  const char* mode = line.collect ? "--collect" : !line.restore.empty() ? "--restore" : nullptr;
  if (mode != nullptr) {
    // A restore and a collection work from the repository alone.
    if (haveInput) return base::Fail(std::string("--input does not go with ") + mode);
    if (line.rules) return base::Fail(std::string("--rules does not go with ") + mode);
    if (line.collect && haveVersion) return base::Fail("--version does not go with --collect");
  } else if (!haveInput) {
    return base::Fail("--input is required");
  }
  if (!haveOutput) return base::Fail("--output is required");
  if (!haveSettings) return base::Fail("--settings is required");
  if (mode == nullptr && !haveVersion) return base::Fail("--version is required");
  return line;
}

std::string UsageText() {
  return R"(Usage: publish --input DIR --output DIR --settings FILE --version TEXT
               [--rules FILE] [--jobs N] [--preset N] [--patch-depth N] [--force]
               [--without-launcher] [--dry-run]
       publish --restore COMMIT --output DIR --settings FILE [--version TEXT]
               [--force] [--without-launcher] [--dry-run]
       publish --collect [--keep N] --output DIR --settings FILE [--dry-run]

Publishes the game directory DIR as a content repository in the output directory: the
commit head, the full file tree, one document per commit and the blobs. The first run
writes the first commit; later runs add a commit with the files added, changed and
deleted since the last one, and write nothing when no file changed.

  --input DIR       the game directory, as it should be installed
  --output DIR      the repository directory the web servers serve
  --settings FILE   deployment settings (JSON) naming "documentKey", the key the
                    launcher decodes the documents with
  --version TEXT    version text of the new commit, 1 to 14 printable ASCII characters
  --rules FILE      JSON list of {"pattern": GLOB, "win_comparer": N, "win_version": N,
                    "win_x86": BOOL, "win_x64": BOOL, "file_type": 1|2, "exclude": BOOL};
                    the pattern is matched against the path inside DIR ("bin/x64/*.dll";
                    "*" and "?" stay within a directory, "**/" spans any number of them,
                    letter case is ignored); each matching rule sets the fields it names,
                    later rules over earlier ones. Unmatched files: comparer 3, version 0
                    (every Windows from 5.1), both architectures, file type 1 (LZMA
                    blob); file type 2 (container) stores the file as it is. "exclude":
                    true leaves the file out of the repository ("**/*.pdb", "saves/**")
  --jobs N          files compressed at once (default: every core); each LZMA encoder
                    needs about 100 MB of memory at preset 6 and 700 MB at preset 9
  --preset N        LZMA preset 0 to 9 (default 6)
  --patch-depth N   for each changed file, binary patches from each of its last N
                    published contents (default 3, 0 for none), listed in
                    patches_<commit>.json; a patch is kept only when it is under half the
                    file's blob. Files over 128 MiB get none. Each patch being made holds
                    both contents and about 100 MB more
  --force           write a new commit even when no file changed (e.g. a new version
                    text); this also stores again any blob missing from the output
  --without-launcher
                    publish a game without launcher.exe (refused otherwise: players
                    keep the launcher they have and can no longer update it)
  --dry-run         write nothing, and print what the run would do: the files added,
                    changed and deleted, the files the rules leave out, the blobs and
                    patches to upload, and what a new player and players 1, 2 and 3
                    versions behind would download. Blobs and patches are made in
                    memory to measure them, so it takes as long as the real run

  --restore COMMIT  publish the files of an earlier commit (its hash, the first 6 or
                    more characters of it, or its version text) as a new commit, from
                    the repository's own documents and blobs: players go back by
                    updating forward, and the history keeps every commit. The version
                    text is the restored commit's unless --version gives one

  --collect         delete the blobs and patch blobs that neither the full file tree
                    nor the last N commits (--keep N, default 3) install or patch
                    with, and the patch documents of older commits; commit documents
                    stay. Prints each file it deletes (for mirroring the deletes on
                    the hosts), then what it freed. An interrupted collection leaves
                    a repository that installs as before; run it again to finish.
                    Commits before the last N can no longer be restored
)";
}

}  // namespace publish
