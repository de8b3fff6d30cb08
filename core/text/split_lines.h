// Splitting a text into lines: CR LF and a lone CR both end a line.
#pragma once

#include <QStringList>
#include <QStringView>

namespace lw {

// Every CR LF, then every remaining CR, counts as LF; the text is split at each LF. A text that
// ends in a line end gives a last empty line; an empty text gives one empty line.
QStringList splitLines(QStringView text);

}  // namespace lw
