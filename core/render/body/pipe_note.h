// The note under a body about its pipe colour codes: what it says and which policies its actions
// set, worked out from how each text run of the body came out.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "core/render/pipe_colours.h"

namespace lw {

// How one text run of a body came out.
struct PipeRunOutcome {
  // The run's text up to the start of the message footer.
  QString withinBodyText;
  // The run's whole text.
  QString text;
  // The projection the run is shown with.
  std::optional<QList<PipeLine>> lines;
  // The same run projected under another policy, with a fresh budget.
  std::function<std::optional<QList<PipeLine>>(PipePolicy)> reproject;

  // The lines' texts joined with LF when there are lines, else the text.
  QString shownText() const;
  // shownText of the run re-projected under the policy.
  QString textUnder(PipePolicy policy) const;
};

// One action of the note: the key of its localized label and the policy it sets.
struct PipeNoteAction {
  QString labelKey;
  PipePolicy policy = PipePolicy::auto_;
  friend bool operator==(const PipeNoteAction&, const PipeNoteAction&) = default;
};

// The note: the key of its localized sentence and its actions, for one message.
struct PipeCodesNote {
  qint64 messageId = 0;
  QString messageKey;
  QList<PipeNoteAction> actions;
  friend bool operator==(const PipeCodesNote&, const PipeCodesNote&) = default;

  // The note for a body shown under `policy` whose runs came out as `outcomes`; none when the
  // body shows no colour and holds no pipe code candidate before its footer.
  static std::optional<PipeCodesNote> maybe(qint64 messageId, PipePolicy policy,
                                            const QList<PipeRunOutcome>& outcomes);
};

}  // namespace lw
