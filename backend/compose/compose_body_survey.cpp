/*
 * Derives every result from one copy of the raw text, so that all of them describe the same body.
 */
#include "backend/compose/compose_body_survey.h"

#include "backend/compose/compose_editing.h"
#include "backend/compose/compose_session.h"

namespace lw {

ComposeBodySurvey surveyComposeBody(const ComposeBodySurveyInput& input) {
  ComposeBodySurvey out;
  // Asked of the raw text, because the conversion on the next line turns the separators into "\n".
  out.lineSeparators = hasLineSeparator(input.rawText);
  out.text = plainTextOfRaw(input.rawText);
  out.bodyEdited = ComposeSession::renderedBodyOf(out.text, input.heldParts) != input.initialBody;
  out.overquoting =
      MessageParts::fromText(out.text).containsOverquoting(input.overquotingThreshold);
  if (input.findQuery) out.hits = substringHitRanges(out.text, *input.findQuery);
  if (input.probe) {
    ComposeProbeInput probe = *input.probe;
    probe.body = out.text;
    out.verdict = composeWireProbe(probe);
  }
  return out;
}

}  // namespace lw
