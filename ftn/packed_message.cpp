#include "ftn/packed_message.h"

#include <QHash>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/text/text.h"

namespace lw {

namespace {
namespace packed_message_detail {

QString latin1(QByteArrayView bytes) {
  return QString::fromLatin1(bytes.data(), bytes.size());
}

bool isAsciiEdge(QChar c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Space, TAB, CR and LF stripped at both ends.
QString trimAscii(QStringView text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && isAsciiEdge(text[start])) ++start;
  while (end > start && isAsciiEdge(text[end - 1])) --end;
  return text.sliced(start, end - start).toString();
}

// Whether the wire bytes start with `prefix` (a literal: its length is known where it is used).
bool startsWith(QByteArrayView bytes, std::string_view prefix) {
  return bytes.size() >= qsizetype(prefix.size()) &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// The same, with A-Z taken as a-z (`prefix` is lower-case ASCII).
bool startsWithIgnoringAsciiCase(QByteArrayView bytes, std::string_view prefix) {
  if (bytes.size() < qsizetype(prefix.size())) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = bytes[qsizetype(i)];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

class KludgeCollector {
 public:
  void add(const QString& line) {
    _raw.append(line);
    const qsizetype colon = line.indexOf(u':');
    const qsizetype blank = line.indexOf(u' ');
    qsizetype nameEnd;
    if (colon >= 0 && (blank < 0 || blank > colon)) {
      nameEnd = colon;
    } else {
      nameEnd = blank;
    }
    const QString name = nameEnd < 0 ? line : line.left(nameEnd);
    const QString value =
        nameEnd < 0 ? QString() : trimAscii(QStringView(line).sliced(nameEnd + 1));
    const QString key = name.toUpper();
    auto at = _index.constFind(key);
    if (at == _index.constEnd()) {
      at = _index.insert(key, _kludges.size());
      _kludges.append(FtnKludge(key, {}));
    }
    _kludges[*at].second.append(value);
  }

  QList<FtnKludge> takeKludges() { return std::move(_kludges); }
  QStringList takeRaw() { return std::move(_raw); }

 private:
  QList<FtnKludge> _kludges;
  QHash<QString, qsizetype> _index;
  QStringList _raw;
};

}  // namespace packed_message_detail
}  // namespace

std::optional<QByteArrayView> WireLines::next() {
  const qsizetype size = _bytes.size();
  if (_pos >= size) return std::nullopt;
  // Lines end in CR, some in LF: the next CR is found once and kept, and an LF is looked for
  // only before it, so text with either ending is read in one pass.
  if (_cr < _pos) {
    const auto* cr =
        static_cast<const char*>(std::memchr(_bytes.data() + _pos, '\r', size_t(size - _pos)));
    _cr = cr ? qsizetype(cr - _bytes.data()) : size;
  }
  const auto* lf =
      static_cast<const char*>(std::memchr(_bytes.data() + _pos, '\n', size_t(_cr - _pos)));
  qsizetype end = lf ? qsizetype(lf - _bytes.data()) : _cr;
  const QByteArrayView line = _bytes.sliced(_pos, end - _pos);
  if (end < size) {
    const char first = _bytes[end];
    ++end;
    if (end < size && (_bytes[end] == '\r' || _bytes[end] == '\n') && _bytes[end] != first) ++end;
  }
  _pos = end;
  return line;
}

QList<QByteArrayView> wireLines(QByteArrayView bytes) {
  QList<QByteArrayView> out;
  WireLines lines(bytes);
  while (const auto line = lines.next()) out.append(*line);
  return out;
}

SplitBody splitBody(QByteArrayView text) {
  using namespace packed_message_detail;
  SplitBody out;
  FtnMessageExtras::Fields extras;
  KludgeCollector kludges;
  bool begun = false;  // a text line has been taken
  QByteArray body;
  body.reserve(text.size() + 1);
  WireLines lines(text);
  while (const std::optional<QByteArrayView> line = lines.next()) {
    if (!line->isEmpty() && line->front() == '\x01') {
      const QString kludge = latin1(line->sliced(1));
      kludges.add(kludge);
      if (startsWithIgnoringAsciiCase(line->sliced(1), "path:")) {
        extras.path.append(FtnAddress::parseAddressList(kludge.mid(5)));
      }
      continue;
    }
    // The control lines are told by their first bytes; an ordinary text line is copied as it
    // stands, without being turned into characters.
    const QByteArrayView bytes = *line;
    const char lead = bytes.isEmpty() ? '\0' : bytes.front();
    // Kludges may stand before the AREA line; once the text has begun (an empty line is text
    // too), a line "AREA:" is text, so a netmail that quotes one stays netmail.
    if (!begun && !out.area && (lead == 'A' || lead == 'a') &&
        startsWithIgnoringAsciiCase(bytes, "area:")) {
      out.area = trimText(latin1(bytes.sliced(5)));
      continue;
    }
    if (lead == 'S' && startsWith(bytes, "SEEN-BY:")) {
      extras.seenBy.append(FtnAddress::parseAddressList(latin1(bytes.sliced(8))));
      continue;
    }
    if (lead == '-' && startsWith(bytes, "---") &&
        (bytes.size() == 3 || bytes[3] == ' ' || bytes[3] == '-')) {
      extras.tearline = bytes.size() <= 4 ? QString() : latin1(bytes.sliced(4));
    } else if (lead == ' ' && startsWith(bytes, " * Origin: ")) {
      extras.origin = latin1(bytes.sliced(11));
    }
    body.append(line->data(), line->size());
    body.append('\r');
    begun = true;
  }
  extras.kludges = kludges.takeKludges();
  extras.rawKludgeLines = kludges.takeRaw();
  out.extras = FtnMessageExtras(std::move(extras));
  out.text = std::move(body);
  return out;
}

}  // namespace lw
