/*
 * Builds what the engine's tests run on: generated file content, trees on disk, signed
 * repositories, a local server that journals its requests, and engine settings that point at it. A
 * repository comes either from PublishTree, which publishes a tree already on disk, or from
 * HandRepository, which writes blobs and documents one at a time. Both use kDocumentKey and, by
 * default, SigningKey(), and TestSettings gives the engine the same document key and the matching
 * public key, so these have to change together. Server and LogRecorder fill their lists from
 * callbacks under a mutex that their readers also take. A failed seal, signature or server start
 * throws, while PublishTree records a test failure and carries on.
 */
#include "engine_test_support.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <stdexcept>
#include <utility>

#include "base/log.h"
#include "config/ini_file.h"
#include "config/launcher_ini.h"
#include "crypto/blowfish.h"
#include "crypto/ed25519.h"
#include "publish/document_writer.h"
#include "support/temp_dir.h"
#include "update/format/document_signature.h"

namespace engine_testing {

using testing_support::ReadFileBytes;
using testing_support::WriteFileBytes;
using namespace std::chrono_literals;

fs::path SigningKeyFile() { return LAUNCHER_DEVELOPMENT_SIGNING_KEY; }

const std::string& SigningKey() {
  // The key file is read on the first call only. If that read throws, the static stays
  // uninitialized and the next call tries again.
  static const std::string key = [] {
    auto raw = crypto::Ed25519PrivateKeyFromPem(ReadFileBytes(SigningKeyFile()));
    if (!raw) throw std::runtime_error("development signing key: " + raw.error());
    return std::move(raw).value();
  }();
  return key;
}

const std::string& SigningPublicKey() {
  static const std::string key = crypto::Ed25519PublicKeyOf(SigningKey()).value();
  return key;
}

// A xorshift generator seeded from `seed` drives both kinds of content, so equal arguments give
// equal bytes on every platform. Tests can therefore rebuild an expected file instead of storing
// it.
std::string Content(std::size_t size, std::uint32_t seed, bool compressible) {
  std::string bytes;
  bytes.reserve(size);
  std::uint32_t state = seed * 2654435761u + 0x9e3779b9u;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  if (!compressible) {
    while (bytes.size() < size) bytes.push_back(static_cast<char>(next() >> 24));
    return bytes;
  }
  static const char* const kWords[] = {"sword ", "shield ", "potion ", "dragon ", "castle ",
                                       "quest ", "level ",  "mana ",   "\n"};
  // Words are added whole, with a number below 1000 after about one in sixteen, so the text can
  // run past `size`. For size 10, "sword " and "shield " make 13 bytes and the resize below cuts
  // them to 10.
  while (bytes.size() < size) {
    bytes += kWords[next() % 9];
    if (next() % 16 == 0) bytes += std::to_string(next() % 1000);
  }
  bytes.resize(size);
  return bytes;
}

// Version `v` is built by replaying steps 1 to `v`, so version 3 is exactly version 2 with one
// more step applied. Step 2, for example, flips bits at offsets 1466, 26479 and so on with 0x22,
// then inserts "version 2" at twice `insertionStep`.
std::string EditedVersion(std::string base, int v, std::size_t insertionStep) {
  for (int i = 1; i <= v; ++i) {
    for (std::size_t at = static_cast<std::size_t>(i) * 733; at < base.size(); at += 25013) {
      base[at] = static_cast<char>(base[at] ^ (0x11 * i));
    }
    // The insertion shifts everything behind it, so a patch has to cope with moved data and not
    // just changed bytes. The offset must not lie past the end of the string, or insert throws
    // std::out_of_range; `base` must be at least about `v` * `insertionStep` long.
    base.insert(static_cast<std::size_t>(i) * insertionStep, "version " + std::to_string(i));
  }
  return base;
}

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // High half first, in lower case: the byte 0xAB becomes "ab". An MD5 digest of 16 bytes gives 32
  // characters.
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

// The inner call with Z_NULL returns the checksum's starting value, 1, which is also the result
// for empty input. The length is passed as a uInt, so the input has to fit in that type.
std::uint32_t Adler32(std::string_view bytes) {
  return static_cast<std::uint32_t>(adler32(adler32(0L, Z_NULL, 0),
                                            reinterpret_cast<const Bytef*>(bytes.data()),
                                            static_cast<uInt>(bytes.size())));
}

std::string LzmaAlone(std::string_view bytes) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 1) != 0) throw std::runtime_error("lzma preset");
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&stream, &options) != LZMA_OK) throw std::runtime_error("lzma encoder");
  // The encoder gets a single call, so the buffer must hold the whole result at once. The slack
  // covers the header and data that doesn't shrink: 1000 input bytes get 1000 + 500 + 4096 = 5596.
  std::string out(bytes.size() + bytes.size() / 2 + 4096, '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  stream.avail_in = bytes.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  // LZMA_FINISH says that all input is present, and only LZMA_STREAM_END means the stream was
  // completed. The code is checked after lzma_end, so the encoder's memory is released on failure
  // too.
  const lzma_ret rc = lzma_code(&stream, LZMA_FINISH);
  out.resize(stream.total_out);
  lzma_end(&stream);
  if (rc != LZMA_STREAM_END) throw std::runtime_error("lzma encode");
  return out;
}

