/*
 * Fixes the format of detached Ed25519 signatures for repository documents and checks which of
 * them are accepted. SignedMessage binds a document's name, sequence number and bytes into the
 * message that gets signed, and DocumentSignatureJson writes the result together with the public
 * key. DocumentVerifier is given the listed keys, reads such a file back and returns the signed
 * sequence, or an error of kind Signature.
 */
#include "update/format/document_signature.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "crypto/ed25519.h"

namespace update {
namespace {

using namespace std::string_literals;

// The layout publishers and launchers share, byte for byte.
TEST(DocumentSignatureTest, SignedMessageSpellsOutEveryPart) {
  // After the label and its NUL come the name's length, the name, the sequence and the document's
  // length, the numbers as 8 bytes with the highest first, then a 32-byte digest of the document.
  // The length 0x10 is the 16 characters of commit_head.json, and 0x0102 ends in the bytes 01 02.
  // The literals are split after \x10 because the c of commit is a hexadecimal digit and would
  // join the escape. The s suffix keeps the NULs.
  EXPECT_EQ(SignedMessage("commit_head.json", 0x0102, "AB"),
            "quillmere repository document signature\0"s
            "\0\0\0\0\0\0\0\x10"s
            "commit_head.json"
            "\0\0\0\0\0\0\x01\x02"s
            "\0\0\0\0\0\0\0\x02"s +
                base::HexDecode("38164fbd17603d73f696b8b4d72664d735bb6a7c88577687fd2ae33fd6964153")
                    .value());
  // Moving a byte between the name and the document, or changing the sequence or a byte of the
  // document, changes the message.
  EXPECT_NE(SignedMessage("ab", 1, "c"), SignedMessage("a", 1, "bc"));
  EXPECT_NE(SignedMessage("a", 1, "bc"), SignedMessage("a", 2, "bc"));
  // An empty document and one holding a single NUL must not share a message.
  EXPECT_NE(SignedMessage("a", 1, ""), SignedMessage("a", 1, std::string(1, '\0')));
  EXPECT_NE(SignedMessage("a", 1, "bc"), SignedMessage("a", 1, "bd"));
}

TEST(DocumentSignatureTest, FileIsNamedByTheDocumentAndItsBytes) {
  // The middle part is the SHA-256 of the document's bytes in lower-case hexadecimal. Signatures
  // for two contents of one document thus have different file names and can lie side by side.
  EXPECT_EQ(
      SignatureFileName("commit_head.json", "abc"),
      "commit_head.json.ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.sig");
  EXPECT_NE(SignatureFileName("commit_head.json", "abd"),
            SignatureFileName("commit_head.json", "abc"));
}

TEST(DocumentSignatureTest, ParsesWhatItWritesAndRefusesTheRest) {
  DocumentSignature written;
  written.document = "full_file_tree.json";
  // The largest 64-bit value, which a signed integer or a double could not carry through the JSON
  // unchanged.
  written.sequence = 18446744073709551615u;
  // Key and signature are raw bytes in the struct, 32 and 64 long, and hexadecimal text of twice
  // that length in the file. Parsing checks only their form, so filler bytes will do here.
  written.key = std::string(32, '\x5a');
  written.signature = std::string(64, '\xa5');
  const std::string json = DocumentSignatureJson(written);
  const auto read = ParseDocumentSignature(json);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->document, written.document);
  EXPECT_EQ(read->sequence, written.sequence);
  EXPECT_EQ(read->key, written.key);
  EXPECT_EQ(read->signature, written.signature);

