// The commit head and commit documents (RapidJSON DOM, checked key by key).

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/json.h"
#include "base/utf8.h"
#include "update/format/repository.h"

namespace update {
namespace {

using rapidjson::Value;

// Iterative: nesting depth costs heap, not stack. The text is checked to be UTF-8; each string
// again once its escapes are read.
constexpr unsigned kParseFlags = rapidjson::kParseStopWhenDoneFlag |
                                 rapidjson::kParseValidateEncodingFlag |
                                 rapidjson::kParseIterativeFlag;

// Fewer bytes than the names of a file record's required keys take.
constexpr std::size_t kMinRecordText = 128;

bool IsJsonWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A document that is not in its format.
base::Error Malformed(std::string message) {
  return base::Fail(base::ErrorKind::Decode, std::move(message));
}

// The root object of `text` (up to its first NUL), followed by nothing but JSON whitespace.
base::Status ParseRootObject(std::string_view text, rapidjson::Document& document) {
  const std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  if (!base::JsonNestingWithin(text)) {
    return Malformed("JSON: nested deeper than " + std::to_string(base::kMaxJsonNesting) +
                     " levels");
  }

  rapidjson::MemoryStream stream(text.data(), text.size());
  document.ParseStream<kParseFlags, rapidjson::UTF8<>>(stream);
  if (document.HasParseError()) {
    return Malformed(std::string("JSON: ") + rapidjson::GetParseError_En(document.GetParseError()) +
                     " at offset " + std::to_string(document.GetErrorOffset()));
  }
  for (std::size_t i = stream.Tell(); i < text.size(); ++i) {
    if (!IsJsonWhitespace(text[i])) {
      return Malformed("JSON: text after the value at offset " + std::to_string(i));
    }
  }
  if (!document.IsObject()) return Malformed("JSON: the document is not an object");
  return {};
}

// Letters, digits and "-._~": a commit hash goes into a URL ("/commit_" + hash + ".json") and
// into ".\\update.ini" unchanged, so nothing may change the meaning of either.
bool IsCommitHashText(std::string_view text) {
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~';
    if (!ok) return false;
  }
  return true;
}

// A version is shown to the player and stored in ".\\update.ini": no control characters.
bool IsVersionText(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// Where an object stands in the document, as "commit_file_data[12]: file_child[0]: ". Spelled
// out only for an error: a tree has tens of thousands of records, and nearly all of them are fine.
struct Place {
  const Place* parent = nullptr;
  std::string_view array;  // empty for the root object
  std::size_t index = 0;

  std::string Text() const {
    if (array.empty()) return {};
    return (parent != nullptr ? parent->Text() : std::string()) + std::string(array) + "[" +
           std::to_string(index) + "]: ";
  }
};

// Reads the keys of one JSON object; the first problem is kept as the error, with the object's
// place in the document in front of it.
class ObjectReader {
 public:
  ObjectReader(const Value& object, const Place& place) : object_(object), place_(place) {}

  bool ok() const { return error_.empty(); }
  base::Error error() const { return Malformed(error_); }

  // The member named `key`, or null when it is absent (an error when it is required) or when
  // it appears more than once (always an error).
  const Value* Find(std::string_view key, bool required) {
    if (!ok()) return nullptr;
    const Value* found = nullptr;
    for (auto it = object_.MemberBegin(); it != object_.MemberEnd(); ++it) {
      const std::string_view name(it->name.GetString(), it->name.GetStringLength());
      if (name != key) continue;
      if (found != nullptr) {
        Fail(key, "appears more than once");
        return nullptr;
      }
      found = &it->value;
    }
    if (found == nullptr && required) Fail(key, "is missing");
    return found;
  }

  void String(std::string_view key, std::string& out) {
    const Value* value = Find(key, true);
    if (value == nullptr) return;
    if (!value->IsString()) return Fail(key, "is not a string");
    out.assign(value->GetString(), value->GetStringLength());
    // The parser checks the bytes of the text, not what its escapes stand for: it makes an
    // unpaired surrogate ("\uDC00") three bytes that are no UTF-8.
    if (!base::IsUtf8(out)) Fail(key, "is not UTF-8");
  }

  void Bool(std::string_view key, bool& out) {
    const Value* value = Find(key, true);
    if (value == nullptr) return;
    if (!value->IsBool()) return Fail(key, "is not a boolean");
    out = value->GetBool();
  }

  // A JSON integer (no fraction, no exponent: RapidJSON reads those as doubles) in the range
  // of T.
  template <typename T>
  void Unsigned(std::string_view key, T& out) {
    const Value* value = Find(key, true);
    if (value == nullptr) return;
    if (!value->IsNumber()) return Fail(key, "is not a number");
    if (!value->IsInt64() && !value->IsUint64()) return Fail(key, "is a fraction or too large");
    if (!value->IsUint64() || value->GetUint64() > std::numeric_limits<T>::max()) {
      return Fail(key, "is outside 0.." + std::to_string(std::numeric_limits<T>::max()));
    }
    out = static_cast<T>(value->GetUint64());
  }

  void Fail(std::string_view key, std::string_view problem) {
    if (!ok()) return;
    error_ = place_.Text() + "\"" + std::string(key) + "\" " + std::string(problem);
  }

  void FailValue(std::string_view key, const std::string& problem) {
    if (!ok()) return;
    error_ = place_.Text() + "\"" + std::string(key) + "\": " + problem;
  }

 private:
  const Value& object_;
  const Place& place_;
  std::string error_;
};

void ReadCommitHash(ObjectReader& reader, std::string_view key, std::string& out) {
  reader.String(key, out);
  if (reader.ok() && !IsCommitHashText(out)) {
    reader.Fail(key, "has characters other than letters, digits and -._~");
  }
}

void ReadVersion(ObjectReader& reader, std::string_view key, std::string& out) {
  reader.String(key, out);
  if (reader.ok() && !IsVersionText(out)) reader.Fail(key, "has control characters");
}

void ReadMd5(ObjectReader& reader, std::string& out, std::string_view key = "file_hash_md5") {
  reader.String(key, out);
  if (reader.ok() && !IsMd5Text(out)) reader.Fail(key, "is not 32 hex digits");
}

// The path in the installation that a repository path names; a path that cannot be mapped fails
// the object at its client_path.
base::Status ReadLocalPath(ObjectReader& reader, const std::string& clientPath,
                           const std::string& clientFileName, std::filesystem::path& localPath) {
  auto path = MapRepositoryPath(clientPath, clientFileName);
  if (!path) {
    reader.FailValue("client_path", path.error());
    return reader.error();
  }
  localPath = std::move(path.value());
  return {};
}

base::Status ReadChild(const Value& value, const Place& place, ChildRecord& child) {
  if (!value.IsObject()) return Malformed(place.Text() + "is not an object");
  ObjectReader reader(value, place);
  reader.String("child_path", child.childPath);
  reader.String("child_file_name", child.childFileName);
  reader.String("file_hash_md5", child.fileHashMd5);
  reader.Unsigned("file_hash_addler32", child.fileHashAdler32);
  reader.Unsigned("file_size_compressed", child.fileSizeCompressed);
  reader.Unsigned("file_type", child.fileType);
  if (!reader.ok()) return reader.error();
  return {};
}

base::Status ReadRecord(const Value& value, const Place& place, FileRecord& record) {
  if (!value.IsObject()) return Malformed(place.Text() + "is not an object");
  ObjectReader reader(value, place);
  reader.String("client_path", record.clientPath);
  reader.String("client_file_name", record.clientFileName);
  reader.Unsigned("win_comparer", record.winComparer);
  reader.Unsigned("win_version", record.winVersion);
  reader.Bool("win_x86", record.winX86);
  reader.Bool("win_x64", record.winX64);
  reader.Unsigned("action", record.action);
  ReadMd5(reader, record.fileHashMd5);
  reader.Unsigned("file_hash_addler32", record.fileHashAdler32);
  reader.Unsigned("file_size_compressed", record.fileSizeCompressed);
  reader.Unsigned("file_type", record.fileType);
  if (!reader.ok()) return reader.error();

  // Required on containers; elsewhere absent or null means no children, an array is checked.
  const bool container = record.fileType == kFileContainer;
  const Value* children = reader.Find("file_child", container);
  if (!reader.ok()) return reader.error();
  if (children != nullptr && !(children->IsNull() && !container)) {
    if (!children->IsArray()) {
      reader.Fail("file_child", container ? "is not an array" : "is neither an array nor null");
      return reader.error();
    }
    // Grown record by record: the array's length alone says nothing about its contents.
    for (rapidjson::SizeType i = 0; i < children->Size(); ++i) {
      ChildRecord& child = record.fileChild.emplace_back();
      auto status = ReadChild((*children)[i], {&place, "file_child", i}, child);
      if (!status) return status;
    }
  }

  return ReadLocalPath(reader, record.clientPath, record.clientFileName, record.localPath);
}

base::Status ReadPatch(const Value& value, const Place& place, PatchRecord& patch) {
  if (!value.IsObject()) return Malformed(place.Text() + "is not an object");
  ObjectReader reader(value, place);
  reader.String("client_path", patch.clientPath);
  reader.String("client_file_name", patch.clientFileName);
  ReadMd5(reader, patch.fileHashMd5);
  reader.Unsigned("base_size", patch.baseSize);
  reader.Unsigned("base_hash_addler32", patch.baseHashAdler32);
  ReadMd5(reader, patch.baseHashMd5, "base_hash_md5");
  ReadMd5(reader, patch.patchHashMd5, "patch_hash_md5");
  reader.Unsigned("patch_size", patch.patchSize);
  reader.String("patch_format", patch.patchFormat);
  if (!reader.ok()) return reader.error();
  return ReadLocalPath(reader, patch.clientPath, patch.clientFileName, patch.localPath);
}

}  // namespace

base::Result<CommitHead> ParseCommitHead(std::string_view text) {
  rapidjson::Document document;
  if (auto status = ParseRootObject(text, document); !status) return status.failure();

  CommitHead head;
  const Place root;
  ObjectReader reader(document, root);
  ReadCommitHash(reader, "head", head.head);
  // An empty head would equal the empty installed commit of a fresh installation: "up to date"
  // with nothing installed.
  if (reader.ok() && head.head.empty()) reader.Fail("head", "is empty");
  ReadVersion(reader, "version", head.version);
  if (!reader.ok()) return reader.error();
  return head;
}

base::Result<CommitDocument> ParseCommitDocument(
    std::string_view text, const std::function<void(const FileRecord&)>& onRecord) {
  rapidjson::Document document;
  if (auto status = ParseRootObject(text, document); !status) return status.failure();

  CommitDocument commit;
  const Place root;
  ObjectReader reader(document, root);
  ReadCommitHash(reader, "parent_commit_hash", commit.parentCommitHash);
  ReadCommitHash(reader, "commit_hash", commit.commitHash);
  ReadVersion(reader, "version", commit.version);
  const Value* files = reader.Find("commit_file_data", true);
  if (!reader.ok()) return reader.error();
  if (!files->IsArray()) {
    reader.Fail("commit_file_data", "is not an array");
    return reader.error();
  }

  // Room for every record at once, but never for more than the text could hold: "[1,1,1,...]"
  // must not allocate a record per element. Two records of one file would become two work items
  // writing it at once.
  commit.commitFileData.reserve(std::min<std::size_t>(files->Size(), text.size() / kMinRecordText));
  std::unordered_set<std::string> seenFiles;
  seenFiles.reserve(commit.commitFileData.capacity());
  for (rapidjson::SizeType i = 0; i < files->Size(); ++i) {
    FileRecord& record = commit.commitFileData.emplace_back();
    const Place place{nullptr, "commit_file_data", i};
    auto status = ReadRecord((*files)[i], place, record);
    if (!status) return status.failure();
    if (!seenFiles.insert(LocalFileKey(record.localPath)).second) {
      return Malformed(place.Text() + "names the same file as an earlier record");
    }
    if (onRecord) onRecord(record);
  }
  return commit;
}

base::Result<PatchDocument> ParsePatchDocument(std::string_view text) {
  rapidjson::Document document;
  if (auto status = ParseRootObject(text, document); !status) return status.failure();

  PatchDocument patches;
  const Place root;
  ObjectReader reader(document, root);
  ReadCommitHash(reader, "commit_hash", patches.commitHash);
  const Value* list = reader.Find("patches", true);
  if (!reader.ok()) return reader.error();
  if (!list->IsArray()) {
    reader.Fail("patches", "is not an array");
    return reader.error();
  }
  for (rapidjson::SizeType i = 0; i < list->Size(); ++i) {
    auto status = ReadPatch((*list)[i], {nullptr, "patches", i}, patches.patches.emplace_back());
    if (!status) return status.failure();
  }
  return patches;
}

}  // namespace update
