#include "net/resolve.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Owned jointly by caller and lookup thread: after a time-out the thread still has a valid place
// to write, and the last owner frees it.
struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  boost::system::error_code error;
  std::vector<tcp::endpoint> endpoints;
};

void RunLookup(const std::shared_ptr<Lookup>& lookup, const std::string& host, std::uint16_t port) {
  boost::system::error_code error;
  std::vector<tcp::endpoint> endpoints;
  try {
    asio::io_context context;
    tcp::resolver resolver(context);
    const auto results = resolver.resolve(host, std::to_string(port), error);
    if (!error) {
      for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    }
  } catch (const std::exception&) {
    // An exception leaving the thread function would terminate the process, so it becomes an error
    // code.
    error = asio::error::no_memory;
  }
  // Locked only after the lookup: wait_until must retake this mutex to return, so holding it
  // earlier would defeat the deadline.
  std::lock_guard lock(lookup->mutex);
  lookup->error = error;
  lookup->endpoints = std::move(endpoints);
  lookup->done = true;
  lookup->finished.notify_all();
}

}  // namespace

bool IsPlainHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    // The colon admits IPv6 literals such as ::1; the cast keeps negative char values out of
    // isalnum, where they are undefined.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' ||
           c == ':';
  });
}

base::Result<std::vector<tcp::endpoint>> ResolveTcp(const std::string& host, std::uint16_t port,
                                                    const HostOverrides& overrides,
                                                    Clock::time_point deadline) {
  const auto mapped = overrides.find(host);
  const std::string& target = mapped != overrides.end() ? mapped->second : host;
  if (!IsPlainHostName(target)) {
    return base::Fail(base::ErrorKind::Resolve, "not a host name: " + target);
  }

  boost::system::error_code error;
  const asio::ip::address address = asio::ip::make_address(target, error);
  if (!error) return std::vector<tcp::endpoint>{tcp::endpoint(address, port)};

  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, target, port] { RunLookup(lookup, target, port); }).detach();
  } catch (const std::exception&) {
    return base::Fail("cannot start a name lookup for " + target);
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->finished.wait_until(lock, deadline, [&] { return lookup->done; })) {
    return base::Fail(base::ErrorKind::Timeout, "name lookup timed out: " + target);
  }
  if (lookup->error) {
    return base::Fail(base::ErrorKind::Resolve,
                      "cannot resolve " + target + ": " + lookup->error.message());
  }
  if (lookup->endpoints.empty()) {
    return base::Fail(base::ErrorKind::Resolve, "no address for " + target);
  }
  return std::move(lookup->endpoints);
}

}  // namespace net
