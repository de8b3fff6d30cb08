/*
 * Finds colour codes, a "|" and two digits from 00 to 23, and either rewrites them as SGR
 * sequences or takes them out and records coloured runs over the remaining text. Both routes rest
 * on scanLine, which skips URLs and tallies the signs for and against a line using codes. The SGR
 * route judges a line by itself, while the projection first surveys the whole text and then walks
 * its lines in order, because colours carry over. In a body with UUE parts, the stretches between
 * them are projected separately against one run budget and laid back over the body's lines.
 */
#include "core/render/pipe_colours.h"

#include <vector>

#include "core/compose/quote_chain.h"
#include "core/render/ansi_detect.h"
#include "core/text/text.h"
#include "core/uue/uue_codec.h"

namespace lw {

namespace {
namespace pipe_colours_detail {

constexpr char16_t kPipeEsc = 0x1B;

bool isPipeDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}
bool isPipeLetter(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isBlankChar(QChar c) {
  return c == u'\t' || c == u' ' || c == QChar(0x00A0);
}

// The code value of a "|" and two digits at i.
int tokenAt(QStringView s, qsizetype i) {
  // Any two digits are accepted here, so the result runs from 0 to 99 and callers must reject
  // values above 23 themselves.
  if (i + 2 >= s.size() || s[i] != u'|' || !isPipeDigit(s[i + 1]) || !isPipeDigit(s[i + 2]))
    return -1;
  return (s[i + 1].unicode() - u'0') * 10 + (s[i + 2].unicode() - u'0');
}

// Positions inside URL tokens, from the first letter of the scheme to the token end; empty when
// nothing is masked.
std::vector<bool> urlMask(QStringView line) {
  // An empty mask means that nothing is masked, so callers must test for that before indexing.
  std::vector<bool> mask;
  if (!line.contains(u"://")) return mask;
  const qsizetype n = line.size();
  qsizetype ts = 0;
  while (ts < n) {
    while (ts < n && isBlankChar(line[ts])) ++ts;
    qsizetype te = ts;
    while (te < n && !isBlankChar(line[te])) ++te;
    const QStringView token = line.mid(ts, te - ts);
    for (qsizetype a = token.indexOf(u"://"); a >= 0; a = token.indexOf(u"://", a + 1)) {
      qsizetype b = a;
      while (b > 0) {
        const QChar c = token[b - 1];
        if (!(isPipeLetter(c) || isPipeDigit(c) || c == u'+' || c == u'-' || c == u'.')) break;
        --b;
      }
      while (b < a && !isPipeLetter(token[b])) ++b;
      if (b < a) {
        if (mask.empty()) mask.assign(n, false);
        for (qsizetype k = ts + b; k < te; ++k) mask[k] = true;
        break;
      }
    }
    ts = te;
  }
  return mask;
}

// The tally for one line. A run is a series of codes with nothing between them; codes counts
// single codes, while followed and digitAdjacent count runs, so "|15|17Hi" gives codes 2 and
// followed 1. A digit-adjacent run is not also counted as followed.
struct LineScan {
  int codes = 0;
  std::vector<qsizetype> positions;
  int followed = 0;
  int digitAdjacent = 0;
  int highCodes = 0;
  int barePipes = 0;
  // A single code above 23 or a "|" without two digits spoils the line, but pipes inside URLs are
  // not counted.
  bool clean() const { return codes >= 1 && highCodes == 0 && barePipes == 0; }
};

// Positions are gathered only with collect; the counts are the same either way.
LineScan scanLine(QStringView line, const std::vector<bool>& mask, bool collect = false) {
  LineScan scan;
  const qsizetype n = line.size();
  auto masked = [&](qsizetype i) { return !mask.empty() && mask[i]; };
  auto unmaskedDigit = [&](qsizetype i) {
    return i >= 0 && i < n && !masked(i) && isPipeDigit(line[i]);
  };
  qsizetype i = 0;
  while (i < n) {
    if (line[i] != u'|' || masked(i)) {
      ++i;
      continue;
    }
    const int code = tokenAt(line, i);
    if (code < 0) {
      ++scan.barePipes;
      ++i;
      continue;
    }
    if (code > 23) {
      ++scan.highCodes;
      i += 3;
      continue;
    }
    const qsizetype runStart = i;
    while (i < n && !masked(i)) {
      const int c = tokenAt(line, i);
      if (c < 0 || c > 23) break;
      ++scan.codes;
      if (collect) scan.positions.push_back(i);
      i += 3;
    }
    // Digits touching a run suggest numbers in a table rather than colours, as in "5|10". One
    // separator may stand between, so "|12.5" counts as adjacent too.
    bool adjacent = unmaskedDigit(runStart - 1) || unmaskedDigit(i);
    if (!adjacent && i < n && !masked(i) && QStringView(u".,:/-").contains(line[i]))
      adjacent = unmaskedDigit(i + 1);
    if (adjacent) {
      ++scan.digitAdjacent;
    } else {
      // Blanks and masked URL characters do not count as following text, so a run with only these
      // after it adds to neither tally.
      qsizetype k = i;
      while (k < n && (isBlankChar(line[k]) || masked(k))) ++k;
      if (k < n) ++scan.followed;
    }
  }
  return scan;
}

// The ANSI colour digit of PC colours 0 to 7.
constexpr char16_t kAnsiDigit[8] = {u'0', u'4', u'2', u'6', u'1', u'5', u'3', u'7'};

// Expects 0 to 23. Codes 0 to 7 send 22 to end the bold that 8 to 15 switch on: 1 gives "[22;34m",
// 9 gives "[1;34m" and 20 gives the background "[41m", each after the escape character.
QString sgrForCode(int code) {
  QString s{QChar(kPipeEsc)};
  if (code < 8)
    s += QStringLiteral("[22;3") + QChar(kAnsiDigit[code]);
  else if (code < 16)
    s += QStringLiteral("[1;3") + QChar(kAnsiDigit[code - 8]);
  else
    s += QStringLiteral("[4") + QChar(kAnsiDigit[code - 16]);
  return s + u'm';
}

// The end (exclusive) of a complete CSI sequence at i, or -1.
qsizetype csiEnd(QStringView s, qsizetype i) {
  if (i + 1 >= s.size() || s[i] != QChar(kPipeEsc) || s[i + 1] != u'[') return -1;
  for (qsizetype j = i + 2; j < s.size(); ++j)
    if (s[j] >= u'\x40' && s[j] <= u'\x7e') return j + 1;
  return -1;
}

// Scans the line with its CSI sequences removed, then maps the positions found back through `at`,
// so that existing sequences are kept in the output. An unclean line is returned unchanged.
QString translateLine(const QString& line) {
  QString rest;
  std::vector<qsizetype> at;  // position in the line of each character of `rest`
  rest.reserve(line.size());
  at.reserve(line.size());
  for (qsizetype i = 0; i < line.size();) {
    const qsizetype e = csiEnd(line, i);
    if (e > 0) {
      i = e;
      continue;
    }
    rest += line[i];
    at.push_back(i);
    ++i;
  }
  const LineScan scan = scanLine(rest, urlMask(rest), true);
  if (!scan.clean()) return line;
  std::vector<bool> codeStart(line.size(), false);
  for (qsizetype p : scan.positions) {
    // A CSI sequence may have stood inside what now reads as one code, as between the digits of
    // "|07". Such a code cannot be replaced as three adjacent characters, so the whole line stays
    // as it was.
    if (at[p + 1] != at[p] + 1 || at[p + 2] != at[p] + 2) return line;
    codeStart[at[p]] = true;
  }
  QString out;
  // The longest sequence has eight characters and replaces three, hence five more per code.
  out.reserve(line.size() + scan.codes * 5);
  for (qsizetype i = 0; i < line.size();) {
    if (codeStart[i]) {
      out += sgrForCode(tokenAt(line, i));
      i += 3;
    } else {
      out += line[i++];
    }
  }
  return out;
}

// Recognises separator, tearline and origin shapes, with at most one leading space skipped. The
// projection starts such a row in the default colours and lets none of its own colours out.
bool isResetRow(QStringView line) {
  if (line.startsWith(u' ')) line = line.mid(1);
  if (line == u"---") return true;
  for (QStringView p : {u"--- ", u"=== ", u"# Origin: ", u"* Origin: ", u"-+- "})
    if (line.startsWith(p)) return true;
  // These marks need a second occurrence later in the line, set between spaces; one at the start
  // alone could be an ordinary bullet.
  for (char16_t mark : {char16_t(0x25A0), char16_t(0x00FE)}) {
    const QString lead = QString(QChar(mark)) + u' ';
    if (line.startsWith(lead) && line.indexOf(u' ' + lead, 2) >= 0) return true;
  }
  return false;
}

bool isBlankLine(QStringView line) {
  for (QChar c : line)
    if (!isBlankChar(c)) return false;
  return true;
}

}  // namespace pipe_colours_detail
}  // namespace

using namespace pipe_colours_detail;

QString PipeRun::toString() const {
  return QStringLiteral("PipeRun(%1, %2, fg: %3, bg: %4)")
      .arg(QString::number(start), QString::number(end), QString::number(fg), QString::number(bg));
}

size_t qHash(const PipeRun& r, size_t seed) noexcept {
  return qHashMulti(seed, r.start, r.end, r.fg, r.bg);
}

QString PipeLine::toString() const {
  QStringList runTexts;
  for (const PipeRun& r : runs) runTexts << r.toString();
  return QStringLiteral("PipeLine(\"") + text + QStringLiteral("\", [") + runTexts.join(u", ") +
         QStringLiteral("], ") + (projected ? QStringLiteral("true") : QStringLiteral("false")) +
         u')';
}

bool isPipeColourCodeAt(QStringView s, qsizetype i) {
  const int code = tokenAt(s, i);
  return code >= 0 && code <= 23;
}

QString translatePipeColoursToSgr(const QString& text, std::optional<int> maxLines) {
  if (!text.contains(u'|')) return text;
  QStringList lines = text.split(u'\n');
  // A negative maxLines is treated as 0, and one beyond the end as all lines.
  const qsizetype limit =
      maxLines ? std::clamp<qsizetype>(*maxLines, 0, lines.size()) : lines.size();
  bool changed = false;
  for (qsizetype k = 0; k < limit; ++k) {
    if (!lines[k].contains(u'|')) continue;
    QString out = translateLine(lines[k]);
    if (out != lines[k]) {
      lines[k] = std::move(out);
      changed = true;
    }
  }
  return changed ? lines.join(u'\n') : text;
}

// Walks the leading stretch of blanks, CSI sequences, colour codes and control codes, copying all
// but the control codes, and stops at the first thing that is none of these. "|CL|07Hi" becomes
// "|07Hi".
QString dropPipeDisplayHeader(const QString& text) {
  static const QStringList controls = {
      QStringLiteral("CL"), QStringLiteral("AO"), QStringLiteral("PO"),
      QStringLiteral("PA"), QStringLiteral("PN"), QStringLiteral("PE"),
      QStringLiteral("DE"), QStringLiteral("AA"), QStringLiteral("CD")};
  const qsizetype n = text.size();
  QString result;
  bool removed = false;
  qsizetype i = 0;
  while (i < n) {
    const QChar c = text[i];
    if (c == u'\t' || c == u'\n' || c == u' ') {
      result += c;
      ++i;
      continue;
    }
    if (c == QChar(kPipeEsc)) {
      const qsizetype e = csiEnd(text, i);
      if (e < 0) break;
      result += QStringView(text).mid(i, e - i);
      i = e;
      continue;
    }
    if (c != u'|' || i + 2 >= n) break;
    const int code = tokenAt(text, i);
    if (code >= 0) {
      if (code > 23) break;
      result += QStringView(text).mid(i, 3);
      i += 3;
      continue;
    }
    if (!controls.contains(QStringView(text).mid(i + 1, 2))) break;
    // A letter or digit right after the two letters means a longer word, such as "|CLEAR", which
    // is text and ends the header.
    if (i + 3 < n && (isPipeLetter(text[i + 3]) || isPipeDigit(text[i + 3]))) break;
    removed = true;
    i += 3;
  }
  if (!removed) return text;
  result += QStringView(text).mid(i);
  return result;
}

bool hasPipeCodeCandidate(const QString& text) {
  if (!text.contains(u'|')) return false;
  for (QStringView line : QStringView(text).split(u'\n')) {
    if (!line.contains(u'|')) continue;
    const LineScan scan = scanLine(line, urlMask(line));
    // One line is enough, but a line whose runs all touch digits, such as "5|10", does not count.
    if (scan.clean() && (scan.followed > 0 || scan.digitAdjacent == 0)) return true;
  }
  return false;
}

std::optional<int> pipeFurnitureFirstLine(const QString& text, qsizetype furnitureOffset,
                                          qsizetype segmentStart) {
  const qsizetype o = furnitureOffset - segmentStart;
  if (o >= text.size()) return std::nullopt;
  int index = 0;
  qsizetype start = 0;
  for (;;) {
    if (start >= o) return index;
    const qsizetype nl = text.indexOf(u'\n', start);
    if (nl < 0) return std::nullopt;
    start = nl + 1;
    ++index;
  }
}

QList<PipeLine> projectPipeColours(const QString& text, PipePolicy policy, PipeBudget* budget,
                                   const std::function<bool(int)>& isFurnitureLine) {
  const QStringList lines = text.split(u'\n');
  QList<PipeLine> out;
  out.reserve(lines.size());
  auto allPlain = [&] {
    for (const QString& l : lines) out.append(PipeLine{l, {}, false});
    return out;
  };
  if (policy == PipePolicy::never || !text.contains(u'|')) return allPlain();
  auto furniture = [&](int k) { return isFurnitureLine && isFurnitureLine(k); };

  // Survey.
  std::vector<std::optional<LineScan>> scans(lines.size());
  std::vector<std::vector<bool>> masks(lines.size());
  int clean = 0, dirty = 0, followed = 0, digitAdjacent = 0;
  for (qsizetype k = 0; k < lines.size(); ++k) {
    if (furniture(static_cast<int>(k)) || !lines[k].contains(u'|')) continue;
    masks[k] = urlMask(lines[k]);
    scans[k] = scanLine(lines[k], masks[k], true);
    const LineScan& s = *scans[k];
    // Lines holding only bare pipes, such as table rows, count as neither clean nor dirty.
    if (s.clean()) {
      ++clean;
      followed += s.followed;
      digitAdjacent += s.digitAdjacent;
    } else if (s.codes > 0 || s.highCodes > 0) {
      ++dirty;
    }
  }
  const bool always = policy == PipePolicy::always;
  // Under auto_ the text as a whole must look coloured: 3 followed runs, 1 digit-adjacent run, 4
  // clean lines and 2 dirty ones pass, while a third dirty line would fail, as 4 is less than 6.
  if (!always && !(followed >= 2 && followed > digitAdjacent && clean >= 2 * dirty))
    return allPlain();

  PipeBudget local;
  PipeBudget& b = budget ? *budget : local;
  // The colours in force at the start of the next line; 7 on 0 is the default and produces no run.
  int fg = 7, bg = 0;
  auto reset = [&] { fg = 7, bg = 0; };
  auto isDefault = [&] { return fg == 7 && bg == 0; };
  for (qsizetype k = 0; k < lines.size(); ++k) {
    const QString& line = lines[k];
    // These lines stay raw and also end any carried colour, so a colour does not reach past a
    // blank line.
    if (furniture(static_cast<int>(k)) || isBlankLine(line) || b.exhausted) {
      reset();
      out.append(PipeLine{line, {}, false});
      continue;
    }
    const bool resetRow = isResetRow(line);
    if (resetRow) reset();
    const std::optional<LineScan>& scan = scans[k];
    // With `always` one valid code is enough; bare pipes and codes above 23 then stay in the text.
    // Under auto_ the line must pass by itself as well, even after the survey succeeded.
    const bool trusted =
        scan && scan->codes >= 1 &&
        (always || (scan->clean() && (scan->followed >= 1 || scan->digitAdjacent == 0)));
    if (trusted) {
      // The codes are removed before looking for a quote prefix, since one may stand in front of
      // or inside it.
      std::vector<bool> isCode(line.size(), false);
      for (qsizetype p : scan->positions) isCode[p] = true;
      QString plain;
      plain.reserve(line.size());
      for (qsizetype i = 0; i < line.size();) {
        if (isCode[i]) {
          i += 3;
        } else {
          plain += line[i++];
        }
      }
      const bool quoted = parseQuotePrefix(plain).has_value();
      if (quoted) reset();
      // Works on copies, so that a line refused by the budget leaves no colour behind.
      int cfg = fg, cbg = bg;
      QList<PipeRun> runs;
      qsizetype textPos = 0, from = 0;
      bool seen = false;
      for (qsizetype i = 0; i < line.size();) {
        if (isCode[i]) {
          // A run is closed when a code follows text, and only if its colours are not the default.
          // "|09Hi|07 x" becomes "Hi x" with the single run 0 to 2 in foreground 9.
          if (seen && !(cfg == 7 && cbg == 0)) runs.append(PipeRun{from, textPos, cfg, cbg});
          const int code = tokenAt(line, i);
          if (code >= 16)
            cbg = code - 16;
          else
            cfg = code;
          from = textPos;
          seen = false;
          i += 3;
        } else {
          ++textPos;
          seen = true;
          ++i;
        }
      }
      if (seen && !(cfg == 7 && cbg == 0)) runs.append(PipeRun{from, textPos, cfg, cbg});
      // A line gets all its runs or none. The first one that does not fit sets exhausted, which
      // keeps the later lines raw, including those of later segments sharing the budget.
      if (b.limit >= runs.size()) {
        b.limit -= static_cast<int>(runs.size());
        out.append(PipeLine{std::move(plain), std::move(runs), true});
        fg = cfg, bg = cbg;
        if (resetRow || quoted) reset();
      } else {
        b.exhausted = true;
        reset();
        out.append(PipeLine{line, {}, false});
      }
      continue;
    }
    // Codes in an untrusted line stay visible as text, but a colour carried from above still
    // covers the line as one run, at the cost of one from the budget.
    const bool quoted = parseQuotePrefix(line).has_value();
    if (quoted) reset();
    if (!isDefault()) {
      if (b.limit < 1) {
        b.exhausted = true;
        reset();
        out.append(PipeLine{line, {}, false});
        continue;
      }
      --b.limit;
      out.append(PipeLine{line, {PipeRun{0, line.size(), fg, bg}}, true});
    } else {
      out.append(PipeLine{line, {}, false});
    }
    if (resetRow || quoted) reset();
  }
  return out;
}

std::optional<QList<PipeLine>> projectSegmentPipeColours(const QString& text, PipePolicy policy,
                                                         PipeBudget* budget,
                                                         qsizetype furnitureOffset,
                                                         qsizetype segmentStart) {
  if (policy == PipePolicy::never || !text.contains(u'|')) return std::nullopt;
  const std::optional<int> first = pipeFurnitureFirstLine(text, furnitureOffset, segmentStart);
  // When no footer line starts within this text, `first` is empty and no line is treated as
  // furniture.
  QList<PipeLine> lines = projectPipeColours(
      text, policy, budget, [first](int k) { return first.has_value() && k >= *first; });
  for (const PipeLine& l : lines)
    if (l.projected) return lines;
  return std::nullopt;
}

namespace {
namespace pipe_colours_detail {

struct TextSegment {
  qsizetype offset;
  qsizetype length;
};

// The text between the UUE parts; the footer lines right after a part belong to the part.
std::vector<TextSegment> textSegments(const QString& body, const QList<PipeUueSpan>& parts) {
  std::vector<TextSegment> out;
  const qsizetype n = body.size();
  qsizetype pos = 0;
  for (const PipeUueSpan& part : parts) {
    // Clamping to pos and the body size keeps segments in order and within bounds even if parts
    // overlap or reach past the end.
    const qsizetype start = std::clamp(std::max(part.start, pos), qsizetype(0), n);
    if (start > pos) out.push_back({pos, start - pos});
    pos = std::clamp(std::max(part.end, start), qsizetype(0), n);
    if (pos < n && body[pos] == u'\n') ++pos;
    // Repeats because several footer lines may follow a part, with at most two blank lines before
    // each. Blanks are passed with q alone, so they stay in the text unless a footer is found
    // after them.
    for (bool moved = true; moved;) {
      moved = false;
      qsizetype q = pos;
      int blanks = 0;
      while (q < n) {
        qsizetype e = body.indexOf(u'\n', q);
        if (e < 0) e = n;
        const QStringView line = QStringView(body).mid(q, e - q);
        if (isBlank(line) && blanks < 2) {
          ++blanks;
          q = e < n ? e + 1 : n;
          continue;
        }
        if (parseUueSectionFooter(trimText(line))) {
          pos = e < n ? e + 1 : n;
          moved = true;
        }
        break;
      }
    }
  }
  if (pos < n) out.push_back({pos, n - pos});
  return out;
}

}  // namespace pipe_colours_detail
}  // namespace

std::optional<QList<PipeLine>> projectBodyPipeColours(const QString& body,
                                                      const QList<PipeUueSpan>& parts,
                                                      PipePolicy policy, PipeBudget* budget,
                                                      qsizetype furnitureOffset) {
  if (policy == PipePolicy::never || !body.contains(u'|')) return std::nullopt;
  PipeBudget local;
  PipeBudget* b = budget ? budget : &local;
  if (parts.isEmpty()) {
    // Text that already looks like ANSI art is left out of the projection, here as a whole and
    // below by segment.
    if (looksAnsi(body)) return std::nullopt;
    return projectSegmentPipeColours(body, policy, b, furnitureOffset, 0);
  }
  std::optional<QList<PipeLine>> result;
  for (const TextSegment& seg : textSegments(body, parts)) {
    const QString text = body.mid(seg.offset, seg.length);
    // Results are copied back by whole body lines, so a segment that begins or ends in the middle
    // of a line is skipped.
    const bool atLineStart = seg.offset == 0 || body[seg.offset - 1] == u'\n';
    const bool endsLine = text.endsWith(u'\n') || seg.offset + seg.length == body.size();
    if (!atLineStart || !endsLine || looksAnsi(text)) continue;
    std::optional<QList<PipeLine>> lines =
        projectSegmentPipeColours(text, policy, b, furnitureOffset, seg.offset);
    if (!lines) continue;
    // Created at the first projected segment, filled with the raw body lines so that parts and
    // skipped segments keep their place.
    if (!result) {
      result.emplace();
      for (const QString& l : body.split(u'\n')) result->append(PipeLine{l, {}, false});
    }
    const qsizetype first = QStringView(body).left(seg.offset).count(u'\n');
    qsizetype count = lines->size();
    // Splitting "a\nb\n" yields three pieces; the empty last one would overwrite the body line
    // after the segment, which may belong to a part.
    if (text.endsWith(u'\n')) --count;
    for (qsizetype k = 0; k < count && first + k < result->size(); ++k)
      (*result)[first + k] = (*lines)[k];
  }
  return result;
}

}  // namespace lw
