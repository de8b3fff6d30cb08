// Any text as a body with pipe colour codes: projecting it under each policy, translating the
// codes to SGR and dropping a display header never fault; a projection gives one line per body
// line and keeps to its budget of runs.
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "core/render/pipe_colours.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  const QString text = QString::fromUtf8(input.rest());
  const qsizetype lines = text.count(u'\n') + 1;
  const int limit = 1 + input.first() * 16;

  for (const lw::PipePolicy policy :
       {lw::PipePolicy::auto_, lw::PipePolicy::always, lw::PipePolicy::never}) {
    lw::PipeBudget budget{limit};
    const QList<lw::PipeLine> projected = lw::projectPipeColours(text, policy, &budget);
    if (projected.size() != lines) std::abort();
    qsizetype runs = 0;
    for (const lw::PipeLine& line : projected) runs += line.runs.size();
    if (runs > limit) std::abort();
    lw::PipeBudget segmentBudget{limit};
    (void)lw::projectSegmentPipeColours(text, policy, &segmentBudget, text.size() / 2);
  }
  (void)lw::translatePipeColoursToSgr(text);
  (void)lw::translatePipeColoursToSgr(text, int(input.first() % 8));
  (void)lw::dropPipeDisplayHeader(text);
  (void)lw::hasPipeCodeCandidate(text);
  (void)lw::pipeFurnitureFirstLine(text, text.size() / 3, 0);
  return 0;
}
