/*
 * Turns a body's text into styled runs, line by line. colorizeQuotes picks each line's colour from
 * its quote initials, scans its stylecodes and hands it to linkifyLine, which lays down links and
 * stylecodes, then pipe colours, then search hits, so a later paint wins where they meet. Each of
 * these steps only cuts and restyles: the joined run texts stay the line's text, which is why
 * offsets of pipe runs and hit ranges still fit after earlier cuts. Inline images follow their
 * line as runs without text.
 */
#include "core/render/body/quote_spans.h"

#include <QUrl>
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "core/compose/quote_chain.h"
#include "core/render/body/body_colours.h"
#include "core/render/message_footer.h"
#include "core/text/regex.h"
#include "core/text/text.h"
#include "core/uue/uue_codec.h"

namespace lw {

namespace {
namespace quote_spans_detail {

// One line of a text: where it starts and how long it is, without its line end.
struct LineAt {
  qsizetype start;
  qsizetype length;
};

// The lines of the text split at CR LF, CR or LF.
QList<LineAt> linesOf(const QString& text) {
  QList<LineAt> out;
  qsizetype start = 0;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c != u'\n' && c != u'\r') continue;
    out.append({start, i - start});
    // Steps over the LF of a CR LF pair, which would otherwise add an empty line.
    if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // What follows the last line end counts as a line even when empty: "a" plus LF gives (0, 1) and
  // (2, 0), and an empty text gives one line.
  out.append({start, n - start});
  return out;
}

// The ranges of the sorted list that overlap [s, e), cut to it and shifted by −s; `from` moves
// past the ranges that end before e.
QList<HitRange> cutRanges(const QList<HitRange>& ranges, qsizetype& from, qsizetype s,
                          qsizetype e) {
  // For the line from 4 to 10, the ranges (2, 5) and (8, 12) give (0, 1) and (4, 6). `from` stops
  // at the first range that ends after s, so a range reaching into the next line is met again
  // there. Calls must therefore come with rising s.
  QList<HitRange> out;
  while (from < ranges.size() && ranges[from].second <= s) ++from;
  for (qsizetype k = from; k < ranges.size() && ranges[k].first < e; ++k) {
    const qsizetype a = std::max(ranges[k].first, s);
    const qsizetype b = std::min(ranges[k].second, e);
    if (b > a) out.append({a - s, b - s});
  }
  return out;
}

// Which ranges of a line some link overlaps (start < link end and link start < end), asked of
// the links' starts in order with the furthest end reached so far: a binary search per question.
class LinkCover {
 public:
  explicit LinkCover(const QList<UrlMatch>& urls) {
    _links.reserve(urls.size());
    for (const UrlMatch& u : urls) _links.push_back({u.start, u.end});
    if (!std::is_sorted(_links.begin(), _links.end())) std::sort(_links.begin(), _links.end());
    // Links (0, 10) and (2, 5) are stored as (0, 10) and (2, 10). The last link that starts before
    // a question's end then answers for all links before it: asked about 6 to 8, the plain end 5
    // would miss the first link.
    qsizetype reach = std::numeric_limits<qsizetype>::min();
    for (auto& [start, end] : _links) {
      reach = std::max(reach, end);
      end = reach;
    }
  }

  bool overlaps(qsizetype start, qsizetype end) const {
    // The links that start before `end`; of those, the furthest end.
    const auto past = std::partition_point(_links.begin(), _links.end(),
                                           [end](const auto& link) { return link.first < end; });
    return past != _links.begin() && start < std::prev(past)->second;
  }

 private:
  // Each link's start with the furthest end of the links up to it, in order of start.
  std::vector<std::pair<qsizetype, qsizetype>> _links;
};

}  // namespace quote_spans_detail
}  // namespace

Argb QuoteColourTable::colourFor(const QString& initials, const QList<Argb>& cycle) {
  auto it = _colours.constFind(initials);
  if (it != _colours.cend()) return *it;
  const QList<Argb> used = cycle.isEmpty() ? BodyColours::defaultQuoteCycle() : cycle;
  // The table's size is the next position in the cycle, so with four colours the fifth new author
  // gets the first one again. A known author keeps the stored colour even if another cycle is
  // passed later.
  const Argb c = used[_colours.size() % used.size()];
  _colours.insert(initials, c);
  return c;
}

