#include "devserver/program_options.h"

#include <charconv>

namespace devserver {
namespace {

const char* const kOptionsUsage =
    "usage: devserver --repository DIR [options]\n"
    "  --repository DIR      content repository served by both hosts\n"
    "  --state-dir DIR       where ca.pem (the CA to trust) and server.pem are written\n"
    "                        (default: a new directory under the temporary directory)\n"
    "  --document-port N     HTTPS port of the documents (default: ephemeral)\n"
    "  --blob-port N         HTTP port of the blobs (default: ephemeral)\n"
    "  --host-name NAME      another name for the server certificate (repeatable)\n"
    "  --faults FILE         JSON fault plan: {\"faults\": [{\"path\": ..., \"kind\": ...}]}\n"
    "  --fault PATH=KIND[:N][,first=K]\n"
    "                        one fault (repeatable); KIND is not_found, server_error,\n"
    "                        unavailable (503), too_many_requests (429),\n"
    "                        retry_after:SECONDS, retry_after_date:SECONDS (a Retry-After\n"
    "                        header on the answer), html_error_page, stall:N, cut:N,\n"
    "                        reset:N, corrupt:N, drip:BYTES_PER_SECOND, ignore_range or\n"
    "                        endless\n"
    "  --settings FILE       the launcher's deployment settings whose keys, label and domain\n"
    "                        the servers use (default: the built-in development settings)\n"
    "  --routes FILE         run the route service and echo endpoints described in FILE\n"
    "  --write-settings FILE write launcher settings that point at this server\n"
    "  --verbose             log every request on standard error\n"
    "  -h, --help            this text\n";

const char* const kClosingUsage =
    "Prints one JSON line with the ports, base URLs and CA file when ready; runs until\n"
    "SIGINT or SIGTERM.\n";

// The whole text must be a decimal number: "8080" passes, "80a" fails because parsing stops at the
// letter, "-1" because an unsigned from_chars takes no minus sign, and "70000" because it is above
// 65535. 0 is accepted and asks for an ephemeral port.
base::Result<std::uint16_t> ParsePort(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) {
    return base::Fail("not a port: \"" + text + "\"");
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

base::Result<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& arguments) {
  ProgramOptions options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    if (name == "--verbose") {
      options.verbose = true;
      continue;
    }
    if (i + 1 >= arguments.size()) return base::Fail(name + " needs a value");
    // The next argument is taken whatever it looks like, so "--state-dir --verbose" names a
    // directory called "--verbose".
    const std::string& value = arguments[++i];
    if (name == "--repository") {
      // A repeated option of this kind replaces the earlier value, while host names and faults add
      // up.
      options.repository = value;
    } else if (name == "--state-dir") {
      options.stateDir = value;
    } else if (name == "--document-port" || name == "--blob-port") {
      base::Result<std::uint16_t> port = ParsePort(value);
      // The option name goes in front, giving for example: --blob-port: not a port: "x".
      if (!port) return base::Fail(name + ": " + port.error());
      (name == "--document-port" ? options.documentPort : options.blobPort) = *port;
    } else if (name == "--settings") {
      options.settingsFile = value;
    } else if (name == "--routes") {
      options.routesFile = value;
    } else if (name == "--write-settings") {
      options.writeSettingsFile = value;
    } else if (name == "--host-name") {
      options.hostNames.push_back(value);
    } else if (name == "--faults") {
      base::Result<std::vector<PathFault>> faults = LoadFaultsFile(value);
      if (!faults) return base::Fail(faults.error());
      options.faults.insert(options.faults.end(), faults->begin(), faults->end());
    } else if (name == "--fault") {
      base::Result<PathFault> fault = ParseFaultOption(value);
      if (!fault) return base::Fail(fault.error());
      options.faults.push_back(*fault);
    } else if (base::Result<bool> status = ParseStatusOption(name, value, options.status);
               !status) {
      return base::Fail(status.error());
    } else if (!*status) {
      // A result of false is read as a name that ParseStatusOption does not know either; an error
      // was already returned above with its own message.
      return base::Fail("unknown option " + name);
    }
  }
  // Checked after the loop, so --help works without a repository wherever it stands. A bad
  // argument still fails even when --help is given.
  if (!options.help && options.repository.empty()) return base::Fail("--repository is required");
  return options;
}

std::string UsageText() { return std::string(kOptionsUsage) + kStatusUsage + kClosingUsage; }

}  // namespace devserver
