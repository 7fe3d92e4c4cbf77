#pragma once

// The encoding side of the repository's documents: compact JSON with the launcher's key names
// and types, wrapped in the envelope the launcher unwraps (NUL padding to whole Blowfish blocks,
// Blowfish-ECB, gzip, Base64).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "crypto/blowfish.h"
#include "update/format/repository.h"

namespace publish {

// Fails only on text that is not valid UTF-8.
base::Result<std::string> CommitHeadJson(const update::CommitHead& head);
base::Result<std::string> CommitDocumentJson(const update::CommitDocument& document);
base::Result<std::string> PatchDocumentJson(const update::PatchDocument& document);
// The "commit_file_data" array on its own.
base::Result<std::string> FileRecordsJson(const std::vector<update::FileRecord>& records);

base::Result<std::string> EncodeDocument(std::string_view json, const crypto::CBlowFish& cipher);

// The signature file of `bytes` as document `name` with `sequence`, by the raw Ed25519
// `privateKey` (update/format/document_signature.h has the format).
base::Result<std::string> SignDocument(std::string_view name, std::uint64_t sequence,
                                       std::string_view bytes, std::string_view privateKey);

}  // namespace publish
