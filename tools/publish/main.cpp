// publish: turns a game directory into the content repository the launcher installs from.

#include <rapidjson/document.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/hex.h"
#include "config/deployment_settings.h"
#include "crypto/ed25519.h"
#include "platform/files.h"
#include "platform/processors.h"
#include "publish/collect.h"
#include "publish/command_line.h"
#include "publish/keygen.h"
#include "publish/publisher.h"
#include "publish/report.h"
#include "publish/rules.h"

namespace {

// Set by the signal handler, handed by address to the long-running calls, and read again after a
// failure to choose the exit code.
std::atomic<bool> interrupted{false};

// Does no more than store to an atomic, because little else may be done inside a signal handler.
void OnSignal(int) { interrupted = true; }

void InstallSignalHandlers() {
  struct sigaction action {};
  // The handler stays installed, so a second Ctrl-C only sets the flag again. With no SA_RESTART
  // among the flags, a blocking system call may return early with EINTR.
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  // Megabytes are decimal: 2,500,000 bytes print as "2.5 MB".
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// One line rewritten in place on a terminal; a plain line every few seconds in a log.
class ConsoleObserver : public publish::PublishObserver {
 public:
  ConsoleObserver() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

  void OnProgress(const publish::ProgressSnapshot& p, bool phaseDone) override {
    const auto now = std::chrono::steady_clock::now();
    // In a log, progress within five seconds of the last line is dropped, but the end of a phase
    // is always printed so that its final counts are not lost.
    if (!terminal_ && !phaseDone && now - lastLine_ < std::chrono::seconds(5)) return;
    lastLine_ = now;
    std::string line = std::string(p.phase) + ": " + std::to_string(p.filesDone) + "/" +
                       std::to_string(p.filesTotal) + " files";
    // A phase without a byte total shows files only, which also keeps the division below from
    // dividing by zero. The percentage is cut, not rounded: 999 of 1000 bytes shows 99%.
    if (p.bytesTotal > 0) {
      line += ", " + Megabytes(p.bytesDone) + " of " + Megabytes(p.bytesTotal) + " (" +
              std::to_string(p.bytesDone * 100 / p.bytesTotal) + "%)";
    }
    if (terminal_) {
      // The carriage return goes back to the line's start and the escape sequence clears what a
      // longer previous line left over. The newline at the end of a phase keeps the next phase
      // from overwriting it.
      std::printf("\r%s\x1b[K%s", line.c_str(), phaseDone ? "\n" : "");
    } else {
      std::printf("%s\n", line.c_str());
    }
    // A terminal line without a newline would otherwise sit in the stdout buffer and not appear.
    std::fflush(stdout);
  }

  void OnNotice(std::string_view message) override {
    // A string_view need not end in a null character, so its length is passed as the precision.
    std::fprintf(stderr, "publish: note: %.*s\n", static_cast<int>(message.size()), message.data());
  }

 private:
  bool terminal_;
  std::chrono::steady_clock::time_point lastLine_{};
};

struct DeploymentKeys {
  std::string documentKey;
  // As the settings file itself lists them; none when it does not name them.
  std::vector<std::string> signingKeys;
};

// The settings file itself must name the document key: a key that silently came from the
// built-in defaults would publish a repository no production launcher can read. The signing
// keys count only where the file names them too.
base::Result<DeploymentKeys> ReadDeploymentKeys(const std::filesystem::path& settingsFile) {
  // The loaded settings give the values but not whether the file named them, so the file is read
  // again and parsed just to see which members it has.
  auto settings = config::LoadDeploymentSettings(settingsFile);
  if (!settings) return base::Fail(settings.error());
  auto text = platform::ReadWholeFile(settingsFile);
  if (!text) return base::Fail(text.error());
  rapidjson::Document document;
  document.Parse(text->data(), text->size());
  // IsObject must be asked first: HasMember may only be called on an object, and text that does
  // not parse leaves this new document null.
  if (!document.IsObject() || !document.HasMember("documentKey")) {
    return base::Fail(settingsFile.string() + " does not name \"documentKey\"");
  }
  DeploymentKeys keys{settings->documentKey, {}};
  if (document.HasMember("documentSigningKeys")) keys.signingKeys = settings->documentSigningKeys;
  return keys;
}

// The private key, checked against the keys the launchers will hold: a repository signed with
// any other key, or not at all, is one they all refuse.
base::Result<std::string> ReadSigningKey(const std::optional<std::filesystem::path>& keyFile,
                                         const DeploymentKeys& keys,
                                         const std::filesystem::path& settingsFile) {
  if (!keyFile) {
    // An empty string means an unsigned publish, allowed only while the settings list no signing
    // keys.
    if (keys.signingKeys.empty()) return std::string();
    return base::Fail(settingsFile.string() +
                      " lists \"documentSigningKeys\": launchers built with it refuse unsigned "
                      "documents; sign them with --signing-key");
  }
  auto pem = platform::ReadWholeFile(*keyFile);
  if (!pem) return base::Fail(pem.error());
  auto key = crypto::Ed25519PrivateKeyFromPem(*pem);
  if (!key) return base::Fail(keyFile->string() + ": " + key.error());
  auto publicKey = crypto::Ed25519PublicKeyOf(*key);
  if (!publicKey) return base::Fail(keyFile->string() + ": " + publicKey.error());
  // The listed keys are compared with the raw public key, so they must be raw bytes too, not hex.
  // When the settings list none, whichever key was given is accepted.
  if (!keys.signingKeys.empty() && std::find(keys.signingKeys.begin(), keys.signingKeys.end(),
                                             *publicKey) == keys.signingKeys.end()) {
    return base::Fail("the public key of " + keyFile->string() + " (" +
                      base::HexEncode(*publicKey) + ") is not in \"documentSigningKeys\" of " +
                      settingsFile.string());
  }
  return key;
}

int MakeKeys(const std::filesystem::path& directory) {
  auto files = publish::MakeDeploymentKeys(directory);
  if (!files) {
    std::fprintf(stderr, "publish: %s\n", files.error().c_str());
    return 1;
  }
  std::printf(
      "Wrote the keys of a new deployment:\n"
      "  %s\n"
      "      the Blowfish keys, the launch record key and \"documentSigningKeys\": merge them\n"
      "      into the deployment settings the launcher is built with\n"
      "  %s\n"
      "      the private key for publish --signing-key, readable by you alone; keep it and a\n"
      "      copy off the web servers\n"
      "  %s\n"
      "      the public key, %s\n",
      files->settings.string().c_str(), files->privateKey.string().c_str(),
      files->publicKey.string().c_str(), files->publicKeyHex.c_str());
  return 0;
}

// Returns the exit code so that main can print and leave in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "publish: %s\n", message.c_str());
  return 1;
}

// Each file is printed as soon as it is gone: the list is what the hosts must delete too, and
// what a collection that is stopped got done.
int CollectCommand(const publish::CommandLine& line, std::string documentKey) {
  publish::CollectOptions options;
  options.repository = line.output;
  options.documentKey = std::move(documentKey);
  // Without a count on the command line, the default that CollectOptions was built with stays.
  options.keep = line.keep.value_or(options.keep);
  options.dryRun = line.dryRun;
  // The callback holds `line` by reference, so it must not be called after this function returns.
  options.onDeleted = [&](const std::string& path, std::uint64_t bytes) {
    std::fputs(publish::CollectedFileLine(line.dryRun, path, bytes).c_str(), stdout);
    std::fflush(stdout);
  };
  auto summary = publish::Collect(options, &interrupted);
  if (!summary) {
    Fail(summary.error());
    // 130 is 128 plus SIGINT's number, 2. SIGTERM sets the same flag and so ends with 130 as well.
    // The flag matters only on failure: a collection that finishes despite a late signal still
    // returns 0.
    return interrupted ? 130 : 1;
  }
  std::fputs(publish::CollectReport(*summary).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto line = publish::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!line) {
    std::fprintf(stderr, "publish: %s\n%s", line.error().c_str(), publish::UsageText().c_str());
    // Exit code 2 marks a command line that could not be understood, apart from the 1 of a run
    // that failed.
    return 2;
  }
  if (line->help) {
    std::printf("%s", publish::UsageText().c_str());
    return 0;
  }
  // Comes before the settings are read, since making keys needs only a directory and the settings
  // may not exist yet.
  if (line->command == publish::Command::Keygen) return MakeKeys(line->keyDirectory);

  publish::PublishOptions options;
  options.input = line->input;
  options.output = line->output;
  options.version = line->version;
  options.preset = line->preset;
  options.patchDepth = line->patchDepth;
  // Assigned only when given, so that the default in PublishOptions survives.
  if (line->patchLevel) options.patchLevel = static_cast<int>(*line->patchLevel);
  options.force = line->force;
  options.withoutLauncher = line->withoutLauncher;
  options.jobs = line->jobs.value_or(platform::UsableProcessors());
  options.dryRun = line->dryRun;
  options.restore = line->restore;
  // A restore may keep the restored commit's version text; a collection writes none.
  const bool versionGiven = !line->collect && (options.restore.empty() || !options.version.empty());
  // The check runs in every case, but its result counts only when versionGiven is true. A restore
  // without a version passes here with empty text, while a plain publish without one is judged by
  // the check.
  if (auto status = publish::CheckVersionText(options.version); versionGiven && !status) {
    return Fail(status.error());
  }
  auto keys = ReadDeploymentKeys(line->settings);
  if (!keys) return Fail(keys.error());
  if (line->collect) {
    // Until here a signal ends the process in the default way; from here on it only sets the flag,
    // which Collect is given to watch. Collecting leaves before the signing key and the rules are
    // read.
    InstallSignalHandlers();
    return CollectCommand(*line, keys->documentKey);
  }
  options.documentKey = keys->documentKey;
  // The key is checked before Publish starts, so a missing or unlisted key costs no work on the
  // content.
  auto signingKey = ReadSigningKey(line->signingKey, *keys, line->settings);
  if (!signingKey) return Fail(signingKey.error());
  options.signingKey = std::move(signingKey).value();
  if (line->rules) {
    auto text = platform::ReadWholeFile(*line->rules);
    if (!text) return Fail(text.error());
    auto rules = publish::ParseRules(*text);
    if (!rules) return Fail(line->rules->string() + ": " + rules.error());
    options.rules = std::move(rules.value());
  }

  InstallSignalHandlers();
  ConsoleObserver observer;
  const auto started = std::chrono::steady_clock::now();
  auto summary = publish::Publish(options, &observer, &interrupted);
  if (!summary) {
    Fail(summary.error());
    return interrupted ? 130 : 1;  // the shell's code for a run ended by Ctrl-C
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // A dry run must be reported before `published` is looked at, or it could be described as a run
  // that found nothing to write.
  if (options.dryRun) {
    std::fputs(publish::DryRunReport(*summary).c_str(), stdout);
    return 0;
  }

  // This case has to come before the next one: both have nothing published, and only the restored
  // hash tells a restore that changed nothing from a publish that found no changes.
  if (!summary->published && !summary->restoredCommitHash.empty()) {
    std::printf("The head already has the files of commit %s (version %s); nothing written.\n",
                summary->restoredCommitHash.c_str(), summary->restoredVersion.c_str());
    return 0;
  }
  if (!summary->published) {
    std::printf(
        "No file changed since commit %s (version %s); nothing written. Use --force to "
        "publish a commit anyway.\n",
        summary->commitHash.c_str(), summary->version.c_str());
    return 0;
  }
  std::printf("Published commit %s, version %s, parent %s\n", summary->commitHash.c_str(),
              summary->version.c_str(),
              summary->parentCommitHash.empty() ? "(none)" : summary->parentCommitHash.c_str());
  // A sequence of 0 prints no "signed" line.
  if (summary->sequence != 0) {
    std::printf("  signed, sequence %llu\n", static_cast<unsigned long long>(summary->sequence));
  }
  // A restore returns from this branch, so the lines on blobs, patches and speed further down are
  // for an ordinary publish only.
  if (!summary->restoredCommitHash.empty()) {
    std::printf("  with the files of commit %s (version %s), whose blobs are all stored\n",
                summary->restoredCommitHash.c_str(), summary->restoredVersion.c_str());
    std::printf("  %zu files: %zu added, %zu changed, %zu deleted\n", summary->filesTotal,
                summary->filesAdded, summary->filesChanged, summary->filesDeleted);
    std::fputs(publish::DownloadsReport(*summary).c_str(), stdout);
    return 0;
  }
  std::printf("  %zu files (%s): %zu added, %zu changed, %zu deleted\n", summary->filesTotal,
              Megabytes(summary->bytesTotal).c_str(), summary->filesAdded, summary->filesChanged,
              summary->filesDeleted);
  if (!summary->leftOut.empty()) {
    std::printf("  %zu files of the input left out by the rules\n", summary->leftOut.size());
  }
  std::printf("  blobs: %zu written (%s from %s), %zu already stored\n", summary->blobsWritten,
              Megabytes(summary->blobBytesWritten).c_str(),
              Megabytes(summary->bytesCompressed).c_str(), summary->blobsReused);
  // The patch line is left out when no patch was written, rather than printing zeros.
  if (summary->patchesWritten > 0) {
    std::printf("  patches: %zu written (%s) for %zu of the changed files, in %.1f s\n",
                summary->patchesWritten, Megabytes(summary->patchBytesWritten).c_str(),
                summary->filesPatched, summary->patchSeconds);
  }
  std::fputs(publish::DownloadsReport(*summary).c_str(), stdout);
  // The rate divides the input bytes that were compressed by the time of the whole Publish call,
  // not of compression alone: 50,000,000 bytes in 4 s give 12.5 MB/s. The test on seconds avoids
  // dividing by zero.
  std::printf("  %.1f s, %.1f MB/s of new content\n", seconds,
              seconds > 0 ? static_cast<double>(summary->bytesCompressed) / 1e6 / seconds : 0.0);
  return 0;
}
