#include "backend/reader/key_rows.h"

#include "backend/reader/message_providers.h"
#include "db/repositories/drift_message_repository.h"

namespace lw {

static_assert(KeyRows::readFlag == MessageListIds::read);
static_assert(KeyRows::negativeFlag == MessageListIds::negativeScore);

KeyRows KeyRows::of(const GroupRowKeys& keys) {
  return KeyRows{keys.rows, keys.flags, keys.dateKeys};
}

KeyRows KeyRows::fromRows(const QList<ReaderRow>& rows) {
  KeyRows out;
  out.rows.reserve(rows.size());
  out.flags.reserve(rows.size());
  for (const ReaderRow& r : rows) {
    out.rows.append(ThreadRow<qint64>{r.item.id(), r.depth, r.orphan});
    quint8 f = 0;
    if (r.item.state().isRead()) f |= readFlag;
    if (r.item.state().score() < 0) f |= negativeFlag;
    out.flags.append(f);
  }
  return out;
}

KeyRows KeyRows::rowsAt(const QList<qint32>& indices) const {
  KeyRows out;
  out.rows.reserve(indices.size());
  out.flags.reserve(indices.size());
  for (qint32 i : indices) {
    out.rows.append(rows[i]);
    out.flags.append(flags[i]);
  }
  return out;
}

qsizetype KeyRows::indexOf(qint64 id, qsizetype hint) const {
  const ThreadRow<qint64>* r = rows.constData();
  const qsizetype n = size();
  if (hint < 0 || hint >= n) {
    for (qsizetype i = 0; i < n; ++i)
      if (r[i].item == id) return i;
    return -1;
  }
  // Outwards from the hint: a step's target, or a row moved by a few places, is found after a
  // few looks rather than a pass over a million rows.
  for (qsizetype d = 0; hint + d < n || hint - d >= 0; ++d) {
    if (hint + d < n && r[hint + d].item == id) return hint + d;
    if (d > 0 && hint - d >= 0 && r[hint - d].item == id) return hint - d;
  }
  return -1;
}

}  // namespace lw
