// A stored body prepared for quoting elsewhere: every UUE file replaced by a one-line note, ANSI
// art turned into plain lines and pipe colour codes removed, either as one plain text (forwards,
// copied text) or as the quote runs of a reply with the footer as a run of its own. Pure text
// functions.
#pragma once

#include <QList>
#include <QString>

#include "core/compose/message_parts.h"
#include "core/render/pipe_colours.h"

namespace lw {

// "[UUE file "<base name>" omitted]", "unnamed" standing in for a file without a name.
QString uueOmittedNote(const QString& fileName);

// The body with line breaks normalised to LF, each UUE file (with its "end" and checksum lines)
// replaced by its note and a line feed; ANSI art rendered into plain lines when `ansiToText`,
// and pipe colour codes removed where the policy colours them. `split` is the SPLIT kludge value
// ("" when absent); it and the subject only help group the UUE sections.
QString excisedUueBodyForQuote(const QString& body, const QString& split, const QString& subject,
                               bool ansiToText = true, PipePolicy pipePolicy = PipePolicy::never);

// The runs of a reply quote, in body order: ordinary text (which quoting may reflow), pipe-coloured
// lines and ANSI art kept line for line, each UUE file as its note, and the footer (tagline,
// tearline, origin) as a last verbatim run. An empty body gives one empty ordinary run.
QList<QuoteRun> quoteRunsForReply(const QString& body, PipePolicy pipePolicy, const QString& split,
                                  const QString& subject);

}  // namespace lw
