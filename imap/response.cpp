/*
 * Reads server bytes in two stages. The framer gathers chunks in one buffer and cuts out a
 * response once its last line and all its literals are there; the tokenizer then walks those bytes
 * once with a single cursor. A caller feeds a chunk and calls next until it gives nothing. Both
 * stages must understand literals: the framer to find where a response ends, the tokenizer to read
 * the content. As the framer has moved past a response before it is parsed, a grammar error there
 * does not disturb the following ones.
 */
#include "imap/response.h"

#include <QStringDecoder>
#include <algorithm>

namespace lw {

ImapProtocolError::ImapProtocolError(QString message) : FormatError(std::move(message)) {}

std::optional<QByteArray> ImapValue::text() const {
  if (kind == Kind::atom || kind == Kind::string) return bytes;
  return std::nullopt;
}

std::optional<qint64> ImapValue::number() const {
  // Eighteen digits stay below the qint64 limit, so the sum in the loop cannot overflow. A longer
  // number is treated as absent.
  if (kind != Kind::atom || bytes.isEmpty() || bytes.size() > 18) return std::nullopt;
  qint64 n = 0;
  for (char c : bytes) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool ImapResponse::isStatus() const {
  return name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH";
}

QString imapText(const QByteArray& bytes) {
  // With the stateless flag, a sequence cut off at the end of the bytes counts as an error and
  // leads to the Latin-1 reading.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(bytes);
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(bytes);
}

namespace {
namespace response_detail {

// A larger announced length is refused when its line is framed, before the framer waits for the
// data.
constexpr qint64 kMaxLiteral = qint64(1) << 31;

// The length of a literal announced at the end of a line ("{123}" or "{123+}"), or -1.
qint64 literalAtEnd(const QByteArray& buffer, qsizetype lineStart, qsizetype lineEnd) {
  // Reads backwards from the line end. In "{123+}" the index skips "}" and "+", passes three
  // digits and must stop on "{". Braces without digits are ordinary text and give -1.
  qsizetype end = lineEnd;
  if (end <= lineStart || buffer[end - 1] != '}') return -1;
  qsizetype i = end - 2;
  if (i >= lineStart && buffer[i] == '+') --i;
  const qsizetype lastDigit = i;
  while (i >= lineStart && buffer[i] >= '0' && buffer[i] <= '9') --i;
  if (i == lastDigit || i < lineStart || buffer[i] != '{') return -1;
  // Ten digits at most keep the sum far inside qint64, so the comparison with kMaxLiteral below
  // can be relied on.
  if (lastDigit - i > 10) throw ImapProtocolError(QStringLiteral("literal length too long"));
  qint64 n = 0;
  for (qsizetype k = i + 1; k <= lastDigit; ++k) n = n * 10 + (buffer[k] - '0');
  if (n > kMaxLiteral) throw ImapProtocolError(QStringLiteral("literal length too large"));
  return n;
}

// A cursor over bytes it refers to but does not own, so they must outlive it. Each reader starts
// at _pos and leaves it just behind what it took.
class Tokenizer {
 public:
  explicit Tokenizer(const QByteArray& bytes) : _b(bytes) {}

  bool atEnd() const { return _pos >= _b.size(); }
  bool atLineEnd() const { return atEnd() || peek() == '\r' || peek() == '\n'; }
  // Gives a zero byte at the end, so a comparison with a delimiter simply fails there. Loops that
  // wait for a delimiter still need an end test of their own.
  char peek() const { return _pos < _b.size() ? _b[_pos] : '\0'; }

  // The failure names the bytes around the fault, so that a log shows what the server sent
  // there: up to 12 before and 20 from it, anything outside printable ASCII as '.'.
  [[noreturn]] void fail(const char* what) const {
    const qsizetype from = std::max<qsizetype>(0, _pos - 12);
    QString near;
    for (qsizetype i = from; i < std::min<qsizetype>(_b.size(), _pos + 20); ++i) {
      const char c = _b[i];
      near += c >= 0x20 && c < 0x7f ? QChar::fromLatin1(c) : QChar(u'.');
    }
    throw ImapProtocolError(QStringLiteral("malformed IMAP response: %1 at offset %2 (near \"%3\")")
                                .arg(QString::fromLatin1(what), QString::number(_pos), near));
  }

  void skipSpaces() {
    while (!atEnd() && peek() == ' ') ++_pos;
  }

  void expectSpace() {
    if (peek() != ' ') fail("expected a blank");
    skipSpaces();
  }

  // The grammar writes some lists of lists with no blank between a closing and the next opening
  // parenthesis: the namespaces of one NAMESPACE group, the parts of a multipart BODYSTRUCTURE.
  bool listFollowsList(const ImapValue& previous) const {
    return previous.isList() && peek() == '(';
  }

  static bool atomChar(char c) {
    // The cast makes bytes from 0x80 up compare as large values, so they count as atom characters;
    // as negative chars they would be refused. A backslash passes too, so a flag such as \Seen is
    // one atom.
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7f && c != '(' && c != ')' && c != '{' && c != '"';
  }

  // An atom; "[…]" sections (with blanks and parentheses inside) and "<…>" belong to it.
  QByteArray atom() {
    const qsizetype start = _pos;
    while (!atEnd()) {
      const char c = peek();
      if (c == '[') {
        // In "BODY[HEADER.FIELDS (TO)]<0>" this loop takes the blank and the parentheses up to the
        // matching "]"; the outer loop then goes on with "<0>".
        int depth = 0;
        while (!atEnd()) {
          const char d = peek();
          if (d == '\r' || d == '\n') fail("unterminated section");
          ++_pos;
          if (d == '[') ++depth;
          if (d == ']' && --depth == 0) break;
        }
        if (depth != 0) fail("unterminated section");
        continue;
      }
      if (!atomChar(c)) break;
      ++_pos;
    }
    if (_pos == start) fail("expected an atom");
    return _b.mid(start, _pos - start);
  }

  QByteArray quoted() {
    ++_pos;  // the opening quote
    QByteArray out;
    while (true) {
      if (atEnd()) fail("unterminated quoted string");
      const char c = _b[_pos++];
      if (c == '"') return out;
      if (c == '\r' || c == '\n') fail("line end in a quoted string");
      if (c == '\\') {
        if (atEnd()) fail("unterminated quoted string");
        // The escaped byte is taken as it is, so \" does not end the string.
        out += _b[_pos++];
        continue;
      }
      out += c;
    }
  }

  QByteArray literal() {
    ++_pos;  // "{"
    qint64 n = 0;
    int digits = 0;
    while (!atEnd() && peek() >= '0' && peek() <= '9') {
      if (++digits > 10) fail("literal length too long");
      n = n * 10 + (_b[_pos++] - '0');
    }
    if (digits == 0) fail("literal without a length");
    if (peek() == '+') ++_pos;
    if (peek() != '}') fail("malformed literal length");
    ++_pos;
    if (peek() == '\r') ++_pos;
    if (peek() != '\n') fail("literal length not at a line end");
    ++_pos;
    // Tested before the copy, because mid would silently return fewer bytes and the cursor would
    // pass the end.
    if (n > _b.size() - _pos) fail("literal shorter than announced");
    const QByteArray data = _b.mid(_pos, n);
    _pos += n;
    return data;
  }

  ImapValue value(int depth = 0) {
    // Each nesting level uses stack, so the limit turns very deep input into a protocol error.
    if (depth > 64) fail("lists nested too deeply");
    ImapValue v;
    const char c = peek();
    if (c == '(') {
      ++_pos;
      v.kind = ImapValue::Kind::list;
      skipSpaces();
      while (peek() != ')') {
        // At the end of the bytes peek gives no ")", so without this test an unclosed list would
        // not be reported as one.
        if (atLineEnd()) fail("unterminated list");
        v.items.append(value(depth + 1));
        if (peek() != ')' && peek() != ' ' && !listFollowsList(v.items.last()))
          fail("expected a blank or ')'");
        skipSpaces();
      }
      ++_pos;
      return v;
    }
    if (c == '"') {
      v.kind = ImapValue::Kind::string;
      v.bytes = quoted();
      return v;
    }
    if (c == '{') {
      v.kind = ImapValue::Kind::string;
      v.bytes = literal();
      return v;
    }
    v.bytes = atom();
    // A quoted "NIL" has returned above as a string; a bare one in any case becomes nil. Its bytes
    // are cleared below so that "nil" and "NIL" compare equal.
    v.kind = v.bytes.compare("NIL", Qt::CaseInsensitive) == 0 ? ImapValue::Kind::nil
                                                              : ImapValue::Kind::atom;
    if (v.isNil()) v.bytes.clear();
    return v;
  }

  QList<ImapValue> valuesToLineEnd() {
    QList<ImapValue> out;
    skipSpaces();
    while (!atLineEnd()) {
      out.append(value());
      if (!atLineEnd() && peek() != ' ' && !listFollowsList(out.last())) fail("expected a blank");
      skipSpaces();
    }
    return out;
  }

  QByteArray restOfLine() {
    const qsizetype start = _pos;
    while (!atLineEnd()) ++_pos;
    return _b.mid(start, _pos - start);
  }

  // resp-text: an optional "[code data]" and the human text.
  void respText(ImapResponse& r) {
    skipSpaces();
    if (peek() == '[') {
      ++_pos;
      const qsizetype start = _pos;
      int depth = 1;
      while (true) {
        if (atLineEnd()) fail("unterminated response code");
        const char c = _b[_pos];
        if (c == '[') ++depth;
        if (c == ']' && --depth == 0) break;
        ++_pos;
      }
      const QByteArray inside = _b.mid(start, _pos - start);
      ++_pos;  // "]"
      // "[UIDVALIDITY 7] ok" gives code UIDVALIDITY, data "7" and text "ok"; a code without a
      // blank, such as "[READ-ONLY]", has empty data.
      const qsizetype blank = inside.indexOf(' ');
      r.code = (blank < 0 ? inside : inside.left(blank)).toUpper();
      r.codeData = blank < 0 ? QByteArray() : inside.mid(blank + 1);
      skipSpaces();
    }
    r.text = imapText(restOfLine()).trimmed();
  }

  ImapResponse response() {
    ImapResponse r;
    if (peek() != '*') {  // untagged data keeps no copy of its line
      const qsizetype eol = _b.indexOf('\n');
      r.firstLine = eol < 0 ? _b : _b.left(eol);
      if (r.firstLine.endsWith('\r')) r.firstLine.chop(1);
    }
    if (peek() == '+') {
      ++_pos;
      r.kind = ImapResponse::Kind::continuation;
      skipSpaces();
      r.text = imapText(restOfLine()).trimmed();
      return r;
    }
    if (peek() == '*') {
      ++_pos;
      r.kind = ImapResponse::Kind::untagged;
      expectSpace();
      QByteArray first = atom();
      // The probe borrows the digit rule of number(). In "* 3 FETCH" the first atom is a number
      // and the name follows; in "* OK" it is the name itself.
      ImapValue probe;
      probe.kind = ImapValue::Kind::atom;
      probe.bytes = first;
      if (const std::optional<qint64> n = probe.number()) {
        r.number = n;
        expectSpace();
        first = atom();
      }
      r.name = first.toUpper();
    } else {
      r.kind = ImapResponse::Kind::tagged;
      r.tag = atom();
      expectSpace();
      r.name = atom().toUpper();
    }
    // Status text is free prose that may hold a lone quote or parenthesis, so it is not split into
    // values.
    if (r.isStatus()) {
      respText(r);
    } else {
      r.values = valuesToLineEnd();
    }
    if (peek() == '\r') ++_pos;
    if (peek() == '\n') ++_pos;
    if (!atEnd()) fail("data after the response");
    return r;
  }

 private:
  const QByteArray& _b;
  qsizetype _pos = 0;
};

}  // namespace response_detail
}  // namespace

void ImapResponseFramer::feed(const QByteArray& chunk) {
  // Returned bytes are dropped once they fill at least half of the buffer, which saves moving the
  // rest on every read. The offsets index the same buffer, so all of them shift together.
  if (_start > 0 && _start >= _buffer.size() / 2) {
    _buffer.remove(0, _start);
    _lineStart -= _start;
    _scan -= _start;
    _start = 0;
  }
  _buffer.append(chunk);
}

std::optional<QByteArray> ImapResponseFramer::next() {
  while (true) {
    if (_literalLeft > 0) {
      // Literal data may contain line feeds, so it is passed by count. With 5 bytes due and 3
      // buffered, 3 are passed, 2 stay due and the next call goes on from there.
      const qint64 take = std::min<qint64>(_literalLeft, _buffer.size() - _scan);
      _scan += take;
      _literalLeft -= take;
      if (_literalLeft > 0) return std::nullopt;
      // The segment starts anew behind the literal, so literalAtEnd cannot look back into its
      // data.
      _lineStart = _scan;
    }
    const qsizetype eol = _buffer.indexOf('\n', _scan);
    if (eol < 0) {
      // The search resumes here after the next chunk. A carriage return that ended this chunk is
      // still seen, because the test below looks back one byte from the line feed.
      _scan = _buffer.size();
      return std::nullopt;
    }
    const qsizetype lineEnd = (eol > _lineStart && _buffer[eol - 1] == '\r') ? eol - 1 : eol;
    const qint64 literal = response_detail::literalAtEnd(_buffer, _lineStart, lineEnd);
    // An unreadable length throws before this step, so another call meets the same line and fails
    // the same way.
    _scan = eol + 1;
    if (literal >= 0) {
      _literalLeft = literal;
      _lineStart = _scan;
      if (literal == 0) continue;
      continue;
    }
    // Copied from _start, not _lineStart, so that earlier lines and their literals are included.
    QByteArray response = _buffer.mid(_start, _scan - _start);
    _start = _lineStart = _scan;
    return response;
  }
}

ImapResponse parseImapResponse(const QByteArray& bytes) {
  response_detail::Tokenizer t(bytes);
  return t.response();
}

std::optional<ImapResponse> unreadableImapResponse(const QByteArray& bytes, const QString& error) {
  if (!bytes.startsWith("* ")) return std::nullopt;
  qsizetype end = bytes.indexOf('\n');
  if (end < 0) end = bytes.size();
  QList<QByteArray> words = bytes.mid(2, end - 2).trimmed().split(' ');
  // The emptiness test is needed because all_of is true for an empty word. "* 3 FETCH (" gives the
  // words 3, FETCH and "("; dropping the number leaves FETCH in front.
  if (!words.isEmpty() && !words.first().isEmpty() &&
      std::all_of(words.first().cbegin(), words.first().cend(),
                  [](char c) { return c >= '0' && c <= '9'; }))
    words.removeFirst();  // "* 3 FETCH …"
  if (words.isEmpty() || words.first().isEmpty()) return std::nullopt;
  const QByteArray name = words.first().toUpper();
  if (!std::all_of(name.cbegin(), name.cend(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    return std::nullopt;
  ImapResponse r;
  r.kind = ImapResponse::Kind::untagged;
  r.name = name;
  r.unreadable = error;
  return r;
}

}  // namespace lw
