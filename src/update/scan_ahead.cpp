#include "update/scan_ahead.h"

#include <exception>
#include <optional>
#include <utility>

namespace update {
namespace {

// Files are handed over in batches: a lock and a wake-up for every file would cost about as much
// as reading a small one.
constexpr std::size_t kBatch = 32;
// The most files waiting for a reader; what comes beyond is left to the caller's own scan.
constexpr std::size_t kMaxPending = 8192;

}  // namespace

ScanAhead::ScanAhead(std::filesystem::path base, unsigned threads, std::stop_token stop)
    : base_(std::move(base)), stop_(std::move(stop)) {
  if (threads == 0) return;
  batch_.reserve(kBatch);
  threads_ = std::make_unique<base::ThreadGroup>(threads, [this] { ReadFiles(); });
}

ScanAhead::~ScanAhead() { Finish(); }

void ScanAhead::Add(std::size_t position, std::filesystem::path path) {
  if (threads_ == nullptr || threads_->empty()) return;
  batch_.push_back({position, std::move(path)});
  if (batch_.size() < kBatch) return;
  {
    std::lock_guard lock(mutex_);
    if (pending_.size() < kMaxPending) {
      for (Pending& file : batch_) pending_.push_back(std::move(file));
    }
  }
  batch_.clear();
  wake_.notify_one();
}

std::size_t ScanAhead::filesRead() {
  std::lock_guard lock(mutex_);
  return read_.size();
}

std::vector<ScanAhead::Read> ScanAhead::Finish() {
  if (threads_ != nullptr) {
    {
      std::lock_guard lock(mutex_);
      finishing_ = true;
    }
    wake_.notify_all();
    threads_->Join();
    threads_.reset();
  }
  std::lock_guard lock(mutex_);
  pending_.clear();
  batch_.clear();
  return std::move(read_);
}

void ScanAhead::ReadFiles() {
  try {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChecksumPiece);
    std::optional<Read> last;
    for (;;) {
      Pending file;
      {
        std::unique_lock lock(mutex_);
        if (last) read_.push_back(std::move(*last));
        last.reset();
        wake_.wait(lock, stop_, [&] { return finishing_ || !pending_.empty(); });
        if (finishing_ || stop_.stop_requested() || pending_.empty()) return;
        file = std::move(pending_.front());
        pending_.pop_front();
      }
      const FileChecksum checksum =
          FileAdler32(base_ / file.path, {buffer.get(), kChecksumPiece}, stop_);
      if (stop_.stop_requested()) return;  // the checksum may be of part of the file
      last = Read{file.position, std::move(file.path), checksum};
    }
  } catch (const std::exception&) {
    // Out of memory: what this thread did not hand in is read again by the caller's own scan.
  }
}

}  // namespace update
