/*
 * Turns a message body into text fit for quoting, by two routes built on the same small steps.
 * Both first normalise the line breaks and find where the footer starts, then let the UUE scan cut
 * the body into text and file segments. A file segment becomes a one-line note; a text segment is
 * rendered as ANSI art, stripped of pipe codes or passed through. One route joins everything into
 * a single string, the other keeps separate runs so that lines with a fixed layout can be marked
 * verbatim. In both, one pipe budget spans all segments of a body.
 */
#include "core/compose/quote_excision.h"

#include <QStringList>
#include <functional>
#include <optional>
#include <variant>

#include "core/render/ansi_detect.h"
#include "core/render/ansi_render.h"
#include "core/render/message_footer.h"
#include "core/uue/uue_codec.h"
#include "core/uue/uue_scan.h"

namespace lw {

namespace {
namespace quote_excision_detail {

// One text segment of a body and where it starts in the text the footer offset refers to.
using SegmentStep = std::function<QString(const QString& text, qsizetype start)>;

QString plainTexts(const QList<PipeLine>& lines) {
  QStringList out;
  out.reserve(lines.size());
  for (const PipeLine& line : lines) out << line.text;
  return out.join(u'\n');
}

// The segment without its pipe codes where the policy colours them; unchanged otherwise.
QString pipeStep(const QString& text, qsizetype start, PipePolicy policy, PipeBudget& budget,
                 qsizetype footerStart) {
  // ANSI text passes through untouched here; a caller that wants it rendered has to test for it
  // first and take ansiStep instead.
  if (looksAnsi(text)) return text;
  const std::optional<QList<PipeLine>> lines =
      projectSegmentPipeColours(text, policy, &budget, footerStart, start);
  if (!lines) return text;
  return plainTexts(*lines);
}

QString ansiStep(const QString& text, PipePolicy policy) {
  return ansiPlainTextForQuote(text, policy != PipePolicy::never);
}

QString noteOf(const UuePart& part) {
  return uueOmittedNote(part.fileName);
}

// The text with its UUE files as notes and every text segment through the step.
QString excise(const QString& text, const QString& split, const QString& subject,
               const SegmentStep& step) {
  const QList<UuePart> parts = scanUue(UueScanInput{subject, text, split});
  // Without a UUE file the whole text takes the step once, at offset 0.
  if (parts.isEmpty()) return step(text, 0);
  QString out;
  for (const UueBodySegment& segment : splitUueSegments(text, parts)) {
    if (const auto* t = std::get_if<UueTextSegment>(&segment)) {
      out += step(t->text, t->offset);
    } else {
      out += noteOf(std::get<UuePartSegment>(segment).part) + u'\n';
    }
  }
  return out;
}

// Each line is rendered on its own, so an escape sequence in one footer line cannot act on the
// next.
QString footerLinesAsPlainText(const QString& tail) {
  QStringList lines = tail.split(u'\n');
  for (QString& line : lines) line = ansiPlainTextForQuote(line, false);
  return lines.join(u'\n');
}

}  // namespace quote_excision_detail
}  // namespace

QString uueOmittedNote(const QString& fileName) {
  const QString base = uueBaseName(fileName);
  return QStringLiteral("[UUE file \"") + (base.isEmpty() ? QStringLiteral("unnamed") : base) +
         QStringLiteral("\" omitted]");
}

QString excisedUueBodyForQuote(const QString& rawBody, const QString& split, const QString& subject,
                               bool ansiToText, PipePolicy pipePolicy) {
  using namespace quote_excision_detail;
  const QString body = normalizeWireNewlines(rawBody);
  // The length of the text part serves as the footer's offset, so it must be measured on the
  // normalised body that the segment offsets also refer to.
  const qsizetype footerStart = splitMessageFooter(body).text().size();
  const bool ansi = ansiToText && looksAnsi(body);
  const bool transform = ansi || (pipePolicy != PipePolicy::never && body.contains(u'|'));
  PipeBudget budget;  // one budget for every segment of this body

  if (!transform) {
    return excise(body, split, subject, [](const QString& text, qsizetype) { return text; });
  }
  // The lambdas hold the budget and the offset by reference and must not outlive this call.
  const SegmentStep pipes = [&](const QString& text, qsizetype start) {
    return pipeStep(text, start, pipePolicy, budget, footerStart);
  };
  if (!ansi) return excise(body, split, subject, pipes);

  // The head starts at offset 0 of the body, so segment offsets within it still compare correctly
  // with footerStart.
  const QString head = body.left(footerStart);
  const QString tail = body.mid(footerStart);
  const SegmentStep art = [&](const QString& text, qsizetype start) {
    return looksAnsi(text) ? ansiStep(text, pipePolicy) : pipes(text, start);
  };
  return excise(head, split, subject, art) + footerLinesAsPlainText(tail);
}

QList<QuoteRun> quoteRunsForReply(const QString& rawBody, PipePolicy pipePolicy,
                                  const QString& split, const QString& subject) {
  using namespace quote_excision_detail;
  const QString body = normalizeWireNewlines(rawBody);
  const qsizetype footerStart = splitMessageFooter(body).text().size();
  const QString head = body.left(footerStart);
  QString footer = body.mid(footerStart);
  // Runs are separate pieces, so the line feed that only parted text and footer would become an
  // empty first line: "\n--- x" is cut to "--- x".
  if (footer.startsWith(u'\n') && !head.endsWith(u'\n')) footer.remove(0, 1);
  const bool ansi = looksAnsi(body);
  PipeBudget budget;  // one budget for every segment of this body

  QList<QuoteRun> runs;
  const QList<UuePart> parts = scanUue(UueScanInput{subject, head, split});
  for (const UueBodySegment& segment : splitUueSegments(head, parts)) {
    if (const auto* s = std::get_if<UuePartSegment>(&segment)) {
      runs << QuoteRun::verbatim(noteOf(s->part));
      continue;
    }
    const UueTextSegment& t = std::get<UueTextSegment>(segment);
    // In an ANSI body, a segment without art of its own still goes on to the pipe handling below.
    if (ansi && looksAnsi(t.text)) {
      runs << QuoteRun::verbatim(ansiStep(t.text, pipePolicy));
      continue;
    }
    if (pipePolicy == PipePolicy::never || !t.text.contains(u'|')) {
      runs << QuoteRun{t.text, {}};
      continue;
    }
    const std::optional<QList<PipeLine>> lines =
        projectSegmentPipeColours(t.text, pipePolicy, &budget, footerStart, t.offset);
    if (!lines) {
      runs << QuoteRun{t.text, {}};
      continue;
    }
    QuoteRun run{plainTexts(*lines), {}};
    // Entry i of the projection is line i of the joined text, so the index can be stored as it is.
    // Lines that were not projected stay open to reflowing.
    for (int i = 0; i < lines->size(); ++i)
      if (lines->at(i).projected) run.verbatimLines.insert(i);
    runs << run;
  }
  if (!footer.isEmpty()) {
    runs << QuoteRun::verbatim(ansi ? footerLinesAsPlainText(footer) : footer);
  }
  return runs;
}

}  // namespace lw
