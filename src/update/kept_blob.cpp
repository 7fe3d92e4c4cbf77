/*
 * Stores the progress of an interrupted blob as a small JSON record beside its bytes, and turns
 * that record back into a resume offset. AdoptKeptBlob reads it through ReadKeptRecord, matches it
 * against the wanted blob and either cuts the bytes to the recorded count or clears both files.
 * Adoption uses the record up, so another stop needs a new WriteKeptRecord before the bytes can be
 * adopted again.
 */
#include "update/kept_blob.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/json.h"
#include "base/text.h"

namespace update {
namespace {

namespace fs = std::filesystem;

// A record is a few hundred bytes; anything much larger is not one of ours.
constexpr std::uintmax_t kRecordLimit = 64 << 10;

std::optional<KeptBlob> ReadKeptRecord(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t length = fs::file_size(file, error);
  // Checked before reading, so an oversized file is not loaded; a missing one sets the error and
  // also ends here.
  if (error || length > kRecordLimit) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  rapidjson::Document document;
  if (!in.good() && !in.eof()) return std::nullopt;
  if (!base::ParseOutsideJson(text, document) || !document.IsObject()) return std::nullopt;
  const auto member = [&](const char* name) -> const rapidjson::Value* {
    const auto found = document.FindMember(name);
    return found != document.MemberEnd() ? &found->value : nullptr;
  };
  const rapidjson::Value* url = member("url");
  const rapidjson::Value* size = member("size");
  const rapidjson::Value* md5 = member("md5");
  const rapidjson::Value* received = member("receivedBytes");
  // RapidJSON's getters require the matching type, so each is tested first; IsUint64 also turns
  // away negative numbers and fractions.
  if (url == nullptr || !url->IsString() || size == nullptr || !size->IsUint64() ||
      md5 == nullptr || !md5->IsString() || received == nullptr || !received->IsUint64()) {
    return std::nullopt;
  }
  return KeptBlob{url->GetString(), size->GetUint64(), md5->GetString(), received->GetUint64()};
}

}  // namespace

bool WriteKeptRecord(const KeptBlobFiles& files, const KeptBlob& blob) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("url");
  writer.String(blob.url.c_str(), static_cast<rapidjson::SizeType>(blob.url.size()));
  writer.Key("size");
  writer.Uint64(blob.size);
  writer.Key("md5");
  writer.String(blob.md5.c_str(), static_cast<rapidjson::SizeType>(blob.md5.size()));
  writer.Key("receivedBytes");
  writer.Uint64(blob.receivedBytes);
  writer.EndObject();
  std::ofstream out(files.record, std::ios::binary | std::ios::trunc);
  out.write(buffer.GetString(), static_cast<std::streamsize>(buffer.GetSize()));
  // Closing flushes the buffered text, so the check below also sees a write that fails only then.
  out.close();
  if (out) return true;
  std::error_code ignored;
  fs::remove(files.record, ignored);
  return false;
}

std::uint64_t AdoptKeptBlob(const KeptBlobFiles& files, const KeptBlob& wanted) {
  const std::optional<KeptBlob> kept = ReadKeptRecord(files.record);
  std::error_code error;
  const std::uintmax_t stored = fs::file_size(files.bytes, error);
  // With a size of 1000, a count of 400 and 450 bytes stored this can hold; a count of 0 or 1000,
  // or only 300 bytes stored, rules it out.
  const bool usable = kept && !error && kept->url == wanted.url && kept->size == wanted.size &&
                      base::EqualsIgnoringCase(kept->md5, wanted.md5) && kept->receivedBytes > 0 &&
                      kept->receivedBytes < wanted.size && kept->receivedBytes <= stored;
  if (usable) {
    // Bytes past the record's count may be from a write the stop interrupted.
    fs::resize_file(files.bytes, kept->receivedBytes, error);
    if (!error) {
      // Once the record is gone, a run that finds only the bytes deletes them rather than relying
      // on an outdated count.
      fs::remove(files.record, error);
      return kept->receivedBytes;
    }
  }
  RemoveKeptBlob(files);
  return 0;
}

// The second removal runs whatever the outcome of the first.
void RemoveKeptBlob(const KeptBlobFiles& files) {
  std::error_code ignored;
  fs::remove(files.bytes, ignored);
  fs::remove(files.record, ignored);
}

}  // namespace update
