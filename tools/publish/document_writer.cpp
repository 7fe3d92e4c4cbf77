/*
 * Turns the repository's records into JSON text, and wraps or signs finished bytes. Each JSON
 * function drives one JsonOut from the opening brace or bracket to the closing one and ends in
 * Text(), where a failed string first comes to light. EncodeDocument takes such text through
 * padding, encryption, gzip and Base64, in that order, while SignDocument signs the bytes it is
 * handed and does not look into them. No state is kept between calls and no file is touched, so
 * writing the results is left to the caller.
 */
#include "publish/document_writer.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <zlib.h>

#include <cstdint>

#include "crypto/base64.h"
#include "crypto/ed25519.h"
#include "update/format/document_signature.h"

namespace publish {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                 rapidjson::CrtAllocator, rapidjson::kWriteValidateEncodingFlag>;

// Collects the writer's answers: a string with invalid UTF-8 is the only call that can fail.
class JsonOut {
 public:
  // Every call folds its answer into ok_, so one failure sticks and the functions below can write
  // a whole document without checking each step.
  void Key(const char* key) { ok_ &= writer_.Key(key); }
  // The std::string overload passes the length along, so a NUL inside the value is escaped instead
  // of cutting it short.
  void String(const std::string& value) { ok_ &= writer_.String(value); }
  void Uint(unsigned value) { ok_ &= writer_.Uint(value); }
  void Uint64(std::uint64_t value) { ok_ &= writer_.Uint64(value); }
  void Bool(bool value) { ok_ &= writer_.Bool(value); }
  void StartObject() { ok_ &= writer_.StartObject(); }
  void EndObject() { ok_ &= writer_.EndObject(); }
  void StartArray() { ok_ &= writer_.StartArray(); }
  void EndArray() { ok_ &= writer_.EndArray(); }

  // IsComplete holds only once the root value is closed, so an object or array left open, or a
  // JsonOut that wrote nothing, fails here as well as bad text.
  base::Result<std::string> Text() const {
    if (!ok_ || !writer_.IsComplete()) {
      return base::Fail("a path or text is not valid UTF-8 and cannot be written as JSON");
    }
    return std::string(buffer_.GetString(), buffer_.GetSize());
  }

 private:
  // Has to stay declared before writer_, which is built on it and keeps pointing to it.
  rapidjson::StringBuffer buffer_;
  Writer writer_{buffer_};
  bool ok_ = true;
};

// The key spelled "addler32" is part of the format, here as in the records and patches; correcting
// it would hide the value from the reader.
void WriteChild(JsonOut& out, const update::ChildRecord& child) {
  out.StartObject();
  out.Key("child_path");
  out.String(child.childPath);
  out.Key("child_file_name");
  out.String(child.childFileName);
  out.Key("file_hash_md5");
  out.String(child.fileHashMd5);
  out.Key("file_hash_addler32");
  out.Uint(child.fileHashAdler32);
  out.Key("file_size_compressed");
  out.Uint(child.fileSizeCompressed);
  out.Key("file_type");
  out.Uint(child.fileType);
  out.EndObject();
}

void WriteRecord(JsonOut& out, const update::FileRecord& record) {
  out.StartObject();
  out.Key("client_path");
  out.String(record.clientPath);
  out.Key("client_file_name");
  out.String(record.clientFileName);
  out.Key("win_comparer");
  out.Uint(record.winComparer);
  out.Key("win_version");
  out.Uint(record.winVersion);
  out.Key("win_x86");
  out.Bool(record.winX86);
  out.Key("win_x64");
  out.Bool(record.winX64);
  out.Key("action");
  out.Uint(record.action);
  out.Key("file_hash_md5");
  out.String(record.fileHashMd5);
  out.Key("file_hash_addler32");
  out.Uint(record.fileHashAdler32);
  out.Key("file_size_compressed");
  out.Uint(record.fileSizeCompressed);
  out.Key("file_type");
  out.Uint(record.fileType);
  // A container record without its child list makes the whole document invalid to the reader.
  if (record.fileType == update::kFileContainer || !record.fileChild.empty()) {
    // A container with no children still gets an empty array; a record of another type without
    // children has no such key at all.
    out.Key("file_child");
    out.StartArray();
    for (const auto& child : record.fileChild) WriteChild(out, child);
    out.EndArray();
  }
  out.EndObject();
}

// An empty list becomes [], which is still a complete JSON value.
void WriteRecords(JsonOut& out, const std::vector<update::FileRecord>& records) {
  out.StartArray();
  for (const auto& record : records) WriteRecord(out, record);
  out.EndArray();
}

base::Result<std::string> Gzip(std::string_view data) {
  z_stream stream{};
  // 16 + 15 window bits: a gzip member rather than a bare zlib stream.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 9, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return base::Fail("cannot start the gzip compressor");
  }
  // The bound is asked for after deflateInit2, so it allows for the gzip header and trailer. With
  // room for the worst case and the whole input at hand, the single Z_FINISH call below can
  // complete the stream without a loop.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  // zlib declares its input pointer without const but does not write through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  // total_out has to be read before deflateEnd, and deflateEnd runs before the result is judged so
  // that both outcomes free the compressor.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return base::Fail("gzip compression of a document failed");
  return out;
}

}  // namespace

