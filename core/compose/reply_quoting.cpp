/*
 * Quotes an answered body: runs are laid out into blocks, their lines get a new or deepened
 * prefix, and the text is wrapped to the policy's width. Prefix and text stay apart until
 * rendering, so that a wrapped line can repeat its prefix. The rendered quote is then cut into
 * blocks again, and the reply sets each of them between parts of own text. The same wrapping
 * serves own paragraphs, with an empty prefix.
 */
#include "core/compose/reply_quoting.h"

#include <QHash>

#include "core/compose/quote_chain.h"
#include "core/render/body_layout.h"
#include "core/text/regex.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace reply_quoting_detail {

// Only the first prefix gains a ">", the others are copied: "MK>> AB> " becomes " MK>>> AB> ".
QString deepen(const QuoteChain& chain) {
  QString out = u' ' + chain.segments().first() + u'>';
  if (chain.segments().size() > 1) out += u' ' + chain.segments().mid(1).join(u' ');
  return out + u' ';
}

QString textAfterChain(const QString& line, const QuoteChain& chain) {
  QStringView rest = QStringView(line).mid(chain.textOffset());
  // Just one space belongs to the prefix; further ones are the text's own indentation and stay.
  if (rest.startsWith(u' ')) rest = rest.mid(1);
  return rest.toString();
}

// Works on offsets into the text, so that a long paragraph is wrapped in linear time.
QList<QuotedLine> wrap(const QString& prefix, const QString& text, const QuotePolicy& policy) {
  // With width 72 and the prefix " JS> " there is room for 67 code points. A very long prefix
  // falls back to minTextWidth, and the lines may then exceed the width.
  int room = policy.width - static_cast<int>(codePointCount(prefix));
  if (room < policy.minTextWidth) room = policy.minTextWidth;
  QList<QuotedLine> out;
  const QStringView t = trimRightView(text);
  qsizetype pos = 0;  // where the rest begins
  bool first = true;
  for (;;) {
    // e: just after the first room + 1 code points of the rest; stop when nothing follows.
    qsizetype e = pos;
    for (int k = 0; k < room + 1 && e < t.size(); ++k) e += codePointAt(t, e).length;
    if (e >= t.size()) break;
    // The indentation of the first line is kept, so its spaces must not count as a place to break;
    // a cut there would give an empty line. Later lines start after skipped blanks and have none.
    qsizetype indent = 0;
    if (first)
      while (pos + indent < t.size() && isTrimSpace(t[pos + indent].unicode())) ++indent;
    qsizetype cut = e > pos ? t.mid(pos, e - pos).lastIndexOf(u' ') : -1;
    // No usable space within the room: the word stays whole and the cut moves to the next space
    // after it, even though the line gets too long. The result of indexOf counts from the start of
    // the text, cut from pos.
    if (cut < 0 || cut <= indent) {
      cut = t.indexOf(u' ', pos + indent + 1);
      if (cut >= 0) cut -= pos;
    }
    if (cut < 0) break;
    out.append({false, prefix, trimRightView(t.mid(pos, cut)).toString()});
    pos += cut;
    while (pos < t.size() && isTrimSpace(t[pos].unicode())) ++pos;
    first = false;
  }
  // An empty text still gives one line, which holds just the prefix.
  if (!(pos >= t.size() && !out.isEmpty())) out.append({false, prefix, t.mid(pos).toString()});
  return out;
}

// A preformatted line: kept when it holds at most 80 code points, else wrapped.
QList<QuotedLine> quoteLine(const QString& line, const QuotePolicy& policy, bool alwaysWrap) {
  const auto chain = parseQuoteChain(line, policy.composer);
  const QString prefix = chain ? deepen(*chain) : policy.prefix;
  const QString text = chain ? textAfterChain(line, *chain) : line;
  // The 80 counts the text without its prefix, so a kept line may be longer than the policy's
  // width.
  if (alwaysWrap || codePointCount(text) > 80) return wrap(prefix, text, policy);
  return {QuotedLine{false, prefix, trimRightView(text).toString()}};
}

// A stretch of a paragraph as two parallel lists: entry k of both belongs to the same line, as
// received and as the paragraph's text.
struct Piece {
  QStringList wireLines;
  QStringList texts;
};

}  // namespace reply_quoting_detail
}  // namespace

QString QuotedLine::toString() const {
  if (blank) return QStringLiteral("QuotedLine.blank");
  return QStringLiteral("QuotedLine(") + prefix + u'|' + text + u')';
}

size_t qHash(const QuotedLine& line, size_t seed) noexcept {
  return qHashMulti(seed, line.prefix, line.text, line.blank);
}

