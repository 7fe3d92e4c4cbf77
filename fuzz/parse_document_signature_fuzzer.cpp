// A signature file as a document host may serve it: parsed, and checked against a document with
// a key no input can sign for.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "update/format/document_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto signature = update::ParseDocumentSignature(text);
  fuzzing::Require(!signature ||
                   (signature->key.size() == 32 && signature->signature.size() == 64));
  static const update::DocumentVerifier verifier({std::string(32, '\x01')});
  fuzzing::Require(!verifier.Verify("commit_head.json", "body", text).ok());
  return 0;
}
