#pragma once

// Name resolution under a deadline, shared by the route service client and the route tests.

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace net {

using Clock = std::chrono::steady_clock;
using HostOverrides = std::map<std::string, std::string>;  // host name -> address

// A DNS name or a numeric address: nothing that could change a request line, a header field or
// the lookup itself.
bool IsPlainHostName(std::string_view host);

// The TCP endpoints of `host` (replaced by its override first, if it has one) on `port`, in the
// resolver's order. A numeric address needs no lookup. A name is looked up on a helper thread so
// that the caller can give up at `deadline`; the helper owns its state and ends whenever the
// system resolver returns. Failures are of kind Resolve, or Timeout at the deadline.
base::Result<std::vector<boost::asio::ip::tcp::endpoint>> ResolveTcp(const std::string& host,
                                                                     std::uint16_t port,
                                                                     const HostOverrides& overrides,
                                                                     Clock::time_point deadline);

}  // namespace net