base::Result<std::string> CommitHeadJson(const update::CommitHead& head) {
  JsonOut out;
  out.StartObject();
  out.Key("head");
  out.String(head.head);
  out.Key("version");
  out.String(head.version);
  out.EndObject();
  return out.Text();
}

base::Result<std::string> CommitDocumentJson(const update::CommitDocument& document) {
  JsonOut out;
  out.StartObject();
  out.Key("parent_commit_hash");
  out.String(document.parentCommitHash);
  out.Key("commit_hash");
  out.String(document.commitHash);
  out.Key("version");
  out.String(document.version);
  out.Key("commit_file_data");
  WriteRecords(out, document.commitFileData);
  out.EndObject();
  return out.Text();
}

base::Result<std::string> PatchDocumentJson(const update::PatchDocument& document) {
  JsonOut out;
  out.StartObject();
  out.Key("commit_hash");
  out.String(document.commitHash);
  out.Key("patches");
  out.StartArray();
  for (const auto& patch : document.patches) {
    out.StartObject();
    out.Key("client_path");
    out.String(patch.clientPath);
    out.Key("client_file_name");
    out.String(patch.clientFileName);
    out.Key("file_hash_md5");
    out.String(patch.fileHashMd5);
    out.Key("base_size");
    // The only value written with Uint64: the base is measured in 64 bits, the patch itself in 32.
    out.Uint64(patch.baseSize);
    out.Key("base_hash_addler32");
    out.Uint(patch.baseHashAdler32);
    out.Key("base_hash_md5");
    out.String(patch.baseHashMd5);
    out.Key("patch_hash_md5");
    out.String(patch.patchHashMd5);
    out.Key("patch_size");
    out.Uint(patch.patchSize);
    out.Key("patch_format");
    out.String(patch.patchFormat);
    out.EndObject();
  }
  out.EndArray();
  out.EndObject();
  return out.Text();
}

// The root is the bare array, with no object around it; the elements are written by the same code
// as those of a commit document.
base::Result<std::string> FileRecordsJson(const std::vector<update::FileRecord>& records) {
  JsonOut out;
  WriteRecords(out, records);
  return out.Text();
}

base::Result<std::string> EncodeDocument(std::string_view json, const crypto::CBlowFish& cipher) {
  // The reader stops at the first NUL, so NUL bytes are the padding to whole blocks.
  std::string plain(json);
  // Rounds up to whole blocks, which Encrypt needs. With Blowfish's 8-byte blocks, 13 bytes become
  // (13 + 7) / 8 * 8 = 16, while 16 stay 16: text that already fits gets no NUL at all.
  const std::size_t block = crypto::CBlowFish::kBlockSize;
  plain.resize((plain.size() + block - 1) / block * block, '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(plain.data());
  // Encrypts in place. Compression has to come after this, not before, because the reader undoes
  // the steps in the opposite order.
  cipher.Encrypt(bytes, bytes, plain.size());
  auto packed = Gzip(plain);
  if (!packed) return packed;
  return crypto::Base64Encode(*packed);
}

base::Result<std::string> SignDocument(std::string_view name, std::uint64_t sequence,
                                       std::string_view bytes, std::string_view privateKey) {
  update::DocumentSignature signature;
  signature.document = name;
  signature.sequence = sequence;
  // The public key is derived from the private one instead of being passed in, so the key named in
  // the signature file cannot belong to another pair. A private key it cannot use fails here,
  // before anything is signed.
  auto publicKey = crypto::Ed25519PublicKeyOf(privateKey);
  if (!publicKey) return base::Fail(publicKey.error());
  signature.key = std::move(publicKey).value();
  // The signed message is made from the name and sequence as well as the bytes, so these must be
  // the same values stored in the signature above.
  auto made = crypto::SignEd25519(privateKey, update::SignedMessage(name, sequence, bytes));
  if (!made) return base::Fail(made.error());
  signature.signature = std::move(made).value();
  return update::DocumentSignatureJson(signature);
}

}  // namespace publish
