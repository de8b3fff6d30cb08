// The texts of a group's counters as the reader shows them: the bar under the list, the second
// line of the reader's title, the group list's count with its badges, and the title of the
// summary that stands in for the message while several messages are marked.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "backend/providers/async_providers.h"
#include "core/model/records.h"

namespace lw {

class AppLocalizations;

// Total minus unread, kept to 0 .. total (the two counts may be taken at different moments).
qint64 readCount(const GroupCounts& counts);
// The counts to show of an observed value: none while loading or failed.
const GroupCounts* liveCounts(const AsyncValue<GroupCounts>& counts);

// "Read {read} · Remaining {unread}", or none without live counts.
std::optional<QString> messageCounterText(const AppLocalizations& texts,
                                          const AsyncValue<GroupCounts>& counts);
// "{count}/{total}": the read count when showRead, else the unread count.
QString groupCountersText(const AppLocalizations& texts, const GroupCounts& counts, bool showRead);
// groupCountersText of the live counts, or none.
std::optional<QString> headerCounterText(const AppLocalizations& texts,
                                         const AsyncValue<GroupCounts>& counts, bool showRead);

// One piece of a counter line and the colour role it is drawn in.
struct CounterSpan {
  enum Role { plain, link, scoreNegative };
  QString text;
  Role role = plain;
  bool operator==(const CounterSpan&) const = default;
};
// The count (with countOnly the bare number, empty when 0), then " ↑{unsent}" in the link
// colour and " (+{fresh})" in the negative-score colour when those are above 0.
QList<CounterSpan> groupCounterSpans(const AppLocalizations& texts, const GroupCounts& counts,
                                     bool showRead, bool countOnly = false);

// The 1-based position of the selected message among the rows.
struct MessagePosition {
  int position = 0;
  int total = 0;
};
// The second line of the reader's title: "{position} of {total}" while a message is selected in
// a group without unread messages, else headerCounterText; none shows only the name.
std::optional<QString> headerCounterLine(const AppLocalizations& texts,
                                         const AsyncValue<GroupCounts>& counts,
                                         std::optional<MessagePosition> position, bool showRead);

}  // namespace lw
