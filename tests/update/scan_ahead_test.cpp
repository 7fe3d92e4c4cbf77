#include "update/scan_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <future>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/endless_file.h"
#include "support/temp_dir.h"

namespace update {
namespace {

using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace fs = std::filesystem;

// Files "dir/0" to "dir/<count - 1>" of different sizes; every fifth is missing.
std::vector<fs::path> MakeFiles(const TempDir& dir, std::size_t count) {
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < count; ++i) {
    paths.push_back(fs::path("dir") / std::to_string(i));
    if (i % 5 != 4)
      WriteFileBytes(dir.path() / paths.back(), std::string(i * 37, static_cast<char>(i)));
  }
  return paths;
}

// Each file read is the one added at its position, with the checksum a scan of its own gives.
TEST(ScanAheadTest, ReadsTheFilesAddedWhileTheProducerGoesOn) {
  TempDir dir;
  const std::vector<fs::path> paths = MakeFiles(dir, 200);
  ScanAhead ahead(dir.path(), 2, {});
  for (std::size_t i = 0; i < paths.size(); ++i) ahead.Add(3 * i + 1, paths[i]);
  // No time limit on the readers, only on the test: they read at least the first batches.
  for (int wait = 0; wait < 3000 && ahead.filesRead() < 100; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  const std::vector<ScanAhead::Read> read = ahead.Finish();
  EXPECT_GE(read.size(), 100u);
  std::set<std::size_t> positions;
  for (const ScanAhead::Read& file : read) {
    ASSERT_EQ(file.position % 3, 1u);
    const std::size_t index = file.position / 3;
    ASSERT_LT(index, paths.size());
    EXPECT_EQ(file.path, paths[index]);
    const FileChecksum own = FileAdler32(dir.path() / paths[index]);
    EXPECT_EQ(file.checksum.adler32, own.adler32) << index;
    EXPECT_EQ(file.checksum.size, own.size) << index;
    EXPECT_TRUE(positions.insert(file.position).second) << "read twice: " << index;
  }
  EXPECT_TRUE(ahead.Finish().empty());  // handed over once
}

// Without readers, and once a stop is requested, nothing is read and Finish does not wait.
TEST(ScanAheadTest, ReadsNothingWithoutThreadsOrAfterAStop) {
  TempDir dir;
  const std::vector<fs::path> paths = MakeFiles(dir, 100);
  std::stop_source stop;
  stop.request_stop();
  for (const auto& [threads, token] :
       {std::pair<unsigned, std::stop_token>{0, {}}, {2, stop.get_token()}}) {
    ScanAhead ahead(dir.path(), threads, token);
    for (std::size_t i = 0; i < paths.size(); ++i) ahead.Add(i, paths[i]);
    EXPECT_TRUE(ahead.Finish().empty()) << threads;
  }
}

// A stop request ends a reader inside a file far larger than a stop can wait for, and what it
// read of that file is not handed in.
TEST(ScanAheadTest, StopEndsAReadInsideAFile) {
  TempDir dir;
  testing_support::EndlessFile endless(dir / "endless");
  ASSERT_TRUE(endless.made());
  std::stop_source stop;
  ScanAhead ahead(dir.path(), 1, stop.get_token());
  // Files are handed to the readers in batches of 32.
  ahead.Add(0, "endless");
  for (std::size_t i = 1; i < 32; ++i) ahead.Add(i, "missing");
  EXPECT_TRUE(endless.WaitForReader(8u << 20, std::chrono::seconds(20)));
  stop.request_stop();
  auto finished = std::async(std::launch::async, [&] { return ahead.Finish(); });
  const bool ended = finished.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  endless.End();
  EXPECT_TRUE(ended) << "still reading 2 s after the stop request";
  EXPECT_TRUE(finished.get().empty());
}

}  // namespace
}  // namespace update
