#pragma once

// Faults the development server injects per request path, and the journal of the requests it
// saw, so tests and scripts can make a host misbehave and check what a client asked for.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace devserver {

enum class FaultKind {
  kNotFound,         // 404
  kServerError,      // 500
  kUnavailable,      // 503, a host down for maintenance or overloaded
  kTooManyRequests,  // 429, a host that limits how often a client may ask
  kRetryAfter,       // adds "Retry-After: `seconds`" to the answer (with kUnavailable and the like)
  kRetryAfterDate,   // adds a Retry-After that names the HTTP date `seconds` from now
  kHtmlErrorPage,    // status 200 with an HTML error page instead of the file
  kStall,            // send `afterBytes` body bytes, then hold the connection silent
  kCut,              // send `afterBytes` body bytes, then close the connection
  kReset,            // send `afterBytes` body bytes, then reset the connection (RST)
  kDrip,             // send the body at `bytesPerSecond`
  kIgnoreRange,      // answer 200 with the whole body whatever Range asks
  kEndless,          // send the body without its length, then zero bytes until the client leaves
  kCorrupt,          // send the body with the byte at `afterBytes` (the last one, past the end)
                     // inverted
};

struct Fault {
  FaultKind kind = FaultKind::kNotFound;
  std::uint64_t afterBytes = 0;      // kStall, kCut, kReset, kCorrupt
  std::uint64_t bytesPerSecond = 0;  // kDrip
  std::uint32_t firstRequests = 0;   // 0: every request; K: the first K requests of the path only
  std::uint64_t seconds = 0;         // kRetryAfter, kRetryAfterDate
};

struct PathFault {
  std::string path;  // as requested, without the query: "/blobs/ab/ab12.jpg"
  Fault fault;
};

struct RecordedRequest {
  std::string method;
  std::string target;                                        // as sent, query included
  std::string range;                                         // the Range header, "" when absent
  std::vector<std::pair<std::string, std::string>> headers;  // every field, names in lowercase
};

// Shared by the servers of one development server; safe to use from any thread.
class FaultPlan {
 public:
  void Add(PathFault fault);
  void Add(const std::vector<PathFault>& faults);
  // Forgets the faults and the journal.
  void Clear();

  // Journals the request and returns the faults that apply to it.
  std::vector<Fault> OnRequest(const std::string& path, RecordedRequest request);

  std::size_t RequestCount(const std::string& path) const;
  // The latest requests of the path, oldest first (the journal keeps a bounded number per path).
  std::vector<RecordedRequest> Requests(const std::string& path) const;

 private:
  struct PathState {
    std::vector<Fault> faults;
    std::size_t requestCount = 0;
    std::vector<RecordedRequest> journal;
  };

  mutable std::mutex mutex_;
  std::map<std::string, PathState> paths_;
};

std::string_view FaultKindName(FaultKind kind);

// {"faults": [{"path": "/x", "kind": "stall", "after_bytes": 400, "first_requests": 1}, ...]}
// Kinds: "not_found", "server_error", "unavailable", "too_many_requests", "retry_after" and
// "retry_after_date" ("seconds"), "html_error_page", "stall", "cut", "reset", "drip"
// ("bytes_per_second"), "ignore_range", "endless", "corrupt".
base::Result<std::vector<PathFault>> ParseFaultsJson(std::string_view json);
base::Result<std::vector<PathFault>> LoadFaultsFile(const std::filesystem::path& path);

// The command-line form: PATH=KIND[:N][,first=K], N being after_bytes, bytes_per_second or
// seconds.
base::Result<PathFault> ParseFaultOption(std::string_view option);

}  // namespace devserver
