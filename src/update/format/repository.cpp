// Record applicability and the URLs of the repository's resources.

#include "update/format/repository.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace update {
namespace {

// Puts the major number above the low 16 bits, so a plain integer comparison orders by major
// first: 6.1 gives 393217 and 10.0 gives 655360.
constexpr std::uint32_t VersionValue(std::uint32_t major, std::uint32_t minor) {
  return major * 65536 + minor;
}

}  // namespace

std::uint32_t WindowsVersionValue(std::uint16_t code) {
  switch (code) {
    case 0:
      return VersionValue(5, 1);
    case 100:
      return VersionValue(5, 2);
    case 200:
      return VersionValue(6, 0);
    case 300:
      return VersionValue(6, 1);
    case 400:
      return VersionValue(6, 2);
    case 500:
      return VersionValue(6, 3);
    case 600:
      return VersionValue(10, 0);
    default:
      // Zero lies below every real version, so in RecordApplies an unknown code fails comparers 0
      // to 2 and satisfies 3 and 4.
      return 0;
  }
}

bool RecordApplies(const FileRecord& record, const WindowsIdentity& windows) {
  const std::uint32_t running = VersionValue(windows.major, windows.minor);
  const std::uint32_t coded = WindowsVersionValue(record.winVersion);
  bool versionHolds = false;
  // The running version stands on the left: comparer 3 with code 300 holds on 6.1 and everything
  // later.
  switch (record.winComparer) {
    case 0:
      versionHolds = running < coded;
      break;
    case 1:
      versionHolds = running <= coded;
      break;
    case 2:
      versionHolds = running == coded;
      break;
    case 3:
      versionHolds = running >= coded;
      break;
    case 4:
      versionHolds = running > coded;
      break;
    default:
      // An unknown comparer rejects the record on either architecture.
      versionHolds = false;
      break;
  }

  // A record with neither flag set applies to both architectures; otherwise the flag matching the
  // running system decides alone.
  const bool anyArchitecture = !record.winX86 && !record.winX64;
  const bool architectureHolds =
      anyArchitecture || (windows.is64Bit ? record.winX64 : record.winX86);
  return versionHolds && architectureHolds;
}

bool IsMd5Text(std::string_view text) {
  if (text.size() != 32) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string CommitDocumentName(std::string_view commitHash) {
  return "commit_" + std::string(commitHash) + ".json";
}

// The slash is added unconditionally, so the base is expected without one at its end.
std::string DocumentUrl(std::string_view documentBaseUrl, std::string_view name) {
  return std::string(documentBaseUrl) + "/" + std::string(name);
}

std::string CacheBusterQuery(std::uint32_t tick) { return "?time=" + std::to_string(tick); }

std::string PatchDocumentName(std::string_view commitHash) {
  return "patches_" + std::string(commitHash) + ".json";
}

// The hash's first two digits name the folder, and its letter case is kept: a hash starting "ab12"
// lands under "/blobs/ab/".
std::string BlobUrl(std::string_view blobBaseUrl, std::string_view fileHashMd5) {
  // The parser only lets 32 hex digits through; substr keeps a shorter text from overrunning.
  return std::string(blobBaseUrl) + "/blobs/" + std::string(fileHashMd5.substr(0, 2)) + "/" +
         std::string(fileHashMd5) + ".jpg";
}

}  // namespace update
