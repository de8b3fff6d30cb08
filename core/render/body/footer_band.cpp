/*
 * Builds the runs of the footer band. A hit paint takes precedence and leaves the text without a
 * link; otherwise the first origin line with a valid address splits the text into the part before
 * it, the link and the rest.
 */
#include "core/render/body/footer_band.h"

#include "core/render/message_footer.h"
#include "core/text/regex.h"

namespace lw {

const EcmaRegex& originAddress() {
  static const EcmaRegex re(QStringLiteral("\\(([^()]+)\\)\\s*$"));
  return re;
}

std::optional<OriginSpans> originSpans(const QString& text, const RunStyle& bandStyle,
                                       Argb linkColour, const LinkMaker& makeLink) {
  qsizetype offset = 0;
  for (const QString& line : text.split(u'\n')) {
    const qsizetype lineStart = offset;
    // The added 1 is the LF that split removed, so offsets count in the joined text: after a first
    // line of 3 characters the second starts at 4.
    offset += line.size() + 1;
    if (!isOriginLine(line)) continue;
    const EcmaMatch m = originAddress().match(line);
    if (!m) continue;
    const QString written = m.captured(1);
    std::optional<FtnAddress> address = FtnAddress::tryParse(written);
    // An address that does not parse only skips this line; a later origin line may still qualify.
    if (!address) continue;
    const qsizetype open = lineStart + m.start(1);
    const qsizetype close = lineStart + m.end(1);
    StyledRun link{written};
    link.style = bandStyle;
    link.style.colour = linkColour;
    link.style.underline = true;
    link.style.decorationColour = linkColour;
    link.linkId = makeLink ? makeLink(written) : 0;
    return OriginSpans{{StyledRun{text.left(open), bandStyle}, std::move(link),
                        StyledRun{text.mid(close), bandStyle}},
                       *address};
  }
  return std::nullopt;
}

StyledRuns footerBandRuns(const QStringList& lines, const RunStyle& bandStyle, Argb linkColour,
                          const HitPaint* hitPaint, const LinkMaker& makeLink,
                          std::optional<FtnAddress>* address) {
  // Cleared before the early returns, so a reused variable cannot keep the address of an earlier
  // call.
  if (address) address->reset();
  if (lines.isEmpty()) return {};
  const QString text = lines.join(u'\n');
  if (hitPaint) return paintHits({StyledRun{text, bandStyle}}, hitPaint->rangesIn(text), *hitPaint);
  std::optional<OriginSpans> origin = originSpans(text, bandStyle, linkColour, makeLink);
  if (!origin) return {StyledRun{text, bandStyle}};
  if (address) *address = origin->address;
  return origin->runs;
}

}  // namespace lw