StyledRuns paintPipeRuns(const StyledRuns& runs, const QList<PipeRun>& pipeRuns,
                         const PipeStyleFn& paint, const RunStyle& linkStyle) {
  if (pipeRuns.isEmpty() || !paint) return runs;
  StyledRuns out;
  out.reserve(runs.size() + pipeRuns.size() * 2);
  qsizetype s = 0;
  qsizetype j = 0;
  for (const StyledRun& run : runs) {
    if (run.text.isEmpty()) {
      out.append(run);
      continue;
    }
    const qsizetype e = s + run.text.size();
    // Exactly the link style also marks a run as a link, and the paint function is told so it can
    // treat links differently.
    const bool link = run.isLink() || run.style == linkStyle;
    auto piece = [&](qsizetype a, qsizetype b, const RunStyle& style) {
      // Copies the whole run, so link and other marks survive the cut.
      StyledRun p = run;
      p.text = run.text.mid(a - s, b - a);
      p.style = style;
      out.append(std::move(p));
    };
    qsizetype a = s;
    bool cut = false;
    while (j < pipeRuns.size()) {
      const PipeRun& r = pipeRuns[j];
      if (r.start >= e) break;
      // For a run from 10 to 20 and a pipe run from 14 to 25, 10 to 14 keeps its style and 14 to
      // 20 is painted. The pipe run ends past e, so j stays on it for the next run.
      const qsizetype b = std::max(r.start, a);
      const qsizetype m = std::min(r.end, e);
      if (b < m) {
        if (a < b) piece(a, b, run.style);
        piece(b, m, paint(run.style, r.fg, r.bg, link));
        a = m;
        cut = true;
      }
      if (r.end > e) break;
      ++j;
    }
    if (!cut) {
      out.append(run);
    } else if (a < e) {
      piece(a, e, run.style);
    }
    s = e;
  }
  return out;
}

std::optional<QString> quoteIdentity(const QString& line) {
  std::optional<QuotePrefix> p = parseQuotePrefix(line);
  if (!p) return std::nullopt;
  return p->initials;
}

const EcmaRegex& urlPattern() {
  static const EcmaRegex re(
      QStringLiteral("(?<![A-Za-z0-9+.\\-])(?:https?|ftp|telnet)://[^\\s<>\"]+"),
      RegexOptions{.caseInsensitive = true});
  return re;
}

QString trimUrl(const QString& candidate) {
  static const QString trailing = QStringLiteral(".,;:!?'\")]}");
  // The brackets of the text up to `end`, counted once and kept as the end moves back: no
  // trailing character is a "(", so only dropping a ")" changes them.
  qsizetype opens = candidate.count(u'(');
  qsizetype closes = candidate.count(u')');
  qsizetype end = candidate.size();
  // A closing bracket stays if it has a partner: a candidate ending in "b_(c))." loses the dot and
  // the second bracket and ends in "b_(c)".
  while (end > 0 && trailing.contains(candidate[end - 1])) {
    if (candidate[end - 1] == u')') {
      if (opens >= closes) break;
      --closes;
    }
    --end;
  }
  return candidate.left(end);
}

QList<UrlMatch> findUrls(const QString& text) {
  QList<UrlMatch> out;
  if (!text.contains(QLatin1String("://"))) return out;
  for (const EcmaMatch& m : urlPattern().matchAll(text)) {
    const QString url = trimUrl(m.captured());
    const qsizetype sep = url.indexOf(QLatin1String("://"));
    if (sep < 0 || sep + 3 >= url.size()) continue;
    // The end follows the trimmed length, so the punctuation cut off stays ordinary text of the
    // line.
    out.append({m.start(), m.start() + url.size(), url});
  }
  return out;
}

bool isInlineImageUrl(const QString& url) {
  const QUrl u(url);
  if (!u.isValid()) return false;
  const QString scheme = u.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  // Only the path is tested, so a query after the file name does not hide the extension.
  const QString path = lowerCase(u.path());
  for (const char* ext : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp"}) {
    if (path.endsWith(QLatin1String(ext))) return true;
  }
  return false;
}

