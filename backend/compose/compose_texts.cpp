/*
 * Builds plain strings and small value lists out of message and draft fields; nothing is read from
 * or written to storage, so each result follows from the arguments. Text taken from a message is
 * cleaned of control characters before it enters the forward block, which keeps every value on its
 * own line. The attachment helpers are meant to be used in order: uniqueWireNames settles the
 * names first, then attachGroupStem and attachSpoolName build the spool names from the packet's
 * stem and those settled names.
 */
#include "backend/compose/compose_texts.h"

#include <QStringList>

#include "core/charset/charset_registry.h"
#include "core/text/regex.h"
#include "core/text/text.h"
#include "core/uue/uue_scan.h"

namespace lw {

namespace {
namespace compose_texts_detail {

// Line breaks and tabs lie below 0x20 too, so a value can't spill onto a second header line. They
// are dropped rather than replaced by a space: "a\nb" becomes "ab".
QString withoutC0(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text)
    if (c.unicode() >= 0x20) out += c;
  return trimText(out);
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

QString two(int n) {
  return QString::number(n).rightJustified(2, u'0');
}

// "+0300" for "0300" or "+0300", "-0500" for "-0500"; none for anything else.
std::optional<QString> zoneOffset(const std::optional<QString>& tzutc) {
  if (!tzutc) return std::nullopt;
  const QString v = trimText(*tzutc);
  static const EcmaRegex shape(QStringLiteral("^[+-]?[0-9]{4}$"));
  if (!shape.test(v)) return std::nullopt;
  if (v.startsWith(u'+') || v.startsWith(u'-')) return v;
  return u'+' + v;
}

QString headerDate(const NaiveDateTime& d) {
  // A month outside 1..12 counts as January, which keeps the index into kMonths within 0..11.
  const int m = d.month() >= 1 && d.month() <= 12 ? d.month() : 1;
  return two(d.day()) + u' ' + QString::fromLatin1(kMonths[m - 1]) + u' ' +
         QString::number(d.year()) + u' ' + two(d.hour()) + u':' + two(d.minute()) + u':' +
         two(d.second());
}

// The candidate after `name` has taken counter n: "notes-1.txt", "readme-1", ".profile-1".
QString numbered(const QString& name, int n) {
  // The last dot decides, so "a.tar.gz" with 1 gives "a.tar-1.gz". A result of -1 (no dot) and 0
  // (leading dot) both put the suffix at the end.
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString suffix = u'-' + QString::number(n);
  if (dot <= 0) return name + suffix;
  return name.left(dot) + suffix + name.mid(dot);
}

}  // namespace compose_texts_detail
}  // namespace

QString forwardHeaderBlock(const QString& area, const MessageAddressee& from,
                           const QString& subject, const MessageAddressee& to,
                           const std::optional<QString>& tzutc,
                           const std::optional<NaiveDateTime>& date) {
  using namespace compose_texts_detail;
  QString out = QStringLiteral("=== Forwarded message ===\n");
  const QString fromName = withoutC0(from.name());
  const QString fromAddress = withoutC0(from.addressText());
  if (!fromName.isEmpty() && !fromAddress.isEmpty()) {
    out += QStringLiteral("From: ") + fromName + QStringLiteral(" (") + fromAddress +
           QStringLiteral(")\n");
  } else if (!fromName.isEmpty() || !fromAddress.isEmpty()) {
    // Exactly one of the two is non-empty here, so joining them yields the one that is known.
    out += QStringLiteral("From: ") + fromName + fromAddress + u'\n';
  }
  const QString toName = withoutC0(to.name());
  if (!toName.isEmpty()) out += QStringLiteral("To:   ") + toName + u'\n';
  if (date) {
    out += QStringLiteral("Date: ") + headerDate(*date);
    if (const std::optional<QString> offset = zoneOffset(tzutc)) out += u' ' + *offset;
    out += u'\n';
  }
  const QString areaText = withoutC0(area);
  if (!areaText.isEmpty()) out += QStringLiteral("Area: ") + areaText + u'\n';
  const QString subjectText = withoutC0(subject);
  if (!subjectText.isEmpty()) out += QStringLiteral("Subj: ") + subjectText + u'\n';
  // 25 signs match the length of the opening line.
  out += QString(25, u'=') + QStringLiteral("\n\n");
  return out;
}

std::optional<ForwardProvenance> forwardProvenanceOf(const MessageBody* body) {
  if (!body) return std::nullopt;
  const CharsetCodecPtr codec = CharsetCodecRegistry::standard().lookup(body->body().codec());
  // A value whose characters all fit in one byte is taken as raw bytes, one per character:
  // toLatin1 gives those bytes back and the codec reads them. One character above U+00FF shows the
  // value is already decoded, and it is returned as it is.
  const auto decode = [codec](const QString& value) -> QString {
    if (!codec) return value;
    for (QChar c : value)
      if (c.unicode() > 0xFF) return value;
    return codec->decode(value.toLatin1());
  };
  return ForwardProvenance::read(body->extras(), decode);
}

Draft prefillDraftBody(const Draft& draft, const QString& body, const QString& subject) {
  QString text = draft.text();
  if (!body.isEmpty()) {
    text = text.isEmpty() ? body + u'\n' : text + QStringLiteral("\n\n") + body + u'\n';
  }
  return draft.copyWith(Draft::Changes{.subject = subject, .text = text});
}

QString draftStagingDir(qint64 serverId, const QString& stagingId) {
  return QStringLiteral("server_") + QString::number(serverId) + QStringLiteral("/drafts/") +
         stagingId;
}

QList<DraftFile> uniqueWireNames(const QList<DraftFile>& files, QSet<QString> taken) {
  QList<DraftFile> out;
  out.reserve(files.size());
  for (const DraftFile& f : files) {
    QString name = f.wireName();
    // Each candidate is built from the original wire name, so a second clash gives "notes-2.txt"
    // and not "notes-1-2.txt". The chosen name joins `taken` at once, which makes later files of
    // the same list avoid it; the stored path and size are left alone.
    for (int n = 1; taken.contains(name.toLower()); ++n)
      name = compose_texts_detail::numbered(f.wireName(), n);
    taken.insert(name.toLower());
    out.append(DraftFile(name, f.storedRel(), f.sizeBytes()));
  }
  return out;
}

QString attachGroupStem(const QString& artifactName) {
  const qsizetype dot = artifactName.lastIndexOf(u'.');
  return dot > 0 ? artifactName.left(dot) : artifactName;
}

QString attachSpoolName(const QString& stem, int n, const QString& wireName) {
  return QStringLiteral("att-") + stem + u'-' + QString::number(n) + u'-' + wireName;
}

}  // namespace lw
