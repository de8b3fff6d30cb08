/*
 * Works out the note from the run outcomes. Runs shown with colour lead to one message, and only
 * when there are none do uncoloured code candidates before the footer lead to another.
 */
#include "core/render/body/pipe_note.h"

#include <algorithm>

namespace lw {

namespace {
namespace pipe_note_detail {

QString joined(const std::optional<QList<PipeLine>>& lines, const QString& text) {
  if (!lines) return text;
  QString out;
  for (qsizetype i = 0; i < lines->size(); ++i) {
    if (i > 0) out += u'\n';
    out += (*lines)[i].text;
  }
  return out;
}

}  // namespace pipe_note_detail
}  // namespace

QString PipeRunOutcome::shownText() const {
  return pipe_note_detail::joined(lines, text);
}

QString PipeRunOutcome::textUnder(PipePolicy policy) const {
  // Without a reproject function, or when it gives no lines, the run's raw text is the answer.
  return pipe_note_detail::joined(reproject ? reproject(policy) : std::nullopt, text);
}

std::optional<PipeCodesNote> PipeCodesNote::maybe(qint64 messageId, PipePolicy policy,
                                                  const QList<PipeRunOutcome>& outcomes) {
  auto any = [&](auto pred) { return std::any_of(outcomes.begin(), outcomes.end(), pred); };
  PipeCodesNote note;
  note.messageId = messageId;
  if (any([](const PipeRunOutcome& o) { return o.lines.has_value(); })) {
    note.messageKey = QStringLiteral("pipeCodesShownAsColour");
    note.actions.append({QStringLiteral("pipeCodesShowAsText"), PipePolicy::never});
    // Showing all is offered only if it would change the visible text of some run. The
    // reprojection is costly, so the policy is tested first.
    if (policy != PipePolicy::always && any([](const PipeRunOutcome& o) {
          return o.textUnder(PipePolicy::always) != o.shownText();
        })) {
      note.actions.append({QStringLiteral("pipeCodesShowAll"), PipePolicy::always});
    }
    return note;
  }
  if (!any([](const PipeRunOutcome& o) { return hasPipeCodeCandidate(o.withinBodyText); }))
    return std::nullopt;
  // Under never, a trial with auto_ tells whether the policy is what hides the colours. If so the
  // action goes back to auto_; otherwise auto_ would colour nothing, and the action has to set
  // always.
  const bool shownAsText = policy == PipePolicy::never && any([](const PipeRunOutcome& o) {
                             return o.reproject && o.reproject(PipePolicy::auto_).has_value();
                           });
  note.messageKey =
      shownAsText ? QStringLiteral("pipeCodesShownAsText") : QStringLiteral("pipeCodesMaybe");
  note.actions.append({QStringLiteral("pipeCodesShowAsColour"),
                       shownAsText ? PipePolicy::auto_ : PipePolicy::always});
  return note;
}

}  // namespace lw
