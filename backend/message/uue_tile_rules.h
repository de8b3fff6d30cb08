// What the tile of one UUE file in a message body shows, without widgets: its display name, the
// first rule that applies (another coder, one section of a posting, nothing decodable, a failed
// whole-file checksum, a file, a picture) and the texts of its cards.
#pragma once

#include <QString>

#include "core/runtime/enum_names.h"
#include "core/uue/uue_codec.h"
#include "core/uue/uue_scan.h"

namespace lw {

class AppLocalizations;

enum class UueTileKind {
  // The begin line names another coder: an error card, whatever the counters say.
  unsupportedCoder,
  // One section of a file posted over several messages: the card with "Assemble".
  multipart,
  // Decoding gave no bytes at all.
  decodeFailed,
  // The whole-file footer does not match the bytes.
  checksumMismatch,
  // Not a picture name: the file card with Save.
  fileCard,
  // A picture with previews on.
  inlinePicture,
  // A picture with previews off: the file card with a picture icon that opens the viewer.
  pictureCard
};
template <>
struct EnumInfo<UueTileKind> {
  static constexpr const char* typeName = "UueTileKind";
  static constexpr std::array<const char*, 7> names = {
      "unsupportedCoder", "multipart",     "decodeFailed", "checksumMismatch",
      "fileCard",         "inlinePicture", "pictureCard"};
};

// The base name of the part's file name, else "unnamed file".
QString uueTileDisplayName(const AppLocalizations& texts, const UuePart& part);
// Whether the run is a whole single-section file: section 1 of 1 that saw its "end".
bool uueWholeSingleSection(const UuePart& part);
// Whether the rules need the decoded run (neither another coder nor a posting's section).
bool uueTileNeedsDecode(const UuePart& part);
// The first rule that applies; `decoded` is consulted only when uueTileNeedsDecode holds (and
// may be null otherwise).
UueTileKind uueTileKind(const AppLocalizations& texts, const UuePart& part,
                        const UueDecodeResult* decoded, bool showInlineImages);

// The card titles and subtitles.
QString uueMultipartTitle(const AppLocalizations& texts, const UuePart& part);
QString uueChecksumText(const AppLocalizations& texts, const UuePart& part,
                        const QByteArray& bytes);
// "  — 2 lines repaired in transit", or "" when no line was repaired.
QString uueRepairedNote(const AppLocalizations& texts, const UueDecodeResult& decoded);
// The size text and the repaired note.
QString uueFileCardSubtitle(const AppLocalizations& texts, const UueDecodeResult& decoded);
// "Photo.jpg  (12.0 KB)" and the repaired note.
QString uuePictureCaption(const AppLocalizations& texts, const QString& displayName,
                          const UueDecodeResult& decoded);

}  // namespace lw
