// What the composer learns from the whole body once typing pauses: whether the rendered body
// differs from the draft as opened, whether it holds overquoting, whether the field holds line
// separators, the find hits and the subject wire probe's verdict. It is computed from plain
// values (the document's raw text, the held-apart parts, the baseline, the probe's other inputs),
// so that a long body is surveyed on a worker while the window goes on taking keystrokes; the
// screen applies a survey only when the body has not changed since its text was taken.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "backend/compose/compose_wire_probe.h"
#include "core/compose/message_parts.h"
#include "core/search/search_text.h"

namespace lw {

struct ComposeBodySurveyInput {
  // The body document's raw text (QTextDocument::toRawText).
  QString rawText;
  QList<MessagePart> heldParts;
  QString initialBody;
  int overquotingThreshold = 0;
  // The find query while the find bar is open.
  std::optional<QString> findQuery;
  // The wire probe's input with an empty body (the field's text goes in), where it applies.
  std::optional<ComposeProbeInput> probe;
};

struct ComposeBodySurvey {
  // The field's text, its separators as "\n".
  QString text;
  bool bodyEdited = false;
  bool overquoting = false;
  bool lineSeparators = false;
  // The hits of the find query, when one was given.
  std::optional<QList<HitRange>> hits;
  // The probe's verdict, when it was given an input.
  std::optional<ComposeWireVerdict> verdict;
};

ComposeBodySurvey surveyComposeBody(const ComposeBodySurveyInput& input);

}  // namespace lw
