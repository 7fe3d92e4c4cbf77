/*
 * Builds the console text for publishing and collecting as strings; nothing is printed here and no
 * file is touched. The reports read a summary that is already filled in, so they belong after the
 * run whose figures they show. DryRunReport ends with the output of DownloadsReport, which also
 * works on its own. Sizes go through SizeText and most counts through Plural, which keeps the
 * wording alike across reports.
 */
#include "publish/report.h"

#include <vector>

namespace publish {
namespace {

// The cap holds for each list separately, so a dry run that adds, changes and deletes thousands of
// files still shows some of each kind.
constexpr std::size_t kListedPerKind = 100;

// Takes both forms because "patches" is not "patch" plus an "s", and so that a verb can travel
// along, as in "1 blob is" and "2 blobs are". Zero takes the plural.
std::string Plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The callers pad their labels to ten characters so the paths line up. An empty list adds nothing,
// exactly 100 paths get no closing line, and 250 paths give 100 lines and then "... and 150 more".
void List(std::string& text, const char* label, const std::vector<std::string>& paths) {
  for (std::size_t i = 0; i < paths.size() && i < kListedPerKind; ++i) {
    text += "  " + std::string(label) + paths[i] + "\n";
  }
  if (paths.size() > kListedPerKind) {
    text += "  " + std::string(label) + "... and " + std::to_string(paths.size() - kListedPerKind) +
            " more\n";
  }
}

}  // namespace

std::string SizeText(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // The limit is 999.95 and not 1000 because "%.1f" would round anything from there up to
  // "1000.0". 999,960 bytes is 999.96 KB, so it moves on and prints as "1.0 MB", while 999,900
  // bytes stays "999.9 KB". TB is the last unit, so larger values just grow in front of it.
  while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string DownloadsReport(const PublishSummary& summary) {
  std::string text;
  for (const auto& download : summary.downloads) {
    if (download.versionsBehind == 0) {
      text += "  a new player downloads " + SizeText(download.bytes) + " (" +
              Plural(download.blobs, "blob", "blobs") + ")\n";
      continue;
    }
    text += "  a player " + Plural(download.versionsBehind, "version", "versions") + " behind (" +
            download.fromVersion + ") downloads " + SizeText(download.bytes);
    // Tested before the parts are put together, since with neither blobs nor patches the list
    // after the colon would be empty.
    if (download.blobs + download.patches == 0) {
      text += ": nothing\n";
      continue;
    }
    std::string parts;
    if (download.patches > 0) parts = Plural(download.patches, "patch", "patches");
    if (download.blobs > 0) {
      parts += (parts.empty() ? "" : " and ") + Plural(download.blobs, "blob", "blobs");
    }
    text += ": " + parts;
    if (download.patches > 0) {
      text += " (" + SizeText(download.bytesWithoutPatches) + " without patches)";
    }
    text += "\n";
  }
  return text;
}

std::string DryRunReport(const PublishSummary& summary) {
  std::string text = "Dry run: nothing was written.\n";
  // A summary whose dryRun is false is taken to mean that no commit was worked out, and commitHash
  // is then the unchanged head. The summary of a real publish must not be passed here, as it would
  // be reported as having no changes.
  if (!summary.dryRun) {
    return text + "No file changed since commit " + summary.commitHash + " (version " +
           summary.version + "); publishing would write nothing.\n";
  }
  text += "Publishing would write commit " + summary.commitHash + ", version " + summary.version;
  text += summary.parentCommitHash.empty() ? ", the first commit"
                                           : ", parent " + summary.parentCommitHash;
  text += "\n";
  if (!summary.restoredCommitHash.empty()) {
    text += "  with the files of commit " + summary.restoredCommitHash + " (version " +
            summary.restoredVersion + ")\n";
  }
  text += "  " + Plural(summary.filesTotal, "file", "files") + ": " +
          std::to_string(summary.filesAdded) + " added, " + std::to_string(summary.filesChanged) +
          " changed, " + std::to_string(summary.filesDeleted) + " deleted";
  if (!summary.leftOut.empty()) {
    text += "; " + std::to_string(summary.leftOut.size()) + " left out by the rules";
  }
  text += "\n";
  // A first commit adds everything; the list would be the whole game.
  if (!summary.parentCommitHash.empty()) List(text, "added     ", summary.added);
  List(text, "changed   ", summary.changed);
  List(text, "deleted   ", summary.deleted);
  List(text, "left out  ", summary.leftOut);
  // In a dry run these counters hold what would have been written, so they give the size of the
  // upload.
  text += "  to upload: " + Plural(summary.blobsWritten, "blob", "blobs") + " (" +
          SizeText(summary.blobBytesWritten) + ") and " +
          Plural(summary.patchesWritten, "patch", "patches") + " (" +
          SizeText(summary.patchBytesWritten) + "), then the documents";
  if (summary.blobsReused > 0) {
    text += "; " + Plural(summary.blobsReused, "blob is", "blobs are") + " there already";
  }
  text += "\n";
  return text + DownloadsReport(summary);
}

std::string CollectedFileLine(bool dryRun, const std::string& path, std::uint64_t bytes) {
  return std::string(dryRun ? "would delete " : "deleted ") + path + " (" + SizeText(bytes) + ")\n";
}

std::string CollectReport(const CollectSummary& summary) {
  std::string kept;
  for (const auto& version : summary.keptVersions) kept += (kept.empty() ? "" : ", ") + version;
  // Both openings stop just before the size, so the rest of the sentence serves a real collection
  // and a dry run alike.
  std::string text =
      summary.dryRun ? "Dry run: nothing was deleted. Collecting would free " : "Freed ";
  text += SizeText(summary.bytesFreed) + ": " + Plural(summary.blobsDeleted, "blob", "blobs") +
          " and " + Plural(summary.patchDocumentsDeleted, "patch document", "patch documents") +
          ".\n";
  text += "Kept " + Plural(summary.blobsKept, "blob", "blobs") + " (" +
          SizeText(summary.bytesKept) + ") that the full file tree and " +
          (summary.keptVersions.size() == 1
               ? std::string("the head's commit")
               : "the last " + std::to_string(summary.keptVersions.size()) + " commits") +
          " (" + kept + ") install or patch with; every commit document stays.\n";
  if (summary.otherFiles > 0) {
    text += Plural(summary.otherFiles, "file", "files") +
            " under blobs/ that are not blobs (left by a publish that was killed?) were left "
            "alone.\n";
  }
  return text;
}

}  // namespace publish