// The styles are bits that combine: 5 sets weight 700 and an underline.
RunStyle applyStylecodeStyles(const RunStyle& style, int styles, Argb background) {
  RunStyle s = style;
  if (styles & 1) s.weight = 700;
  if (styles & 2) s.italic = true;
  if (styles & 4) {
    s.underline = true;
    s.decorationColour = s.colour;
  }
  if (styles & 8) {
    // The text colour has to be saved as the background before it is overwritten.
    s.background = s.colour;
    s.colour = background;
  }
  return s;
}

// Walks up from the end past tearlines, origin lines and blank lines; the first other line decides
// alone. If it is a quote or lacks the tagline shape, there is no tagline, whatever stands above
// it.
int taglineIndex(const QStringList& lines) {
  for (qsizetype i = lines.size() - 1; i >= 0; --i) {
    const QString& line = lines[i];
    if (isTearline(line) || isOriginLine(line) || isBlank(line)) continue;
    if (quoteIdentity(line)) return -1;
    return hasTaglineShape(line) ? static_cast<int>(i) : -1;
  }
  return -1;
}

StyledRuns linkifyRuns(const QString& line, const RunStyle& linkStyle, const LinkMaker& makeLink,
                       Argb background, const RunStyle& lineStyle,
                       const QList<StylecodeSpan>& stylecodes,
                       const std::optional<QList<UrlMatch>>& urlOverrides) {
  struct Run {
    qsizetype start, end;
    int styles;
    // Points into the list of URLs, which must outlive the runs; null marks a stylecode span.
    const QString* url;
  };
  // An override replaces the search even when it is empty, which then means no links.
  const QList<UrlMatch> found = urlOverrides ? QList<UrlMatch>() : findUrls(line);
  const QList<UrlMatch>& urls = urlOverrides ? *urlOverrides : found;
  if (urls.isEmpty() && stylecodes.isEmpty()) return {StyledRun{line, lineStyle}};
  QList<Run> runs;
  runs.reserve(urls.size() + stylecodes.size());
  for (const UrlMatch& u : urls) runs.append({u.start, u.end, 0, &u.url});
  const quote_spans_detail::LinkCover links(urls);
  for (const StylecodeSpan& sc : stylecodes) {
    // A stylecode span that overlaps a link is dropped whole, so a link is not split by styling.
    if (!links.overlaps(sc.start, sc.end)) runs.append({sc.start, sc.end, sc.styles, nullptr});
  }
  // The loop below moves only to the right, so links and stylecodes have to be in one order of
  // start.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const Run& a, const Run& b) { return a.start < b.start; });
  StyledRuns out;
  qsizetype pos = 0;
  for (const Run& r : runs) {
    // Clamping to pos keeps text from coming out twice: after a span from 0 to 5, one from 3 to 8
    // adds only 5 to 8. Offsets beyond the line are cut to its end.
    const qsizetype start = std::clamp(r.start, pos, line.size());
    const qsizetype end = std::clamp(r.end, start, line.size());
    if (pos < start) out.append(StyledRun{line.mid(pos, start - pos), lineStyle});
    if (end > start) {
      StyledRun run{line.mid(start, end - start)};
      if (r.url) {
        run.style = linkStyle;
        run.url = *r.url;
        run.linkId = makeLink ? makeLink(*r.url) : 0;
      } else {
        run.style = applyStylecodeStyles(lineStyle, r.styles, background);
      }
      out.append(std::move(run));
    }
    pos = std::max(pos, end);
  }
  if (pos < line.size()) out.append(StyledRun{line.mid(pos), lineStyle});
  return out;
}

StyledRuns linkifyLine(const QString& line, const HitPaint* hitPaint, const RunStyle& linkStyle,
                       const LinkMaker& makeLink, Argb background, const RunStyle& lineStyle,
                       const QList<StylecodeSpan>& stylecodes, const LinkifyOptions& options) {
  StyledRuns runs = linkifyRuns(line, linkStyle, makeLink, background, lineStyle, stylecodes,
                                options.urlOverrides);
  if (!options.pipeRuns.isEmpty() && options.pipePaint && *options.pipePaint)
    runs = paintPipeRuns(runs, options.pipeRuns, *options.pipePaint, linkStyle);
  // Hits are painted last so that they stay visible over links and pipe colours. Ranges handed in
  // count from the start of the line and spare a search of it.
  if (hitPaint) {
    const QList<HitRange> ranges =
        options.hitRanges ? *options.hitRanges : hitPaint->rangesIn(line);
    runs = paintHits(runs, ranges, *hitPaint);
  }
  return runs;
}

