/*
 * Runs ECMAScript patterns on PCRE2 through QRegularExpression. The constructor translates the
 * pattern once and compiles it into state that copies of an EcmaRegex share. Matching works on a
 * cleaned copy of the subject, while the EcmaMatch handed back keeps the original and cuts its
 * text from there, which holds because both have the same length. The replace methods build on
 * this: replaceAll goes through matchAll and replaceFirst through match, and the forms taking a
 * string fill it in with expandReplacement.
 */
#include "core/text/regex.h"

#include <mutex>

#include "core/runtime/errors.h"

namespace lw {

namespace {
namespace regex_detail {

// Written without brackets so that translate can put it inside a class already open or wrap it in
// one of its own. It lists the same characters as isEcmaWhiteSpace in text.cpp, and the two have
// to change together.
const QString kWhiteSpaceClass = QStringLiteral(
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}");
const QString kLineTerminators = QStringLiteral("\\n\\r\\x{2028}\\x{2029}");

bool isHex(QChar c) {
  const char16_t u = c.unicode();
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Reads \uXXXX at p (p at the 'u'); returns the value and advances p past it, or -1.
long readU4(const QString& s, qsizetype& p) {
  if (p + 4 >= s.size()) return -1;
  for (int k = 1; k <= 4; ++k)
    if (!isHex(s[p + k])) return -1;
  const long v = s.mid(p + 1, 4).toLong(nullptr, 16);
  p += 5;
  return v;
}

QString hexEscape(long v) {
  return QStringLiteral("\\x{%1}").arg(v, 0, 16);
}

// Options for matching the cleaned copy (no lone surrogates) again and again from `offset`:
// PCRE2's UTF-16 check covers the whole rest of the subject on every call, which makes a loop over
// a long subject quadratic, so it is skipped unless the offset falls inside a surrogate pair.
QRegularExpression::MatchOptions regexRepeatMatchOptions(const QString& clean, qsizetype offset) {
  if (offset > 0 && offset < clean.size() && clean[offset].isLowSurrogate() &&
      clean[offset - 1].isHighSurrogate())
    return QRegularExpression::NoMatchOption;
  return QRegularExpression::DontCheckSubjectStringMatchOption;
}

}  // namespace regex_detail
}  // namespace

// Makes one pass over the pattern, with inClass telling whether the position is between brackets.
// Escapes are taken first and two characters at a time, so that "\[" or "\]" never opens or closes
// a class. A backslash at the very end is copied as it is, and PCRE2 rejects the pattern.
QString EcmaRegex::translate(const QString& pat, RegexOptions options) {
  QString out;
  out.reserve(pat.size() + 16);
  bool inClass = false;
  qsizetype i = 0;
  const qsizetype n = pat.size();
  while (i < n) {
    const QChar c = pat[i];
    if (c == u'\\' && i + 1 < n) {
      const QChar e = pat[i + 1];
      if (e == u's') {
        out += inClass ? regex_detail::kWhiteSpaceClass
                       : QStringLiteral("[") + regex_detail::kWhiteSpaceClass + u']';
        i += 2;
      } else if (e == u'S' && !inClass) {
        out += QStringLiteral("[^") + regex_detail::kWhiteSpaceClass + u']';
        i += 2;
      } else if (e == u'u') {
        qsizetype p = i + 1;
        if (p + 1 < n && pat[p + 1] == u'{') {
          const qsizetype close = pat.indexOf(u'}', p + 2);
          if (close > 0) {
            out += QStringLiteral("\\x{") + pat.mid(p + 2, close - p - 2) + u'}';
            i = close + 1;
            continue;
          }
        }
        long v = regex_detail::readU4(pat, p);
        if (v < 0) {
          out += QStringLiteral("u");
          i += 2;
          continue;
        }
        if (v >= 0xD800 && v <= 0xDBFF && p + 1 < n && pat[p] == u'\\' && pat[p + 1] == u'u') {
          qsizetype q = p + 1;
          const long lo = regex_detail::readU4(pat, q);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
            p = q;
          }
        }
        // A lone surrogate cannot stand in a PCRE2 pattern; subjects carry U+FFFD in its place.
        if (v >= 0xD800 && v <= 0xDFFF) v = 0xFFFD;
        out += regex_detail::hexEscape(v);
        i = p;
      } else if (e == u'v') {
        // ECMAScript's \v is U+000B alone; PCRE2's is every vertical space.
        out += QStringLiteral("\\x{0B}");
        i += 2;
      } else if (e == u'/') {
        out += u'/';
        i += 2;
      } else {
        out += c;
        out += e;
        i += 2;
      }
      continue;
    }
    if (inClass) {
      if (c == u']') {
        inClass = false;
        out += c;
      } else if (c == u'[') {
        // A bracket inside a class is literal in ECMAScript, but PCRE2 would take "[:alpha:]"
        // there as a POSIX class.
        out += QStringLiteral("\\[");
      } else {
        out += c;
      }
      ++i;
      continue;
    }
    switch (c.unicode()) {
      case u'[':
        // These two must be caught before a class is opened. One matches any character, line ends
        // included, and the other can never match.
        if (pat.mid(i, 3) == QStringLiteral("[^]")) {
          out += QStringLiteral("(?s:.)");
          i += 3;
        } else if (pat.mid(i, 2) == QStringLiteral("[]")) {
          out += QStringLiteral("(?!)");
          i += 2;
        } else {
          inClass = true;
          out += c;
          ++i;
          if (i < n && pat[i] == u'^') {
            out += u'^';
            ++i;
          }
          // A ']' right after '[' or '[^' would be literal in PCRE2 but closes the class in
          // ECMAScript; the two cases above already took the empty classes.
        }
        break;
      case u'$':
        // The double negative means that no character other than a line terminator follows, which
        // is also true at the end of the text. Without multiline \z is used, because PCRE2's own $
        // also matches before a final newline.
        out += options.multiline
                   ? QStringLiteral("(?![^") + regex_detail::kLineTerminators + QStringLiteral("])")
                   : QStringLiteral("\\z");
        ++i;
        break;
      case u'^':
        out += options.multiline ? QStringLiteral("(?<![^") + regex_detail::kLineTerminators +
                                       QStringLiteral("])")
                                 : QStringLiteral("^");
        ++i;
        break;
      case u'.':
        out += options.dotAll ? QStringLiteral("(?s:.)")
                              : QStringLiteral("[^") + regex_detail::kLineTerminators + u']';
        ++i;
        break;
      default:
        out += c;
        ++i;
    }
  }
  return out;
}

// Shared by copies of an EcmaRegex through _d. The translated text and options are kept after
// compiling because matchesWhole builds its second expression from them later.
struct EcmaRegex::Impl {
  QString pattern;
  QRegularExpression re;
  QString translated;
  QRegularExpression::PatternOptions pcreOptions;
  // Mutable because the const matchesWhole fills anchored on its first call; the flag makes that
  // happen once even with several threads.
  mutable std::once_flag anchoredOnce;
  mutable QRegularExpression anchored;
};

EcmaRegex::EcmaRegex(const QString& pattern, RegexOptions options) : _d(std::make_shared<Impl>()) {
  _d->pattern = pattern;
  _d->translated = translate(pattern, options);
  QRegularExpression::PatternOptions opts = QRegularExpression::NoPatternOption;
  if (options.caseInsensitive) opts |= QRegularExpression::CaseInsensitiveOption;
  _d->pcreOptions = opts;
  _d->re = QRegularExpression(_d->translated, opts);
  if (!_d->re.isValid()) {
    throw FormatError(QStringLiteral("Invalid regular expression: %1").arg(_d->re.errorString()),
                      pattern, _d->re.patternErrorOffset());
  }
}

const QString& EcmaRegex::pattern() const {
  return _d->pattern;
}

QString withoutLoneSurrogates(const QString& text) {
  const qsizetype n = text.size();
  const QChar* d = text.constData();
  // The first loop only looks for a lone surrogate, and a text without one is returned with no
  // copy made of its characters. The second resumes at the place found and swaps unit for unit, so
  // indexes do not shift.
  qsizetype i = 0;
  for (; i < n; ++i) {
    const char16_t u = d[i].unicode();
    if (u < 0xD800 || u > 0xDFFF) continue;
    if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(d[i + 1].unicode())) {
      ++i;
      continue;
    }
    break;
  }
  if (i == n) return text;
  QString copy = text;
  QChar* w = copy.data();
  for (; i < n; ++i) {
    const char16_t u = w[i].unicode();
    if (u < 0xD800 || u > 0xDFFF) continue;
    if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(w[i + 1].unicode())) {
      ++i;
      continue;
    }
    w[i] = QChar(0xFFFD);
  }
  return copy;
}

