/*
 * Lists the files of a game directory that can be published, with the path and name forms the
 * launcher uses. ScanSourceTree walks the tree, drops what the LeaveOut callback names and checks
 * the remaining files one by one, then sorts them and looks for names that clash on Windows. A
 * filesystem error ends the scan at once, while files that cannot be published are gathered and
 * reported together. The result is either the complete sorted list or an error, not a partial
 * list.
 */
#include "publish/source_tree.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>

#include "base/text.h"
#include "update/format/repository.h"

namespace publish {
namespace {

constexpr std::size_t kMaxListedProblems = 20;

// Why the launcher could not install this file under this name, or "" when it can. A name it
// accepts can still name another file: a backslash in a directory name splits it in two.
std::string PathProblem(const std::filesystem::path& relative, const SourceFile& file) {
  auto mapped = update::MapRepositoryPath(file.clientPath, file.clientFileName);
  if (!mapped) return mapped.error();
  if (*mapped != relative) return "the launcher would write it as " + mapped->string();
  return {};
}

}  // namespace

// "data/maps/a.bin" gives ".\data\maps\" and a file in the root gives ".\". The closing backslash
// is there in both cases, so ClientFileName's result can be appended directly.
std::string ClientPath(const std::string& repositoryPath) {
  std::string clientPath = ".\\";
  const auto slash = repositoryPath.rfind('/');
  if (slash != std::string::npos) {
    for (char c : repositoryPath.substr(0, slash)) clientPath += c == '/' ? '\\' : c;
    clientPath += '\\';
  }
  return clientPath;
}

std::string ClientFileName(const std::string& repositoryPath) {
  const auto slash = repositoryPath.rfind('/');
  return slash == std::string::npos ? repositoryPath : repositoryPath.substr(slash + 1);
}

base::Result<std::vector<SourceFile>> ScanSourceTree(const std::filesystem::path& root,
                                                     const LeaveOut& leaveOut,
                                                     std::vector<std::string>* leftOut) {
  std::vector<SourceFile> files;
  std::vector<std::string> problems;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(root, error);
  if (error) return base::Fail("cannot read " + root.string() + ": " + error.message());
  for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    // Looks at the entry itself and does not follow links. A link to a directory is therefore not
    // skipped as a directory below but reported as a link.
    const auto status = it->symlink_status(error);
    if (error) break;
    const auto relative = it->path().lexically_relative(root);
    if (std::filesystem::is_directory(status)) continue;
    // Asked before the link and file type checks, so a rule can exclude an entry that would
    // otherwise make the scan fail. Directories do not get this far; their contents are asked
    // about file by file.
    if (leaveOut && leaveOut(relative.generic_string())) {
      if (leftOut != nullptr) leftOut->push_back(relative.generic_string());
      continue;
    }
    if (std::filesystem::is_symlink(status)) {
      problems.push_back(relative.string() + ": symbolic links cannot be published");
      continue;
    }
    if (!std::filesystem::is_regular_file(status)) {
      problems.push_back(relative.string() + ": not a regular file");
      continue;
    }
    SourceFile file;
    file.repositoryPath = relative.generic_string();
    file.clientPath = ClientPath(file.repositoryPath);
    file.clientFileName = ClientFileName(file.repositoryPath);
    file.path = it->path();
    file.size = it->file_size(error);
    if (error) break;
    if (auto problem = PathProblem(relative, file); !problem.empty()) {
      problems.push_back(relative.string() + ": " + problem);
      continue;
    }
    files.push_back(std::move(file));
  }
  // Also needed after a loop that seems to have finished: when increment fails, the iterator
  // becomes the end iterator, and without this check a half-read tree would pass as complete.
  if (error) return base::Fail("cannot read " + root.string() + ": " + error.message());

  // Directory order is unspecified, so sorting makes the result repeatable. It has to come before
  // the map below, which keeps pointers into `files`.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) {
    return a.repositoryPath < b.repositoryPath;
  });
  if (leftOut != nullptr) std::sort(leftOut->begin(), leftOut->end());
  // Windows sees one file where these are two.
  std::map<std::string, const SourceFile*> byFoldedPath;
  for (const auto& file : files) {
    // emplace keeps the first entry, so with "A.bin" and "a.bin" the second is reported against
    // the first.
    auto [at, inserted] = byFoldedPath.emplace(base::AsciiLowercase(file.repositoryPath), &file);
    if (!inserted) {
      problems.push_back(file.repositoryPath + ": differs from " + at->second->repositoryPath +
                         " only in letter case, which is one file on Windows");
    }
  }

  if (!problems.empty()) {
    std::string message = "cannot publish these files:";
    for (std::size_t i = 0; i < problems.size() && i < kMaxListedProblems; ++i) {
      message += "\n  " + problems[i];
    }
    if (problems.size() > kMaxListedProblems) {
      message += "\n  ... and " + std::to_string(problems.size() - kMaxListedProblems) + " more";
    }
    return base::Fail(message);
  }
  return files;
}

}  // namespace publish
