/*
 * Turns the options text of the uplink into a challenge, and the challenge into our reply. The
 * algorithm chosen while parsing travels inside CramChallenge and decides both the digest and the
 * prefix of the reply, so the two cannot disagree. The time formatter stands apart from this.
 */
#include "ftn/binkp/cram.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QTimeZone>

namespace lw {

namespace {
namespace cram_detail {

int hexDigit(QChar c) {
  const ushort u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// Strict decoding: empty text, an odd length or one bad digit gives none, not a partial result.
// "4f" becomes the one byte 4 * 16 + 15 = 79.
std::optional<QByteArray> tryHexDecode(const QString& text) {
  if (text.isEmpty() || text.size() % 2 != 0) return std::nullopt;
  QByteArray out;
  out.reserve(text.size() / 2);
  for (qsizetype i = 0; i < text.size(); i += 2) {
    const int hi = hexDigit(text[i]);
    const int lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.append(char(hi * 16 + lo));
  }
  return out;
}

}  // namespace cram_detail
}  // namespace

std::optional<CramChallenge> extractCramChallenge(const QString& options) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  const QStringList tokens = options.trimmed().split(blanks, Qt::SkipEmptyParts);
  for (const QString& token : tokens) {
    if (!token.toUpper().startsWith(QStringLiteral("CRAM-"))) continue;
    const QString rest = token.mid(5);
    // Splits at the last dash. "CRAM-SHA1/MD5-0a1b" leaves "SHA1/MD5-0a1b" with the dash at 8: the
    // names are SHA1 and MD5, the challenge is the bytes 0a 1b. A position below 1 means that
    // there is no dash or no name before it.
    const qsizetype dash = rest.lastIndexOf(u'-');
    if (dash < 1) continue;
    const auto bytes = cram_detail::tryHexDecode(rest.mid(dash + 1));
    // Bad hex does not end the search; like a token that lists neither known algorithm, it only
    // moves on to the next token.
    if (!bytes) continue;
    const QStringList names = rest.left(dash).toUpper().split(u'/');
    if (names.contains(QStringLiteral("SHA1"))) return CramChallenge{CramAlgorithm::sha1, *bytes};
    if (names.contains(QStringLiteral("MD5"))) return CramChallenge{CramAlgorithm::md5, *bytes};
  }
  return std::nullopt;
}

QString cramResponse(const QString& password, const CramChallenge& challenge) {
  const bool sha1 = challenge.algorithm == CramAlgorithm::sha1;
  // Qt takes the message first and the key second: the challenge is the message, the password the
  // key. Swapped, they would give a different digest.
  const QByteArray digest =
      QMessageAuthenticationCode::hash(challenge.challenge, password.toUtf8(),
                                       sha1 ? QCryptographicHash::Sha1 : QCryptographicHash::Md5);
  return (sha1 ? QStringLiteral("CRAM-SHA1-") : QStringLiteral("CRAM-MD5-")) +
         QString::fromLatin1(digest.toHex());
}

QString binkpTimeArg(const QDateTime& time) {
  // Fixed English names keep the line independent of the locale. Qt counts weekdays from Monday =
  // 1 and months from January = 1, hence the - 1 at both lookups; `time` must be valid for them to
  // hold.
  static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QDateTime utc = time.toUTC();
  const QDate d = utc.date();
  const QTime t = utc.time();
  auto two = [](int n) { return QString::number(n).rightJustified(2, u'0'); };
  return QString::fromLatin1(days[d.dayOfWeek() - 1]) + QStringLiteral(", ") + two(d.day()) + u' ' +
         QString::fromLatin1(months[d.month() - 1]) + u' ' + QString::number(d.year()) + u' ' +
         two(t.hour()) + u':' + two(t.minute()) + u':' + two(t.second()) + QStringLiteral(" GMT");
}

}  // namespace lw
