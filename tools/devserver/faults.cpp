/*
 * Keeps the faults planned per request path with a count and journal of that path's requests, and
 * turns JSON or command-line text into such faults. Parsing is separate from the plan: the parsers
 * return plain values after checking them, and Add puts them into the shared map. A server thread
 * then calls OnRequest, which counts, records and selects faults under one lock, so that
 * concurrent requests get distinct numbers. Tests read the results back as copies, and Clear
 * starts both the faults and the counts afresh.
 */
#include "devserver/faults.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

namespace devserver {
namespace {

// Keeps a long-running server's memory flat; counts go on regardless.
constexpr std::size_t kJournalLimit = 256;

// Read in both directions, by KindFromName and FaultKindName, so a new kind needs its entry here
// and a larger size. A size above the number of entries would leave blank pairs that map an empty
// name to kNotFound.
constexpr std::array<std::pair<FaultKind, std::string_view>, 14> kKindNames{{
    {FaultKind::kNotFound, "not_found"},
    {FaultKind::kServerError, "server_error"},
    {FaultKind::kUnavailable, "unavailable"},
    {FaultKind::kTooManyRequests, "too_many_requests"},
    {FaultKind::kRetryAfter, "retry_after"},
    {FaultKind::kRetryAfterDate, "retry_after_date"},
    {FaultKind::kHtmlErrorPage, "html_error_page"},
    {FaultKind::kStall, "stall"},
    {FaultKind::kCut, "cut"},
    {FaultKind::kReset, "reset"},
    {FaultKind::kDrip, "drip"},
    {FaultKind::kIgnoreRange, "ignore_range"},
    {FaultKind::kEndless, "endless"},
    {FaultKind::kCorrupt, "corrupt"},
}};

std::optional<FaultKind> KindFromName(std::string_view name) {
  for (const auto& [kind, text] : kKindNames) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

// The whole text must be one decimal number that fits T. Empty text, a sign, trailing characters
// as in "12x" and overflow give nullopt.
template <typename T>
std::optional<T> ParseUnsigned(std::string_view text) {
  T value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Both parsers end here, so the two input forms obey the same rules. A drip rate of 0 is refused
// because the file server takes 0 to mean no pacing.
base::Status CheckFault(const PathFault& fault) {
  if (fault.path.empty() || fault.path.front() != '/') {
    return base::Fail("fault path must begin with \"/\": \"" + fault.path + "\"");
  }
  if (fault.fault.kind == FaultKind::kDrip && fault.fault.bytesPerSecond == 0) {
    return base::Fail("a drip fault needs bytes_per_second above 0 (" + fault.path + ")");
  }
  return {};
}

}  // namespace

void FaultPlan::Add(PathFault fault) {
  std::lock_guard lock(mutex_);
  paths_[fault.path].faults.push_back(fault.fault);
}

// Takes the lock once per fault, since the mutex is not recursive. A request arriving in between
// can see only part of the list.
void FaultPlan::Add(const std::vector<PathFault>& faults) {
  for (const PathFault& fault : faults) Add(fault);
}

void FaultPlan::Clear() {
  std::lock_guard lock(mutex_);
  paths_.clear();
}

// Requests are numbered from 1 per path, whether or not the path has faults. With firstRequests 2,
// requests 1 and 2 get the fault and number 3 does not. Earlier requests count too: a fault added
// after five of them with firstRequests 3 stays inactive until Clear resets the count and the
// fault is added again.
std::vector<Fault> FaultPlan::OnRequest(const std::string& path, RecordedRequest request) {
  std::lock_guard lock(mutex_);
  PathState& state = paths_[path];
  const std::size_t number = ++state.requestCount;
  if (state.journal.size() == kJournalLimit) state.journal.erase(state.journal.begin());
  state.journal.push_back(std::move(request));
  std::vector<Fault> active;
  for (const Fault& fault : state.faults) {
    if (fault.firstRequests == 0 || number <= fault.firstRequests) active.push_back(fault);
  }
  return active;
}

// Goes on rising past the journal's limit, so it can exceed the size of what Requests returns.
// Looking up an unknown path gives 0 and creates no entry.
std::size_t FaultPlan::RequestCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = paths_.find(path);
  return found == paths_.end() ? 0 : found->second.requestCount;
}

std::vector<RecordedRequest> FaultPlan::Requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = paths_.find(path);
  return found == paths_.end() ? std::vector<RecordedRequest>{} : found->second.journal;
}

std::string_view FaultKindName(FaultKind kind) {
  for (const auto& [known, text] : kKindNames) {
    if (known == kind) return text;
  }
  return "unknown";
}

// All or nothing: the first bad entry fails the whole text, so a caller is not left with part of a
// list.
base::Result<std::vector<PathFault>> ParseFaultsJson(std::string_view json) {
  rapidjson::Document document;
  document.Parse(json.data(), json.size());
  if (document.HasParseError()) {
    return base::Fail(std::string("faults: ") +
                      rapidjson::GetParseError_En(document.GetParseError()));
  }
  if (!document.IsObject() || !document.HasMember("faults") || !document["faults"].IsArray()) {
    return base::Fail("faults: expected an object with a \"faults\" array");
  }
  std::vector<PathFault> faults;
  for (const auto& entry : document["faults"].GetArray()) {
    if (!entry.IsObject() || !entry.HasMember("path") || !entry["path"].IsString() ||
        !entry.HasMember("kind") || !entry["kind"].IsString()) {
      return base::Fail("faults: every entry needs the strings \"path\" and \"kind\"");
    }
    PathFault fault;
    fault.path = entry["path"].GetString();
    const std::optional<FaultKind> kind = KindFromName(entry["kind"].GetString());
    if (!kind)
      return base::Fail(std::string("faults: unknown kind \"") + entry["kind"].GetString() + "\"");
    fault.fault.kind = *kind;
    // Keys are checked for spelling and range but not against the kind: "seconds" on a "cut" entry
    // is accepted and has no effect there.
    for (const auto& member : entry.GetObject()) {
      const std::string_view name = member.name.GetString();
      if (name == "path" || name == "kind") continue;
      if (!member.value.IsUint64()) {
        return base::Fail("faults: \"" + std::string(name) + "\" must be a non-negative integer");
      }
      const std::uint64_t value = member.value.GetUint64();
      // A first_requests of 4294967296 is one too large for 32 bits, misses its branch and ends in
      // the final error instead of being truncated.
      if (name == "after_bytes") {
        fault.fault.afterBytes = value;
      } else if (name == "bytes_per_second") {
        fault.fault.bytesPerSecond = value;
      } else if (name == "seconds") {
        fault.fault.seconds = value;
      } else if (name == "first_requests" && value <= UINT32_MAX) {
        fault.fault.firstRequests = static_cast<std::uint32_t>(value);
      } else {
        return base::Fail("faults: unknown or out-of-range key \"" + std::string(name) + "\"");
      }
    }
    if (base::Status checked = CheckFault(fault); !checked) return base::Fail(checked.error());
    faults.push_back(std::move(fault));
  }
  return faults;
}

base::Result<std::vector<PathFault>> LoadFaultsFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail("cannot read the faults file " + path.string());
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return ParseFaultsJson(text);
}

