/*
 * Decides, line by line, whether a hard line break in a message body was made by wrapping or was
 * meant to stand. layoutBody first measures the whole body: widths, quote chains, the usual wrap
 * column and a margin for each line. A second pass reads those measurements and keeps at most one
 * block open, either a paragraph or a preformatted run, closing it when the next line does not
 * belong. The margins must be complete before that pass starts, because a line is judged against
 * the lines after it as well as those before.
 */
#include "core/render/body_layout.h"

#include <unordered_map>

#include "core/render/message_footer.h"
#include "core/text/regex.h"
#include "core/text/text.h"
#include "core/uue/uue_codec.h"

namespace lw {

namespace {
namespace body_layout_detail {

const EcmaRegex& centredRe() {
  static const EcmaRegex re(QStringLiteral("^ {6,}\\S"));
  return re;
}

// One to three digits with "." or ")", or a bullet, and then white space: "12. text" matches,
// while "1999. text" and "-text" do not.
const EcmaRegex& listItemRe() {
  static const EcmaRegex re(QStringLiteral("^\\s{0,4}(?:\\d{1,3}[.)]|[-*\u2022+o])\\s"));
  return re;
}

const EcmaRegex& boxDrawingRe() {
  static const EcmaRegex re(QStringLiteral("[\u2500-\u257F\u2580-\u259F\u25A0-\u25FF]"));
  return re;
}

// Three or more spaces between two visible characters suggest a table. Two spaces after a sentence
// do not match.
const EcmaRegex& columnGapRe() {
  static const EcmaRegex re(QStringLiteral("\\S {3,}\\S"));
  return re;
}

// The same frame character must stand at both ends. Callers also require a width above 8, so a
// short "*word*" stays prose.
const EcmaRegex& framedRe() {
  static const EcmaRegex re(QStringLiteral("^\\s*([*|+#!/\\\\]).*\\1\\s*$"));
  return re;
}

// One symbol repeated at least six times, since the captured character is followed by five or more
// copies: "------" matches, "-----" and "-=-=-=" do not.
const EcmaRegex& ruleLineRe() {
  static const EcmaRegex re(QStringLiteral("^\\s*([^\\p{L}\\p{N}\\s])\\1{5,}\\s*$"));
  return re;
}

int width(QStringView s) {
  return static_cast<int>(codePointCount(s));
}

int trimmedWidth(QStringView s) {
  return width(trimRightView(s));
}

qsizetype indentOf(QStringView s) {
  return s.size() - trimLeftView(s).size();
}

// One of . ! ? … : ; followed only by closing characters up to the end.
bool endsSentence(QStringView s) {
  // For a line ending in done.") the index steps back over the bracket and the quote, and the full
  // stop decides.
  qsizetype i = s.size();
  auto closing = [](QChar c) {
    return c == u')' || c == u'"' || c == u'\u00BB' || c == u'\u201D' || c == u'\'';
  };
  while (i > 0 && closing(s[i - 1])) --i;
  if (i == 0) return false;
  const QChar c = s[i - 1];
  return c == u'.' || c == u'!' || c == u'?' || c == u'\u2026' || c == u':' || c == u';';
}

bool hardPreformatted(const QString& s) {
  return boxDrawingRe().test(s) || columnGapRe().test(s) || s.contains(u'\t') ||
         (width(s) > 8 && framedRe().test(s)) || ruleLineRe().test(s);
}

bool verbatim(const QString& s) {
  return hardPreformatted(s) || isTearline(s) || isOriginLine(s) || isUueDataLine(s);
}

// Applied to the text after a line's quote chain.
bool quotedVerbatim(QStringView afterChain) {
  // The frame and rule patterns are anchored at the line start, so a quote prefix would hide ">
  // ------" from them. That is why the quoted text is tested again without its chain.
  const QString t = (afterChain.startsWith(u' ') ? afterChain.mid(1) : afterChain).toString();
  const QStringView left = trimLeftView(t);
  return ruleLineRe().test(t) || (width(t) > 8 && framedRe().test(t)) || isTearline(left) ||
         left.startsWith(u"* Origin: ");
}

int wrapFromWidths(const std::vector<int>& widths) {
  std::unordered_map<int, int> counts;
  for (int w : widths)
    if (w >= 40) ++counts[w];
  // The map has no fixed order, so the tie rule is what makes the result repeatable: widths 70,
  // 70, 74, 74 and 30 give 74 in whatever order they are visited.
  int best = 72, bestCount = 0;
  for (const auto& [w, c] : counts) {
    if (c > bestCount || (c == bestCount && w > best)) {
      best = w;
      bestCount = c;
    }
  }
  return bestCount == 0 ? 72 : best;
}

// The margin of a group of lines: the wrap column of those at least 40 wide, when three are.
std::optional<int> marginFromWidths(const std::vector<int>& widths) {
  int wide = 0;
  for (int w : widths)
    if (w >= 40) ++wide;
  if (wide < 3) return std::nullopt;
  return wrapFromWidths(widths);
}

struct LineInfo {
  bool blank = false;
  int width = 0;  // after trimming trailing white space
  std::optional<QuoteChain> chain;
  // The width this line's paragraph is taken to be wrapped at, filled in once all widths are
  // known.
  int margin = 0;
};

// wireLines and texts grow together, one entry each per line. An open paragraph holds at least one
// line, which the join test relies on when it reads the last text.
struct OpenParagraph {
  std::optional<QuoteChain> chain;
  QStringList wireLines;
  QStringList texts;
};

}  // namespace body_layout_detail
}  // namespace

int estimateWrapColumn(const QStringList& lines) {
  std::vector<int> widths;
  widths.reserve(static_cast<size_t>(lines.size()));
  for (const QString& line : lines) widths.push_back(body_layout_detail::trimmedWidth(line));
  return body_layout_detail::wrapFromWidths(widths);
}

BodyLayout layoutBody(const QString& body, const std::function<bool(int)>& isVerbatimLine) {
  QStringList lines = body.split(u'\n');
  // A final newline ends the last line and does not start another: "a\n" is one line, "a\n\n" is
  // two. An empty body keeps its single empty line.
  if (lines.size() >= 2 && lines.last().isEmpty()) lines.removeLast();
  const qsizetype n = lines.size();

  // Widths, chains and the two wrap columns.
  std::vector<body_layout_detail::LineInfo> info(static_cast<size_t>(n));
  std::vector<int> allWidths, proseWidths;
  allWidths.reserve(static_cast<size_t>(n));
  std::vector<bool> centred(static_cast<size_t>(n));
  for (qsizetype i = 0; i < n; ++i) {
    body_layout_detail::LineInfo& li = info[i];
    li.blank = isBlank(lines[i]);
    li.width = body_layout_detail::trimmedWidth(lines[i]);
    if (!li.blank) li.chain = parseQuoteChain(lines[i]);
    centred[i] = body_layout_detail::centredRe().test(lines[i]);
    allWidths.push_back(li.width);
    if (!centred[i]) proseWidths.push_back(li.width);
  }
  const int wrap = body_layout_detail::wrapFromWidths(allWidths);
  // Leaves out centred lines, so that headings do not shift the column that centred lines are
  // later compared with.
  const int proseWrap = body_layout_detail::wrapFromWidths(proseWidths);
  // The writer's own lines are measured among themselves: a few wider quoted lines (each width
  // once, like every line of a paragraph wrapped at 68 to 71) would otherwise set the column and
  // make every line of the paragraph count as short.
  std::vector<int> ownWidths;
  for (qsizetype i = 0; i < n; ++i)
    if (!info[i].blank && !info[i].chain) ownWidths.push_back(info[i].width);
  const int ownWrap = body_layout_detail::marginFromWidths(ownWidths).value_or(wrap);

  // Margins: per chain key over the whole body, per run of consecutive lines with one key.
  std::unordered_map<QString, std::vector<int>> keyWidths;
  for (qsizetype i = 0; i < n; ++i) {
    if (info[i].chain) keyWidths[info[i].chain->key()].push_back(info[i].width);
  }
  std::unordered_map<QString, std::optional<int>> keyMargins;
  for (const auto& [key, widths] : keyWidths)
    keyMargins.emplace(key, body_layout_detail::marginFromWidths(widths));
  // Starting values, which stay in place for a quoted run when neither the run nor its key has
  // enough wide lines.
  for (qsizetype i = 0; i < n; ++i) info[i].margin = info[i].chain ? wrap : ownWrap;
  for (qsizetype i = 0; i < n;) {
    if (!info[i].chain) {
      ++i;
      continue;
    }
    const QString& key = info[i].chain->key();
    qsizetype j = i;
    std::vector<int> runWidths;
    // A blank line has no chain and so ends the run, as does a change of key.
    while (j < n && info[j].chain && info[j].chain->key() == key)
      runWidths.push_back(info[j++].width);
    std::optional<int> margin = body_layout_detail::marginFromWidths(runWidths);
    // A run with two wide lines is too short to show its own margin, so it borrows the one
    // measured for the same key across the body.
    if (!margin) margin = keyMargins[key];
    if (margin)
      for (qsizetype k = i; k < j; ++k) info[k].margin = *margin;
    i = j;
  }

  BodyLayout blocks;
  std::optional<body_layout_detail::OpenParagraph> para;
  std::optional<QStringList> pre;
  // Full width of the previous prose line, quote prefix included, as the margins are measured that
  // way too. It is zero after a blank or preformatted line.
  int prevWidth = 0;
  // Indent of the open paragraph while it consists of centred lines only. When empty, it equals no
  // indent.
  std::optional<qsizetype> centredIndent;
  bool fromEmptyQuote = false;
  bool hasComposerLine = false;
  bool prevWasPreformatted = false;

  auto closeParagraph = [&] {
    if (!para) return;
    blocks.push_back(std::make_shared<ParagraphBlock>(
        std::move(para->chain), std::move(para->wireLines), std::move(para->texts)));
    // The members have been moved out, so the paragraph must not be seen as open any longer.
    para.reset();
  };
  auto closePreformatted = [&] {
    if (!pre) return;
    blocks.push_back(std::make_shared<PreformattedBlock>(std::move(*pre)));
    pre.reset();
  };
  // prevWasPreformatted is left out, because the two callers set it to different values.
  auto resetState = [&] {
    prevWidth = 0;
    centredIndent.reset();
    fromEmptyQuote = false;
    hasComposerLine = false;
  };

  for (qsizetype i = 0; i < n; ++i) {
    const QString& line = lines[i];
    const body_layout_detail::LineInfo& li = info[i];
    // The callback is optional, and calling an empty std::function would throw.
    const bool marked = isVerbatimLine && isVerbatimLine(static_cast<int>(i));

    if (li.blank && !marked) {
      closeParagraph();
      closePreformatted();
      blocks.push_back(std::make_shared<BlankBlock>(line));
      resetState();
      prevWasPreformatted = false;
      continue;
    }

    const bool isCentred = centred[i];
    const qsizetype indent = body_layout_detail::indentOf(line);
    // A centred line continues a paragraph only at the same indent and after a line that came
    // within three columns of the prose wrap column.
    const bool continuesCentred =
        isCentred && para && !fromEmptyQuote && centredIndent == indent &&
        prevWidth >= proseWrap - 3 &&
        !body_layout_detail::listItemRe().test(trimLeftView(line).toString());

    bool preformatted = marked || body_layout_detail::hardPreformatted(line) || isTearline(line) ||
                        isOriginLine(line) || isUueDataLine(line) ||
                        (li.chain && body_layout_detail::quotedVerbatim(
                                         QStringView(line).mid(li.chain->textOffset())));
    if (!preformatted && isCentred && !continuesCentred) {
      bool indentedProse = false;
      if (!prevWasPreformatted) {
        if (li.width > 80) {
          indentedProse = true;
        } else if (li.width >= proseWrap - 3 && i + 1 < n && !info[i + 1].blank) {
          const QString& next = lines[i + 1];
          indentedProse = !body_layout_detail::verbatim(next) && !parseQuotePrefix(next) &&
                          (!centred[i + 1] || body_layout_detail::indentOf(next) == indent);
        }
      }
      preformatted = !indentedProse;
    }
    if (preformatted) {
      closeParagraph();
      if (!pre) pre.emplace();
      pre->append(line);
      resetState();
      prevWasPreformatted = true;
      continue;
    }

    // Prose.
    QStringView rest = li.chain ? QStringView(line).mid(li.chain->textOffset()) : QStringView(line);
    // Drops a single space, so any deeper indent is still visible to the join test below.
    if (rest.startsWith(u' ')) rest = rest.mid(1);
    rest = trimRightView(rest);
    const bool emptyQuote = li.chain && rest.isEmpty();
    const bool composerLine =
        !isCentred && composerQuotePrefixPattern().test(li.chain ? rest.toString() : line);

    bool joins = false;
    if (isCentred) {
      joins = continuesCentred;
    } else if (para && !emptyQuote && !fromEmptyQuote && !(composerLine && hasComposerLine)) {
      const bool sameChain = para->chain.has_value() == li.chain.has_value() &&
                             (!li.chain || para->chain->key() == li.chain->key());
      bool breaks = false;
      if (sameChain) {
        const int m = li.margin;
        const QString& last = para->texts.last();
        const bool lastEnds = body_layout_detail::endsSentence(last);
        const int lineWrap = li.chain ? wrap : ownWrap;
        const bool isShort =
            prevWidth < lineWrap - 3 && (m >= lineWrap || prevWidth < m - 3 || lastEnds);
        if (isShort) {
          bool overflows = false;
          // A line may be short only because the next word did not fit. With a margin of 72 and a
          // previous width of 62, a first word of 12 makes 75 and the lines join; a word of 5
          // makes 68, so the break was meant. A second leading space gives an empty word, which
          // also keeps the break.
          if (m >= 60 && prevWidth >= 40 && prevWidth >= m - 16 && !lastEnds) {
            const qsizetype space = rest.indexOf(u' ');
            const QStringView word = space < 0 ? rest : rest.left(space);
            const int w = body_layout_detail::width(word);
            overflows = w >= 1 && w <= 24 && !word.contains(u"://") && !word.contains(u'@') &&
                        prevWidth + w + 1 > m;
          }
          breaks = !overflows;
        }
      }
      joins = sameChain && !breaks && !body_layout_detail::listItemRe().test(rest.toString());
    }

    if (joins) {
      para->wireLines.append(line);
      para->texts.append(isCentred ? trimView(line).toString() : rest.toString());
      // Once an ordinary line has joined, later centred lines can no longer continue this
      // paragraph.
      if (!isCentred) centredIndent.reset();
    } else {
      closeParagraph();
      closePreformatted();
      para.emplace();
      para->chain = isCentred ? std::nullopt : li.chain;
      para->wireLines.append(line);
      // The first centred line keeps its indent, while lines joined to it are trimmed on both
      // sides.
      para->texts.append(isCentred ? trimRightView(line).toString() : rest.toString());
      centredIndent = isCentred ? std::optional<qsizetype>(indent) : std::nullopt;
      fromEmptyQuote = emptyQuote;
      hasComposerLine = false;
    }
    // Must follow the branch above, which clears the flag for a new paragraph.
    if (composerLine) hasComposerLine = true;
    prevWidth = li.width;
    closePreformatted();
    prevWasPreformatted = false;
  }
  closeParagraph();
  closePreformatted();
  return blocks;
}

}  // namespace lw
