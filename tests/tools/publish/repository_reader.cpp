/*
 * Reads a published repository back and rebuilds an installation from it, reporting problems as
 * test failures. DocumentText is the common entry: it decodes one file with the cipher, and Head,
 * Tree and Commit parse its text. When decoding or parsing fails they record the failure and
 * return an empty value, so callers need no error handling. Install builds on these, choosing the
 * documents, merging their records and then fetching each needed blob.
 */
#include "repository_reader.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "support/temp_dir.h"
#include "update/local_files.h"

namespace publish_testing {

namespace fs = std::filesystem;

std::string RandomDocumentKey() {
  std::random_device device;
  std::string key(56, '\0');
  for (char& c : key) c = static_cast<char>(device() & 0xFF);
  return key;
}

std::string GeneratedContent(std::size_t size, std::uint32_t seed, bool compressible) {
  // The C++ standard fixes this engine's sequence, so a seed gives the same numbers with every
  // standard library.
  std::mt19937 random(seed);
  std::string content;
  content.reserve(size);
  while (content.size() < size) {
    if (compressible) {
      content += "line " + std::to_string(random() % 1000) + " of the generated game data\n";
    } else {
      content += static_cast<char>(random() & 0xFF);
    }
  }
  // Whole lines overshoot: for size 40 the first line has 34 to 36 bytes, a second is appended,
  // and the result is cut to 40.
  content.resize(size);
  return content;
}

std::string Md5HexOf(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_md5(), nullptr);
  std::string hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned i = 0; i < length; ++i) {
    // High half first: byte 0xA7 becomes "a7".
    hex += kDigits[md[i] >> 4];
    hex += kDigits[md[i] & 15];
  }
  return hex;
}

std::map<std::string, std::string> ReadDirectory(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(root).generic_string()] =
          testing_support::ReadFileBytes(entry.path());
    }
  }
  return files;
}

std::string RepositoryReader::DocumentText(const std::string& name) const {
  auto text = update::DecodeDocument(testing_support::ReadFileBytes(root_ / name), cipher_);
  // error() is evaluated only if the expectation fails. ASSERT_TRUE cannot be used here, because
  // it returns without a value.
  EXPECT_TRUE(text) << name << ": " << text.error();
  return text ? *text : std::string();
}

update::CommitHead RepositoryReader::Head() const {
  auto head = update::ParseCommitHead(DocumentText("commit_head.json"));
  EXPECT_TRUE(head) << head.error();
  return head ? *head : update::CommitHead();
}

update::CommitDocument RepositoryReader::Tree() const {
  auto tree = update::ParseCommitDocument(DocumentText("full_file_tree.json"));
  EXPECT_TRUE(tree) << tree.error();
  return tree ? *tree : update::CommitDocument();
}

update::CommitDocument RepositoryReader::Commit(const std::string& hash) const {
  auto commit = update::ParseCommitDocument(DocumentText("commit_" + hash + ".json"));
  EXPECT_TRUE(commit) << commit.error();
  return commit ? *commit : update::CommitDocument();
}

fs::path RepositoryReader::Blob(const std::string& md5) const {
  // The blob host's URL layout, resolved against the repository directory.
  const std::string url = update::BlobUrl("", md5);
  // Appending a path that starts with "/" would replace root_ instead of extending it, hence the
  // dropped first character.
  return root_ / url.substr(1);
}

void RepositoryReader::Install(const fs::path& installation,
                               const std::string& installedCommit) const {
  std::deque<update::CommitDocument> commits;
  if (installedCommit.empty()) {
    commits.push_front(Tree());
  } else {
    // Walks back through the parents. With head C, parent B and A installed, C and then B go to
    // the front, giving B, C; A itself is left out. If the head is installed, nothing is collected
    // and no file changes.
    std::string hash = Head().head;
    for (int depth = 0; hash != installedCommit; ++depth) {
      ASSERT_LT(depth, 100) << "the commit chain does not reach " << installedCommit;
      commits.push_front(Commit(hash));
      hash = commits.front().parentCommitHash;
      if (hash.empty()) break;
    }
  }

  std::vector<update::FileRecord> work;
  for (const auto& commit : commits) {
    for (const auto& record : commit.commitFileData) {
      // Dropping the earlier record leaves one per path: a file added in B and deleted in C keeps
      // only the deletion, so its blob is not read.
      std::erase_if(work, [&](const update::FileRecord& item) {
        return item.clientPath == record.clientPath && item.clientFileName == record.clientFileName;
      });
      work.push_back(record);
    }
  }

  for (const auto& record : work) {
    const fs::path target = installation / record.localPath;
    if (record.action == update::kActionDelete) {
      // A file that is already absent is no error here; remove just returns false.
      fs::remove(target);
      continue;
    }
    fs::create_directories(target.parent_path());
    if (record.fileType == update::kFilePlain) {
      ASSERT_TRUE(update::DecodeLzmaFile(Blob(record.fileHashMd5), target)) << target;
    } else {
      // Without overwrite_existing, copy_file would throw when an update replaces an installed
      // file.
      fs::copy_file(Blob(record.fileHashMd5), target, fs::copy_options::overwrite_existing);
    }
    EXPECT_EQ(update::FileAdler32(target).adler32, record.fileHashAdler32) << target;
  }
}

}  // namespace publish_testing
