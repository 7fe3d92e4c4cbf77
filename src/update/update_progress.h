#pragma once

// The contract between the update worker and the UI: single atomic values the UI polls on its
// tick without a lock.

#include <atomic>
#include <cstdint>

namespace update {

enum class UpdateState : std::uint8_t {
  Idle = 0,
  CheckingVersion = 1,
  BuildingWorkList = 2,
  Scanning = 3,
  Downloading = 4,
  Finished = 5,
  Failed = 6,
  Stopped = 7,  // ended early on request; the next run goes on from what this one applied
};

struct UpdateProgress {
  std::atomic<UpdateState> state{UpdateState::Idle};
  std::atomic<std::uint32_t> filesTotal{0};     // work items left after the applicability filter
  std::atomic<std::uint32_t> filesScanned{0};   // work items checked so far
  std::atomic<std::uint32_t> filesToUpdate{0};  // items that need a download or a delete
  std::atomic<std::uint32_t> filesUpdated{0};   // items applied
  std::atomic<std::uint32_t> filesFailed{0};    // failed attempts to apply an item
  // Byte counts are 64-bit: a game larger than 4 GiB would wrap a 32-bit counter.
  std::atomic<std::uint64_t> bytesToDownload{0};
  std::atomic<std::uint64_t> bytesDownloaded{0};
};

}  // namespace update
