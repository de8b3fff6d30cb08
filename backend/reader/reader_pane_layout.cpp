/*
 * Decides from sizes, settings and gates how the pane is laid out, and caches the work of the
 * desktop quick filter. The layout functions keep no state. The cache works in two stages: token
 * texts, which depend on the list alone, and verdicts per message, which depend on the list and
 * the query. Each stage remembers the list it was made for, so a new query drops the verdicts but
 * keeps the texts.
 */
#include "backend/reader/reader_pane_layout.h"

#include "backend/l10n/app_localizations.h"

namespace lw {

MessagesLayout resolvedLayout(MessagesLayout layout, double width, double height) {
  if (layout != MessagesLayout::automatic) return layout;
  // A square window counts as wide: 800 by 800 gives the side-by-side split.
  return height > width ? MessagesLayout::verticalSplit : MessagesLayout::horizontalSplit;
}

bool listUsesColumns(ReaderChrome chrome, MessageListStyle style, double width) {
  if (chrome != ReaderChrome::desktop || style == MessageListStyle::cards) return false;
  // The columns style ignores the width; for the remaining style 560 itself is already enough.
  return style == MessageListStyle::columns || width >= kColumnsMinWidth;
}

bool splitShowsContentOnly(SplitAxis axis, double width, double height) {
  // The limit belongs to the content: a width of exactly 12 leaves no room for the list.
  return axis == SplitAxis::horizontal ? width <= kSplitHandleWidth : height <= kSplitHandleHeight;
}

QList<OverflowItem> phoneOverflowItems(const AppLocalizations& l10n, const OverflowInputs& in) {
  QList<OverflowItem> items;
  const auto divider = [&] { items.append({QString(), std::nullopt}); };
  items.append({l10n.messagesViewMenu(), ArticleAction::viewSheet});
  const ArticleGates& g = in.gates;
  if (in.messageSelected || g.canReplyRecipient || g.canReplyOriginalSender || g.canReplyAuthor)
    divider();
  for (const ArticleMenuItem& item :
       messageActionItems(l10n, g, in.messageSelected, in.shownAsRead))
    items.append({item.label, item.action});
  // The view item is always in the list, so last() has an entry. If the divider above was added
  // but no message item followed, the last entry has no action and a second divider is avoided.
  if (items.last().action) divider();
  items.append({l10n.messagesMarkAllRead(), ArticleAction::markAllRead});
  items.append({l10n.commonSearch(), ArticleAction::search});
  if (g.canAreafix) items.append({l10n.areafixTitle(), ArticleAction::areafixPicker});
  if (g.canPost) items.append({l10n.postFileAction(), ArticleAction::postFile});
  if (in.canRetoss) items.append({l10n.badmailRetossAction(), ArticleAction::retossBadMail});
  if (g.canBlockSender) items.append({l10n.messagesBlockSender(), ArticleAction::blockSender});
  if (g.canReport) items.append({l10n.messagesReportMessage(), ArticleAction::reportMessage});
  if (in.messageSelected && in.senderHasFtnAddress)
    items.append({l10n.nodelistLookupSender(), ArticleAction::lookupSender});
  return items;
}

std::optional<MessageMatcher> QuickFilterCache::matcherFor(const QString& text,
                                                           const QList<MessageSummary>& messages) {
  const QString query = text.trimmed();
  if (query.isEmpty()) {
    // Holds no list while there is no filter.
    _list.reset();
    _matched.clear();
    _textsFor.reset();
    _texts.clear();
    return std::nullopt;
  }
  if (!_matcher || query != _query) {
    _matcher.emplace(query);
    _query = query;
    // Dropping the list forces every message to be judged against the new query.
    _list.reset();
  }
  // Compares the buffer address and the size, not the contents. The held copy shares the buffer
  // and keeps it alive, so its address can't be reused by another list.
  if (!_list || _list->constData() != messages.constData() || _list->size() != messages.size()) {
    // The judgement of a message in the same place of the last list is kept when the summary is
    // the same.
    const bool samePlaces = _list && _list->size() == messages.size();
    if (!_textsFor || _textsFor->constData() != messages.constData() ||
        _textsFor->size() != messages.size()) {
      // The texts of a message in the same place of the last list are kept while its envelope
      // is the same.
      const bool textsInPlace = _textsFor && _textsFor->size() == messages.size();
      QList<SearchMatcher::TokenTexts> texts;
      texts.reserve(messages.size());
      for (qsizetype i = 0; i < messages.size(); ++i) {
        // Moving out of the old entry is fine because _texts is replaced as a whole after the
        // loop.
        if (textsInPlace && messages[i].sameEnvelope((*_textsFor)[i]))
          texts.append(std::move(_texts[i]));
        else
          texts.append(SearchMatcher::tokenTextsOf(messages[i]));
      }
      _texts = std::move(texts);
      _textsFor = messages;
    }
    QList<bool> matched(messages.size());
    _ids.clear();
    for (qsizetype i = 0; i < messages.size(); ++i) {
      const MessageSummary& m = messages[i];
      // Matched on any of the summary: it is judged again unless all of it is the same.
      if (samePlaces && m.sameSummary((*_list)[i])) {
        matched[i] = _matched[i];
      } else {
        // A summary that differs only outside its envelope comes here with its kept texts: it is
        // judged again, but not tokenized again.
        matched[i] = _matcher->matchesTokens(_texts[i]) || _matcher->matchesLegacy(m);
        ++_judged;
      }
      if (matched[i]) _ids.insert(m.id());
    }
    _list = messages;
    _matched = std::move(matched);
    ++_computations;
  }
  return quickFilterMatcher(_ids);
}

std::optional<MessageHighlight> highlightFor(qint64 id,
                                             const std::optional<SearchHighlightRequest>& request,
                                             const QString& quickFilter) {
  // The request's stamp goes along with its query; a highlight from the quick filter carries none.
  if (request && request->messageId == id) return MessageHighlight{request->query, request->stamp};
  const QString text = quickFilter.trimmed();
  if (!text.isEmpty()) return MessageHighlight{text, std::nullopt};
  return std::nullopt;
}

}  // namespace lw