// Cuts the option from the outside in. "/a=stall:400,first=2" gives the path "/a", then
// firstRequests 2 from behind the comma, and leaves "stall:400" for the kind and its number.
base::Result<PathFault> ParseFaultOption(std::string_view option) {
  const auto invalid = [&] {
    return base::Fail("fault option \"" + std::string(option) +
                      "\" is not PATH=KIND[:N][,first=K]");
  };
  // ",first=K" holds an "=" of its own; the path ends at the first one.
  const size_t split = option.find('=');
  if (split == std::string_view::npos) return invalid();
  PathFault fault;
  fault.path = std::string(option.substr(0, split));
  std::string_view rest = option.substr(split + 1);

  const size_t comma = rest.find(',');
  if (comma != std::string_view::npos) {
    const std::string_view first = rest.substr(comma + 1);
    if (!first.starts_with("first=")) return invalid();
    const auto count = ParseUnsigned<std::uint32_t>(first.substr(6));
    if (!count) return invalid();
    fault.fault.firstRequests = *count;
    rest = rest.substr(0, comma);
  }

  // Without a colon the position is npos, and substr then yields the whole rest as the kind name.
  const size_t colon = rest.find(':');
  const std::optional<FaultKind> kind = KindFromName(rest.substr(0, colon));
  if (!kind) return invalid();
  fault.fault.kind = *kind;
  if (colon != std::string_view::npos) {
    const auto number = ParseUnsigned<std::uint64_t>(rest.substr(colon + 1));
    if (!number) return invalid();
    // The one number goes to the field its kind reads; a kind that takes no number rejects it
    // rather than dropping it silently.
    if (*kind == FaultKind::kDrip) {
      fault.fault.bytesPerSecond = *number;
    } else if (*kind == FaultKind::kRetryAfter || *kind == FaultKind::kRetryAfterDate) {
      fault.fault.seconds = *number;
    } else if (*kind == FaultKind::kStall || *kind == FaultKind::kCut ||
               *kind == FaultKind::kReset || *kind == FaultKind::kCorrupt) {
      fault.fault.afterBytes = *number;
    } else {
      return invalid();
    }
  }
  // Catches "/a=drip" without a number, where the rate is still 0.
  if (base::Status checked = CheckFault(fault); !checked) return base::Fail(checked.error());
  return fault;
}

}  // namespace devserver