QList<QuotedLine> quoteRuns(const QList<QuoteRun>& runs, const QuotePolicy& policy) {
  QList<QuotedLine> out;
  for (const QuoteRun& run : runs) {
    // Stays empty when the run marks no lines; otherwise the predicate owns a copy of the set.
    std::function<bool(int)> marked;
    if (!run.verbatimLines.isEmpty()) {
      const QSet<int> lines = run.verbatimLines;
      marked = [lines](int i) { return lines.contains(i); };
    }
    for (const auto& block : layoutBody(run.text, marked)) {
      if (block->as<BlankBlock>()) {
        out.append(QuotedLine::blankLine());
        continue;
      }
      const auto* para = block->as<ParagraphBlock>();
      if (!para || !policy.unwrap) {
        // Without unwrapping, paragraph lines are still wrapped one by one, whatever their length;
        // lines of other blocks are wrapped only when too long.
        for (const QString& line : block->wireLines())
          out += reply_quoting_detail::quoteLine(line, policy, para != nullptr);
        continue;
      }
      // Pieces cut before lines that begin with a composer-form prefix.
      QList<reply_quoting_detail::Piece> pieces{
          {{para->wireLines().first()}, {para->texts().first()}}};
      for (qsizetype k = 1; k < para->wireLines().size(); ++k) {
        // Joining such a line to the one before would bury its prefix in the middle of the text,
        // so it opens a new piece. The piece is filled at once below and therefore has a first
        // line.
        if (policy.composer && composerQuotePrefixPattern().test(para->texts()[k]))
          pieces.append(reply_quoting_detail::Piece{});
        pieces.last().wireLines << para->wireLines()[k];
        pieces.last().texts << para->texts()[k];
      }
      for (const reply_quoting_detail::Piece& piece : pieces) {
        QString prefix, text;
        if (para->chain()) {
          prefix = reply_quoting_detail::deepen(*para->chain());
          text = piece.texts.join(u' ');
        } else {
          // The paragraph has no chain of its own, but the piece's first line may carry a
          // composer-form one: "A1> hello" gives the prefix " A1>> " and the text "hello".
          const QString& first = piece.wireLines.first();
          const auto chain = parseQuoteChain(first, policy.composer);
          prefix = chain ? reply_quoting_detail::deepen(*chain) : policy.prefix;
          QStringList texts{
              trimRightView(chain ? reply_quoting_detail::textAfterChain(first, *chain) : first)
                  .toString()};
          texts += piece.texts.mid(1);
          text = texts.join(u' ');
        }
        out += reply_quoting_detail::wrap(prefix, text, policy);
      }
    }
  }
  return out;
}

QString renderQuotedLines(const QList<QuotedLine>& lines, const QString& blank) {
  QStringList out;
  out.reserve(lines.size());
  for (const QuotedLine& l : lines) out << (l.blank ? blank : l.prefix + l.text);
  return out.join(u'\n');
}

QString quoteRunsText(const QList<QuoteRun>& runs, const QString& initials, bool unwrap,
                      int width) {
  // The prefix also stands in for blank lines, so a gap inside the quote remains visibly quoted;
  // quoteBlocks treats such a bare prefix as a gap.
  const QString prefix = u' ' + initials + QStringLiteral("> ");
  return renderQuotedLines(quoteRuns(runs, QuotePolicy{prefix, width, 20, unwrap, true}), prefix);
}

QStringList wrapOwnParagraph(const QString& text, int width) {
  QStringList out;
  // A minimum equal to the width and an empty prefix leave the full width as room.
  for (const QuotedLine& l :
       reply_quoting_detail::wrap(QString(), text, QuotePolicy{{}, width, width, true, false}))
    out << l.text;
  return out;
}

QStringList quoteBlocks(const QString& text) {
  QString lf = text;
  lf.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  lf.replace(u'\r', u'\n');
  const QStringList lines = lf.split(u'\n');
  // The key ignores case but not depth: "mk>" and "MK>" belong together, "MK>" and "MK>>" do not.
  // Unquoted lines share the empty key.
  auto keyOf = [](const std::optional<QuoteChain>& chain) {
    return chain ? lowerCase(chain->segments().join(u' ')) : QString();
  };
  QStringList blocks, current;
  QString currentKey = keyOf(parseQuoteChain(lines.first(), true));
  bool gap = false;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    const auto chain = parseQuoteChain(line, true);
    // A line that holds nothing after its prefix is a gap. It ends the block and is itself dropped
    // from the result.
    const bool substantive =
        !line.isEmpty() && (!chain || !isBlank(QStringView(line).mid(chain->textOffset())));
    if (!substantive) {
      gap = true;
      continue;
    }
    const QString key = keyOf(chain);
    // A quoted line whose text begins with "--" opens a new block even under the same key, unless
    // it is the last line.
    const bool signature = i + 1 < lines.size() && chain &&
                           reply_quoting_detail::textAfterChain(line, *chain).startsWith(u"--");
    if (gap || key != currentKey || signature) {
      // The first line may also arrive here, with nothing gathered yet; the test keeps an empty
      // block out.
      if (!current.isEmpty()) blocks << current.join(u'\n');
      current.clear();
      currentKey = key;
    }
    current << line;
    gap = false;
  }
  if (!current.isEmpty()) blocks << current.join(u'\n');
  return blocks;
}

MessageParts MessageParts::replyRuns(const QString& fromName, const QList<QuoteRun>& runs,
                                     bool unwrap, int width) {
  const QString text = quoteRunsText(runs, initialsOf(fromName), unwrap, width);
  // Own parts stand at both ends and between quotes, so two blocks give five parts and no block
  // gives a single own part.
  QList<MessagePart> parts{MessagePart::own()};
  for (const QString& block : quoteBlocks(text))
    parts << MessagePart::quote(block) << MessagePart::own();
  return MessageParts::of(parts);
}

}  // namespace lw
