#pragma once

// The development server's command line.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "devserver/faults.h"
#include "devserver/status/status_host.h"

namespace devserver {

struct ProgramOptions {
  std::filesystem::path repository;
  std::filesystem::path stateDir;  // empty: a fresh directory under the temporary directory
  std::uint16_t documentPort = 0;
  std::uint16_t blobPort = 0;
  std::vector<std::string> hostNames;
  std::vector<PathFault> faults;            // from --faults files and --fault options, in order
  StatusHostOptions status;                 // the service status host: --status-* options
  std::filesystem::path settingsFile;       // keys of the deployment (default: the built-in)
  std::filesystem::path routesFile;         // route peers to run; none without it
  std::filesystem::path writeSettingsFile;  // launcher settings pointing at this server
  bool verbose = false;
  bool help = false;
};

base::Result<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& arguments);

// Every option, the status host's included, then what the program prints and how it ends.
std::string UsageText();

}  // namespace devserver
