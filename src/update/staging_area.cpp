/*
 * Hands out numbered paths in one folder, made on demand, and later empties and removes that
 * folder; both operations refuse a link standing in its place.
 */
#include "update/staging_area.h"

#include <string>
#include <system_error>

namespace update {

namespace fs = std::filesystem;

fs::path StagingArea::NewFile(std::string_view kind) {
  if (folder_.empty()) return {};
  std::error_code error;
  fs::create_directories(folder_, error);
  if (!fs::is_directory(fs::symlink_status(folder_, error))) return {};
  return folder_ / (std::to_string(serial_.fetch_add(1) + 1) + "." + std::string(kind));
}

void StagingArea::Clear() {
  if (folder_.empty()) return;
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder_, error))) return;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!fs::is_directory(it->symlink_status(ignored))) fs::remove(it->path(), ignored);
  }
  // Removes only an empty folder, so it stays when a subfolder or an undeletable file is left in
  // it.
  fs::remove(folder_, error);
}

}  // namespace update
