// The sample game client. Started by the launcher as main.exe with the parameters " dac NAME",
// it reads the launch record NAME from the temporary directory, unscrambles it with the
// deployment's launch record key, removes it, and reports the routes, port map and public
// address it received: on standard output and, when SAMPLE_GAME_REPORT names a file, in that
// file. Without a record name it reports "no routes".
//
//   sample-game [--settings FILE] dac [NAME]
//
// The key comes from the compiled deployment settings, with the override file given by
// --settings or LAUNCHER_SETTINGS applied on top.

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "config/deployment_settings.h"
#include "launch/launch_record.h"
#include "platform/files.h"
#include "platform/system.h"

namespace {

struct Arguments {
  bool help = false;
  std::optional<std::filesystem::path> settingsFile;
  std::optional<std::string> recordName;
};

constexpr const char* kUsage =
    "usage: sample-game [--settings FILE] dac [NAME]\n"
    "The sample game client, started by the launcher as main.exe with \" dac NAME\": reads the\n"
    "launch record NAME from the temporary directory, removes it and reports the routes, port\n"
    "map and address it received as JSON on standard output and, when SAMPLE_GAME_REPORT names\n"
    "a file, in that file. Without NAME it reports \"no routes\".\n"
    "  --settings FILE  deployment settings over the built-in ones, for the launch record key\n"
    "                   (also LAUNCHER_SETTINGS=FILE)\n"
    "  -h, --help       this text\n"
    "Exit code 0 when the record was read (or none was named), 1 otherwise.\n";

base::Result<Arguments> ParseArguments(const std::vector<std::string>& arguments) {
  Arguments parsed;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--help" || arguments[i] == "-h") {
      parsed.help = true;
      return parsed;
    }
    if (arguments[i] == "--settings") {
      if (i + 1 >= arguments.size()) return base::Fail("--settings needs a file");
      parsed.settingsFile = arguments[++i];
    } else {
      positional.push_back(arguments[i]);
    }
  }
  if (positional.empty() || positional[0] != "dac" || positional.size() > 2) {
    return base::Fail("expected the parameters \"dac [NAME]\"");
  }
  if (positional.size() == 2) parsed.recordName = positional[1];
  if (!parsed.settingsFile) {
    if (const char* file = std::getenv("LAUNCHER_SETTINGS"); file != nullptr && *file != '\0') {
      parsed.settingsFile = file;
    }
  }
  return parsed;
}

// The reader a game client needs: the name is only ever a plain name in the temporary
// directory, and the file is exactly one record.
base::Result<launch::LaunchRecordContents> ReadRecordFile(const std::filesystem::path& tempDir,
                                                          const std::string& name,
                                                          const std::string& key) {
  if (!launch::IsLaunchFileName(name)) return base::Fail("not a launch record name: " + name);
  const std::filesystem::path path = tempDir / name;
  const platform::FileContents file = platform::ReadFileContents(path, launch::kLaunchRecordSize);
  if (file.status != platform::ReadStatus::kOk) {
    return base::Fail("cannot read the launch record " + path.string());
  }
  // The record carries the player's address: it is not left lying in the temporary directory.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return launch::ReadLaunchRecord(file.bytes, key);
}

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

void WriteString(Writer& writer, const char* key, const std::string& value) {
  writer.Key(key);
  writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

std::string Report(const std::string& status, const std::string& recordName,
                   const launch::LaunchRecordContents& contents, const std::string& error) {
  rapidjson::StringBuffer text;
  Writer writer(text);
  writer.StartObject();
  WriteString(writer, "status", status);
  if (!error.empty()) WriteString(writer, "error", error);
  WriteString(writer, "record", recordName);
  WriteString(writer, "remoteAddress", contents.remoteAddress);
  writer.Key("routes");
  writer.StartArray();
  for (const auto& route : contents.routes) {
    writer.StartObject();
    writer.Key("kind");
    writer.Uint(static_cast<unsigned>(route.kind));
    writer.Key("routeId");
    writer.Int(route.routeId);
    WriteString(writer, "location", route.location);
    WriteString(writer, "address", route.address);
    writer.Key("ipv6");
    writer.Bool(route.ipv6);
    WriteString(writer, "identifier", route.identifier);
    writer.Key("fallbackPort");
    writer.Bool(route.fallbackPort);
    writer.EndObject();
  }
  writer.EndArray();
  writer.Key("portMap");
  writer.StartArray();
  for (const auto& entry : contents.portMap) {
    writer.StartObject();
    writer.Key("originalPort");
    writer.Uint(entry.originalPort);
    WriteString(writer, "proxyAddress", entry.proxyAddress);
    writer.Key("proxyPort");
    writer.Uint(entry.proxyPort);
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  return std::string(text.GetString(), text.GetSize()) + "\n";
}

int Finish(const std::string& report, bool ok) {
  std::cout << report << std::flush;
  if (const char* file = std::getenv("SAMPLE_GAME_REPORT"); file != nullptr && *file != '\0') {
    // Replaced in one step: whoever waits for the report never reads half of it.
    if (!platform::ReplaceFileAtomically(file, report)) {
      std::cerr << "sample-game: cannot write the report to " << file << "\n";
      return 1;
    }
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const launch::LaunchRecordContents nothing;
  const base::Result<Arguments> arguments =
      ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!arguments) return Finish(Report("error", "", nothing, arguments.error()), false);
  if (arguments->help) {
    std::cout << kUsage;
    return 0;
  }
  if (!arguments->recordName) return Finish(Report("no routes", "", nothing, ""), true);
  const std::string& name = *arguments->recordName;

  const base::Result<config::DeploymentSettings> settings =
      config::LoadDeploymentSettings(arguments->settingsFile);
  if (!settings) return Finish(Report("error", name, nothing, settings.error()), false);

  const auto system = platform::CreateHostSystem({});
  const base::Result<launch::LaunchRecordContents> contents =
      ReadRecordFile(system->TempDirectory(), name, settings->launchRecordKey);
  if (!contents) return Finish(Report("error", name, nothing, contents.error()), false);
  return Finish(Report("ok", name, *contents, ""), true);
}
