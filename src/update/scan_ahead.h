#pragma once

// Checksums local files on threads of its own while the caller is still learning which files
// there are: a verify of a large tree reads its first files while the tree's document is parsed,
// on cores that would otherwise wait for the parse.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "base/thread_group.h"
#include "update/local_files.h"

namespace update {

class ScanAhead {
 public:
  struct Read {
    std::size_t position;
    std::filesystem::path path;  // as added: relative to the base directory
    FileChecksum checksum;
  };

  // Reads files below `base` on `threads` threads (none: nothing is read). A stop request ends
  // them at once, inside a file too; a file they did not read to its end is not handed in.
  ScanAhead(std::filesystem::path base, unsigned threads, std::stop_token stop);
  ~ScanAhead();
  ScanAhead(const ScanAhead&) = delete;
  ScanAhead& operator=(const ScanAhead&) = delete;

  // From one producing thread: the file at base / `path` is the one at `position` of the
  // caller's list. Files the readers are too far behind to take soon are left unread, so memory
  // stays bounded however long the list.
  void Add(std::size_t position, std::filesystem::path path);

  // How many files have been read so far.
  std::size_t filesRead();

  // Ends the readers after the file each is reading, and returns the files they read, in no
  // particular order. Files that were added but not read are not in it.
  std::vector<Read> Finish();

 private:
  struct Pending {
    std::size_t position;
    std::filesystem::path path;
  };

  void ReadFiles();

  const std::filesystem::path base_;
  std::stop_token stop_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool finishing_ = false;                      // guarded by mutex_
  std::deque<Pending> pending_;                 // guarded by mutex_
  std::vector<Read> read_;                      // guarded by mutex_
  std::vector<Pending> batch_;                  // the producer's, handed over whole
  std::unique_ptr<base::ThreadGroup> threads_;  // last: started once the rest exists
};

}  // namespace update
