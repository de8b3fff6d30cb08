// The reader's commands and which of them a message allows. ArticleGates is computed afresh for
// the message under the cursor (and for the row a menu opens on); messageActionItems is the
// shared middle block of the row menu and of the phone overflow menu.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "core/model/records.h"

namespace lw {

class AppLocalizations;

enum class ArticleAction {
  reply,
  replyToRecipient,
  replyToOriginalSender,
  replyInGroup,
  forward,
  composeNew,
  markRead,
  markUnread,
  markAllRead,
  remove,  // "delete"
  share,
  viewRaw,
  createScoreRule,
  blockSender,
  lookupSender,
  reportMessage,
  areafixPicker,
  search,
  retossBadMail,
  postFile,
  jumpToNewest,
  layoutAuto,
  layoutListOnly,
  layoutContentOnly,
  layoutHorizontalSplit,
  layoutVerticalSplit,
  viewSheet
};

// What the gates are computed from; a value still loading counts as absent.
struct ArticleGateInputs {
  // The setting "reply_to_self".
  bool replyToSelf = false;
  // The message carries forwarding provenance (a non-blank FWDORIG).
  bool forwarded = false;
  std::optional<Group> group;
  // A compose service exists.
  bool composeAvailable = false;
  // Scoring is enabled.
  bool scoringEnabled = false;
  std::optional<ServerConfig> server;
  std::optional<MessageSummary> summary;
};

struct ArticleGates {
  bool canForward = false;
  bool canPost = false;
  bool canReplyHere = false;
  bool canAreafix = false;
  bool canReplyAuthor = false;
  bool canReplyRecipient = false;
  bool canReplyOriginalSender = false;
  bool canBlockSender = false;
  bool canReport = false;
  bool canCreateScoreRule = false;

  // The sender (recipient) counts as the user when the server's user name is not empty and
  // equals the name after ASCII lower-casing both.
  static ArticleGates compute(const ArticleGateInputs& in);
  bool operator==(const ArticleGates&) const = default;
};

// One menu entry: the label shown and the action it carries.
struct ArticleMenuItem {
  QString label;
  ArticleAction action;
  bool operator==(const ArticleMenuItem&) const = default;
};

// In this order: reply to recipient, reply to original sender, reply in another group, forward
// (only when `full`); with `full` also mark unread (when shown as read) or mark read, delete,
// view raw, share, create score rule. Each reply, forward and score entry only where its gate
// allows it.
QList<ArticleMenuItem> messageActionItems(const AppLocalizations& l10n, const ArticleGates& gates,
                                          bool full, bool shownAsRead);

// Whether the message's extras carry forwarding provenance; absent extras (no body loaded yet)
// give false.
bool articleIsForwarded(const std::optional<FtnMessageExtras>& extras);

}  // namespace lw
