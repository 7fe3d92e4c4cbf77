/*
 * Runs the publish program through the shell with its output caught in files, and builds the
 * settings text that gives it a document key.
 */
#include "publish_program.h"

#include <sys/wait.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace publish_testing {
namespace {

// The shell expands nothing between single quotes. A quote inside closes the string, follows
// escaped and reopens it: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

ProgramOutcome RunPublishProgram(const std::vector<std::string>& arguments,
                                 const std::filesystem::path& scratch) {
  std::string command = Quoted(PUBLISH_PROGRAM);
  for (const auto& argument : arguments) command += " " + Quoted(argument);
  command += " >" + Quoted((scratch / "out.txt").string()) + " 2>" +
             Quoted((scratch / "err.txt").string()) + " </dev/null";
  const int status = std::system(command.c_str());
  ProgramOutcome outcome;
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = testing_support::ReadFileBytes(scratch / "out.txt");
  outcome.err = testing_support::ReadFileBytes(scratch / "err.txt");
  return outcome;
}

std::string SettingsWithKey(const std::string& documentKey) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Unsigned, so that bytes from 0x80 up do not give a negative index: 0xa7 becomes "a7".
  for (unsigned char c : documentKey) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return "{\"documentKey\": \"" + hex + "\"}";
}

}  // namespace publish_testing
