/*
 * Edits a draft held as one string with caret offsets, and derives reply subjects. Both text edits
 * first pass the text and its offsets through normalizeLineBreaks, so they search for LF alone and
 * hand back LF text with a caret that fits it. Subjects go through applyReplyRe, which leaves,
 * prefixes, counts or strips according to a mode that converts to and from its stored name.
 */
#include "core/compose/draft_edits.h"

#include "core/compose/quote_chain.h"
#include "core/compose/reply_quoting.h"
#include "core/text/regex.h"
#include "core/text/text.h"

namespace lw {

QString name(ReplyReMode mode) {
  switch (mode) {
    case ReplyReMode::off:
      return QStringLiteral("off");
    case ReplyReMode::plain:
      return QStringLiteral("plain");
    case ReplyReMode::numeric:
      return QStringLiteral("numeric");
    case ReplyReMode::strip:
      return QStringLiteral("strip");
  }
  return QString();
}

std::optional<ReplyReMode> replyReModeFromName(const QString& name) {
  // Comparing with name() keeps each spelling in one place, but a new mode must join this list or
  // its name will not read back. The parameter hides the function, hence lw::name below.
  for (ReplyReMode m :
       {ReplyReMode::off, ReplyReMode::plain, ReplyReMode::numeric, ReplyReMode::strip})
    if (lw::name(m) == name) return m;
  return std::nullopt;
}

std::pair<QList<qsizetype>, QString> normalizeLineBreaks(const QString& text,
                                                         const QList<qsizetype>& offsets) {
  // Without a CR the offsets come back as given, even out of range, so a caller that needs them in
  // range clamps them itself.
  if (!text.contains(u'\r')) return {offsets, text};
  const qsizetype n = text.size();
  QString out;
  out.reserve(n);
  // Output position for every input position, and one more for the end of the text. In "a\r\nb"
  // offsets 1 and 2 both become 1, and 3 becomes 2.
  std::vector<qsizetype> map(static_cast<size_t>(n) + 1);
  for (qsizetype i = 0; i < n; ++i) {
    map[i] = out.size();
    const QChar c = text[i];
    if (c == u'\r') {
      if (i + 1 < n && text[i + 1] == u'\n') continue;
      out += u'\n';
    } else {
      out += c;
    }
  }
  map[n] = out.size();
  QList<qsizetype> mapped;
  for (qsizetype o : offsets) mapped << map[std::clamp<qsizetype>(o, 0, n)];
  return {mapped, out};
}

std::optional<std::pair<QString, qsizetype>> reflowOwnParagraph(const QString& text,
                                                                qsizetype caret, int width) {
  const auto [offsets, t] = normalizeLineBreaks(text, {caret});
  const qsizetype c = std::clamp<qsizetype>(offsets.first(), 0, t.size());
  // A caret at 0 skips the search, because lastIndexOf takes -1 as the last character.
  const qsizetype lineStart = c == 0 ? 0 : t.lastIndexOf(u'\n', c - 1) + 1;
  qsizetype lineEnd = t.indexOf(u'\n', c);
  if (lineEnd < 0) lineEnd = t.size();
  if (isBlank(QStringView(t).mid(lineStart, lineEnd - lineStart))) return std::nullopt;
  // Only an empty line bounds a paragraph. A line of spaces stays inside it and is dropped when
  // the words are gathered.
  qsizetype start = 0;
  if (c > 0) {
    const qsizetype gap = t.lastIndexOf(QStringLiteral("\n\n"), c - 1);
    if (gap >= 0) start = gap + 2;
  }
  qsizetype end = t.indexOf(QStringLiteral("\n\n"), c);
  if (end < 0) end = t.size();
  if (end <= start) return std::nullopt;
  const QString paragraph = t.mid(start, end - start);
  if (isBlank(paragraph)) return std::nullopt;
  const QStringList lines = paragraph.split(u'\n');
  // A single quoted line cancels the reflow, which would otherwise run quoted and own text
  // together.
  for (int d : quoteLineDepths(lines))
    if (d != 0) return std::nullopt;
  QStringList words;
  for (const QString& line : lines) {
    const QStringView trimmed = trimView(line);
    if (!trimmed.isEmpty()) words << trimmed.toString();
  }
  const QString reflowed = wrapOwnParagraph(words.join(u' '), width).join(u'\n');
  if (reflowed == paragraph) return std::nullopt;
  return std::make_pair(t.left(start) + reflowed + t.mid(end), start + reflowed.size());
}

std::pair<qsizetype, QString> removeLines(const QString& text, qsizetype a, qsizetype b) {
  const qsizetype lo0 = std::clamp<qsizetype>(std::min(a, b), 0, text.size());
  const qsizetype hi0 = std::clamp<qsizetype>(std::max(a, b), 0, text.size());
  const auto [offsets, t] = normalizeLineBreaks(text, {lo0, hi0});
  const qsizetype lo = offsets[0], hi = offsets[1];
  const qsizetype start = lo == 0 ? 0 : t.lastIndexOf(u'\n', lo - 1) + 1;
  qsizetype end = hi;
  // A selection ending just after a line break does not cover the next line: in "a\nb\nc", 0 to 2
  // removes only "a". A bare caret must not step back, or it would take the previous line.
  if (lo < hi && end > 0 && t[end - 1] == u'\n') --end;
  const qsizetype e = t.indexOf(u'\n', end);
  if (e >= 0) return {start, t.left(start) + t.mid(e + 1)};
  // The last line has no break after it, so the one before it goes instead: "a\nb" with the caret
  // in "b" leaves "a" and caret 1.
  const QString kept = start > 0 ? t.left(start - 1) : QString();
  return {kept.size(), kept};
}

QString applyReplyRe(const QString& subject, ReplyReMode mode) {
  switch (mode) {
    case ReplyReMode::off:
      return subject;
    case ReplyReMode::plain: {
      const QString t = trimView(subject).toString();
      if (lowerCase(QStringView(t).left(3)) == u"re:") return t;
      return QStringLiteral("Re: ") + t;
    }
    case ReplyReMode::numeric: {
      const QString t = trimView(subject).toString();
      // "Re: x" counts as the first reply and becomes "Re^2: x"; the space after the colon is
      // required.
      if (lowerCase(QStringView(t).left(4)) == u"re: ") return QStringLiteral("Re^2: ") + t.mid(4);
      if (lowerCase(QStringView(t).left(3)) == u"re^") {
        qsizetype k = 3;
        while (k < t.size() && t[k] >= u'0' && t[k] <= u'9') ++k;
        // For "Re^2: x" k stops at 4, the count 2 becomes 3, and the text resumes at k + 2, past
        // the colon and space.
        if (k > 3 && QStringView(t).mid(k).startsWith(u": ")) {
          // The count must fit a signed 64-bit integer and leave room for one more.
          bool ok = true;
          qint64 n = 0;
          for (qsizetype i = 3; i < k && ok; ++i) {
            const int digit = t[i].unicode() - '0';
            if (n > (std::numeric_limits<qint64>::max() - digit) / 10)
              ok = false;
            else
              n = n * 10 + digit;
          }
          // A count that cannot be raised leaves the trimmed subject as it is.
          if (!ok || n == std::numeric_limits<qint64>::max()) return t;
          return QStringLiteral("Re^%1: ").arg(n + 1) + t.mid(k + 2);
        }
      }
      return QStringLiteral("Re: ") + t;
    }
    case ReplyReMode::strip:
      return stripReplyTokens(subject);
  }
  return subject;
}

QString stripReplyTokens(const QString& subject) {
  static const EcmaRegex token(QStringLiteral("re(\\^\\d+|\\[\\d+\\])?\\s*:\\s*"),
                               RegexOptions{true});
  const QString t = trimView(subject).toString();
  qsizetype pos = 0;
  for (;;) {
    // Each token is matched against a window that grows only while the match might reach past
    // it, so that a subject of many tokens is stripped in linear time.
    const qsizetype rest = t.size() - pos;
    qsizetype w = std::min<qsizetype>(rest, 64);
    EcmaMatch m = token.matchAt(t.mid(pos, w), 0);
    // A failed match may only mean that the window cut a token short, and a match ending at the
    // window's edge may go on, so both are retried with more text.
    while ((!m || m.end() == w) && w < rest) {
      w = std::min(rest, w * 4);
      m = token.matchAt(t.mid(pos, w), 0);
    }
    // An empty match would not advance pos and the loop would not end.
    if (!m || m.end() == 0) break;
    pos += m.end();
  }
  return t.mid(pos);
}

}  // namespace lw
