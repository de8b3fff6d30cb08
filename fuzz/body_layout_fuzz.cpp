// Any text as a message body: laying it out into blocks never faults, and the blocks hold every
// line of the body, in order (a final line feed ends the last line).
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "core/render/body_layout.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  const QString body = QString::fromUtf8(input.rest());
  const int every = 2 + input.first() % 7;
  QStringList lines = body.split(u'\n');
  if (lines.size() >= 2 && lines.last().isEmpty()) lines.removeLast();

  for (const auto& verbatim : {std::function<bool(int)>{},
                               std::function<bool(int)>([&](int i) { return i % every == 0; })}) {
    QStringList laidOut;
    for (const auto& block : lw::layoutBody(body, verbatim)) laidOut += block->wireLines();
    if (laidOut != lines) std::abort();
  }
  (void)lw::estimateWrapColumn(lines);
  return 0;
}
