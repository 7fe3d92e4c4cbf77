#include "platform/system.h"

namespace platform {

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t n = commandLine.size();
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (true) {
    while (i < n && isBlank(commandLine[i])) ++i;
    if (i == n) return arguments;

    std::string argument;
    bool quoted = false;
    while (i < n && (quoted || !isBlank(commandLine[i]))) {
      if (commandLine[i] == '\\') {
        std::size_t backslashes = 0;
        while (i < n && commandLine[i] == '\\') ++backslashes, ++i;
        if (i < n && commandLine[i] == '"') {
          // 2n backslashes and a quote: n backslashes, the quote toggles; 2n+1: n and a quote.
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument += '"';
            ++i;
          }
        } else {
          argument.append(backslashes, '\\');
        }
      } else if (commandLine[i] == '"') {
        if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
          argument += '"';  // "" inside quotes is a literal quote
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += commandLine[i++];
      }
    }
    arguments.push_back(std::move(argument));
  }
}

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string commandLine;
  for (const std::string& argument : arguments) {
    if (!commandLine.empty()) commandLine += ' ';
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
      commandLine += argument;
      continue;
    }
    commandLine += '"';
    std::size_t backslashes = 0;
    for (char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote escaped; elsewhere they stand.
      commandLine.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      commandLine += c;
    }
    commandLine.append(backslashes * 2, '\\');  // before the closing quote
    commandLine += '"';
  }
  return commandLine;
}

}  // namespace platform
