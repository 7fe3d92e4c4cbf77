// A patch document as the launcher reads it. Whatever it accepts must be text a player may see
// (every string well-formed UTF-8, by a reader of our own) and a document the publisher can write
// back: the publisher's writer turns it into JSON that reads back as the same document.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.h"
#include "fuzz_text.h"
#include "publish/document_writer.h"

namespace {

using fuzzing::Require;

bool SamePatch(const update::PatchRecord& a, const update::PatchRecord& b) {
  return a.clientPath == b.clientPath && a.clientFileName == b.clientFileName &&
         a.fileHashMd5 == b.fileHashMd5 && a.baseSize == b.baseSize &&
         a.baseHashAdler32 == b.baseHashAdler32 && a.baseHashMd5 == b.baseHashMd5 &&
         a.patchHashMd5 == b.patchHashMd5 && a.patchSize == b.patchSize &&
         a.patchFormat == b.patchFormat && a.localPath == b.localPath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = update::ParsePatchDocument(text);
  if (!document) {
    Require(!document.error().empty());
    return 0;
  }
  Require(fuzzing::IsWellFormedUtf8(document->commitHash));
  for (const update::PatchRecord& patch : document->patches) {
    for (const std::string* field : {&patch.clientPath, &patch.clientFileName, &patch.fileHashMd5,
                                     &patch.baseHashMd5, &patch.patchHashMd5, &patch.patchFormat}) {
      Require(fuzzing::IsWellFormedUtf8(*field));
    }
    Require(update::IsMd5Text(patch.fileHashMd5) && update::IsMd5Text(patch.baseHashMd5) &&
            update::IsMd5Text(patch.patchHashMd5));
    fuzzing::CheckAcceptedPath(patch.localPath);
  }

  const auto written = publish::PatchDocumentJson(*document);
  Require(written.ok());
  Require(fuzzing::JsonReader::Read(*written).has_value());
  const auto again = update::ParsePatchDocument(*written);
  Require(again.ok());
  Require(again->commitHash == document->commitHash);
  Require(again->patches.size() == document->patches.size());
  for (std::size_t i = 0; i < document->patches.size(); ++i) {
    Require(SamePatch(again->patches[i], document->patches[i]));
  }
  return 0;
}