QString EcmaMatch::captured(int n) const {
  // A group that took no part has start -1. The text comes from _subject because the match itself
  // ran on the cleaned copy and could show U+FFFD.
  if (!_m.hasMatch() || _m.capturedStart(n) < 0) return QString();
  return _subject.mid(_m.capturedStart(n), _m.capturedLength(n));
}

QString EcmaMatch::captured(QStringView name) const {
  if (!_m.hasMatch() || _m.capturedStart(name) < 0) return QString();
  return _subject.mid(_m.capturedStart(name), _m.capturedLength(name));
}

EcmaMatch EcmaRegex::match(const QString& subject, qsizetype from) const {
  if (from > subject.size()) return EcmaMatch();
  return EcmaMatch(_d->re.match(withoutLoneSurrogates(subject), from), subject);
}

EcmaMatch EcmaRegex::matchAt(const QString& subject, qsizetype from) const {
  if (from > subject.size()) return EcmaMatch();
  return EcmaMatch(
      _d->re.match(withoutLoneSurrogates(subject), from, QRegularExpression::NormalMatch,
                   QRegularExpression::AnchorAtOffsetMatchOption),
      subject);
}

bool EcmaRegex::matchesWhole(const QString& subject) const {
  // The group keeps an alternation under both anchors: without it, \A would bind only to the first
  // branch of "a|ab". Anchoring also makes the engine try on, so "ab" matches as a whole although
  // a plain search stops at "a".
  std::call_once(_d->anchoredOnce, [this] {
    _d->anchored = QRegularExpression(
        QStringLiteral("\\A(?:") + _d->translated + QStringLiteral(")\\z"), _d->pcreOptions);
  });
  return _d->anchored.match(withoutLoneSurrogates(subject)).hasMatch();
}

