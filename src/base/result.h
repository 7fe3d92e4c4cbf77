#pragma once

// A value or an error: how operations that can fail report it across modules. Failures are
// values here; exceptions never cross a module boundary.
//
// An error says what kind of failure it was, with the code of the library that reported it where
// there is one, so that a caller can branch on the kind and a log line can name the cause. The
// layer that fails fills what it knows (the cause, the peer); the layers above add the step they
// were at and the setting most likely at fault, and pass the same error on.

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace base {

enum class ErrorKind : std::uint8_t {
  Other = 0,
  Resolve,     // the host name did not resolve
  Connect,     // no connection could be made (refused, unreachable)
  Timeout,     // the peer stopped answering
  Tls,         // the secure connection failed: an untrusted or wrong certificate, a handshake
  HttpStatus,  // the server answered with a status other than the one wanted
  BodyLimit,   // the answer is larger than the caller accepts
  Cut,         // the connection ended in the middle of the answer
  Decode,      // the data is damaged or not in its format
  Key,         // the data does not decrypt with the key it was read with
  Signature,   // the data is not signed by a key the deployment lists, or was signed before
               // what the launcher already took
  Write,       // a file could not be written
  Space,       // the volume is full
  Stop,        // a stop was requested
};

// Whose numbers a code is.
enum class ErrorCodeSpace : std::uint8_t { None = 0, Curl, Lzma, Errno, Http };

struct ErrorCode {
  ErrorCodeSpace space = ErrorCodeSpace::None;
  long value = 0;
};

struct Error {
  std::string message;  // the cause in words, "Connection refused"
  ErrorKind kind = ErrorKind::Other;
  ErrorCode code;
  std::string step;     // what was being done: "commit head", "download of data/a.bin"
  std::string host;     // the peer as "host:port", when there is one
  std::string setting;  // the deployment setting most likely at fault, when one is

  // The same error with what an upper layer knows; each is set only where still empty, so the
  // innermost step and host stay.
  Error&& At(std::string_view where) && {
    if (step.empty()) step = where;
    return std::move(*this);
  }
  Error&& From(std::string_view peer) && {
    if (host.empty()) host = peer;
    return std::move(*this);
  }
  Error&& Blame(std::string_view name) && {
    if (setting.empty()) setting = name;
    return std::move(*this);
  }
};

// What the kind means, in words.
inline const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Other:
      return "failed";
    case ErrorKind::Resolve:
      return "the host name does not resolve";
    case ErrorKind::Connect:
      return "cannot connect";
    case ErrorKind::Timeout:
      return "no answer in time";
    case ErrorKind::Tls:
      return "secure connection failed";
    case ErrorKind::HttpStatus:
      return "the server answered";
    case ErrorKind::BodyLimit:
      return "answer too large";
    case ErrorKind::Cut:
      return "connection cut";
    case ErrorKind::Decode:
      return "cannot decode";
    case ErrorKind::Key:
      return "wrong key";
    case ErrorKind::Signature:
      return "refused";
    case ErrorKind::Write:
      return "cannot write";
    case ErrorKind::Space:
      return "disk full";
    case ErrorKind::Stop:
      return "stopped";
  }
  return "failed";
}

// One line for the log: "commit head from docs.example:443: cannot connect: Connection refused
// (libcurl 7); check documentBaseUrl".
inline std::string Describe(const Error& error) {
  std::string line = error.step;
  if (!error.host.empty()) line += (line.empty() ? "" : " from ") + error.host;
  if (!line.empty()) line += ": ";
  if (error.kind != ErrorKind::Other) {
    line += ErrorKindName(error.kind);
    if (!error.message.empty()) line += ": ";
  }
  line += error.message;
  switch (error.code.space) {
    case ErrorCodeSpace::None:
    case ErrorCodeSpace::Http:  // the status is in the message
      break;
    case ErrorCodeSpace::Curl:
      line += " (libcurl " + std::to_string(error.code.value) + ")";
      break;
    case ErrorCodeSpace::Lzma:
      line += " (liblzma " + std::to_string(error.code.value) + ")";
      break;
    case ErrorCodeSpace::Errno:
      line += " (errno " + std::to_string(error.code.value) + ")";
      break;
  }
  if (!error.setting.empty()) line += "; check " + error.setting;
  return line;
}

template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The cause in words.
  const std::string& error() const { return failure().message; }
  const Error& failure() const& { return std::get<Error>(state_); }
  Error&& failure() && { return std::get<Error>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

// For operations that produce nothing but can fail.
class Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_->message; }
  const Error& failure() const& { return *error_; }
  Error&& failure() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

inline Error Fail(std::string message) {
  Error error;
  error.message = std::move(message);
  return error;
}

inline Error Fail(ErrorKind kind, std::string message, ErrorCode code = {}) {
  Error error;
  error.message = std::move(message);
  error.kind = kind;
  error.code = code;
  return error;
}

// The setting most likely at fault when a peer named by a host and a port setting cannot be
// reached: the host when its name does not resolve, either when nothing answers there.
inline Error BlameAddress(Error error, std::string_view hostSetting, std::string_view portSetting) {
  switch (error.kind) {
    case ErrorKind::Resolve:
      return std::move(error).Blame(hostSetting);
    case ErrorKind::Connect:
    case ErrorKind::Timeout:
      return std::move(error).Blame(std::string(hostSetting) + " and " + std::string(portSetting));
    default:
      return error;
  }
}

// The same for a peer named by a URL setting: the URL when the name does not resolve or nothing
// answers, the trusted certificates when the peer's certificate is not among them.
inline Error BlameUrl(Error error, std::string_view urlSetting, std::string_view trustSetting) {
  switch (error.kind) {
    case ErrorKind::Resolve:
    case ErrorKind::Connect:
    case ErrorKind::Timeout:
      return std::move(error).Blame(urlSetting);
    case ErrorKind::Tls:
      return std::move(error).Blame(trustSetting);
    default:
      return error;
  }
}

// A file that could not be written, in the system's words: kind Space when the volume (or the
// quota) is full, else Write. `systemError` is errno, 0 when the system gave none.
inline Error WriteFailure(int systemError, std::string what) {
  bool full = systemError == ENOSPC;
#ifdef EDQUOT
  full = full || systemError == EDQUOT;
#endif
  if (systemError != 0) what += ": " + std::generic_category().message(systemError);
  return Fail(full ? ErrorKind::Space : ErrorKind::Write, std::move(what),
              systemError != 0 ? ErrorCode{ErrorCodeSpace::Errno, systemError} : ErrorCode{});
}

// The same from a std::error_code, whose category may be the system's own numbers.
inline Error WriteFailure(const std::error_code& error, std::string what) {
  const bool full = error == std::errc::no_space_on_device;
  what += ": " + error.message();
  return Fail(full ? ErrorKind::Space : ErrorKind::Write, std::move(what));
}

}  // namespace base
