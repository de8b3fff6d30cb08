// The request with which the search screen asks the reader to highlight one message, and what the
// reader makes of it:
//
//   searchHighlightProvider   "searchHighlight": the current request or none (none at start); the
//                             search screen sets it when it opens a hit, the reader clears it once
//                             the user has moved on from the requested message
//
// The reader shows the requested message with the request's query and stamp (the stamp makes the
// view scroll to the hit) and every other message with its quick-filter text, without a stamp.
#pragma once

#include <QString>
#include <optional>

#include "backend/providers/provider_registry.h"
#include "backend/reader/message_providers.h"

namespace lw {

class Clock;

struct SearchHighlightRequest {
  qint64 messageId = 0;
  // The query of the search results.
  QString query;
  // Microseconds since the epoch when the request was made; tells one request from the next.
  qint64 stamp = 0;
  bool operator==(const SearchHighlightRequest&) const = default;

  // A request made now.
  static SearchHighlightRequest now(qint64 messageId, QString query, const Clock& clock);
};
size_t qHash(const SearchHighlightRequest& value, size_t seed = 0);

// The text to highlight in a shown message; a stamp only for a search-hit request.
struct MessageHighlight {
  QString query;
  std::optional<qint64> stamp;
  bool operator==(const MessageHighlight&) const = default;
};
size_t qHash(const MessageHighlight& value, size_t seed = 0);

extern const NotifierProvider<SettableNotifier<std::optional<SearchHighlightRequest>>>
    searchHighlightProvider;

// The highlight of the shown message: the request's query and stamp when the request is for it;
// otherwise the quick-filter text, trimmed, without a stamp (none when that is empty).
std::optional<MessageHighlight> messageHighlightFor(
    const std::optional<SearchHighlightRequest>& request, qint64 shownMessageId,
    const QString& quickFilter);

// What the reader keeps of the request between its rebuilds: the stamp of the request whose
// message it has shown.
//   no request → no stamp; the request's message selected → its stamp; another message selected
//   while holding the request's stamp (the user moved on) → no stamp, and the request is to be
//   cleared.
class SearchHitTracker {
 public:
  // Called on every rebuild with the provider's value and the selected message (none when no
  // message is selected). Gives the stamp of the request to clear once the frame is done
  // (clearSearchHighlight), or none.
  std::optional<qint64> track(const std::optional<SearchHighlightRequest>& request,
                              std::optional<qint64> selectedId);
  std::optional<qint64> hitStamp() const { return _hitStamp; }

 private:
  std::optional<qint64> _hitStamp;
};

// Sets the provider back to none when it still holds the request with this stamp (a newer request
// stays).
void clearSearchHighlight(ProviderContainer& scope, qint64 stamp);

}  // namespace lw
