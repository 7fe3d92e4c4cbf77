/*
 * Hands out names in one work folder and empties it again. NewFile numbers throwaway files, while
 * KeptFiles names a pair of files after a blob's MD5, so a later run arrives at the same names.
 * KeptFiles and ReleaseKeptFiles share a locked set of the pairs in use. Both clearing methods go
 * by file names alone and don't consult that set.
 */
#include "update/staging_area.h"

#include <string>
#include <system_error>

#include "base/text.h"
#include "update/format/repository.h"

namespace update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeptPrefix = "kept-";

// The MD5 a kept blob's file is named by, in lower case; "" for any other file.
std::string KeptMd5(const fs::path& file) {
  const std::string name = file.filename().string();
  if (name.rfind(kKeptPrefix, 0) != 0) return {};
  // The prefix takes 5 characters, so the digits sit at 5 to 36 and the ending starts at 37. A
  // shorter name yields fewer digits; adding their actual count keeps the next substr from
  // starting past the end, which would throw.
  const std::string md5 = name.substr(kKeptPrefix.size(), 32);
  const std::string rest = name.substr(kKeptPrefix.size() + md5.size());
  return IsMd5Text(md5) && (rest == ".blob" || rest == ".record") ? md5 : std::string();
}

}  // namespace

KeptBlobFiles StagingArea::KeptFiles(std::string_view md5) {
  if (folder_.empty() || !IsMd5Text(md5)) return {};
  std::error_code error;
  fs::create_directories(folder_, error);
  // This check decides, not the error of the creation. symlink_status doesn't follow links, so a
  // link in the folder's place is refused.
  if (!fs::is_directory(fs::symlink_status(folder_, error))) return {};
  const std::string stem = std::string(kKeptPrefix) + base::AsciiLowercase(md5);
  KeptBlobFiles files{folder_ / (stem + ".blob"), folder_ / (stem + ".record")};
  const std::lock_guard lock(keptLock_);
  // The bytes path stands for the pair; a failed insert means it is already held.
  if (!keptHeld_.insert(files.bytes).second) return {};
  return files;
}

void StagingArea::ReleaseKeptFiles(const KeptBlobFiles& files) {
  if (files.bytes.empty()) return;
  const std::lock_guard lock(keptLock_);
  keptHeld_.erase(files.bytes);
}

void StagingArea::ClearKeptExcept(const std::set<std::string>& wanted) {
  if (folder_.empty()) return;
  std::error_code error;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string md5 = KeptMd5(it->path());
    std::error_code ignored;
    if (!md5.empty() && wanted.count(md5) == 0) fs::remove(it->path(), ignored);
  }
}

fs::path StagingArea::NewFile(std::string_view kind) {
  if (folder_.empty()) return {};
  std::error_code error;
  fs::create_directories(folder_, error);
  if (!fs::is_directory(fs::symlink_status(folder_, error))) return {};
  // fetch_add returns the old value, so names start at 1, and concurrent callers get different
  // numbers without a lock.
  return folder_ / (std::to_string(serial_.fetch_add(1) + 1) + "." + std::string(kind));
}

void StagingArea::Clear(bool spareKept) {
  if (folder_.empty()) return;
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder_, error))) return;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    // An error of its own, so one failed removal doesn't end the loop.
    std::error_code ignored;
    if (fs::is_directory(it->symlink_status(ignored))) continue;
    if (spareKept && !KeptMd5(it->path()).empty()) continue;
    fs::remove(it->path(), ignored);
  }
  // Not empty when something was spared: then the folder stays.
  fs::remove(folder_, error);
}

}  // namespace update
