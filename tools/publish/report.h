#pragma once

// What the publish program prints about a run: sizes for people, the dry run's account of a
// commit, the downloads it costs players, and a collection file by file.

#include <cstdint>
#include <cstdio>
#include <string>

#include "publish/collect.h"
#include "publish/publisher.h"

namespace publish {

// "812 B", "70.1 KB", "52.3 MB", "1.2 GB" (powers of 1000).
std::string SizeText(std::uint64_t bytes);

// A new player's download and each "a player N versions behind" line.
std::string DownloadsReport(const PublishSummary& summary);

// Everything a dry run found, for a studio to read before it publishes.
std::string DryRunReport(const PublishSummary& summary);

// The line for one file a collection deletes, and its closing account.
std::string CollectedFileLine(bool dryRun, const std::string& path, std::uint64_t bytes);
std::string CollectReport(const CollectSummary& summary);

}  // namespace publish
