#include "devserver/repository_service.h"

#include <fstream>

#include "devserver/certificates.h"

namespace devserver {
namespace {

// The stream is checked after close() because buffered data may reach the disk only then, so a
// full disk shows up here. A failed open leaves the stream in error too and is caught by the same
// check.
base::Status WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return base::Fail("cannot write " + path.string());
  return {};
}

bool IsNamedByCommit(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".json";
  if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return false;
  const std::string_view hash =
      name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
  return !hash.empty() && hash.find('/') == std::string_view::npos;
}

}  // namespace

std::string RepositoryCacheControl(const std::string& path) {
  if (path.starts_with("/blobs/")) return "public, max-age=31536000, immutable, no-transform";
  if (path == "/commit_head.json" || path == "/full_file_tree.json") return "public, max-age=30";
  if (IsNamedByCommit(path, "/commit_") || IsNamedByCommit(path, "/patches_")) {
    return "public, max-age=31536000, immutable";
  }
  return {};
}

RepositoryService::RepositoryService(RepositoryServiceOptions options)
    : options_(std::move(options)) {
  // faults() dereferences this pointer, so it must not stay null.
  if (options_.faults == nullptr) options_.faults = std::make_shared<FaultPlan>();
}

RepositoryService::~RepositoryService() { Stop(); }

base::Status RepositoryService::Start() {
  std::error_code error;
  std::filesystem::create_directories(options_.stateDir, error);
  if (error) return base::Fail("cannot create " + options_.stateDir.string());

  base::Result<DevelopmentCertificates> certificates =
      GenerateDevelopmentCertificates(options_.extraNames);
  if (!certificates) return base::Fail(certificates.error());
  if (base::Status written = WriteText(caFile(), certificates->authorityPem); !written) {
    return written;
  }
  if (base::Status written =
          WriteText(options_.stateDir / "server.pem", certificates->serverChainPem);
      !written) {
    return written;
  }

  FileServerOptions documents;
  documents.root = options_.repository;
  documents.port = options_.documentPort;
  documents.tls = TlsIdentity{certificates->serverChainPem, certificates->serverPrivateKeyPem};
  documents.faults = options_.faults;
  documents.idleTimeout = options_.idleTimeout;
  documents.accessLog = options_.accessLog;
  documents.cacheControl = RepositoryCacheControl;
  FileServerOptions blobs = documents;
  blobs.port = options_.blobPort;
  blobs.tls.reset();

  documents_ = std::make_unique<FileServer>(std::move(documents));
  blobs_ = std::make_unique<FileServer>(std::move(blobs));
  if (base::Status started = documents_->Start(); !started) return started;
  return blobs_->Start();
}

void RepositoryService::Stop() {
  // The pointers are null until Start has created the servers, so Stop may come before it.
  if (blobs_ != nullptr) blobs_->Stop();
  if (documents_ != nullptr) documents_->Stop();
}

void RepositoryService::Describe(ReadyLine& line) const {
  line.Add("documentPort", static_cast<std::int64_t>(documentPort()));
  line.Add("blobPort", static_cast<std::int64_t>(blobPort()));
  line.Add("documentBaseUrl", documentBaseUrl());
  line.Add("blobBaseUrl", blobBaseUrl());
  line.Add("caBundle", caFile().string());
}

std::uint16_t RepositoryService::documentPort() const {
  return documents_ != nullptr ? documents_->port() : 0;
}

std::uint16_t RepositoryService::blobPort() const { return blobs_ != nullptr ? blobs_->port() : 0; }

std::string RepositoryService::documentBaseUrl() const {
  return "https://127.0.0.1:" + std::to_string(documentPort());
}

std::string RepositoryService::blobBaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(blobPort());
}

std::filesystem::path RepositoryService::caFile() const {
  // The error_code overload reports a failure without throwing.
  std::error_code ignored;
  return std::filesystem::absolute(options_.stateDir, ignored) / "ca.pem";
}

}  // namespace devserver
