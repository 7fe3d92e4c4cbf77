/*
 * Turns a repository document's bytes into a digest, and from that digest derives both the name of
 * its signature file and the exact message that gets signed. The caller hashes once, uses the
 * digest to find the signature file, then hands digest and file text to the verifier. The verifier
 * parses the JSON, compares document name and key, rebuilds the message and checks the Ed25519
 * signature over it. Keys, signatures and hashes are raw bytes in memory and hex only in JSON and
 * file names. The verifier's key list is set at construction and only read afterwards.
 */
#include "update/format/document_signature.h"

#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>

#include "base/hex.h"
#include "base/json.h"
#include "crypto/ed25519.h"

namespace update {
namespace {

// Part of every signed message, so changing a single character makes all existing signatures fail.
constexpr std::string_view kContext = "quillmere repository document signature";

// Eight bytes, highest first, whatever the machine's byte order: 300 becomes 00 00 00 00 00 00 01
// 2C.
void AppendNumber(std::string& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xff);
  }
}

// Returns the decoded raw bytes, not the hex text: a field of 32 bytes must hold exactly 64
// characters.
base::Result<std::string> HexField(const rapidjson::Value& object, const char* key,
                                   std::size_t bytes) {
  const auto found = object.FindMember(key);
  if (found == object.MemberEnd() || !found->value.IsString() ||
      found->value.GetStringLength() != bytes * 2) {
    return base::Fail("\"" + std::string(key) + "\" must be " + std::to_string(bytes * 2) +
                      " hex digits");
  }
  // The length already fits here, so a failure means a character that is not a hex digit.
  auto raw = base::HexDecode({found->value.GetString(), found->value.GetStringLength()});
  if (!raw) {
    return base::Fail("\"" + std::string(key) + "\" must be " + std::to_string(bytes * 2) +
                      " hex digits");
  }
  return std::move(*raw);
}

// Enough to tell keys apart in a log line.
std::string KeyLabel(std::string_view key) { return base::HexEncode(key.substr(0, 8)) + "..."; }

}  // namespace

DocumentDigest DigestOf(std::string_view documentBytes) {
  DocumentDigest digest;
  digest.size = documentBytes.size();
  std::array<unsigned char, EVP_MAX_MD_SIZE> sha256{};
  unsigned int length = 0;
  // On failure the digest stays empty: a name no signature file has and a message no one
  // signed, so the document is refused.
  if (EVP_Digest(documentBytes.data(), documentBytes.size(), sha256.data(), &length, EVP_sha256(),
                 nullptr) == 1) {
    digest.sha256.assign(reinterpret_cast<const char*>(sha256.data()), length);
  }
  return digest;
}

// The suffix adds 69 characters for a 32-byte hash: a dot, 64 hex digits and ".sig".
std::string SignatureFileName(std::string_view documentName, const DocumentDigest& digest) {
  return std::string(documentName) + "." + base::HexEncode(digest.sha256) + ".sig";
}

std::string SignatureFileName(std::string_view documentName, std::string_view documentBytes) {
  return SignatureFileName(documentName, DigestOf(documentBytes));
}

// Signing and checking must build identical bytes, so field order and widths are fixed. For a
// 9-byte name the message is 39 bytes of context, 1 NUL, 8 of length, 9 of name, 8 of sequence, 8
// of size and 32 of hash: 105 in all.
std::string SignedMessage(std::string_view documentName, std::uint64_t sequence,
                          const DocumentDigest& digest) {
  std::string message;
  message += kContext;
  // Appended as a char: the string literal "\0" would add nothing.
  message += '\0';
  AppendNumber(message, documentName.size());
  message += documentName;
  AppendNumber(message, sequence);
  AppendNumber(message, digest.size);
  message += digest.sha256;
  return message;
}

std::string SignedMessage(std::string_view documentName, std::uint64_t sequence,
                          std::string_view documentBytes) {
  return SignedMessage(documentName, sequence, DigestOf(documentBytes));
}

std::string DocumentSignatureJson(const DocumentSignature& signature) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("format");
  writer.Int(kSignatureFormat);
  writer.Key("document");
  writer.String(signature.document.data(),
                static_cast<rapidjson::SizeType>(signature.document.size()));
  writer.Key("sequence");
  writer.Uint64(signature.sequence);
  writer.Key("key");
  writer.String(base::HexEncode(signature.key));
  writer.Key("signature");
  writer.String(base::HexEncode(signature.signature));
  writer.EndObject();
  // The closing newline is harmless to the size limit's purpose but counts towards it when the
  // file is read back.
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

