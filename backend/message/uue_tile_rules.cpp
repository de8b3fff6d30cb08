/*
 * Decides how the tile of one UUE part is shown and builds its texts. A caller asks
 * uueTileNeedsDecode first, decodes the run if it says so, and passes the result to uueTileKind,
 * which takes the first rule that fits. The text functions then supply the titles, subtitles and
 * notes for the cards.
 */
#include "backend/message/uue_tile_rules.h"

#include "backend/compose/compose_staging.h"
#include "backend/l10n/app_localizations.h"

namespace lw {

QString uueTileDisplayName(const AppLocalizations& texts, const UuePart& part) {
  if (part.fileName.isEmpty()) return texts.uueUnnamedFile();
  const QString base = uueBaseName(part.fileName);
  return base.isEmpty() ? texts.uueUnnamedFile() : base;
}

bool uueWholeSingleSection(const UuePart& part) {
  return part.section == 1 && part.total == 1 && part.endSeen;
}

// Must stay in step with the first two checks of uueTileKind: it is true exactly when both are
// passed. An orphan or a complete section 1 of 1 needs decoding; section 2 of 5 in another kind of
// group does not.
bool uueTileNeedsDecode(const UuePart& part) {
  if (!part.coder.isEmpty()) return false;
  return part.kind == UueGroupKind::orphan || uueWholeSingleSection(part);
}

UueTileKind uueTileKind(const AppLocalizations& texts, const UuePart& part,
                        const UueDecodeResult* decoded, bool showInlineImages) {
  if (!part.coder.isEmpty()) return UueTileKind::unsupportedCoder;
  if (part.kind != UueGroupKind::orphan && !uueWholeSingleSection(part))
    return UueTileKind::multipart;
  // The pointer is first looked at here, so null is harmless for the kinds returned above and
  // means decodeFailed from here on.
  if (!decoded || decoded->bytes.isEmpty()) return UueTileKind::decodeFailed;
  if (part.wholeFileFooter && !uueWholeFileMatches(*part.wholeFileFooter, decoded->bytes))
    return UueTileKind::checksumMismatch;
  if (!isUueImageName(uueTileDisplayName(texts, part))) return UueTileKind::fileCard;
  return showInlineImages ? UueTileKind::inlinePicture : UueTileKind::pictureCard;
}

QString uueMultipartTitle(const AppLocalizations& texts, const UuePart& part) {
  const QString name = uueTileDisplayName(texts, part);
  // With a total below 1 there is no count to show, so the text names only the section and the
  // file.
  if (part.total >= 1) return texts.uueSectionOfTotal(part.section, part.total, name);
  return texts.uueSectionOpenEnded(part.section, name);
}

QString uueChecksumText(const AppLocalizations& texts, const UuePart& part,
                        const QByteArray& bytes) {
  const UueSectionFooter footer = part.wholeFileFooter.value_or(UueSectionFooter{});
  return texts.uueChecksumMismatch(
      uueChecksumDetail(footer.sum, footer.size, uueSumR(bytes), bytes.size()));
}

QString uueRepairedNote(const AppLocalizations& texts, const UueDecodeResult& decoded) {
  // The note carries its own leading separator, so callers append it without a test and an empty
  // one leaves no trace.
  if (decoded.stats.paddedLines < 1) return QString();
  return QStringLiteral("  — ") + texts.uueRepairedLines(decoded.stats.paddedLines);
}

QString uueFileCardSubtitle(const AppLocalizations& texts, const UueDecodeResult& decoded) {
  return formatUueByteSize(decoded.bytes.size()) + uueRepairedNote(texts, decoded);
}

QString uuePictureCaption(const AppLocalizations& texts, const QString& displayName,
                          const UueDecodeResult& decoded) {
  return displayName + QStringLiteral("  (") + formatUueByteSize(decoded.bytes.size()) +
         QStringLiteral(")") + uueRepairedNote(texts, decoded);
}

}  // namespace lw
