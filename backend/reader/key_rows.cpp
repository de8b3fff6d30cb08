#include "backend/reader/key_rows.h"

#include "backend/reader/message_providers.h"
#include "db/repositories/drift_message_repository.h"

namespace lw {

static_assert(KeyRows::readFlag == MessageListIds::read);
static_assert(KeyRows::negativeFlag == MessageListIds::negativeScore);

KeyRows KeyRows::of(const GroupRowKeys& keys) {
  return KeyRows{keys.rows, keys.flags};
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

}  // namespace lw
