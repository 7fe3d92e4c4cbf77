#pragma once

// A throwaway certificate authority and a server certificate it signs, made fresh at every start
// of the development server. Clients trust the authority through their extra CA file; the
// private keys never leave memory.

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace devserver {

struct DevelopmentCertificates {
  std::string authorityPem;         // the CA certificate: what a client's caBundle points to
  std::string serverChainPem;       // server certificate followed by the CA certificate
  std::string serverPrivateKeyPem;  // in memory only
};

// The server certificate names 127.0.0.1 and localhost plus `extraNames` (host names or IP
// addresses); it is valid from an hour ago for `lifetime`.
base::Result<DevelopmentCertificates> GenerateDevelopmentCertificates(
    const std::vector<std::string>& extraNames,
    std::chrono::hours lifetime = std::chrono::hours(24 * 30));

}  // namespace devserver
