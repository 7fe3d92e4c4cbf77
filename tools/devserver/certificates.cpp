/*
 * Creates a certificate authority and a server certificate signed by it, entirely in memory with
 * OpenSSL, and returns them as PEM text. Names are checked first, then two keys are made, the
 * authority signs itself, and the server certificate is built with the authority as issuer. Each
 * certificate goes through the same order: fields, extensions, signature. The authority's private
 * key is not part of the result and is freed on return, so nothing more can be signed with it.
 * OpenSSL failures become base::Fail values carrying the library's own message.
 */
#include "devserver/certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string_view>

namespace devserver {
namespace {

// The free function is a template argument, so the deleter holds no state. The call operator is a
// template too, which lets one type serve every OpenSSL object below.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using NumberPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using OctetsPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING_free>>;

// Reports the oldest entry of this thread's OpenSSL error queue, usually the root cause, and drops
// the rest so that they cannot turn up in a later, unrelated message. With an empty queue the text
// is just `what`.
base::Error OpenSslError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = {};
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return base::Fail("certificates: " + std::string(what) +
                    (code != 0 ? std::string(": ") + text : ""));
}

// Accepts 1 to 253 ASCII letters, digits, hyphens and dots, not starting with a dot or hyphen.
// "dev.local" passes; "a,b", "DNS:a" and "*.local" do not, which keeps out the comma and colon
// that have a meaning in the alternative-name text.
bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

bool IsIpAddress(const std::string& name) {
  OctetsPtr parsed(a2i_IPADDRESS(name.c_str()));
  // A name that is not an address is an ordinary answer here, so whatever the failed parse queued
  // must not show up in a later OpenSslError.
  ERR_clear_error();
  return parsed != nullptr;
}

// Returns null on failure and leaves the OpenSSL error queued for the caller to report.
KeyPtr NewKey() { return KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")); }

base::Status AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Some values are computed from these certificates: "hash" from the subject's public key,
  // "keyid" from the issuer's key identifier. The subject's key must therefore be set, and the
  // issuer's identifier added, before this is called for them.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  // X509_add_ext stores a copy, so `extension` still frees its own object. The -1 appends, which
  // keeps the extensions in the order of the calls.
  if (extension == nullptr || X509_add_ext(certificate, extension.get(), -1) != 1) {
    return OpenSslError("cannot add extension " + value);
  }
  return {};
}

// Subject, serial, validity and key of a certificate; the issuer's name comes from `issuer`,
// or from the certificate itself when it signs itself.
base::Result<CertificatePtr> NewCertificate(const std::string& commonName, EVP_PKEY* key,
                                            X509* issuer, std::chrono::hours lifetime) {
  CertificatePtr certificate(X509_new());
  // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
  if (certificate == nullptr || X509_set_version(certificate.get(), 2) != 1) {
    return OpenSslError("cannot create a certificate");
  }
  NumberPtr serial(BN_new());
  // A random serial keeps certificates from separate runs apart even though their issuer has the
  // same name each time; clients may reject two that share issuer and serial.
  if (serial == nullptr || BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr) {
    return OpenSslError("cannot make a serial number");
  }
  // OpenSSL takes the offset as a long; where that has 32 bits, it can hold about 68 years. A
  // lifetime of 24 hours gives 86400.
  const long seconds = static_cast<long>(std::chrono::seconds(lifetime).count());
  // Validity starts an hour in the past, so a client whose clock runs slightly behind still
  // accepts the certificate.
  if (X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), seconds) == nullptr ||
      X509_set_pubkey(certificate.get(), key) != 1) {
    return OpenSslError("cannot set validity or key");
  }
  // Points into the certificate, which keeps ownership; adding entries changes the certificate
  // directly.
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  if (X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Launcher development"), -1,
                                 -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                 0) != 1) {
    return OpenSslError("cannot set the subject");
  }
  // A self-signed certificate copies its own subject, which is why the subject has to be complete
  // by now.
  X509* signer = issuer != nullptr ? issuer : certificate.get();
  if (X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer)) != 1) {
    return OpenSslError("cannot set the issuer");
  }
  return certificate;
}