// GoogleTest finds this by argument-dependent lookup, which works because Tree is a type of this
// namespace and not an alias for std::map.
void PrintTo(const Tree& tree, std::ostream* out) {
  *out << "{";
  for (const auto& [path, content] : tree) {
    *out << "\n  " << path << " (" << content.size() << " bytes, md5 " << Md5Hex(content) << ")";
  }
  *out << (tree.empty() ? "}" : "\n}");
}

// Nothing is deleted: files already under `root` that `tree` doesn't name stay there, so writing a
// second tree to the same place merges the two.
void WriteTree(const fs::path& root, const Tree& tree) {
  for (const auto& [relative, content] : tree) {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    WriteFileBytes(path, content);
  }
}

// A missing `root` gives an empty tree rather than an error. Directories are passed over, so an
// empty one leaves no trace in a comparison.
Tree ReadTree(const fs::path& root, const std::vector<std::string>& skip) {
  Tree tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // generic_string uses "/" on Windows as well, so keys match those the tests write. `skip` is
    // compared with the whole relative path: "update.ini" leaves out the one in the root but not
    // "sub/update.ini".
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    if (std::find(skip.begin(), skip.end(), relative) != skip.end()) continue;
    tree[relative] = ReadFileBytes(entry.path());
  }
  return tree;
}

publish::PublishSummary PublishTree(const fs::path& source, const fs::path& repository,
                                    const std::string& version,
                                    std::vector<publish::PublishRule> rules,
                                    const std::string& signingKey) {
  publish::PublishOptions options;
  options.withoutLauncher = true;  // trees name launcher.exe only where a test is about it
  options.input = source;
  options.output = repository;
  options.documentKey = std::string(kDocumentKey);
  options.signingKey = signingKey;
  options.version = version;
  options.rules = std::move(rules);
  options.jobs = 2;
  options.preset = 1;
  auto summary = publish::Publish(options);
  // A non-fatal expectation, so the test continues after a failed publish and the caller receives
  // a default-constructed summary.
  EXPECT_TRUE(summary.ok()) << (summary.ok() ? "" : summary.error());
  return summary.ok() ? summary.value() : publish::PublishSummary{};
}

// The leading "/" makes this a request target to compare with Server's journal;
// HandRepository::Record strips it to get a path on disk.
std::string BlobRequestPath(const std::string& md5) {
  return "/blobs/" + md5.substr(0, 2) + "/" + md5 + ".jpg";
}

Server::Server(const fs::path& repository, const fs::path& stateDir) {
  devserver::RepositoryServiceOptions options;
  options.repository = repository;
  options.stateDir = stateDir;
  options.idleTimeout = 5s;
  // The callback holds `this` and may run while a test reads the journals, hence the lock. A
  // signature request returns early and enters neither requests_ nor ranges_.
  options.accessLog = [this](const devserver::AccessLogEntry& entry) {
    const std::lock_guard lock(mutex_);
    const bool signature =
        entry.target.size() > 4 && entry.target.compare(entry.target.size() - 4, 4, ".sig") == 0;
    if (signature) {
      signatureRequests_.push_back(entry.target);
      return;
    }
    // Both lists grow under the same lock, so index i in each refers to the same request.
    // RangesAsked depends on this pairing.
    requests_.push_back(entry.target);
    ranges_.push_back(entry.range);
  };
  service_ = std::make_unique<devserver::RepositoryService>(std::move(options));
  const base::Status started = service_->Start();
  if (!started) throw std::runtime_error("devserver: " + started.error());
}

// The service is stopped while the mutex and journals that its access log writes to still exist.
Server::~Server() { service_->Stop(); }

// Returns a copy made under the lock, so the caller can go through it while the server keeps
// answering.
std::vector<std::string> Server::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> Server::SignatureRequests() const {
  const std::lock_guard lock(mutex_);
  return signatureRequests_;
}

