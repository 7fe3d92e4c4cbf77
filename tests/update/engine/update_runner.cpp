// update_runner: one update engine run over a directory, for the interruption tests and the
// benchmark. Prints one JSON line with the outcome, the time spent in each stage and the peak
// memory; exits 0 when the run finished, 1 when it failed, 2 on a usage error.
//
//   update_runner --work-dir DIR --document-base-url URL --blob-base-url URL --key-hex HEX
//                 [--signing-key-hex HEX ...] [--ca FILE] [--game-executable .\\main.exe ...]
//                 [--download-threads N] [--scan-threads N] [--pass-interval-ms N]
//                 [--max-rate RATE]

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "net/rate_limit.h"
#include "platform/system.h"
#include "update/update_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

// The names are indexed by the enum's numeric value, so their order must follow UpdateState. A
// state added to the enum needs an entry here and a larger bound, or it prints as "?".
const char* StateName(update::UpdateState state) {
  static const char* const kNames[] = {"Idle",     "CheckingVersion", "BuildingWorkList",
                                       "Scanning", "Downloading",     "Finished",
                                       "Failed"};
  const auto index = static_cast<std::size_t>(state);
  return index < 7 ? kNames[index] : "?";
}

// Quotes and backslashes gain a backslash. Control characters are dropped rather than escaped, so
// a line break in a failure reason cannot split the single output line.
std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out;
}

int Usage(const char* message) {
  std::fprintf(stderr, "update_runner: %s\n", message);
  return 2;
}

// Resident anonymous memory (heap, stacks, the decoders' dictionaries) from /proc/self/status; 0
// where the system does not say.
long AnonymousKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "RssAnon:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  std::vector<std::string> gameExecutables;
  std::vector<std::string> signingKeys;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::printf(
          "usage: update_runner --work-dir DIR --document-base-url URL --blob-base-url URL\n"
          "                     --key-hex HEX [--ca FILE] [--game-executable PATH ...]\n"
          "                     [--download-threads N] [--scan-threads N] [--pass-interval-ms N]\n"
          "                     [--max-rate RATE]\n"
          "One update engine run over DIR; prints one JSON line with the outcome, the time of\n"
          "each stage and the peak memory. Exit code 0 finished, 1 failed, 2 usage error.\n");
      return 0;
    }
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) return Usage(("bad argument " + name).c_str());
    const std::string value = argv[++i];
    if (name == "--game-executable") {
      gameExecutables.push_back(value);
    } else if (name == "--signing-key-hex") {
      std::optional<std::string> key = base::HexDecode(value);
      if (!key || key->size() != 32) return Usage("bad --signing-key-hex");
      signingKeys.push_back(std::move(*key));
    } else {
      options[name.substr(2)] = value;
    }
  }
  for (const char* required : {"work-dir", "document-base-url", "blob-base-url", "key-hex"}) {
    if (options.count(required) == 0) {
      return Usage((std::string("--") + required + " is required").c_str());
    }
  }

  update::UpdateEngineSettings settings;
  settings.documentBaseUrl = options["document-base-url"];
  settings.blobBaseUrl = options["blob-base-url"];
  std::optional<std::string> documentKey = base::HexDecode(options["key-hex"]);
  if (!documentKey) return Usage("bad --key-hex");
  settings.documentKey = std::move(*documentKey);
  settings.documentSigningKeys = std::move(signingKeys);
  if (options.count("ca") != 0) settings.network.caBundle = options["ca"];
  settings.workDir = std::filesystem::absolute(options["work-dir"]);
  settings.iniPath = settings.workDir / "update.ini";
  // Only what the caller names is ever ended: tests run beside other programs.
  settings.gameExecutables = gameExecutables;
  if (options.count("download-threads") != 0) {
    settings.downloadThreads = static_cast<unsigned>(std::stoul(options["download-threads"]));
  }
  if (options.count("scan-threads") != 0) {
    settings.scanThreads = static_cast<unsigned>(std::stoul(options["scan-threads"]));
  }
  if (options.count("pass-interval-ms") != 0) {
    settings.passInterval = std::chrono::milliseconds(std::stol(options["pass-interval-ms"]));
  }

  if (options.count("max-rate") != 0) {
    const std::optional<std::uint64_t> rate = net::ParseRate(options["max-rate"]);
    if (!rate) return Usage("bad --max-rate");
    settings.network.rateLimit = std::make_shared<net::DownloadRateLimit>();
    settings.network.rateLimit->SetBytesPerSecond(*rate);
  }

  const auto system = platform::CreateHostSystem({});
  const Clock::time_point start = Clock::now();
  update::UpdateEngine engine(settings, *system);

  // The stages as the UI would see them: the first moment each state shows, to within the 5 ms
  // the watcher sleeps (a window polls at its frame rate). Waking more often took a benchmark's
  // cores from the decoders: 2,000 wakeups a second cost 1.5 s of system time in a 27 s install.
  std::map<update::UpdateState, Clock::time_point> firstSeen;
  // The peak of the process's own memory, sampled: ru_maxrss also counts the pages of mapped
  // files, which belong to the system's file cache (patches map their base and their result).
  long maxAnonKiB = 0;
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      firstSeen.try_emplace(engine.progress().state.load(), Clock::now());
      maxAnonKiB = std::max(maxAnonKiB, AnonymousKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  engine.Run();
  const Clock::time_point end = Clock::now();
  done = true;
  watcher.join();

  const auto seconds = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  const auto seenAt = [&](update::UpdateState state, Clock::time_point fallback) {
    const auto found = firstSeen.find(state);
    return found != firstSeen.end() ? found->second : fallback;
  };
  // A stage shorter than the watcher's sleep is never seen: it took no time, at the start of the
  // next one.
  const Clock::time_point downloading = seenAt(update::UpdateState::Downloading, end);
  const Clock::time_point scanning = seenAt(update::UpdateState::Scanning, downloading);

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto& progress = engine.progress();
  // User and system time of all its threads: on a busy machine the wall time says less.
  const double cpuSeconds =
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf(
      "{\"state\":\"%s\",\"failure\":\"%s\",\"seconds\":%.3f,\"planSeconds\":%.3f,"
      "\"scanSeconds\":%.3f,\"downloadSeconds\":%.3f,\"filesTotal\":%u,\"filesToUpdate\":%u,"
      "\"filesUpdated\":%u,\"filesFailed\":%u,\"bytesToDownload\":%llu,"
      "\"bytesDownloaded\":%llu,\"launcherReplaced\":%s,\"signatureSeconds\":%.6f,"
      "\"maxRssKiB\":%ld,\"maxAnonKiB\":%ld,\"cpuSeconds\":%.3f}\n",
      StateName(progress.state), JsonEscaped(engine.failureReason()).c_str(), seconds(start, end),
      seconds(start, scanning), seconds(scanning, downloading), seconds(downloading, end),
      progress.filesTotal.load(), progress.filesToUpdate.load(), progress.filesUpdated.load(),
      progress.filesFailed.load(), static_cast<unsigned long long>(progress.bytesToDownload.load()),
      static_cast<unsigned long long>(progress.bytesDownloaded.load()),
      engine.launcherReplaced() ? "true" : "false",
      std::chrono::duration<double>(engine.signatureTime()).count(), usage.ru_maxrss,
      std::max(maxAnonKiB, AnonymousKiB()), cpuSeconds);
  return progress.state == update::UpdateState::Finished ? 0 : 1;
}