  const std::string key(64, 'a');
  const std::string signature(128, 'b');
  const auto file = [&](const std::string& members) {
    return "{\"format\": 1, \"document\": \"d\", " + members + "}";
  };
  // `problem` must appear in the error, so each text has to fail for its own reason. The one with
  // format 2 also lacks key and signature, yet the format is what gets reported. Cutting two
  // digits off the key leaves 31 bytes, and g is no hexadecimal digit.
  const struct {
    std::string text;
    const char* problem;
  } cases[] = {
      {"", "not JSON"},
      {"[1]", "not a JSON object"},
      {std::string(5000, ' ') + "{}", "larger than a signature file"},
      {R"({"format": 2, "document": "d", "sequence": 1})", "format 2"},
      {R"({"format": "1"})", "\"format\""},
      {R"({"format": 1, "document": 7})", "\"document\""},
      {file("\"sequence\": -1, \"key\": \"" + key + "\", \"signature\": \"" + signature + "\""),
       "\"sequence\""},
      {file("\"sequence\": 1.5, \"key\": \"" + key + "\", \"signature\": \"" + signature + "\""),
       "\"sequence\""},
      {file("\"sequence\": 1, \"key\": \"" + key.substr(2) + "\", \"signature\": \"" + signature +
            "\""),
       "\"key\""},
      {file("\"sequence\": 1, \"key\": \"" + std::string(64, 'g') + "\", \"signature\": \"" +
            signature + "\""),
       "\"key\""},
      {file("\"sequence\": 1, \"key\": \"" + key + "\""), "\"signature\""},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseDocumentSignature(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_NE(parsed.error().find(c.problem), std::string::npos) << parsed.error();
  }
}

TEST(DocumentSignatureTest, VerifierTakesOnlyAListedKeysSignatureOfTheseBytesAndName) {
  const auto current = crypto::GenerateEd25519KeyPair().value();
  const auto next = crypto::GenerateEd25519KeyPair().value();
  const auto stranger = crypto::GenerateEd25519KeyPair().value();
  // Signs as a publisher would: the name and sequence in the message are the ones written to the
  // file, which also carries the signer's public key.
  const auto sign = [](const crypto::Ed25519KeyPair& pair, const std::string& name,
                       std::uint64_t sequence, const std::string& bytes) {
    DocumentSignature signature;
    signature.document = name;
    signature.sequence = sequence;
    signature.key = pair.publicKey;
    signature.signature =
        crypto::SignEd25519(pair.privateKey, SignedMessage(name, sequence, bytes)).value();
    return DocumentSignatureJson(signature);
  };
  const DocumentVerifier verifier({current.publicKey, next.publicKey});
  const std::string head = "SGVhZA==";

  // Verify returns the sequence from the signature file, and either listed key will do.
  EXPECT_EQ(
      verifier.Verify("commit_head.json", head, sign(current, "commit_head.json", 7, head)).value(),
      7u);
  EXPECT_EQ(
      verifier.Verify("commit_head.json", head, sign(next, "commit_head.json", 8, head)).value(),
      8u);

  // The right key's signature of other bytes under this name, of these bytes under another
  // name, a stranger's, and one whose stated sequence was changed afterwards.
  std::string raised = sign(current, "commit_head.json", 7, head);
  // The search text is 12 characters long and relies on the writer putting no space after the
  // colon. The file then claims 9 while its signature still covers 7.
  raised.replace(raised.find("\"sequence\":7"), 12, "\"sequence\":9");
  // The stranger's signature matches its own key, so only the list of keys can refuse it.
  const struct {
    std::string signature;
    const char* problem;
  } cases[] = {
      {sign(current, "commit_head.json", 7, head + "="), "does not match its bytes"},
      {sign(current, "full_file_tree.json", 7, head), "carries the signature of full_file_tree"},
      {sign(stranger, "commit_head.json", 7, head), "which documentSigningKeys does not list"},
      {raised, "does not match its bytes"},
      {"{}", "has a malformed signature"},
  };
  for (const auto& c : cases) {
    const auto checked = verifier.Verify("commit_head.json", head, c.signature);
    ASSERT_FALSE(checked) << c.signature;
    // Even a file that cannot be parsed counts as a signature failure, and the message starts with
    // the document's name.
    EXPECT_EQ(checked.failure().kind, base::ErrorKind::Signature);
    EXPECT_EQ(checked.error().rfind("commit_head.json ", 0), 0u) << checked.error();
    EXPECT_NE(checked.error().find(c.problem), std::string::npos) << checked.error();
  }
}

}  // namespace
}  // namespace update
