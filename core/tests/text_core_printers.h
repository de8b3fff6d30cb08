// How the tests print the text core's values in failure messages.
#pragma once

#include <ostream>

#include "core/compose/message_parts.h"
#include "core/compose/reply_quoting.h"
#include "core/render/style_codes.h"

namespace lw {
inline void PrintTo(const MessagePart& p, std::ostream* os) {
  *os << p.toString().toStdString();
}
inline void PrintTo(const QuotedLine& l, std::ostream* os) {
  *os << l.toString().toStdString();
}
inline void PrintTo(const StylecodeSpan& s, std::ostream* os) {
  *os << s.toString().toStdString();
}
}  // namespace lw
