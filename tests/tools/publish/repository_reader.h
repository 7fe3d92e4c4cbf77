#pragma once

// Reads a published repository the way the launcher does, for the publisher's tests.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "crypto/blowfish.h"
#include "update/format/repository.h"

namespace publish_testing {

// 56 random bytes: each test publishes with a key of its own.
std::string RandomDocumentKey();

// Deterministic content: `size` bytes, random where `compressible` is false, otherwise text that
// repeats with variations.
std::string GeneratedContent(std::size_t size, std::uint32_t seed, bool compressible);

std::string Md5HexOf(const std::string& bytes);

// Every regular file under `root`: its "/"-separated relative path -> its content.
std::map<std::string, std::string> ReadDirectory(const std::filesystem::path& root);

class RepositoryReader {
 public:
  RepositoryReader(std::filesystem::path root, const std::string& documentKey)
      : root_(std::move(root)), cipher_(documentKey) {}

  // The decoded JSON text of a document ("" after a test failure).
  std::string DocumentText(const std::string& name) const;
  update::CommitHead Head() const;
  update::CommitDocument Tree() const;
  update::CommitDocument Commit(const std::string& hash) const;
  std::filesystem::path Blob(const std::string& md5) const;

  // Brings `installation` to the head as the launcher would: the full file tree when nothing
  // is installed, otherwise the commits since `installedCommit`, merged oldest first, newest
  // record per path winning; each file is decoded from its blob and checked by Adler-32.
  void Install(const std::filesystem::path& installation, const std::string& installedCommit) const;

 private:
  std::filesystem::path root_;
  crypto::CBlowFish cipher_;
};

}  // namespace publish_testing
