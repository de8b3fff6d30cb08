// Any text as ANSI art, with and without pipe codes: rendering, reflowing and the plain text for
// quoting never fault, and the rendering keeps to its span limit.
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "core/render/ansi_detect.h"
#include "core/render/ansi_render.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  const QString text = QString::fromUtf8(input.rest());
  const bool pipeCodes = input.first() & 1;
  const int maxSpans = 1 + (input.first() >> 1) * 64;

  const lw::AnsiRendering rendering = lw::renderAnsi(text, pipeCodes, maxSpans);
  qsizetype spans = 0;
  for (const auto& line : rendering.lines) spans += line.size();
  if (spans > maxSpans) std::abort();
  if (lw::looksAnsi(text)) (void)lw::normalizeAnsi(text);
  (void)lw::reflowAnsiArt(text);
  (void)lw::ansiPlainTextForQuote(text, pipeCodes);
  (void)lw::blockGlyphHeavy(text);
  for (const QString& line : text.split(u'\n')) (void)lw::ansiDisplayWidth(line);
  return 0;
}
