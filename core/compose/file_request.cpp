/*
 * Reads and writes file request lines and names the request file. parseAll splits a text into
 * lines and gives each to parse, which cuts it into tokens, checks the name and throws FormatError
 * on a bad token; parseAll turns that into a numbered message and goes on. format and render
 * produce the text form again, with times in decimal.
 */
#include "core/compose/file_request.h"

#include "core/model/ftn_address.h"
#include "core/runtime/errors.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace file_request_detail {

QString quoted(const QString& s) {
  return u'"' + s + u'"';
}

// Decimal digits with an optional sign, or hexadecimal digits after "0x"; not negative.
std::optional<qint64> parseTime(QStringView s) {
  // The caller has already removed the token's own mark, so a sign here is a second one: "+-0"
  // gives 0, while "+-5" is refused below.
  bool negative = false;
  if (!s.isEmpty() && (s[0] == u'+' || s[0] == u'-')) {
    negative = s[0] == u'-';
    s = s.mid(1);
  }
  int base = 10;
  if (s.startsWith(u"0x")) {
    base = 16;
    s = s.mid(2);
  }
  if (s.isEmpty()) return std::nullopt;
  qint64 v = 0;
  for (QChar c : s) {
    const char16_t u = c.unicode();
    int digit;
    if (u >= '0' && u <= '9')
      digit = u - '0';
    else if (base == 16 && u >= 'a' && u <= 'f')
      digit = u - 'a' + 10;
    else if (base == 16 && u >= 'A' && u <= 'F')
      digit = u - 'A' + 10;
    else
      return std::nullopt;
    // Tests before multiplying, so v cannot overflow: in decimal, 922337203685477580 may still
    // take a final 7 but not an 8.
    if (v > (std::numeric_limits<qint64>::max() - digit) / base) return std::nullopt;
    v = v * base + digit;
  }
  if (negative && v != 0) return std::nullopt;
  return v;
}

QStringList tokens(QStringView line) {
  QStringList out;
  qsizetype i = 0;
  while (i < line.size()) {
    while (i < line.size() && isTrimSpace(line[i].unicode())) ++i;
    qsizetype j = i;
    while (j < line.size() && !isTrimSpace(line[j].unicode())) ++j;
    if (j > i) out << line.mid(i, j - i).toString();
    i = j;
  }
  return out;
}

}  // namespace file_request_detail
}  // namespace

std::optional<FileRequestLine> FileRequestLine::parse(const QString& line) {
  const QStringList toks = file_request_detail::tokens(trimView(line));
  if (toks.isEmpty()) return std::nullopt;
  const QString& name = toks.first();
  // Position alone makes the first token the name, so a leading "!" or "+" there is not read as a
  // password or time.
  if (!isValidName(name))
    throw FormatError(QStringLiteral("not a file name: ") + file_request_detail::quoted(name));
  std::optional<QString> password;
  std::optional<qint64> plus, minus;
  for (qsizetype k = 1; k < toks.size(); ++k) {
    const QString& tok = toks[k];
    if (tok.startsWith(u'!')) {
      // A password must not be empty and may appear once.
      if (tok.size() == 1 || password)
        throw FormatError(QStringLiteral("bad password token ") + file_request_detail::quoted(tok));
      password = tok.mid(1);
    } else if (tok.startsWith(u'+') || tok.startsWith(u'-')) {
      const auto value = file_request_detail::parseTime(QStringView(tok).mid(1));
      // One time token per line: a "+" and a "-" time exclude each other, as do two of the same
      // kind.
      if (!value || plus || minus)
        throw FormatError(QStringLiteral("bad time token ") + file_request_detail::quoted(tok));
      (tok[0] == u'+' ? plus : minus) = *value;
    } else {
      throw FormatError(QStringLiteral("unexpected token ") + file_request_detail::quoted(tok));
    }
  }
  return FileRequestLine(name, password, plus, minus);
}

std::pair<QStringList, QList<FileRequestLine>> FileRequestLine::parseAll(const QString& text) {
  QStringList errors;
  QList<FileRequestLine> lines;
  const QStringList raw = text.split(u'\n');
  for (qsizetype i = 0; i < raw.size(); ++i) {
    QString line = raw[i];
    if (line.endsWith(u'\r')) line.chop(1);
    try {
      if (auto parsed = parse(line)) lines << *parsed;
    } catch (const FormatError& e) {
      // Both values go into one arg call, so a "%1" quoted from the input is not replaced. Blank
      // lines count towards the line number.
      errors << QStringLiteral("line %1: %2").arg(QString::number(i + 1), e.message());
    }
  }
  return {errors, lines};
}

bool FileRequestLine::isValidName(const QString& name) {
  // Refuses hidden names and any "..", even inside a name such as "a..b". Mask characters like "*"
  // and "?" pass.
  if (name.isEmpty() || name == u"." || name == u".." || name.startsWith(u'.') ||
      name.contains(u".."))
    return false;
  for (QChar c : name) {
    const char16_t u = c.unicode();
    // A space would split the name in two when the line is read back.
    if (u <= 0x20 || u == 0x7F || u == u'/' || u == u':' || u == u'\\') return false;
  }
  return true;
}

// Uses the token order name, password, times. A time read as "+0x10" is written as "+16".
QString FileRequestLine::format() const {
  QString out = _name;
  if (_password) out += QStringLiteral(" !") + *_password;
  if (_plusTime) out += QStringLiteral(" +%1").arg(*_plusTime);
  if (_minusTime) out += QStringLiteral(" -%1").arg(*_minusTime);
  return out;
}

QString FileRequestLine::render(const QList<FileRequestLine>& lines) {
  QString out;
  for (const FileRequestLine& l : lines) out += l.format() + QStringLiteral("\r\n");
  return out;
}

QString bsoRequestName(const FtnAddress& address) {
  // Four digits is a minimum width, with lower-case letters: net 5020 and node 42 give
  // "139c002a.req". The point plays no part.
  const auto hex4 = [](uint n) { return QStringLiteral("%1").arg(n, 4, 16, QChar(u'0')); };
  return hex4(static_cast<uint>(address.net())) + hex4(static_cast<uint>(address.node())) +
         QStringLiteral(".req");
}

}  // namespace lw
