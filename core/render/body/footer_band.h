// The runs of the footer band under an FTN body (tagline, tearline and origin line, dimmed): the
// FTN address in the last parentheses of the first origin line that carries a valid one is a link.
#pragma once

#include <QStringList>
#include <optional>

#include "core/model/ftn_address.h"
#include "core/render/body/hit_paint.h"
#include "core/render/body/styled_run.h"

namespace lw {

class EcmaRegex;

// "\(([^()]+)\)\s*$": a parenthesised group without parentheses inside, at the end of the line
// apart from trailing white space; group 1 is the address text.
const EcmaRegex& originAddress();

// The footer text split around its origin address link.
struct OriginSpans {
  StyledRuns runs;
  FtnAddress address;
};

// The spans of the joined footer text (lines joined by LF): the text up to and including the
// opening parenthesis, the address as written (the link, in `linkColour` underlined, made with
// `makeLink` from the address as written), and the rest; none when no origin line qualifies.
std::optional<OriginSpans> originSpans(const QString& text, const RunStyle& bandStyle,
                                       Argb linkColour, const LinkMaker& makeLink);

// The band's runs: nothing for no lines; with a hit paint the hits painted and no link; else the
// origin spans, or the plain text when there is no origin address. `address` receives the linked
// address when there is one.
StyledRuns footerBandRuns(const QStringList& lines, const RunStyle& bandStyle, Argb linkColour,
                          const HitPaint* hitPaint, const LinkMaker& makeLink,
                          std::optional<FtnAddress>* address = nullptr);

}  // namespace lw
