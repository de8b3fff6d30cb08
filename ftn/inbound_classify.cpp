/*
 * Sorts a received file into a kind by weighing its leading bytes against its name.
 * classifyInboundFile() takes the magic, the name test and the length once, then walks one branch
 * for content without archive magic and one for archives; the first match returns, so the order of
 * the tests is part of the result. A ZIP is opened only when its name does not already mark it as
 * a bundle. The archive type is handed on only with bundle verdicts, where tossable() uses it to
 * tell bundles that can be unpacked from mail that has to stay.
 */
#include "ftn/inbound_classify.h"

#include "core/text/regex.h"
#include "ftn/spool_limits.h"
#include "ftn/zip_archive.h"

namespace lw {

namespace {
namespace inbound_classify_detail {

constexpr qsizetype kPacketHeaderBytes = 58;

// The cast matters where char is signed: 0xEA would otherwise compare as a negative number. The
// index is not checked here, so callers test the size first.
unsigned char byteAt(const QByteArray& b, qsizetype i) {
  return static_cast<unsigned char>(b[i]);
}

InboundClassification verdict(InboundFileKind kind, QString reason,
                              std::optional<QString> archive = std::nullopt) {
  return InboundClassification{kind, std::move(reason), std::move(archive)};
}

}  // namespace inbound_classify_detail
}  // namespace

std::optional<QString> inboundArchiveMagic(const QByteArray& bytes) {
  using namespace inbound_classify_detail;
  // Covers the reads at 0 to 3 below; the lha test looks further and checks the size again.
  if (bytes.size() < 4) return std::nullopt;
  const auto b0 = byteAt(bytes, 0), b1 = byteAt(bytes, 1), b2 = byteAt(bytes, 2);
  if (b0 == 0x50 && b1 == 0x4B && (b2 == 3 || b2 == 5 || b2 == 7)) return QStringLiteral("zip");
  if (b0 == 0x60 && b1 == 0xEA) return QStringLiteral("arj");
  if (b0 == 0x1A && b1 >= 2 && b1 <= 20) return QStringLiteral("arc");
  if (b0 == 0x52 && b1 == 0x61 && b2 == 0x72 && byteAt(bytes, 3) == 0x21)
    return QStringLiteral("rar");
  if (bytes.size() >= 7 && b2 == 0x2D && byteAt(bytes, 3) == 0x6C && byteAt(bytes, 4) == 0x68)
    return QStringLiteral("lha");
  return std::nullopt;
}

bool hasPacketSignature(const QByteArray& bytes) {
  using namespace inbound_classify_detail;
  return bytes.size() >= kPacketHeaderBytes && byteAt(bytes, 18) == 2 && byteAt(bytes, 19) == 0;
}

bool zipHoldsPacket(const QByteArray& bytes) {
  using namespace inbound_classify_detail;
  try {
    ZipReaderOptions options;
    options.maxMemberBytes = kSpoolFileMaxBytes;
    ZipArchiveReader reader(bytes, kSpoolBundleBudget, options);
    // Stops at the first packet, so damage in a later member does not change a true answer.
    while (auto member = reader.next()) {
      if (hasPacketSignature(member->bytes)) return true;
    }
  } catch (const std::exception&) {
    return false;
  }
  return false;
}

bool hasArcmailName(const QString& name) {
  // One more letter or digit must follow the day: "1234.mo0" matches, "1234.mo" does not.
  static const EcmaRegex re(QStringLiteral("\\.[chd]?(mo|tu|we|th|fr|sa|su)[0-9a-z]$"),
                            RegexOptions{.caseInsensitive = true});
  return re.test(name);
}

InboundClassification classifyInboundFile(const QString& name, const QByteArray& bytes) {
  using namespace inbound_classify_detail;
  using K = InboundFileKind;
  const auto magic = inboundArchiveMagic(bytes);
  const bool arcmail = hasArcmailName(name);
  const bool longEnough = bytes.size() >= kPacketHeaderBytes;
  if (!magic) {
    // A packet signature under an ARCmail name falls through to the bundle verdict without an
    // archive type, which is not tossable.
    if (hasPacketSignature(bytes) && !arcmail)
      return verdict(K::packet, QStringLiteral("type-2 packet"));
    if (name.endsWith(QStringLiteral(".tic"), Qt::CaseInsensitive))
      return verdict(K::tic, QStringLiteral(".tic file-echo control file"));
    if (arcmail)
      return verdict(K::arcmailBundle,
                     QStringLiteral("ARCmail-named file with unrecognized contents — not tossed"));
    if (name.endsWith(QStringLiteral(".pkt"), Qt::CaseInsensitive)) {
      // Passing no archive keeps this untossable: a 40-byte "a.pkt" is reported as too short, not
      // read.
      return verdict(K::arcmailBundle,
                     longEnough ? QStringLiteral("packet-named file without a type-2 version word")
                                : QStringLiteral("packet-named file too short to be a packet"));
    }
    if (longEnough)
      return verdict(K::file, QStringLiteral("no packet version word and no known archive magic"));
    return verdict(K::file,
                   QStringLiteral("too short to be a packet (%1 bytes)").arg(bytes.size()));
  }
  if (*magic == QStringLiteral("zip")) {
    if (arcmail) return verdict(K::arcmailBundle, QStringLiteral("ARCmail zip bundle"), *magic);
    if (!zipHoldsPacket(bytes))
      return verdict(K::file, QStringLiteral("zip archive with no packet member — a file"));
    return verdict(K::arcmailBundle,
                   QStringLiteral("zip archive without an ARCmail name — unpacked anyway"), *magic);
  }
  if (arcmail)
    return verdict(
        K::arcmailBundle,
        QStringLiteral("ARCmail bundle (%1) — only zip bundles are unpacked").arg(*magic), *magic);
  // The type appears in the reason only; the archive field stays empty for kept files.
  return verdict(K::file, QStringLiteral("%1 archive — kept as a file").arg(*magic));
}

}  // namespace lw