// requests_ and ranges_ have to be emptied together, or later ranges would be matched with the
// wrong requests.
void Server::ClearRequests() {
  const std::lock_guard lock(mutex_);
  requests_.clear();
  signatureRequests_.clear();
  ranges_.clear();
}

std::vector<std::string> Server::RangesAsked(const std::string& pathPrefix) const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> ranges;
  for (std::size_t i = 0; i < requests_.size(); ++i) {
    // rfind with position 0 can match only at the start, which makes it a prefix test. An empty
    // prefix matches every request.
    if (requests_[i].rfind(pathPrefix, 0) == 0) ranges.push_back(ranges_[i]);
  }
  return ranges;
}

// Signature requests are not counted, since they are kept in a list of their own.
std::size_t Server::CountRequests(const std::string& pathPrefix) const {
  const std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(),
                    [&](const std::string& target) { return target.rfind(pathPrefix, 0) == 0; }));
}

// The addresses and the CA file come from the running service, so the settings are of use only
// while `server` lives.
update::UpdateEngineSettings TestSettings(Server& server, const fs::path& workDir) {
  update::UpdateEngineSettings settings;
  settings.documentBaseUrl = server.service().documentBaseUrl();
  settings.blobBaseUrl = server.service().blobBaseUrl();
  settings.documentKey = std::string(kDocumentKey);
  settings.documentSigningKeys = {SigningPublicKey()};
  settings.network.caBundle = server.service().caFile();
  settings.network.retryWindow = 3s;
  settings.network.retryDelay = 20ms;
  settings.network.lowSpeedTime = 1s;
  settings.network.connectTimeout = 2s;
  settings.workDir = workDir;
  // ReadInstalled and WriteInstalled build this same path, and ReadTree skips the file by default;
  // a new name has to be changed in all of them.
  settings.iniPath = workDir / "update.ini";
  settings.uiLibraries = {".\\ui.dll", ".\\ui-controls.dll"};
  settings.downloadThreads = 4;
  settings.scanThreads = 2;
  settings.passInterval = 10ms;
  settings.terminateWait = 20ms;
  return settings;
}

InstalledState ReadInstalled(const fs::path& workDir) {
  config::InstalledCommit installed =
      config::ReadInstalledCommit(config::IniFile(workDir / "update.ini"));
  return {std::move(installed.commit), std::move(installed.version)};
}

void WriteInstalled(const fs::path& workDir, const std::string& commit,
                    const std::string& version) {
  config::WriteInstalledCommit(config::IniFile(workDir / "update.ini"), {commit, version});
}

// Entries are matched by name alone, so a directory with such a name is listed as well. A missing
// `root` gives an empty list.
std::vector<std::string> LeftoverFiles(const fs::path& root) {
  std::vector<std::string> found;
  if (!fs::exists(root)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    const auto endsWith = [&](std::string_view suffix) {
      // The size test comes first because the subtraction is unsigned: for the name "a" and a
      // suffix of seven characters it would wrap around.
      return name.size() >= suffix.size() &&
             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(".7z") || endsWith(".7z.out") ||
        entry.path().filename() == "80131f3b6d4445e89078e5104118a58b") {
      found.push_back(fs::relative(entry.path(), root).generic_string());
    }
  }
  return found;
}

LogRecorder::LogRecorder() {
  // The sink holds `this`, which is why the class can't be copied and why the destructor has to
  // replace the sink before the members go. It sets an empty sink and doesn't restore an earlier
  // one.
  base::SetLogSink([this](base::LogLevel level, std::string_view area, std::string_view text) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(base::FormatLogLine(level, area, text));
  });
}

LogRecorder::~LogRecorder() { base::SetLogSink({}); }

// The parts may occur in a line in any order and may overlap. With no parts, every line is
// returned.
std::vector<std::string> LogRecorder::LinesWith(const std::vector<std::string>& parts) const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> found;
  for (const std::string& line : lines_) {
    if (std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
          return line.find(part) != std::string::npos;
        })) {
      found.push_back(line);
    }
  }
  return found;
}

std::string LogRecorder::All() const {
  const std::lock_guard lock(mutex_);
  std::string all;
  for (const std::string& line : lines_) all += line + "\n";
  return all;
}

// ---- hand-made repositories --------------------------------------------------------------------