StyledRuns colorizeQuotes(const RunStyle& bodyStyle, const QString& text, const HitPaint* hitPaint,
                          const RunStyle& linkStyle,
                          const std::optional<QList<PipeLine>>& pipeLines,
                          const PipeStyleFn* pipePaint, const QList<Argb>& quoteCycle,
                          const LinkMaker& makeLink, Argb background,
                          const ColorizeOptions& options) {
  const QList<quote_spans_detail::LineAt> at = quote_spans_detail::linesOf(text);
  QStringList lines;
  lines.reserve(at.size());
  for (const quote_spans_detail::LineAt& l : at) lines.append(text.mid(l.start, l.length));
  // Only the text that ends the message can hold its tagline; -1 matches no line index in the
  // loop.
  const int tagline = options.endsMessage ? taglineIndex(lines) : -1;
  // Pipe lines are paired with text lines by index, so they are used only when the counts agree.
  const QList<PipeLine>* pipes =
      pipeLines && pipeLines->size() == lines.size() ? &*pipeLines : nullptr;
  QuoteColourTable fresh;
  // A table from the caller carries author colours on from one text to the next; the local one
  // starts the cycle afresh.
  QuoteColourTable& table = options.identityColors ? *options.identityColors : fresh;
  // Tokens never cross a line end, so the ranges of the whole text cut per line are the line's.
  const QList<HitRange> hits = hitPaint ? hitPaint->rangesIn(text) : QList<HitRange>();
  qsizetype hitFrom = 0;

  StyledRuns out;
  out.reserve(lines.size() * 2);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    const bool last = i + 1 == lines.size();
    // The line end goes into the line's own runs and comes out as LF, whatever it was in the text.
    // The scans below use the line without it.
    const QString spanText = last ? line : line + u'\n';
    RunStyle lineStyle = bodyStyle;
    if (std::optional<QString> initials = quoteIdentity(line))
      lineStyle.colour = table.colourFor(*initials, quoteCycle);
    const PipeLine* pipe = pipes ? &(*pipes)[i] : nullptr;
    const bool coloured = pipe && pipe->projected;
    QList<StylecodeSpan> stylecodes;
    const bool furniture = i == tagline || isTearline(line) || isOriginLine(line);
    // In UUE data punctuation is data, not markup, so such lines are not scanned. Tagline,
    // tearline and origin line are scanned only when the pipe projection took them in.
    if (!isUueDataLine(line) && (coloured || !furniture)) stylecodes = scanStylecodes(line);
    LinkifyOptions lo;
    if (hitPaint)
      lo.hitRanges =
          quote_spans_detail::cutRanges(hits, hitFrom, at[i].start, at[i].start + at[i].length);
    lo.pipePaint = pipePaint;
    if (pipe) lo.pipeRuns = pipe->runs;
    out.append(linkifyLine(spanText, hitPaint, linkStyle, makeLink, background, lineStyle,
                           stylecodes, lo));
    if (options.inlineImages) {
      QStringList images;
      for (const UrlMatch& u : findUrls(line))
        if (isInlineImageUrl(u.url)) images.append(u.url);
      for (qsizetype k = 0; k < images.size(); ++k) {
        // Other lines already end in LF, so only the last one needs a break before its first
        // image. With two images it gives break, image, break, image, and no break after the final
        // one.
        if (last && k == 0) out.append(StyledRun{QStringLiteral("\n"), lineStyle});
        StyledRun image;
        image.imageUrl = images[k];
        out.append(std::move(image));
        if (!(last && k + 1 == images.size()))
          out.append(StyledRun{QStringLiteral("\n"), lineStyle});
      }
    }
  }
  return out;
}

}  // namespace lw