std::vector<EcmaMatch> EcmaRegex::matchAll(const QString& subject) const {
  std::vector<EcmaMatch> out;
  const QString clean = withoutLoneSurrogates(subject);
  qsizetype pos = 0;
  while (pos <= clean.size()) {
    QRegularExpressionMatch m = _d->re.match(clean, pos, QRegularExpression::NormalMatch,
                                             regex_detail::regexRepeatMatchOptions(clean, pos));
    if (!m.hasMatch()) break;
    const qsizetype end = m.capturedEnd(0);
    // An empty match has to step on by one unit, or the same match would be found forever.
    pos = end == m.capturedStart(0) ? end + 1 : end;
    out.emplace_back(std::move(m), subject);
  }
  return out;
}

QStringList EcmaRegex::split(const QString& subject) const {
  QStringList out;
  const QString clean = withoutLoneSurrogates(subject);
  const qsizetype size = clean.size();
  // Empty text gives an empty list if the pattern can match it and a list with one empty piece if
  // not.
  if (size == 0) {
    if (!_d->re
             .match(clean, 0, QRegularExpression::NormalMatch,
                    QRegularExpression::AnchorAtOffsetMatchOption)
             .hasMatch())
      out << subject;
    return out;
  }
  // p is where the current piece starts, q where the search goes on. Splitting "ab" by x*: the
  // empty match at 0 equals p and only moves q to 1; the one at 1 cuts off "a" and sets p to 1;
  // there it is skipped again, and "b" is left as the tail.
  qsizetype p = 0, q = 0;
  while (q < size) {
    const QRegularExpressionMatch m = _d->re.match(clean, q, QRegularExpression::NormalMatch,
                                                   regex_detail::regexRepeatMatchOptions(clean, q));
    // A match starting at the very end is ignored, so an empty match there adds no last empty
    // piece.
    if (!m.hasMatch() || m.capturedStart(0) >= size) break;
    const qsizetype s = m.capturedStart(0), e = m.capturedEnd(0);
    if (e == p) {  // an empty match where the current piece starts
      q = s + 1;
      continue;
    }
    out << subject.mid(p, s - p);
    p = e;
    q = p;
  }
  out << subject.mid(p);
  return out;
}

