#pragma once

// A large blob that a stop cut keeps what it received in the work folder, with a record of the
// blob it belongs to, so that the next run asks the blob host only for the rest. Whatever the
// kept bytes are, the blob is verified like any other before its file is placed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace update {

struct KeptBlob {
  std::string url;
  std::uint64_t size = 0;  // the whole blob, as its file record gives it
  std::string md5;         // the file record's
  std::uint64_t receivedBytes = 0;
};

// The bytes and the record of a blob, both in the work folder.
struct KeptBlobFiles {
  std::filesystem::path bytes;
  std::filesystem::path record;
};

// Writes the record; false when it cannot be written whole.
bool WriteKeptRecord(const KeptBlobFiles& files, const KeptBlob& blob);

// What an earlier run kept of `wanted` (the same URL, size and MD5): the number of its bytes in
// `files.bytes`, which is cut to that length. 0 when nothing usable was kept; what was kept of
// another blob, or more than the blob holds, is removed.
std::uint64_t AdoptKeptBlob(const KeptBlobFiles& files, const KeptBlob& wanted);

// Removes both files; a file that does not exist is no error.
void RemoveKeptBlob(const KeptBlobFiles& files);

}  // namespace update
