/*
 * Turns one stored body into a plan. Newlines are normalised and the footer is split off, then the
 * shown text becomes text runs, ANSI pieces and UUE tiles in text order. One build shares a pipe
 * budget and a UUE scan among its runs, so the order in which runs are made decides which of them
 * still find budget. The note comes last because it reads the outcomes the text runs left behind.
 */
#include "core/render/body/body_plan.h"

#include <algorithm>

#include "core/render/ansi_detect.h"
#include "core/render/message_footer.h"
#include "core/text/text.h"

namespace lw {

namespace {
namespace body_plan_detail {

using Projection = std::function<std::optional<QList<PipeLine>>(PipePolicy, PipeBudget*)>;

QList<PipeUueSpan> spansOf(const QList<UuePart>& parts) {
  QList<PipeUueSpan> out;
  out.reserve(parts.size());
  for (const UuePart& p : parts) out.append({p.start, p.end});
  return out;
}

// One build: the values every step reads and the state the runs share.
struct Build {
  const BodySettings& settings;
  PipePolicy policy;
  qsizetype bodyLength = 0;
  QString shown;
  UueScanInput scanInput;
  // Unset until the first scan, so an empty list means scanned with nothing found.
  std::optional<QList<UuePart>> parts;
  PipeBudget budget;
  BodyPlan plan;

  const QList<UuePart>& uueParts() {
    if (!parts) parts = scanUue(scanInput);
    return *parts;
  }

  void textRun(const QString& text, qsizetype start, const Projection& projection) {
    std::optional<QList<PipeLine>> lines = projection(policy, &budget);
    PipeRunOutcome outcome;
    // With a body length of 100, a run of 50 characters starting at 80 has 20 before the footer;
    // one starting at 120 has none.
    const qsizetype within = std::clamp<qsizetype>(bodyLength - start, 0, text.size());
    outcome.withinBodyText = within < text.size() ? text.left(within) : text;
    outcome.text = text;
    outcome.lines = lines;
    // The fresh budget keeps a trial under another policy from using up what the plan's runs
    // share. The projection is captured by copy because the outcome outlives the build.
    outcome.reproject = [projection](PipePolicy p) {
      PipeBudget fresh;
      return projection(p, &fresh);
    };
    BodyTextRun run;
    // Needs the outcome's lines to be set already, since shownText reads them.
    run.text = outcome.shownText();
    run.start = start;
    run.pipeLines = std::move(lines);
    run.reflow = settings.reflow;
    run.showInlineImages = settings.showInlineImages;
    plan.outcomes.append(std::move(outcome));
    plan.pieces.append(std::move(run));
  }

  // Leaves no outcome and takes nothing from the budget, so codes in an ANSI piece do not bring up
  // the note.
  void ansi(const QString& text, qsizetype start) {
    plan.pieces.append(BodyAnsiPiece{text, start, policy != PipePolicy::never,
                                     pipeFurnitureFirstLine(text, bodyLength, start)});
  }

  void prose(const QString& text, qsizetype start) {
    if (settings.ansiArt && looksAnsi(text)) {
      ansi(text, start);
      return;
    }
    const qsizetype furniture = bodyLength;
    textRun(text, start, [text, start, furniture](PipePolicy p, PipeBudget* b) {
      // Reached with ANSI art switched off: the text is then shown as it is, without pipe colours.
      if (looksAnsi(text)) return std::optional<QList<PipeLine>>();
      return projectSegmentPipeColours(text, p, b, furniture, start);
    });
  }
};

}  // namespace body_plan_detail
}  // namespace

BodyPlan planBody(qint64 messageId, const QString& subject, const QString& text,
                  const QString& splitKludge, const BodySettings& settings, PipePolicy policy) {
  const QString t = normalizeWireNewlines(text);
  const MessageFooterSplit split = splitMessageFooter(t);
  body_plan_detail::Build build{settings, policy};
  build.bodyLength = split.text().size();
  build.shown = settings.footerBand ? split.text() : t;
  build.scanInput = UueScanInput{subject, build.shown, splitKludge};
  build.plan.bodyLength = build.bodyLength;
  if (settings.footerBand) build.plan.footerLines = split.footer();
  const QString& b = build.shown;

  if (!settings.processUue) {
    if (settings.ansiArt && looksAnsi(b)) {
      build.ansi(b, 0);
    } else {
      // "|" is a UUE character too: UUE lines stay uncoloured even when no tiles are shown.
      auto& bld = build;
      const qsizetype furniture = build.bodyLength;
      const QList<PipeUueSpan> spans = policy != PipePolicy::never && b.contains(u'|')
                                           ? body_plan_detail::spansOf(bld.uueParts())
                                           : QList<PipeUueSpan>();
      // Tells "no parts found" from "not scanned". Under the never policy nothing is scanned here,
      // so a later projection under another policy has to scan for itself from its copy of the
      // input.
      const bool scanned = bld.parts.has_value();
      const UueScanInput input = bld.scanInput;
      build.textRun(b, 0, [b, spans, scanned, input, furniture](PipePolicy p, PipeBudget* budget) {
        if (p == PipePolicy::never || !b.contains(u'|')) return std::optional<QList<PipeLine>>();
        const QList<PipeUueSpan> parts =
            scanned ? spans : body_plan_detail::spansOf(scanUue(input));
        return projectBodyPipeColours(b, parts, p, budget, furniture);
      });
    }
  } else {
    const QList<UuePart>& parts = build.uueParts();
    if (parts.isEmpty()) {
      build.prose(b, 0);
    } else {
      for (const UueBodySegment& seg : splitUueSegments(b, parts)) {
        if (const auto* textSeg = std::get_if<UueTextSegment>(&seg)) {
          // Blank text between tiles makes neither a piece nor an outcome.
          if (!isBlank(textSeg->text)) build.prose(textSeg->text, textSeg->offset);
        } else {
          build.plan.pieces.append(
              BodyUueTile{std::get<UuePartSegment>(seg).part, settings.showInlineImages});
        }
      }
    }
  }
  build.plan.note = PipeCodesNote::maybe(messageId, policy, build.plan.outcomes);
  // A member of a local is not moved implicitly; without the move the whole plan would be copied.
  return std::move(build.plan);
}

}  // namespace lw
