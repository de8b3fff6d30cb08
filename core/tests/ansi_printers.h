// How the ANSI and pipe-code tests print their values in failure messages.
#pragma once

#include <ostream>

#include "core/render/ansi_screen.h"
#include "core/render/pipe_colours.h"

namespace lw {
inline void PrintTo(const AnsiStyle& s, std::ostream* os) {
  *os << s.toString().toStdString();
}
inline void PrintTo(const AnsiSpan& s, std::ostream* os) {
  *os << s.toString().toStdString();
}
inline void PrintTo(const PipeRun& r, std::ostream* os) {
  *os << r.toString().toStdString();
}
inline void PrintTo(const PipeLine& l, std::ostream* os) {
  *os << l.toString().toStdString();
}
}  // namespace lw
