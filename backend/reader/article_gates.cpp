/*
 * Turns the reader's state into yes-or-no permissions, and those into menu entries. compute starts
 * with each gate false and switches on what the inputs allow, returning early when a missing input
 * rules out the rest, so a gate it does not reach stays off. messageActionItems goes by the
 * finished gates and two display flags and looks at no message itself.
 */
#include "backend/reader/article_gates.h"

#include "backend/l10n/app_localizations.h"
#include "backend/l10n/common_labels.h"
#include "core/compose/forward_provenance.h"
#include "ftn/areafix_dialects/areafix_reply_view.h"
#include "sync/transport_capabilities.h"

namespace lw {
namespace {
namespace article_gates_detail {

// Only A to Z move, by 32 ('B', 66, becomes 'b', 98), so 'Ä' and 'ä' remain different names.
QString asciiLower(const QString& text) {
  QString out = text;
  for (QChar& c : out)
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
  return out;
}

// An empty user name matches nobody; without that test a message with a blank name would count as
// the user's own.
bool isUser(const QString& userName, const QString& name) {
  return !userName.isEmpty() && asciiLower(userName) == asciiLower(name);
}

bool canWrite(const ServerConfig& server) {
  return server.kind() != ServerKind::ftn || (server.identity() && server.uplink());
}

}  // namespace article_gates_detail
}  // namespace

ArticleGates ArticleGates::compute(const ArticleGateInputs& in) {
  ArticleGates g;
  const QString userName = in.server ? in.server->userName() : QString();
  const bool fromUser =
      in.summary && article_gates_detail::isUser(userName, in.summary->from().name());
  const bool toUser = in.summary && article_gates_detail::isUser(userName, in.summary->to().name());
  // Decided before the compose check, so it needs no compose service. Without a server the user
  // name is empty, fromUser is false and a summary alone is enough.
  g.canBlockSender = in.summary && !fromUser;
  g.canReport = g.canBlockSender;
  g.canCreateScoreRule = in.scoringEnabled && in.summary;
  if (!in.composeAvailable || !in.server) return g;
  const ServerConfig& server = *in.server;
  const TransportCapabilities& caps = TransportCapabilities::of(server.kind());
  const bool writes = article_gates_detail::canWrite(server);
  g.canForward = writes;
  if (in.group) {
    g.canPost = caps.canPost(server, *in.group);
    const GroupKind kind = in.group->kind();
    // Starred, filter and personal lists take replies even where canPostTo refuses their kind; the
    // sent list does so only where netmail can be posted to.
    const bool acceptsReplies = caps.canPostTo(kind) || kind == GroupKind::starred ||
                                kind == GroupKind::filter || kind == GroupKind::personal ||
                                (kind == GroupKind::sent && caps.canPostTo(GroupKind::netmail));
    g.canReplyHere = writes && acceptsReplies;
  }
  // canForward, canPost and canReplyHere are settled by now and hold without a message.
  if (!in.summary) return g;
  const MessageSummary& s = *in.summary;
  g.canAreafix = caps.hasAreafix && server.identity() && server.uplink() &&
                 isAreafixReplyMessage(
                     s.from().name(), in.group && in.group->kind() == GroupKind::echo, s.subject());
  // With user "Bob", a message from "BOB" to "Ann" and replyToSelf off, fromUser is true: this
  // gate stays off, while the recipient gate follows canReplyHere.
  g.canReplyAuthor = g.canReplyHere && (!fromUser || in.replyToSelf);
  g.canReplyRecipient = g.canReplyHere && (!toUser || in.replyToSelf);
  g.canReplyOriginalSender = g.canReplyHere && in.forwarded && server.kind() == ServerKind::ftn;
  return g;
}

QList<ArticleMenuItem> messageActionItems(const AppLocalizations& l10n, const ArticleGates& gates,
                                          bool full, bool shownAsRead) {
  QList<ArticleMenuItem> items;
  if (gates.canReplyRecipient)
    items.append({l10n.messagesReplyToRecipient(), ArticleAction::replyToRecipient});
  if (gates.canReplyOriginalSender)
    items.append({l10n.messagesReplyToOriginalSender(), ArticleAction::replyToOriginalSender});
  if (gates.canReplyAuthor)
    items.append({l10n.messagesReplyInGroup(), ArticleAction::replyInGroup});
  if (gates.canForward && full) items.append({l10n.messagesForward(), ArticleAction::forward});
  if (!full) return items;
  if (shownAsRead)
    items.append({l10n.messagesMarkUnread(), ArticleAction::markUnread});
  else
    items.append({l10n.messagesMarkRead(), ArticleAction::markRead});
  items.append({commonDelete(l10n), ArticleAction::remove});
  items.append({l10n.messagesViewRaw(), ArticleAction::viewRaw});
  items.append({commonShare(l10n), ArticleAction::share});
  if (gates.canCreateScoreRule)
    items.append({l10n.messagesCreateScoreRule(), ArticleAction::createScoreRule});
  return items;
}

bool articleIsForwarded(const std::optional<FtnMessageExtras>& extras) {
  return ForwardProvenance::isForwarded(extras);
}

}  // namespace lw
