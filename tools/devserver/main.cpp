// The development server: serves a content repository (documents over HTTPS, blobs over HTTP) on
// loopback, prints where it listens as one JSON line and runs until SIGINT or SIGTERM.

#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/deployment_settings.h"
#include "devserver/component.h"
#include "devserver/launcher_settings.h"
#include "devserver/program_options.h"
#include "devserver/repository_service.h"
#include "devserver/status/status_host.h"
#include "platform/files.h"
#include "routes_component.h"

namespace {

// mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
// holds the real directory name afterwards. An empty path tells main that the directory could not
// be made.
std::filesystem::path FreshStateDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "devserver-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  base::Result<devserver::ProgramOptions> options =
      devserver::ParseProgramOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "devserver: " << options.error() << "\n" << devserver::UsageText();
    return 2;
  }
  if (options->help) {
    std::cout << devserver::UsageText();
    return 0;
  }
  if (options->stateDir.empty()) options->stateDir = FreshStateDir();
  if (options->stateDir.empty()) {
    std::cerr << "devserver: cannot create a state directory\n";
    return 1;
  }

  // Installed before anything starts, so a signal during start-up is not lost.
  boost::asio::io_context signalContext;
  boost::asio::signal_set signals(signalContext, SIGINT, SIGTERM);
  signals.async_wait([](const boost::system::error_code&, int) {});

  auto faults = std::make_shared<devserver::FaultPlan>();
  faults->Add(options->faults);
  auto logMutex = std::make_shared<std::mutex>();

  devserver::RepositoryServiceOptions repository;
  repository.repository = options->repository;
  repository.stateDir = options->stateDir;
  repository.documentPort = options->documentPort;
  repository.blobPort = options->blobPort;
  repository.extraNames = options->hostNames;
  repository.faults = faults;
  if (options->verbose) {
    repository.accessLog = [logMutex](const devserver::AccessLogEntry& entry) {
      std::lock_guard lock(*logMutex);
      std::cerr << entry.status << " " << entry.method << " " << entry.target
                << (entry.range.empty() ? "" : " Range: " + entry.range) << "\n";
    };
  }

  // The deployment's keys: the route service seals its answers with them, and the settings
  // written for the launcher carry them.
  const std::optional<std::filesystem::path> settingsFile =
      options->settingsFile.empty() ? std::nullopt : std::optional(options->settingsFile);
  auto settings = config::LoadDeploymentSettings(settingsFile);
  if (!settings) {
    std::cerr << "devserver: " << settings.error() << "\n";
    return 2;
  }

  devserver::Host host;
  auto repositoryService = std::make_unique<devserver::RepositoryService>(std::move(repository));
  auto statusHost = std::make_unique<devserver::StatusHost>(options->status);
  const devserver::RepositoryService& repositoryView = *repositoryService;
  const devserver::StatusHost& statusView = *statusHost;
  host.Add(std::move(repositoryService));
  host.Add(std::move(statusHost));
  const devserver::RoutesComponent* routesView = nullptr;
  if (!options->routesFile.empty()) {
    auto description = devserver::LoadRoutesDescription(options->routesFile, *settings);
    if (!description) {
      std::cerr << "devserver: " << description.error() << "\n";
      return 2;
    }
    auto routes = std::make_unique<devserver::RoutesComponent>(std::move(*description));
    routesView = routes.get();
    host.Add(std::move(routes));
  }

  if (base::Status started = host.Start(); !started) {
    std::cerr << "devserver: " << started.error() << "\n";
    return 1;
  }
  if (!options->writeSettingsFile.empty()) {
    config::DeploymentSettings launcher = *settings;
    launcher.documentBaseUrl = repositoryView.documentBaseUrl();
    launcher.blobBaseUrl = repositoryView.blobBaseUrl();
    launcher.caBundle = std::filesystem::absolute(repositoryView.caFile());
    launcher.serviceStatusHost = "127.0.0.1";
    launcher.serviceStatusPort = statusView.port();
    if (routesView != nullptr) routesView->peers().ApplyTo(launcher);
    if (!platform::ReplaceFileAtomically(options->writeSettingsFile,
                                         devserver::SettingsJson(launcher))) {
      std::cerr << "devserver: cannot write " << options->writeSettingsFile << "\n";
      host.Stop();
      return 1;
    }
  }
  std::cout << host.ReadyJson() << std::endl;

  signalContext.run();
  host.Stop();
  return 0;
}
