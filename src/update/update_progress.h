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

// Why a run ended Failed, for callers that answer each kind in its own way.
enum class FailureKind : std::uint8_t {
  None = 0,        // the run did not fail
  NotEnoughSpace,  // the update does not fit on the installation's volume; nothing was changed
  Other,           // anything else; the engine's failure reason says what
};

// The figures of a run that failed with NotEnoughSpace.
struct SpaceShortage {
  std::uint64_t needed = 0;     // bytes the update would take at its peak
  std::uint64_t available = 0;  // bytes free for the launcher on the volume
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
  // The download pass under way, 1 for the first; 0 before the first.
  std::atomic<std::uint32_t> downloadPass{0};
  // A transfer waits to try again because its host cannot be reached; cleared by its next
  // answer. The state says which host: the documents' while checking, the blobs' while
  // downloading.
  std::atomic<bool> hostUnreachable{false};
};

}  // namespace update
