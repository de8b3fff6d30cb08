/*
 * Decides which text the reader highlights in a message and when a search request has served its
 * purpose. A request is put into the provider, messageHighlightFor reads it for the message shown,
 * and SearchHitTracker watches the selection across rebuilds. Once the tracker returns a stamp,
 * clearSearchHighlight empties the provider, provided that request is still the current one.
 */
#include "backend/reader/search_highlight.h"

#include <QHashFunctions>

#include "core/runtime/clock.h"
#include "core/text/text.h"

namespace lw {

SearchHighlightRequest SearchHighlightRequest::now(qint64 messageId, QString query,
                                                   const Clock& clock) {
  return {messageId, std::move(query), clock.nowMillis() * 1000};
}

size_t qHash(const SearchHighlightRequest& value, size_t seed) {
  return qHashMulti(seed, value.messageId, value.query, value.stamp);
}

size_t qHash(const MessageHighlight& value, size_t seed) {
  // Presence is hashed apart from the value, so that no stamp and a stamp of 0 feed different
  // input to the hash.
  return qHashMulti(seed, value.query, value.stamp.has_value(), value.stamp.value_or(0));
}

const NotifierProvider<SettableNotifier<std::optional<SearchHighlightRequest>>>
    searchHighlightProvider{
        "searchHighlight",
        [] { return std::make_unique<SettableNotifier<std::optional<SearchHighlightRequest>>>(); }};

std::optional<MessageHighlight> messageHighlightFor(
    const std::optional<SearchHighlightRequest>& request, qint64 shownMessageId,
    const QString& quickFilter) {
  // The request wins over the quick filter for its own message, even when both are present.
  if (request && request->messageId == shownMessageId)
    return MessageHighlight{request->query, request->stamp};
  QString text = trimText(quickFilter);
  if (text.isEmpty()) return std::nullopt;
  return MessageHighlight{std::move(text), std::nullopt};
}

std::optional<qint64> SearchHitTracker::track(const std::optional<SearchHighlightRequest>& request,
                                              std::optional<qint64> selectedId) {
  if (!request) {
    _hitStamp.reset();
    return std::nullopt;
  }
  if (selectedId == request->messageId) {
    _hitStamp = request->stamp;
    return std::nullopt;
  }
  // With a request stamped 5000 for message 7, selecting 7 stores 5000; selecting 9 then returns
  // 5000 once and forgets it. A request whose message was not selected yet has no matching stamp
  // and stays, as does one while nothing is selected.
  if (_hitStamp == request->stamp && selectedId) {
    _hitStamp.reset();
    return request->stamp;
  }
  return std::nullopt;
}

void clearSearchHighlight(ProviderContainer& scope, qint64 stamp) {
  auto& holder = scope.notifier<SettableNotifier<std::optional<SearchHighlightRequest>>>(
      searchHighlightProvider);
  if (holder.state() && holder.state()->stamp == stamp) holder.set(std::nullopt);
}

}  // namespace lw
