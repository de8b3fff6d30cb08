// The text of a packed message split into its parts: the AREA line, the kludges, the SEEN-BY and
// PATH lines, the tearline and origin, and the message text proper.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

#include "core/model/message_types.h"

namespace lw {

// The lines of wire text, one at a time, without their line ends. CR and LF end a line; CR LF and
// LF CR end one line together. After the last line end the rest is a line only when not empty.
class WireLines {
 public:
  explicit WireLines(QByteArrayView bytes) : _bytes(bytes) {}
  std::optional<QByteArrayView> next();

 private:
  QByteArrayView _bytes;
  qsizetype _pos = 0;
  qsizetype _cr = -1;  // the next CR at or after _pos, or the end; stale when before _pos
};

QList<QByteArrayView> wireLines(QByteArrayView bytes);

struct SplitBody {
  // The echo area; absent for netmail.
  std::optional<QString> area;
  // Kludge values, raw kludge lines, tearline and origin hold one character per wire byte.
  FtnMessageExtras extras;
  // The text without kludge, AREA and SEEN-BY lines, each line ended by CR.
  QByteArray text;
};

// The AREA line (in any letter case) is found before the first text line, kludge lines being
// allowed before it; after any text line, an empty one included, and after a first AREA line it
// is an ordinary text line.
SplitBody splitBody(QByteArrayView text);

}  // namespace lw
