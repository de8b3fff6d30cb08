// The rescoring of stored messages after score rules changed.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <functional>

#include "core/search/saved_filter.h"

namespace lw {

class MessageRepository;
class GroupRepository;

// The current list of all saved filters, in the store's order (the first value the saved-filter
// store's watched list delivers).
using SavedFilterSource = std::function<QCoro::Task<QList<SavedFilter>>()>;

// Recomputes, from 0 and through every saved filter's rules in order, the scores of the messages
// that the changed rules' conditions may touch (every message when one of them tests the score)
// and stores the scores that changed. Returns how many messages got a new score.
QCoro::Task<qint64> rescoreMatching(MessageRepository& messages, SavedFilterSource savedFilters,
                                    QList<FilterNodePtr> conditions, GroupRepository& groups);

}  // namespace lw
