/*
 * Turns a group's counts into the counter texts and badges shown for it. Functions taking an
 * AsyncValue return none while it holds no counts; the others work on counts already at hand. The
 * texts share readCount, so that read figures agree, and headerCounterLine falls back through
 * headerCounterText to groupCountersText.
 */
#include "backend/reader/message_counter.h"

#include <algorithm>

#include "backend/l10n/app_localizations.h"

namespace lw {

qint64 readCount(const GroupCounts& counts) {
  // Keeps the result within 0 and the total when the counts disagree: total 5 with unread 7 gives
  // 0, not -2. The inner max keeps the upper bound from falling below the lower one, which
  // std::clamp requires.
  return std::clamp(counts.total() - counts.unread(), qint64(0),
                    std::max(qint64(0), counts.total()));
}

const GroupCounts* liveCounts(const AsyncValue<GroupCounts>& counts) {
  return counts.valueOrNull();
}

std::optional<QString> messageCounterText(const AppLocalizations& texts,
                                          const AsyncValue<GroupCounts>& counts) {
  const GroupCounts* live = liveCounts(counts);
  if (!live) return std::nullopt;
  return texts.messagesCounter(int(readCount(*live)), int(live->unread()));
}

QString groupCountersText(const AppLocalizations& texts, const GroupCounts& counts, bool showRead) {
  return texts.groupCounters(int(showRead ? readCount(counts) : counts.unread()),
                             int(counts.total()));
}

std::optional<QString> headerCounterText(const AppLocalizations& texts,
                                         const AsyncValue<GroupCounts>& counts, bool showRead) {
  const GroupCounts* live = liveCounts(counts);
  if (!live) return std::nullopt;
  return groupCountersText(texts, *live, showRead);
}

QList<CounterSpan> groupCounterSpans(const AppLocalizations& texts, const GroupCounts& counts,
                                     bool showRead, bool countOnly) {
  QList<CounterSpan> spans;
  if (countOnly) {
    const qint64 n = showRead ? readCount(counts) : counts.unread();
    // A zero count still adds a span, with empty text, so the first span is always the count and
    // the badges follow it.
    spans.append({n == 0 ? QString() : QString::number(n), CounterSpan::plain});
  } else {
    spans.append({groupCountersText(texts, counts, showRead), CounterSpan::plain});
  }
  if (counts.unsent() > 0) {
    spans.append({texts.groupUnsentBadge(int(counts.unsent())), CounterSpan::link});
  }
  if (counts.fresh() > 0) {
    spans.append({texts.freshBadge(int(counts.fresh())), CounterSpan::scoreNegative});
  }
  return spans;
}

std::optional<QString> headerCounterLine(const AppLocalizations& texts,
                                         const AsyncValue<GroupCounts>& counts,
                                         std::optional<MessagePosition> position, bool showRead) {
  const GroupCounts* live = liveCounts(counts);
  // The position replaces the counters only when nothing is unread; with unread messages, or
  // without a position, the counters stay.
  if (live && live->unread() == 0 && position) {
    return texts.messagePosition(position->position, position->total);
  }
  return headerCounterText(texts, counts, showRead);
}

}  // namespace lw
