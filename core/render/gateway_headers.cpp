/*
 * Turns the raw parts of a gated Internet article into readable text, an addressee, a date and a
 * charset name, and encodes header text for the way out. Header fields travel as Latin-1 text, one
 * character per byte, so their bytes can be recovered once a charset is chosen;
 * decodeWireHeaderField does so and passes the result to decodeEncodedWords. gatewayCharset ranks
 * the declared name, the FTN name and the fallback, and may test a Cyrillic code page against the
 * actual bytes. A clear verdict updates the caller's ArticleCharsetMemory, which answers for later
 * articles that give no verdict.
 */
#include "core/render/gateway_headers.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <memory>

#include "core/charset/charset_codecs.h"
#include "core/charset/charset_registry.h"
#include "core/charset/russian_scoring.h"
#include "core/text/regex.h"
#include "core/text/text.h"
#include "core/text/utf8.h"

namespace lw {

namespace {
namespace gateway_headers_detail {

// Works on UTF-16 units, so half of a surrogate pair counts as above both limits used here, 0x7F
// for ASCII and 0xFF for text that still maps to single bytes.
bool anyAbove(QStringView s, char16_t limit) {
  for (QChar c : s)
    if (c.unicode() > limit) return true;
  return false;
}

// One byte per character; only for text without characters above U+00FF.
QByteArray latin1Bytes(QStringView s) {
  return s.toLatin1();
}

int hexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const Utf8Codec& lenientUtf8() {
  static const Utf8Codec codec;
  return codec;
}

// Turns the payload into bytes by its encoding, then the bytes into text by the named charset. No
// value means that the first step failed, and decodeEncodedWords then writes the word back.
// `encoding` must be upper-case already: a lower-case b would take the Q branch.
std::optional<QString> decodeWord(const QString& charset, QChar encoding, const QString& encoded,
                                  const CharsetCodecRegistry& registry) {
  QByteArray bytes;
  if (encoding == u'B') {
    if (anyAbove(encoded, 0x7F)) return std::nullopt;
    // Missing padding is filled up to a multiple of four, so "YWI" becomes "YWI=" and decodes to
    // "ab". Other errors abort the decoding instead of yielding half a word.
    QByteArray b64 = latin1Bytes(encoded);
    while (b64.size() % 4 != 0) b64 += '=';
    auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    bytes = std::move(*decoded);
  } else {
    if (anyAbove(encoded, 0xFF)) return std::nullopt;
    QString spaced = encoded;
    // An underscore stands for a blank in the Q encoding. The swap comes before the escapes are
    // read, so an underscore written as =5F survives: "a_b=5F" becomes "a b_".
    spaced.replace(u'_', u' ');
    const QByteArray raw = latin1Bytes(spaced);
    for (qsizetype i = 0; i < raw.size(); ++i) {
      if (raw[i] == '=' && i + 2 < raw.size() && hexValue(uchar(raw[i + 1])) >= 0 &&
          hexValue(uchar(raw[i + 2])) >= 0) {
        bytes += static_cast<char>(hexValue(uchar(raw[i + 1])) * 16 + hexValue(uchar(raw[i + 2])));
        i += 2;
      } else {
        bytes += raw[i];
      }
    }
  }
  // A charset the registry does not know does not fail the word: its bytes are read as UTF-8
  // instead.
  if (const CharsetCodecPtr codec = registry.lookup(charset)) return codec->decode(bytes);
  return lenientUtf8().decode(bytes);
}

const EcmaRegex& encodedWordPattern() {
  static const EcmaRegex re(QStringLiteral("=\\?([^?]+)\\?([BbQq])\\?([^?]*)\\?="));
  return re;
}

// Not anchored, so a weekday before the day is skipped and a zone after the time is ignored. The
// month must be exactly three word characters between white space; only the seconds may be
// missing.
const EcmaRegex& datePattern() {
  static const EcmaRegex re(
      QStringLiteral("(\\d{1,2})\\s+(\\w{3})\\s+(\\d{2,4})\\s+(\\d{2}):(\\d{2})(?::(\\d{2}))?"));
  return re;
}

const EcmaRegex& angleAddressPattern() {
  static const EcmaRegex re(QStringLiteral("^(.*?)<([^>]+)>"));
  return re;
}

const EcmaRegex& parenthesisNamePattern() {
  static const EcmaRegex re(QStringLiteral("^(\\S+)\\s*\\((.*)\\)\\s*$"));
  return re;
}

int monthNumber(const QString& abbreviation) {
  static const std::array<const char*, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
  const QString lower = lowerCase(abbreviation);
  for (size_t i = 0; i < months.size(); ++i)
    if (lower == QLatin1String(months[i])) return static_cast<int>(i) + 1;
  return 0;
}

// Compares exact spellings, so pass a name that canonicalName has already mapped; an alias or
// another letter case gives false.
bool isCyrillicCodePage(const QString& name) {
  return name == u"CP866" || name == u"KOI8-R" || name == u"CP1251";
}

std::optional<QString> canonicalName(const CharsetCodecRegistry& registry, const QString& name) {
  if (const CharsetCodecPtr c = registry.lookup(name)) return c->name();
  return std::nullopt;
}

}  // namespace gateway_headers_detail
}  // namespace

// A full map still lets a known key change its charset, while a new key is dropped without a sign
// to the caller. The consulted flag is set in both cases.
void ArticleCharsetMemory::learn(const QString& key, const QString& charset) {
  _consulted = true;
  if (_byKey->contains(key) || _byKey->size() < kMaxKeys) _byKey->insert(key, charset);
}

void ArticleCharsetMemory::forget(const QString& key) {
  _consulted = true;
  _byKey->remove(key);
}

// Sets the flag although the method is const: even a miss means that the caller's result depended
// on what the memory held.
std::optional<QString> ArticleCharsetMemory::charsetFor(const QString& key) const {
  _consulted = true;
  const auto it = _byKey->constFind(key);
  if (it == _byKey->constEnd()) return std::nullopt;
  return *it;
}

QString decodeWireHeaderField(const QString& field, const CharsetCodecRegistry& registry,
                              const QString& fallback,
                              const std::optional<QString>& declaredCharset) {
  using namespace gateway_headers_detail;
  QString text = field;
  // A field with characters above U+00FF was not read byte for byte: it has no Latin-1 form.
  if (anyAbove(field, 0x7F) && !anyAbove(field, 0xFF))
    text = registry.decode(latin1Bytes(field), declaredCharset, fallback).text();
  // Runs before the control characters are replaced, so that controls which come out of an encoded
  // word, such as a decoded line break, become blanks too.
  text = decodeEncodedWords(text, registry);
  for (QChar& c : text) {
    const char16_t u = c.unicode();
    if ((u <= 0x08) || (u >= 0x0A && u <= 0x1F) || u == 0x7F) c = QChar(u' ');
  }
  return trimText(text);
}

QString decodeEncodedWords(const QString& text, const CharsetCodecRegistry& registry) {
  using namespace gateway_headers_detail;
  const std::vector<EcmaMatch> matches = encodedWordPattern().matchAll(text);
  if (matches.empty()) return text;
  QString out;
  qsizetype last = 0;
  for (size_t i = 0; i < matches.size(); ++i) {
    const EcmaMatch& m = matches[i];
    const QStringView gap = QStringView(text).mid(last, m.start() - last);
    // Text before the first word is kept even when blank. Between two words a blank gap is
    // dropped, so a long value split over folded words joins without extra spaces.
    if (i == 0 || !isBlank(gap)) out += gap;
    const QString charset = m.captured(1);
    const QChar encoding = m.captured(2).at(0).toUpper();
    const QString encoded = m.captured(3);
    if (std::optional<QString> word = decodeWord(charset, encoding, encoded, registry))
      out += *word;
    else
      out +=
          QStringLiteral("=?") + charset + u'?' + encoding + u'?' + encoded + QStringLiteral("?=");
    last = m.end();
  }
  out += QStringView(text).mid(last);
  return out;
}

QString encodeHeaderWords(const QString& text, const CharsetCodec& codec,
                          const QString& mimeCharset) {
  const bool plain = !gateway_headers_detail::anyAbove(text, 0x7F);
  if (plain && !text.contains(QStringLiteral("=?"))) return text;
  // "=?" charset "?B?" base64 "?=" within 75 characters: the most bytes one word carries.
  const qsizetype base64Room = 75 - 7 - mimeCharset.size();
  // Base64 turns 3 bytes into 4 characters, so only full groups count. For "UTF-8": 75 - 7 - 5 =
  // 63, 63 / 4 = 15 groups, 45 bytes, and a finished word of 72 characters.
  const qsizetype byteRoom = std::max<qsizetype>(3, base64Room / 4 * 3);
  const auto word = [&](const QByteArray& bytes) {
    return QStringLiteral("=?") + mimeCharset + QStringLiteral("?B?") +
           QString::fromLatin1(bytes.toBase64()) + QStringLiteral("?=");
  };
  QStringList words;
  QByteArray pending;
  for (qsizetype i = 0; i < text.size();) {
    // One character: a surrogate pair stays together.
    const qsizetype width =
        (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
    const QByteArray bytes = codec.encode(QStringView(text).mid(i, width));
    // The test for an empty run prevents an empty word, and lets a character with more bytes than
    // the room go out in a word of its own.
    if (!pending.isEmpty() && pending.size() + bytes.size() > byteRoom) {
      words.append(word(pending));
      pending.clear();
    }
    pending += bytes;
    i += width;
  }
  if (!pending.isEmpty()) words.append(word(pending));
  return words.join(QStringLiteral("\r\n "));
}

QByteArray decodeQuotedPrintableBody(const QByteArray& bytes) {
  using namespace gateway_headers_detail;
  // The output is never longer than the input: written in place, then cut to length.
  const qsizetype n = bytes.size();
  QByteArray out(n, Qt::Uninitialized);
  char* to = out.data();
  const char* from = bytes.constData();
  for (qsizetype i = 0; i < n; ++i) {
    const char c = from[i];
    if (c != '=' || i + 2 >= n) {
      *to++ = c;
      continue;
    }
    // At least two bytes follow the "=".
    const char a = from[i + 1], b = from[i + 2];
    // A soft line break: the "=" and the line end vanish and the next line joins on. After a bare
    // LF only one extra byte is skipped, because b already belongs to the next line.
    if (a == '\r' && b == '\n') {
      i += 2;
    } else if (a == '\n') {
      i += 1;
    } else if (hexValue(uchar(a)) >= 0 && hexValue(uchar(b)) >= 0) {
      *to++ = static_cast<char>(hexValue(uchar(a)) * 16 + hexValue(uchar(b)));
      i += 2;
    } else {
      *to++ = c;
    }
  }
  out.truncate(to - out.constData());
  return out;
}

// Collects lines in `pending` as long as each ends in a blank and keeps its quote depth. A fixed
// line, a change of depth or a signature line closes the paragraph.
QString decodeFlowed(const QString& text, bool delSp) {
  const QString ending = text.contains(u"\r\n") ? QStringLiteral("\r\n") : QStringLiteral("\n");
  QStringList out;
  std::optional<QString> pending;
  int previousDepth = -1;
  for (const QString& line : text.split(ending)) {
    qsizetype depth = 0;
    while (depth < line.size() && line[depth] == u'>') ++depth;
    const QString prefix = line.left(depth);
    QString content = line.mid(depth);
    // Removes the stuffed blank from an unquoted line. On a quoted line it stays when the line
    // opens a paragraph and is dropped when it continues one: "> a " and "> b" become "> a b".
    if (depth == 0 && content.startsWith(u' ')) content.remove(0, 1);
    if (pending && depth != previousDepth) {
      out << *pending;
      pending.reset();
    }
    const QStringView test =
        depth > 0 && content.startsWith(u' ') ? QStringView(content).mid(1) : QStringView(content);
    // The signature separator ends in a blank too but does not flow; without this case the
    // signature would be joined to it.
    const bool signature = test == u"-- ";
    if (signature && pending) {
      out << *pending;
      pending.reset();
    }
    const bool flowed = !signature && test.endsWith(u' ');
    if (flowed && delSp) content.chop(1);
    if (!pending)
      pending = prefix + content;
    else
      *pending += depth > 0 && content.startsWith(u' ') ? content.mid(1) : content;
    if (!flowed) {
      out << *pending;
      pending.reset();
    }
    previousDepth = static_cast<int>(depth);
  }
  if (pending) out << *pending;
  return out.join(ending);
}

std::optional<QString> contentTypeParameter(const std::optional<QString>& contentType,
                                            const QString& name) {
  using namespace gateway_headers_detail;
  const QString value = contentType.value_or(QString());
  if (value.isEmpty()) return std::nullopt;
  // The name is a plain token; escaping keeps it one even if it is not. The callers ask for a
  // few fixed names, so each one's pattern is compiled once per thread.
  const auto compile = [&name] {
    return std::make_shared<const EcmaRegex>(QStringLiteral("(?:^|;)\\s*") +
                                                 QRegularExpression::escape(name) +
                                                 QStringLiteral("\\s*=\\s*\"?([^\";\\s]+)\"?"),
                                             RegexOptions{.caseInsensitive = true});
  };
  constexpr qsizetype kMostCached = 16;
  thread_local QHash<QString, std::shared_ptr<const EcmaRegex>> compiled;
  std::shared_ptr<const EcmaRegex> re = compiled.value(name);
  if (!re) {
    re = compile();
    if (compiled.size() < kMostCached) compiled.insert(name, re);
  }
  const EcmaMatch m = re->match(value);
  if (!m) return std::nullopt;
  return m.captured(1);
}

std::optional<NaiveDateTime> parseRfc5322Date(const std::optional<QString>& value) {
  using namespace gateway_headers_detail;
  if (!value) return std::nullopt;
  const EcmaMatch m = datePattern().match(*value);
  if (!m) return std::nullopt;
  const int month = monthNumber(m.captured(2));
  if (month == 0) return std::nullopt;
  int year = m.captured(3).toInt();
  // Two-digit years turn at 50: 49 becomes 2049 and 50 becomes 1950.
  if (year <= 99) year += year > 49 ? 1900 : 2000;
  const int second = m.hasCaptured(6) ? m.captured(6).toInt() : 0;
  const NaiveDateTime t(year, month, m.captured(1).toInt(), m.captured(4).toInt(),
                        m.captured(5).toInt(), second);
  // The pattern lets 31 Feb or hour 99 through; the range check happens only here.
  return t.orNullIfInvalid();
}

MessageAddressee parseFromHeader(const QString& raw) {
  using namespace gateway_headers_detail;
  const QString value = trimText(raw);
  if (value.isEmpty()) return MessageAddressee(QString());
  // The quoted form is tried first, because a quoted name may itself hold "<" or "(", which the
  // later patterns would misread. Without a closing quote the value falls through to them.
  if (value.startsWith(u'"')) {
    const qsizetype close = value.indexOf(u'"', 1);
    if (close > 0) {
      const QString name = value.mid(1, close - 1);
      std::optional<QString> address;
      const qsizetype open = value.indexOf(u'<', close + 1);
      if (open >= 0) {
        const qsizetype end = value.indexOf(u'>', open + 1);
        if (end >= 0) address = trimText(QStringView(value).mid(open + 1, end - open - 1));
      }
      return MessageAddressee(name, std::nullopt, address);
    }
  }
  if (const EcmaMatch m = angleAddressPattern().match(value)) {
    QString name = trimText(m.captured(1));
    name.remove(u'"');
    const QString address = trimText(m.captured(2));
    return MessageAddressee(name.isEmpty() ? address : name, std::nullopt, address);
  }
  if (const EcmaMatch m = parenthesisNamePattern().match(value))
    return MessageAddressee(trimText(m.captured(2)), std::nullopt, trimText(m.captured(1)));
  if (value.contains(u'@')) return MessageAddressee(value, std::nullopt, value);
  return MessageAddressee(value);
}

MessageAddressee withoutShowTo(const MessageAddressee& from, const QString& toName) {
  if (toName.isEmpty()) return from;
  const QString suffix = QStringLiteral(" -> ") + toName;
  const QString& name = from.name();
  // A name that is nothing but the suffix is left alone, as cutting it would leave the sender
  // without a name.
  if (!name.endsWith(suffix) || name.size() <= suffix.size()) return from;
  return MessageAddressee(name.left(name.size() - suffix.size()), from.ftn(), from.raw());
}

std::optional<QString> gatewayCharset(const CharsetCodecRegistry& registry,
                                      const std::optional<QString>& declared,
                                      const QString& fallback,
                                      const std::optional<QString>& ftnChrs, bool hasFtnHeaders,
                                      ArticleCharsetMemory& memory, const QByteArray& bodyBytes,
                                      const QStringList& headerValues, bool declaredIsPlaceholder) {
  using namespace gateway_headers_detail;
  std::optional<QString> d;
  if (declared) {
    d = canonicalName(registry, *declared);
    if (!d) return declared;
  }
  std::optional<QString> f;
  if (ftnChrs) {
    const QString trimmed = trimText(*ftnChrs);
    // Only the first word of the FTN value names the charset; what follows is cut off, so "CP866
    // 2" gives CP866.
    qsizetype end = 0;
    while (end < trimmed.size() && !isEcmaWhiteSpace(trimmed[end].unicode())) ++end;
    if (end > 0) f = canonicalName(registry, trimmed.left(end));
  }
  // A placeholder declaration gives way only when the FTN header names a different charset that
  // the registry knows; otherwise CP437 stands.
  if (declaredIsPlaceholder && d == u"CP437" && f && *f != u"CP437") d.reset();
  const std::optional<QString> b = canonicalName(registry, fallback);

  std::optional<QString> choice;
  bool verify = false;
  if (d) {
    choice = d;
    // Only Cyrillic code pages are checked against the bytes, as they are easily mistaken for each
    // other, and a declared one only when FTN headers are present. A fallback is taken unchecked.
    verify = hasFtnHeaders && isCyrillicCodePage(*d);
  } else if (f) {
    choice = f;
    verify = isCyrillicCodePage(*f);
  } else {
    choice = b;
  }
  if (!verify || !choice) return choice;

  // ASCII reads the same in these code pages, so without high bytes there is nothing to judge and
  // the memory stays untouched.
  bool high = false;
  for (char c : bodyBytes) high = high || static_cast<uchar>(c) > 0x7F;
  for (const QString& v : headerValues) high = high || anyAbove(v, 0x7F);
  if (!high) return choice;

  QByteArray all = bodyBytes;
  for (const QString& v : headerValues) all += latin1Bytes(v);
  // Body and header bytes are tested together: one invalid sequence anywhere rules UTF-8 out. A
  // declared charset is kept even when the bytes are valid UTF-8.
  if (decodeUtf8Strict(all)) return d ? *d : QStringLiteral("UTF-8");

  const CharsetCodecPtr codec = registry.lookup(*choice);
  QStringList texts{codec->decode(bodyBytes)};
  for (const QString& v : headerValues) texts << codec->decode(latin1Bytes(v));
  const std::optional<CyrillicCharsetVerdict> verdict =
      cyrillicCharsetVerdict(texts.join(u'\n'), *choice);
  const auto part = [](const std::optional<QString>& s) { return s ? *s : QStringLiteral("-"); };
  // Articles with the same three names share one entry, for example CP866|-|CP437 when there is no
  // usable FTN name.
  const QString key = part(d) + u'|' + part(f) + u'|' + part(b);
  // Without a verdict, what an earlier article with the same key taught decides; if nothing was
  // learnt, the headers are believed.
  if (!verdict) return memory.charsetFor(key).value_or(*choice);
  if (verdict->swapped) {
    memory.learn(key, verdict->charset);
    return verdict->charset;
  }
  // The headers proved right this time, so an earlier correction under this key must not affect
  // later articles.
  memory.forget(key);
  return verdict->charset;
}

}  // namespace lw
