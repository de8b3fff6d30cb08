/*
 * Encodes a file as message text, either as one frame or as numbered sections with checksum
 * footers. Both builders pass the trimmed name through the same check and refuse empty input
 * before encoding, so a bad name is reported ahead of an empty file. The length function
 * reproduces the frame's size by arithmetic alone and has to be changed together with the frame's
 * layout.
 */
#include "core/uue/uue_posting.h"

#include "core/runtime/errors.h"
#include "core/text/text.h"
#include "core/uue/uue_codec.h"

namespace lw {

namespace {
namespace uue_posting_detail {

constexpr int kMode = 0644;
constexpr int kLinesPerSection = 200;
// With 200 lines of 45 bytes each this caps a file at 256 * 200 * 45 = 2,304,000 bytes. The
// scanner's marker parser refuses section numbers above 256 too.
constexpr int kMaxSections = 256;

void refuseEmpty(const QByteArray& bytes) {
  if (bytes.isEmpty())
    throw ArgumentError(QStringLiteral("uue: the file is empty; there is nothing to encode"));
}

}  // namespace uue_posting_detail
}  // namespace

QString uueSafePostName(const QString& name) {
  const UueSafeName safe = safeUueFileName(name);
  if (!safe.accepted()) throw ArgumentError(QStringLiteral("uue: ") + *safe.reason);
  const QString accepted = *safe.name;
  for (QChar c : accepted) {
    // Only codes 32 to 126 pass, so "ü" (252) is refused here; the space (32) passes and is caught
    // by the next check.
    if (c.unicode() < 32 || c.unicode() > 126)
      throw ArgumentError(
          QStringLiteral("uue: filename \"%1\" is not ASCII: the begin header would widen the "
                         "whole message's character set, and remote decoders disagree about how "
                         "to read it back \u2014 give an ASCII name instead")
              .arg(name));
  }
  if (accepted.contains(u' ') || accepted.contains(u'\t'))
    throw ArgumentError(
        QStringLiteral("uue: filename \"%1\" contains a space: every other implementation reads "
                       "the name as one whitespace-delimited token and would truncate it \u2014 "
                       "give a name without spaces")
            .arg(name));
  return accepted;
}

QString buildUueAttachmentFrame(const QByteArray& bytes, const QString& name) {
  const QString safe = uueSafePostName(trimText(name));
  uue_posting_detail::refuseEmpty(bytes);
  return formatUueBegin(uue_posting_detail::kMode, safe) + u'\n' + uueEncode(bytes).join(u'\n') +
         QStringLiteral("\nend");
}

qint64 uueAttachmentFrameLength(qint64 bytes, const QString& name) {
  // A full data line is the length character and 60 more; a shorter one a length character and
  // four for each started group of three bytes; then the zero-length line "`".
  const qint64 fullLines = bytes / 45;
  const qint64 rest = bytes % 45;
  const qint64 lines = fullLines + (rest > 0 ? 1 : 0) + 1;
  const qint64 lineChars = fullLines * 61 + (rest > 0 ? 1 + (rest + 2) / 3 * 4 : 0) + 1;
  // The name the begin line declares; one the block would refuse counts as given.
  const QString trimmed = trimText(name);
  const UueSafeName safe = safeUueFileName(trimmed);
  const qint64 begin =
      formatUueBegin(uue_posting_detail::kMode, safe.accepted() ? *safe.name : trimmed).size();
  // The begin line and its LF, the lines with an LF between each two, then "\nend".
  return begin + 1 + lineChars + (lines - 1) + 4;
}

QList<UueSection> renderUueSections(const QByteArray& bytes, const QString& name) {
  using namespace uue_posting_detail;
  const QString trimmed = trimText(name);
  if (trimmed.isEmpty()) throw ArgumentError(QStringLiteral("uue: no filename to declare"));
  const QString safe = uueSafePostName(trimmed);
  refuseEmpty(bytes);
  QStringList lines = uueEncode(bytes);
  // The zero-length line is set aside so that sections are counted over data lines only; left in,
  // 200 data lines would make a second section without data.
  const QString zeroLine = lines.takeLast();
  // Rounds up: 200 lines make 1 section, 201 make 2.
  const qsizetype count = (lines.size() + kLinesPerSection - 1) / kLinesPerSection;
  if (count > kMaxSections)
    throw ArgumentError(QStringLiteral("uue: %1 sections at %2 lines each exceeds the "
                                       "%3-section ceiling; use larger sections or split the "
                                       "file first")
                            .arg(QString::number(count), QString::number(kLinesPerSection),
                                 QString::number(kMaxSections)));
  const int n = static_cast<int>(count);
  QList<UueSection> out;
  out.reserve(n);
  for (int k = 1; k <= n; ++k) {
    QString payload;
    payload.reserve(62 * kLinesPerSection + 64);
    if (k == 1) payload += formatUueBegin(kMode, safe) + u'\n';
    const qsizetype from = qsizetype(k - 1) * kLinesPerSection;
    const qsizetype to = std::min<qsizetype>(from + kLinesPerSection, lines.size());
    for (qsizetype i = from; i < to; ++i) payload += lines[i] + u'\n';
    if (k == n) payload += zeroLine + QStringLiteral("\nend\n");
    const QString range = n == 1   ? QStringLiteral("from \"begin\" to \"end\"")
                          : k == 1 ? QStringLiteral("from \"begin\" to last encoded line")
                          : k == n ? QStringLiteral("from first encoded line to \"end\"")
                                   : QStringLiteral("from first to last encoded line");
    // parseMarker reads this form back and takes the name as a single word, which the refusal of
    // spaces guarantees.
    QString text = QStringLiteral("section %1 of %2 of file %3 < Larkwing uue >\n\n")
                       .arg(QString::number(k), QString::number(n), safe);
    text += payload;
    // The sum covers the payload alone, with its line ends and any begin and "end" lines, but
    // neither the marker nor the blank line after it. The name is ASCII, so the count of
    // characters is also the count of bytes.
    text += QStringLiteral("sum -r/size %1/%2 section (%3)\n")
                .arg(QString::number(uueSumRText(payload)), QString::number(payload.size()), range);
    // This footer covers the raw file bytes rather than the encoded text, and only the last
    // section carries it.
    if (k == n)
      text += QStringLiteral("sum -r/size %1/%2 entire input file\n")
                  .arg(QString::number(uueSumR(bytes, 0)), QString::number(bytes.size()));
    out.append(UueSection{k, text,
                          QStringLiteral(" [%1/%2]").arg(QString::number(k), QString::number(n))});
  }
  return out;
}

}  // namespace lw
