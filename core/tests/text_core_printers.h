// How the tests print the text core's values in failure messages.
#pragma once

#include <ostream>

#include "core/message_parts.h"
#include "core/reply_quoting.h"
#include "core/style_codes.h"

namespace lw {
inline void PrintTo(const MessagePart& p, std::ostream* os) { *os << p.toString().toStdString(); }
inline void PrintTo(const QuotedLine& l, std::ostream* os) { *os << l.toString().toStdString(); }
inline void PrintTo(const StylecodeSpan& s, std::ostream* os) { *os << s.toString().toStdString(); }
}  // namespace lw