base::Result<DocumentSignature> ParseDocumentSignature(std::string_view text) {
  if (text.size() > kMaxSignatureFileBytes) return base::Fail("larger than a signature file");
  rapidjson::Document json;
  if (auto parsed = base::ParseOutsideJson(text, json); !parsed) {
    return base::Fail("not JSON: " + parsed.error());
  }
  if (!json.IsObject()) return base::Fail("not a JSON object");
  // Checked ahead of the other fields, so a file in another format is reported as such and not as
  // one with missing fields.
  const auto format = json.FindMember("format");
  if (format == json.MemberEnd() || !format->value.IsInt()) {
    return base::Fail("\"format\" must be a number");
  }
  if (format->value.GetInt() != kSignatureFormat) {
    return base::Fail("format " + std::to_string(format->value.GetInt()) +
                      " is not one this launcher reads");
  }
  DocumentSignature signature;
  const auto document = json.FindMember("document");
  if (document == json.MemberEnd() || !document->value.IsString()) {
    return base::Fail("\"document\" must be a text");
  }
  signature.document.assign(document->value.GetString(), document->value.GetStringLength());
  const auto sequence = json.FindMember("sequence");
  // Refuses negative numbers, fractions and anything above 2^64 - 1.
  if (sequence == json.MemberEnd() || !sequence->value.IsUint64()) {
    return base::Fail("\"sequence\" must be a whole number from 0");
  }
  signature.sequence = sequence->value.GetUint64();
  auto key = HexField(json, "key", crypto::kEd25519PublicKeyLength);
  if (!key) return base::Fail(key.error());
  signature.key = std::move(key).value();
  auto value = HexField(json, "signature", crypto::kEd25519SignatureLength);
  if (!value) return base::Fail(value.error());
  signature.signature = std::move(value).value();
  return signature;
}

// Both results are dropped; only having run the hash and the signature check once matters.
void PrepareSignatureChecks() {
  (void)DigestOf({});
  (void)crypto::VerifyEd25519(std::string(crypto::kEd25519PublicKeyLength, '\0'), {},
                              std::string(crypto::kEd25519SignatureLength, '\0'));
}

// Keys are compared byte for byte with decoded ones, so a key passed here as hex text would never
// match.
DocumentVerifier::DocumentVerifier(std::vector<std::string> publicKeys)
    : publicKeys_(std::move(publicKeys)) {}

base::Result<std::uint64_t> DocumentVerifier::Verify(std::string_view name,
                                                     const DocumentDigest& digest,
                                                     std::string_view signatureFile) const {
  const std::string document(name);
  // Gives every refusal the kind Signature, including parse errors, which arrive here without it.
  const auto refused = [](std::string why) {
    return base::Fail(base::ErrorKind::Signature, std::move(why));
  };
  base::Result<DocumentSignature> signature = ParseDocumentSignature(signatureFile);
  if (!signature) {
    return refused(document + " has a malformed signature (" + signature.error() + ")");
  }
  // Checked by the message as well; said here in words.
  if (signature->document != name) {
    return refused(document + " carries the signature of " + signature->document);
  }
  // The key is read from the signature file itself, so it counts only if the configured list holds
  // it. An empty list refuses every document.
  if (std::find(publicKeys_.begin(), publicKeys_.end(), signature->key) == publicKeys_.end()) {
    return refused(document + " is signed by key " + KeyLabel(signature->key) +
                   ", which documentSigningKeys does not list")
        .Blame("documentSigningKeys");
  }
  // Name and digest come from the caller, and only the sequence from the file. The signature
  // covers that too, so an altered sequence fails here.
  if (!crypto::VerifyEd25519(signature->key, SignedMessage(name, signature->sequence, digest),
                             signature->signature)) {
    return refused(document + " has a signature by key " + KeyLabel(signature->key) +
                   " that does not match its bytes");
  }
  // Only now is the sequence vouched for by a listed key; comparing it with an earlier one is left
  // to the caller.
  return signature->sequence;
}

}  // namespace update