base::Result<std::string> CertificatePem(X509* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (bio == nullptr || PEM_write_bio_X509(bio.get(), certificate) != 1) {
    return OpenSslError("cannot write a certificate");
  }
  char* data = nullptr;
  // `data` points into the buffer of `bio` and has no terminating zero, so it is copied by length
  // before `bio` is freed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// Written without a cipher or passphrase, so the result is the key in plain PEM.
base::Result<std::string> PrivateKeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (bio == nullptr ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return OpenSslError("cannot write a key");
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

base::Result<DevelopmentCertificates> GenerateDevelopmentCertificates(
    const std::vector<std::string>& extraNames, std::chrono::hours lifetime) {
  // Names are checked here rather than escaped: the alternative-name text is parsed by OpenSSL,
  // and a comma in a name would add entries of its own.
  std::string alternativeNames = "IP:127.0.0.1,DNS:localhost";
  for (const std::string& name : extraNames) {
    if (IsIpAddress(name)) {
      alternativeNames += ",IP:" + name;
    } else if (IsHostName(name)) {
      alternativeNames += ",DNS:" + name;
    } else {
      return base::Fail("certificates: \"" + name + "\" is neither a host name nor an IP address");
    }
  }

  KeyPtr authorityKey = NewKey();
  KeyPtr serverKey = NewKey();
  if (authorityKey == nullptr || serverKey == nullptr) return OpenSslError("cannot make keys");

  base::Result<CertificatePtr> authority =
      NewCertificate("Launcher development CA", authorityKey.get(), nullptr, lifetime);
  if (!authority) return base::Fail(authority.error());
  X509* ca = authority->get();
  // pathlen:0 lets this authority sign server certificates but no further authorities. The key
  // identifier is needed later, when the server certificate refers to it.
  for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                   std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"},
                                   std::pair{NID_subject_key_identifier, "hash"}}) {
    if (base::Status added = AddExtension(ca, ca, nid, value); !added) {
      return base::Fail(added.error());
    }
  }
  // The signature covers the extensions, so they must all be in place. X509_sign returns the
  // signature's length, hence the test against 0.
  if (X509_sign(ca, authorityKey.get(), EVP_sha256()) == 0) return OpenSslError("cannot sign CA");

  // Mainly a label: clients check the alternative names, which hold this name as well.
  const std::string commonName = extraNames.empty() ? "127.0.0.1" : extraNames.front();
  base::Result<CertificatePtr> server = NewCertificate(commonName, serverKey.get(), ca, lifetime);
  if (!server) return base::Fail(server.error());
  X509* leaf = server->get();
  // The values are std::string throughout because the list needs a single pair type and the last
  // value is built at run time. "keyid:always" makes adding the extension fail if the authority
  // has no key identifier.
  for (const auto& [nid, value] :
       {std::pair{NID_basic_constraints, std::string("critical,CA:FALSE")},
        std::pair{NID_key_usage, std::string("critical,digitalSignature")},
        std::pair{NID_ext_key_usage, std::string("serverAuth")},
        std::pair{NID_subject_key_identifier, std::string("hash")},
        std::pair{NID_authority_key_identifier, std::string("keyid:always")},
        std::pair{NID_subject_alt_name, alternativeNames}}) {
    if (base::Status added = AddExtension(leaf, ca, nid, value); !added) {
      return base::Fail(added.error());
    }
  }
  // Signed with the authority's key; the server's own key appears only as the public key inside.
  if (X509_sign(leaf, authorityKey.get(), EVP_sha256()) == 0) {
    return OpenSslError("cannot sign the server certificate");
  }

  base::Result<std::string> authorityPem = CertificatePem(ca);
  base::Result<std::string> leafPem = CertificatePem(leaf);
  base::Result<std::string> keyPem = PrivateKeyPem(serverKey.get());
  if (!authorityPem) return base::Fail(authorityPem.error());
  if (!leafPem) return base::Fail(leafPem.error());
  if (!keyPem) return base::Fail(keyPem.error());

  DevelopmentCertificates certificates;
  certificates.authorityPem = *authorityPem;
  // TLS expects the server's own certificate first, followed by its issuer.
  certificates.serverChainPem = *leafPem + *authorityPem;
  certificates.serverPrivateKeyPem = std::move(keyPem).value();
  return certificates;
}

}  // namespace devserver