QString EcmaRegex::replaceAll(const QString& subject,
                              const std::function<QString(const EcmaMatch&)>& f) const {
  const auto matches = matchAll(subject);
  if (matches.empty()) return subject;
  QString out;
  qsizetype last = 0;
  for (const EcmaMatch& m : matches) {
    out += QStringView(subject).mid(last, m.start() - last);
    out += f(m);
    last = m.end();
  }
  out += QStringView(subject).mid(last);
  return out;
}

QString EcmaRegex::replaceAll(const QString& subject, const QString& replacement) const {
  return replaceAll(subject, [&](const EcmaMatch& m) { return expandReplacement(m, replacement); });
}

QString EcmaRegex::replaceFirst(const QString& subject, const QString& replacement) const {
  const EcmaMatch m = match(subject);
  if (!m) return subject;
  return subject.left(m.start()) + expandReplacement(m, replacement) + subject.mid(m.end());
}

QString expandReplacement(const EcmaMatch& m, const QString& rep) {
  QString out;
  const QString& s = m.subject();
  const int groups = m.lastGroup();
  for (qsizetype i = 0; i < rep.size(); ++i) {
    const QChar c = rep[i];
    if (c != u'$' || i + 1 >= rep.size()) {
      out += c;
      continue;
    }
    const QChar e = rep[i + 1];
    if (e == u'$') {
      out += u'$';
      ++i;
    } else if (e == u'&') {
      out += m.captured(0);
      ++i;
    } else if (e == u'`') {
      out += s.left(m.start());
      ++i;
    } else if (e == u'\'') {
      out += s.mid(m.end());
      ++i;
    } else if (e.isDigit() && e.unicode() < 0x80) {
      int num = e.unicode() - '0';
      int used = 1;
      // Two digits win when that number is in range: if groups is 12, $12 is group 12; if it is 1,
      // $12 is group 1 followed by a 2.
      if (i + 2 < rep.size() && rep[i + 2].unicode() >= '0' && rep[i + 2].unicode() <= '9') {
        const int two = num * 10 + (rep[i + 2].unicode() - '0');
        if (two >= 1 && two <= groups) num = two, used = 2;
      }
      if (num >= 1 && num <= std::max(groups, 0)) {
        out += m.captured(num);
        i += used;
      } else {
        // $0 or a number out of range keeps the $ as text, and the digits follow as ordinary
        // characters.
        out += c;
      }
    } else if (e == u'<') {
      const qsizetype close = rep.indexOf(u'>', i + 2);
      if (close < 0) {
        out += c;
      } else {
        out += m.captured(QStringView(rep).mid(i + 2, close - i - 2));
        i = close;
      }
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace lw
