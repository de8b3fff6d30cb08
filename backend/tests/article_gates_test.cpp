// Which commands a message offers, over server kind, identity and uplink, user name, the
// reply-to-self setting, forwarding, group kind and scoring; and the shared menu block's order.
#include <gtest/gtest.h>

#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/reader/article_gates.h"

namespace article_gates_test {

using lw::ArticleAction;
using lw::ArticleGateInputs;
using lw::ArticleGates;
using lw::GroupKind;
using lw::ServerKind;

// Builds a server with id 1, the id that group() refers to. Identity and uplink stay unset unless
// asked for, which lets the table take either one away from an ftn server by itself.
lw::ServerConfig server(ServerKind kind, bool identity, bool uplink, QString userName) {
  lw::ServerConfig::Fields f;
  f.id = 1;
  f.kind = kind;
  f.userName = std::move(userName);
  // The literal must stay a valid address, because the parse result is dereferenced at once. It is
  // point 1 under node 2:9999/48, the node used as uplink below.
  if (identity) f.identity = lw::NodeIdentity(*lw::FtnAddress::tryParse("2:9999/48.1"));
  if (uplink) f.uplink = lw::FtnAddress::tryParse("2:9999/48");
  return lw::ServerConfig(std::move(f));
}

// Id 5 is the groupId that summary() puts in its message, so the two belong together; the kind is
// the part that varies.
lw::Group group(GroupKind kind) {
  lw::Group::Fields f;
  f.id = 5;
  f.serverId = 1;
  f.kind = kind;
  f.name = QStringLiteral("RU.GOLF");
  return lw::Group(std::move(f));
}

lw::MessageSummary summary(QString from, QString to, QString subject = QStringLiteral("Hi")) {
  lw::MessageSummary::Fields f;
  f.id = 9;
  f.groupId = 5;
  f.envelope.from = lw::MessageAddressee(std::move(from));
  f.envelope.to = lw::MessageAddressee(std::move(to));
  f.envelope.subject = std::move(subject);
  return lw::MessageSummary(std::move(f));
}

// Runs every row through ArticleGates::compute and folds the ten gates into one string, so a row
// states its full result and a gate that opens by mistake fails as surely as one that stays shut.
TEST(ArticleGates, OneTableOverServersUsersGroupsAndScoring) {
  // Gates in the order: forward, post, replyHere, areafix, replyAuthor, replyRecipient,
  // replyOriginalSender, blockSender, report, scoreRule.
  struct Case {
    const char* what;
    ServerKind kind;
    // The ftn rows missing either of these lose every forward, post and reply gate and keep
    // "-------BRS", while nntp and imap rows have both false and can still post and reply.
    bool identity, uplink;
    QString userName;
    // The kind narrows posting: an ftn sent group loses P but keeps H, while nntp sent, ftn bad
    // mail and ftn dupes keep just F of the first seven gates.
    GroupKind groupKind;
    // These are compared with userName ignoring case: "ANN point" counts as Ann Point's own
    // message. A message addressed to the user loses replyRecipient. An empty userName matches
    // nobody, so empty from and to still give "FPH-AR-BRS".
    QString from, to;
    // With replyToSelf an own message regains replyAuthor, "FPH--R---S" becoming "FPH-AR---S", but
    // block and report stay off. The forwarded flag opens replyOriginalSender in the ftn echo row
    // and has no effect in the nntp and imap ones.
    bool replyToSelf, forwarded, scoring;
    // One character per gate, a dash when it is closed. R occurs twice and its position tells
    // which is meant: sixth is replyRecipient, ninth is report.
    const char* gates;
  };
  const Case cases[] = {
      {"ftn echo", ServerKind::ftn, true, true, "Ann Point", GroupKind::echo, "Bob", "All", false,
       false, true, "FPH-AR-BRS"},
      {"own message, other case", ServerKind::ftn, true, true, "Ann Point", GroupKind::echo,
       "ANN point", "All", false, false, true, "FPH--R---S"},
      {"own message, reply to self", ServerKind::ftn, true, true, "Ann Point", GroupKind::echo,
       "ann POINT", "All", true, false, true, "FPH-AR---S"},
      {"to the user", ServerKind::ftn, true, true, "Ann Point", GroupKind::netmail, "Bob",
       "Ann Point", false, false, false, "FPH-A--BR-"},
      {"empty user name", ServerKind::ftn, true, true, "", GroupKind::echo, "", "", false, false,
       true, "FPH-AR-BRS"},
      {"forwarded in an ftn echo", ServerKind::ftn, true, true, "Ann", GroupKind::echo, "Bob",
       "All", false, true, true, "FPH-AROBRS"},
      {"forwarded on nntp", ServerKind::nntp, false, false, "Ann", GroupKind::echo, "Bob", "All",
       false, true, true, "FPH-AR-BRS"},
      {"forwarded on imap", ServerKind::imap, false, false, "Ann", GroupKind::echo, "Bob", "All",
       false, true, true, "FPH-AR-BRS"},
      {"ftn sent group", ServerKind::ftn, true, true, "Ann", GroupKind::sent, "Bob", "All", false,
       false, true, "F-H-AR-BRS"},
      {"nntp sent group", ServerKind::nntp, false, false, "Ann", GroupKind::sent, "Bob", "All",
       false, false, true, "F------BRS"},
      {"ftn bad mail", ServerKind::ftn, true, true, "Ann", GroupKind::badMail, "Bob", "All", false,
       false, true, "F------BRS"},
      {"ftn dupes", ServerKind::ftn, true, true, "Ann", GroupKind::dupes, "Bob", "All", false,
       false, true, "F------BRS"},
      {"starred view", ServerKind::nntp, false, false, "Ann", GroupKind::starred, "Bob", "All",
       false, false, true, "F-H-AR-BRS"},
      {"ftn without uplink", ServerKind::ftn, true, false, "Ann", GroupKind::echo, "AreaFix", "Ann",
       false, false, true, "-------BRS"},
      {"ftn without identity", ServerKind::ftn, false, true, "Ann", GroupKind::netmail, "AreaFix",
       "Ann", false, false, true, "-------BRS"},
      {"areafix reply", ServerKind::ftn, true, true, "Ann", GroupKind::netmail, "AreaFix", "Ann",
       false, false, true, "FPHXA--BRS"},
      {"areafix name in an imap netmail", ServerKind::imap, false, false, "Ann", GroupKind::netmail,
       "AreaFix", "Ann", false, false, true, "FPH-A--BRS"},
  };
  for (const Case& c : cases) {
    // Fresh inputs for each row, so nothing set for one case carries over to the next.
    ArticleGateInputs in;
    in.replyToSelf = c.replyToSelf;
    in.forwarded = c.forwarded;
    in.group = group(c.groupKind);
    in.composeAvailable = true;
    in.scoringEnabled = c.scoring;
    in.server = server(c.kind, c.identity, c.uplink, c.userName);
    in.summary = summary(c.from, c.to);
    const ArticleGates g = ArticleGates::compute(in);
    // Starting from an empty QString makes each plus append a character; without it the chars
    // would be added up as integers.
    const QString got = QString() + (g.canForward ? 'F' : '-') + (g.canPost ? 'P' : '-') +
                        (g.canReplyHere ? 'H' : '-') + (g.canAreafix ? 'X' : '-') +
                        (g.canReplyAuthor ? 'A' : '-') + (g.canReplyRecipient ? 'R' : '-') +
                        (g.canReplyOriginalSender ? 'O' : '-') + (g.canBlockSender ? 'B' : '-') +
                        (g.canReport ? 'R' : '-') + (g.canCreateScoreRule ? 'S' : '-');
    EXPECT_EQ(got, QString::fromLatin1(c.gates)) << c.what;
  }
}

// Takes inputs away one at a time from a single ArticleGateInputs, so the order of the steps
// matters: each check builds on what the earlier ones set or reset.
TEST(ArticleGates, WithoutComposeServerOrSummaryOnlyTheMessageGatesRemain) {
  ArticleGateInputs in;
  in.group = group(GroupKind::echo);
  in.server = server(ServerKind::nntp, false, false, "Ann");
  in.summary = summary("Bob", "All");
  in.scoringEnabled = true;
  // composeAvailable has not been set yet, so this result rests on its default value.
  const ArticleGates noCompose = ArticleGates::compute(in);
  EXPECT_FALSE(noCompose.canForward || noCompose.canPost || noCompose.canReplyAuthor);
  EXPECT_TRUE(noCompose.canBlockSender && noCompose.canReport && noCompose.canCreateScoreRule);
  in.composeAvailable = true;
  // The group and server remain, which is enough for forward, post and replyHere; the gates that
  // need a sender must close.
  in.summary.reset();
  const ArticleGates noSummary = ArticleGates::compute(in);
  EXPECT_TRUE(noSummary.canForward && noSummary.canPost && noSummary.canReplyHere);
  EXPECT_FALSE(noSummary.canReplyAuthor || noSummary.canBlockSender ||
               noSummary.canCreateScoreRule);
  in.server.reset();  // a group still loading: no server, no gate that needs one
  // Compares the whole result with a default one instead of gate by gate. The group, scoring and
  // compose flags are still set, so none of them may open a gate without a server.
  EXPECT_EQ(ArticleGates::compute(in), ArticleGates{});
}

TEST(MessageActionItems, TheSharedBlockInItsOrder) {
  const lw::AppLocalizations& en = lw::lookupAppLocalizations(QStringLiteral("en"));
  ArticleGates all;
  // canReplyHere is left unset, yet replyInGroup is expected below: that entry does not depend on
  // it.
  all.canForward = all.canReplyAuthor = all.canReplyRecipient = all.canReplyOriginalSender =
      all.canCreateScoreRule = true;
  // Reduces the items to their actions, so order and presence are compared apart from the labels.
  const auto actions = [](const QList<lw::ArticleMenuItem>& items) {
    QList<ArticleAction> out;
    for (const auto& i : items) out << i.action;
    return out;
  };
  // The third argument adds the entries beyond the replies, and the fourth is the read state:
  // false offers markRead, true offers markUnread.
  const auto full = lw::messageActionItems(en, all, true, false);
  EXPECT_EQ(
      actions(full),
      QList<ArticleAction>({ArticleAction::replyToRecipient, ArticleAction::replyToOriginalSender,
                            ArticleAction::replyInGroup, ArticleAction::forward,
                            ArticleAction::markRead, ArticleAction::remove, ArticleAction::viewRaw,
                            ArticleAction::share, ArticleAction::createScoreRule}));
  QStringList labels;
  for (const auto& i : full) labels << i.label;
  // Each entry carries its own key's text.
  EXPECT_EQ(labels,
            QStringList({en.messagesReplyToRecipient(), en.messagesReplyToOriginalSender(),
                         en.messagesReplyInGroup(), en.messagesForward(), en.messagesMarkRead(),
                         "Delete", en.messagesViewRaw(), "Share", en.messagesCreateScoreRule()}));
  // Pins the real English text, which the list above cannot do because it takes both sides from
  // the same localizations.
  EXPECT_EQ(labels[0], QStringLiteral("Reply to recipient"));
  // With the third argument false just the three replies remain; forward and createScoreRule drop
  // out although their gates are open.
  EXPECT_EQ(
      actions(lw::messageActionItems(en, all, false, false)),
      QList<ArticleAction>({ArticleAction::replyToRecipient, ArticleAction::replyToOriginalSender,
                            ArticleAction::replyInGroup}));
  // With default gates the entries left are those that need no gate.
  EXPECT_EQ(actions(lw::messageActionItems(en, ArticleGates{}, true, true)),
            QList<ArticleAction>({ArticleAction::markUnread, ArticleAction::remove,
                                  ArticleAction::viewRaw, ArticleAction::share}));
}

}  // namespace article_gates_test
