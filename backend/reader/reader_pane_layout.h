// What the reader pane shows and how: the layout `auto` resolves to, whether the list draws
// columns, the phone overflow menu, the cached quick filter and the highlight of a shown message.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "backend/reader/article_gates.h"
#include "backend/reader/reader_layout.h"
#include "backend/reader/reader_rows.h"
#include "backend/reader/reader_types.h"
#include "backend/reader/search_highlight.h"
#include "backend/settings/settings_enums.h"
#include "core/search/search_text.h"

namespace lw {

class AppLocalizations;

// `auto` is the stacked split in a window taller than wide, else the side-by-side one; a
// stacked split only keeps its drag fraction while it stays stacked.
MessagesLayout resolvedLayout(MessagesLayout layout, double width, double height);

// The list draws columns only on the desktop, never in the cards style, and in the auto style
// only from 560 wide.
inline constexpr double kColumnsMinWidth = 560;
bool listUsesColumns(ReaderChrome chrome, MessageListStyle style, double width);

// The side-by-side split needs more than 12 wide, the stacked one more than 24 high; below that
// the content stands alone.
inline constexpr double kSplitHandleWidth = 12;
inline constexpr double kSplitHandleHeight = 24;
bool splitShowsContentOnly(SplitAxis axis, double width, double height);

// One item of the phone overflow menu: an action, or a divider (no action).
struct OverflowItem {
  QString label;
  std::optional<ArticleAction> action;
  bool operator==(const OverflowItem&) const = default;
};
struct OverflowInputs {
  ArticleGates gates;
  bool messageSelected = false;
  // The selection counts as read (its summary is read, else its content is on screen).
  bool shownAsRead = false;
  bool canRetoss = false;
  // The selected summary is loaded and its sender has an FTN address.
  bool senderHasFtnAddress = false;
};
QList<OverflowItem> phoneOverflowItems(const AppLocalizations& l10n, const OverflowInputs& in);

// The desktop quick filter over a message list: the matcher is made again only for another
// trimmed text, the matching ids only for another list (compared as an object). A new list that
// holds the same messages in the same places (a read mark read back from the store) judges again
// only the summaries that changed. The texts the matcher looks in are made once per list and
// kept across texts typed (another key judges every message again, but makes no text again).
class QuickFilterCache {
 public:
  // No filter (none) for a blank text.
  std::optional<MessageMatcher> matcherFor(const QString& text,
                                           const QList<MessageSummary>& messages);
  // How often the ids were computed, and how many summaries the matcher judged in all (for the
  // tests and the bench).
  int computations() const { return _computations; }
  qint64 judged() const { return _judged; }

 private:
  std::optional<SearchMatcher> _matcher;
  QString _query;
  // The list the ids were computed for (held: a shared copy), and whether each of its messages
  // matched; none once the text changed.
  std::optional<QList<MessageSummary>> _list;
  QList<bool> _matched;
  QSet<qint64> _ids;
  // The list the texts were made for (kept while the text changes), and one entry per message.
  std::optional<QList<MessageSummary>> _textsFor;
  QList<SearchMatcher::TokenTexts> _texts;
  int _computations = 0;
  qint64 _judged = 0;
};

// The search request's text for its own message, else the trimmed quick filter, else none.
std::optional<MessageHighlight> highlightFor(qint64 id,
                                             const std::optional<SearchHighlightRequest>& request,
                                             const QString& quickFilter);

}  // namespace lw
