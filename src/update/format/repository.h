#pragma once

// The content repository's documents: the commit head, commit documents (the full file tree and
// one document per commit) with their file and child records, and the envelope that carries
// them (Base64, gzip, Blowfish, JSON).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "crypto/blowfish.h"
#include "platform/system.h"

namespace update {

struct ChildRecord {
  std::string childPath;
  std::string childFileName;
  std::string fileHashMd5;
  std::uint32_t fileHashAdler32 = 0;
  std::uint32_t fileSizeCompressed = 0;
  std::uint8_t fileType = 0;
};

enum FileAction : std::uint8_t { kActionAddOrReplace = 1, kActionDelete = 2 };
enum FileType : std::uint8_t { kFilePlain = 1, kFileContainer = 2 };

struct FileRecord {
  std::string clientPath;  // Windows form, ends with a backslash: ".\\data\\"
  std::string clientFileName;
  std::uint8_t winComparer = 0;
  std::uint16_t winVersion = 0;
  bool winX86 = false;
  bool winX64 = false;
  std::uint8_t action = 0;
  std::string fileHashMd5;
  std::uint32_t fileHashAdler32 = 0;
  std::uint32_t fileSizeCompressed = 0;
  std::uint8_t fileType = 0;
  std::vector<ChildRecord> fileChild;

  // clientPath + clientFileName as a native path relative to the working directory; checked
  // when the document is parsed, so it never leaves the working directory.
  std::filesystem::path localPath;
};

struct CommitHead {
  std::string head;
  std::string version;
};

struct CommitDocument {
  std::string parentCommitHash;
  std::string commitHash;
  std::string version;
  std::vector<FileRecord> commitFileData;
};

// patches_<commit>.json: binary patches for files that commit adds or changes, each turning an
// older content of the file into the content of its record in that commit. Optional: a missing
// document means no patches, and a launcher that ignores it installs the same files from blobs.
// {"commit_hash": H, "patches": [{
//   "client_path", "client_file_name": the file, as in its record;
//   "file_hash_md5": the content the patch produces (the record's "file_hash_md5");
//   "base_size", "base_hash_addler32", "base_hash_md5": size, Adler-32 and MD5 of the content
//     the patch applies to;
//   "patch_hash_md5": names the patch blob, stored like every blob (the MD5 of its bytes);
//   "patch_size": the patch blob's size in bytes;
//   "patch_format": "zstd-patch-from" (kPatchFormatZstd); other formats are skipped}]}
// A result is never trusted for the patch's sake: it is checked against the record's Adler-32
// and MD5 like a decoded blob.
struct PatchRecord {
  std::string clientPath;
  std::string clientFileName;
  std::string fileHashMd5;
  std::uint64_t baseSize = 0;
  std::uint32_t baseHashAdler32 = 0;
  std::string baseHashMd5;
  std::string patchHashMd5;
  std::uint32_t patchSize = 0;
  std::string patchFormat;
  std::filesystem::path localPath;  // checked like a file record's
};

struct PatchDocument {
  std::string commitHash;
  std::vector<PatchRecord> patches;
};

// Base64 (characters outside the alphabet skipped), gzip (CRC and length checked), a length
// that is a multiple of 8, Blowfish-ECB with the document key; the plaintext up to its first NUL.
// Fails (kind Decode) on an empty body, a gzip layer that does not decode (one member only: bytes
// after it are refused) and a decompressed length that is not a multiple of 8; (kind BodyLimit)
// on one above `maxDecompressedBytes`; (kind Key) on a plaintext that is empty or does not begin
// as the JSON object every document is, which is what another key makes of a document.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{256} << 20;
base::Result<std::string> DecodeDocument(std::string_view body,
                                         const crypto::CBlowFish& documentCipher);
base::Result<std::string> DecodeDocument(std::string_view body,
                                         const crypto::CBlowFish& documentCipher,
                                         std::size_t maxDecompressedBytes);

// The Base64 layer of the envelope: the standard alphabet, every other character (line breaks,
// "=" wherever it stands) skipped; a final group of one symbol is dropped. Never fails.
std::string DecodeBase64Lenient(std::string_view text);

// An error page of the web server in place of the commit head.
bool LooksLikeHtml(std::string_view body);

// Parse decoded document text (read up to its first NUL, like the envelope's plaintext). Only
// JSON whitespace may follow the JSON value, which must be an object. A missing key, a key that
// appears twice, a key of another JSON type, an integer outside its stored width or a fraction
// (1.0 included), a container record without "file_child", a "file_hash_md5" that is not 32 hex
// digits, a path that MapRepositoryPath refuses, text that is not UTF-8 (any string, once its
// escapes are read: an unpaired surrogate is none), a commit hash with
// characters other than letters, digits and "-._~", or a version with control characters make
// the whole document invalid. Unknown keys are allowed. "file_child" is required on container
// records; on other records it may be absent or null, and is read and checked when it is an array.
base::Result<CommitHead> ParseCommitHead(std::string_view text);
// `onRecord`, when given, sees each file record as soon as it has passed these checks, before
// the rest of the document has: a caller can start on the record's file while the parse goes on.
base::Result<CommitDocument> ParseCommitDocument(
    std::string_view text, const std::function<void(const FileRecord&)>& onRecord = {});
// Checked the same way: every key above present and of its type, MD5 texts of 32 hex digits,
// paths MapRepositoryPath accepts.
base::Result<PatchDocument> ParsePatchDocument(std::string_view text);

// The same text for every spelling of one local file: "\\" and "/" are one separator already
// in `localPath`; letters of another case fold where the file system ignores case (ASCII only).
std::string LocalFileKey(const std::filesystem::path& localPath);

// ".\\dir\\file" as a native relative path ("dir/file"). `clientPath` starts with ".\\" and ends
// with "\\" (".\\" alone is the working directory); "/" is taken as a separator like "\\".
// Refuses absolute paths, drive letters, UNC and device forms, "." and ".." components, empty
// components, names Windows reserves (CON, NUL, COM1, LPT1, ... also with an extension), names
// ending in a space or a dot, the characters <>:"|?* and control characters, components longer
// than 255 bytes, text that is not UTF-8, and an empty file name.
base::Result<std::filesystem::path> MapRepositoryPath(std::string_view clientPath,
                                                      std::string_view clientFileName);

// The same for a whole repository path (".\\dir\\file"), split at its last separator.
base::Result<std::filesystem::path> MapRepositoryPath(std::string_view repositoryPath);

// The Windows the launcher runs on, as record applicability sees it (the platform reports it).
using WindowsIdentity = platform::WindowsIdentity;

// major * 65536 + minor of a "win_version" code; 0 for unknown codes.
std::uint32_t WindowsVersionValue(std::uint16_t code);
bool RecordApplies(const FileRecord& record, const WindowsIdentity& windows);

// "file_hash_md5" as the parser accepts it: exactly 32 hexadecimal digits (either case).
bool IsMd5Text(std::string_view text);

// Names of the repository's documents, and URLs of its resources.
inline constexpr std::string_view kCommitHeadName = "commit_head.json";
inline constexpr std::string_view kFullFileTreeName = "full_file_tree.json";
std::string CommitDocumentName(std::string_view commitHash);
std::string PatchDocumentName(std::string_view commitHash);
std::string DocumentUrl(std::string_view documentBaseUrl, std::string_view name);
// "?time=" and `tick`, appended to the URLs of the documents that change (the head and the full
// file tree); it only defeats caches.
std::string CacheBusterQuery(std::uint32_t tick);
std::string BlobUrl(std::string_view blobBaseUrl, std::string_view fileHashMd5);

}  // namespace update