namespace {

// Documents sealed with the launcher's own document key, as the publisher seals them.
std::string Envelope(const std::string& json) {
  // The cipher is built once and reused. Its key is the one TestSettings gives the engine, so the
  // engine can open what is sealed here.
  static const crypto::CBlowFish cipher(kDocumentKey);
  auto sealed = publish::EncodeDocument(json, cipher);
  if (!sealed) throw std::runtime_error("sealing a document: " + sealed.error());
  return std::move(sealed).value();
}

std::string Json(base::Result<std::string> json) {
  if (!json) throw std::runtime_error("writing a document: " + json.error());
  return std::move(json).value();
}

// Type 2 is stored as it is; every other type value is compressed, including ones a test makes up.
std::string BlobBytes(const TestRecord& record) {
  return record.fileType == 2 ? record.content : LzmaAlone(record.content);
}

}  // namespace

HandRepository::HandRepository(fs::path root) : root_(std::move(root)) {
  // Uses the member, because the parameter has already been moved from.
  fs::create_directories(root_);
}

// An explicit `md5` wins over `md5OfBlob`, and lets a test name a blob by a sum that its bytes
// don't have. For file type 2 the other two choices agree, since the blob is the content.
std::string HandRepository::BlobMd5(const TestRecord& record) {
  if (record.md5) return *record.md5;
  return record.md5OfBlob ? Md5Hex(BlobBytes(record)) : Md5Hex(record.content);
}

update::FileRecord HandRepository::Record(const TestRecord& record) {
  const std::string blob = BlobBytes(record);
  const std::string md5 = BlobMd5(record);
  // Without a written blob the returned record still carries its MD5 and size, so a document can
  // refer to a blob that the server doesn't have.
  if (record.writeBlob && record.action == 1) {
    // The leading "/" must go: joining a path with an operand that starts at the root would
    // discard root_.
    const fs::path path = root_ / BlobRequestPath(md5).substr(1);
    fs::create_directories(path.parent_path());
    WriteFileBytes(path, blob);
  }
  update::FileRecord out;
  out.clientPath = record.clientPath;
  out.clientFileName = record.clientFileName;
  out.winComparer = record.winComparer;
  out.winVersion = record.winVersion;
  out.winX86 = record.winX86;
  out.winX64 = record.winX64;
  out.action = record.action;
  out.fileHashMd5 = md5;
  // The checksum is of the unpacked content, while the size below is that of the blob as stored.
  out.fileHashAdler32 = record.adler32.value_or(Adler32(record.content));
  out.fileSizeCompressed = static_cast<std::uint32_t>(blob.size());
  out.fileType = record.fileType;
  return out;
}

// Also writes the blobs, because each record goes through Record. The version is made from the
// hash: "0123456789" gives "v-01234567", and a hash under eight characters is used whole.
std::string HandRepository::CommitJson(const std::string& hash, const std::string& parent,
                                       const std::vector<TestRecord>& records) {
  update::CommitDocument document;
  document.parentCommitHash = parent;
  document.commitHash = hash;
  document.version = "v-" + hash.substr(0, 8);
  for (const TestRecord& record : records) document.commitFileData.push_back(Record(record));
  return Json(publish::CommitDocumentJson(document));
}

// The commit named here isn't looked up, so a head can point to a hash that has no document.
void HandRepository::WriteHead(const std::string& hash, const std::string& version) {
  WriteDocument("commit_head.json", Json(publish::CommitHeadJson({hash, version})));
}

void HandRepository::WriteCommit(const std::string& hash, const std::string& parent,
                                 const std::vector<TestRecord>& records) {
  WriteDocument("commit_" + hash + ".json", CommitJson(hash, parent, records));
}

// Has the same form as a commit, with an empty parent hash, but a fixed file name.
void HandRepository::WriteFullTree(const std::string& hash,
                                   const std::vector<TestRecord>& records) {
  WriteDocument("full_file_tree.json", CommitJson(hash, "", records));
}

// The file has to be written before Sign is called, because Sign reads the bytes back from disk.
void HandRepository::WriteDocument(const std::string& name, const std::string& json) {
  WriteFileBytes(root_ / name, Envelope(json));
  Sign(name);
}

// Signs whatever the file holds at this moment, so a test can change a document and sign it again.
// The signature's file name is derived from the bytes too, and a signature file written earlier
// isn't removed here.
void HandRepository::Sign(const std::string& name) {
  const std::string bytes = ReadFileBytes(root_ / name);
  auto signature = publish::SignDocument(name, sequence_, bytes, SigningKey());
  if (!signature) throw std::runtime_error("signing " + name + ": " + signature.error());
  WriteFileBytes(root_ / update::SignatureFileName(name, bytes), *signature);
}

}  // namespace engine_testing
