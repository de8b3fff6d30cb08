/*
 * Turns reader actions into plain command values and builds the texts used for saving, sharing and
 * reporting. articleCommand decides from the state snapshot it is given and returns a
 * ReaderCommand, where a default one with handler none means there is nothing to run.
 * performShellAction translates shell actions and hands them to the pane controller. The star and
 * bulk-mark functions pick the ids whose state has to change. For the texts, messageQuoteText
 * prepares the body for messageAsText, while contentReportText receives its quote as an argument
 * and clips it through reportQuoteLines.
 */
#include "backend/reader/reader_commands.h"

#include <algorithm>

#include "backend/l10n/app_localizations.h"
#include "backend/reader/reader_pane_controller.h"
#include "backend/reader/reader_pane_state.h"
#include "core/charset/charset_registry.h"
#include "core/charset/wire_charset.h"
#include "core/compose/quote_excision.h"
#include "core/text/regex.h"
#include "core/text/text.h"
#include "core/text/utf8.h"

namespace lw {

namespace {
namespace reader_commands_detail {

// A command on the selected message; none without one.
ReaderCommand onMessage(ReaderHandler handler, const ArticleDispatchState& state) {
  // The default command has handler none, which is how reply() below recognises that no message
  // was selected.
  if (!state.selectedId) return {};
  ReaderCommand c;
  c.handler = handler;
  c.messageId = state.selectedId;
  return c;
}

ReaderCommand plain(ReaderHandler handler) {
  ReaderCommand c;
  c.handler = handler;
  return c;
}

ReaderCommand layoutCommand(MessagesLayout layout, const ArticleDispatchState& state) {
  ReaderCommand c;
  c.handler = ReaderHandler::setLayout;
  c.layout = layout;
  // The flag is copied for every layout, so the choice to close open content first does not depend
  // on which layout is asked for.
  c.closeContentFirst = state.contentOpen;
  return c;
}

ReaderCommand reply(const ArticleDispatchState& state, bool toRecipient, bool toOriginalSender) {
  ReaderCommand c = onMessage(ReaderHandler::reply, state);
  // Leaving before the flags are set keeps the refused command equal to a default ReaderCommand
  // under its operator==.
  if (c.handler == ReaderHandler::none) return c;
  c.toRecipient = toRecipient;
  c.toOriginalSender = toOriginalSender;
  return c;
}

// Appends the tail to the group's path: "/server/3/group/7" with "/search" gives
// "/server/3/group/7/search". The tail must therefore bring its own leading slash. Without a group
// path nothing can be navigated to, whatever the message state.
ReaderCommand navigateTo(const ArticleDispatchState& state, const QString& tail,
                         bool needsMessage) {
  if (!state.groupPath) return {};
  if (needsMessage && !state.selectedId) return {};
  ReaderCommand c;
  c.handler = ReaderHandler::navigate;
  c.location = *state.groupPath + tail;
  return c;
}

const EcmaRegex& whiteRun() {
  // A function-local static builds the pattern on the first call and keeps it for later ones; the
  // two patterns below work the same way.
  static const EcmaRegex re(QStringLiteral("\\s+"));
  return re;
}

const EcmaRegex& trailingDots() {
  static const EcmaRegex re(QStringLiteral("[. ]+$"));
  return re;
}

const EcmaRegex& reservedDevice() {
  // The anchors and the optional dot part make this match a whole name or a name with an
  // extension: "con" and "Con.log" match, "console" does not.
  static const EcmaRegex re(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\\..*)?$"),
                            RegexOptions{.caseInsensitive = true});
  return re;
}

bool forbiddenInFileName(QChar c) {
  // Covers tab and line breaks too, so a subject with a newline in it still gives a one-line file
  // name.
  if (c.unicode() <= 0x1F) return true;
  switch (c.unicode()) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'/':
    case u'\\':
    case u'|':
    case u'?':
    case u'*':
      return true;
    default:
      return false;
  }
}

// The text without its last code point (a surrogate pair goes as one).
QString withoutLastCodePoint(const QString& text) {
  // An empty text has no last code point to look up, so it is returned before codePointBefore is
  // asked for one.
  if (text.isEmpty()) return text;
  const CodePoint last = codePointBefore(text, text.size());
  return text.left(text.size() - last.length);
}

constexpr int kReportQuoteLines = 150;

}  // namespace reader_commands_detail
}  // namespace

// ---- Dispatch ----------------------------------------------------------------------------------

ReaderCommand articleCommand(ArticleAction action, const ArticleDispatchState& state) {
  using reader_commands_detail::layoutCommand;
  using reader_commands_detail::navigateTo;
  using reader_commands_detail::onMessage;
  using reader_commands_detail::plain;
  // There is no default label, so a compiler that checks enum switches can point out a new action
  // without a case; a value that matches no case reaches the empty command at the end.
  switch (action) {
    case ArticleAction::viewSheet:
      return plain(ReaderHandler::viewSheet);
    case ArticleAction::composeNew:
      return plain(ReaderHandler::composeNew);
    case ArticleAction::jumpToNewest:
      return plain(ReaderHandler::jumpToNewest);
    case ArticleAction::markAllRead:
      return plain(ReaderHandler::markAllRead);
    case ArticleAction::reply:
      return reader_commands_detail::reply(state, false, false);
    case ArticleAction::replyToRecipient:
      return reader_commands_detail::reply(state, true, false);
    case ArticleAction::replyToOriginalSender:
      return reader_commands_detail::reply(state, false, true);
    case ArticleAction::replyInGroup:
      return onMessage(ReaderHandler::replyInGroup, state);
    case ArticleAction::forward:
      return onMessage(ReaderHandler::forward, state);
    case ArticleAction::markRead:
    case ArticleAction::markUnread: {
      const bool read = action == ArticleAction::markRead;
      // Marked rows take precedence over the cursor. The bulk command carries the target state but
      // no message id, so its handler has to find the rows itself.
      if (state.multiActive) {
        ReaderCommand c = plain(ReaderHandler::bulkMark);
        c.read = read;
        return c;
      }
      // Marking one message read waits for its summary, while marking it unread needs just the
      // selected id.
      if (read && !state.selectedSummaryLoaded) return {};
      return onMessage(read ? ReaderHandler::markReadOne : ReaderHandler::markUnreadOne, state);
    }
    case ArticleAction::remove:
      // As with marking, a multi-selection wins over the message under the cursor, and the command
      // then carries no id.
      if (state.multiActive) return plain(ReaderHandler::deleteSelection);
      return onMessage(ReaderHandler::deleteOne, state);
    case ArticleAction::viewRaw:
      // The id is dereferenced while the tail is being built, before navigateTo runs its own
      // check, so the test has to come first here.
      if (!state.selectedId) return {};
      return navigateTo(
          state,
          QStringLiteral("/message/") + QString::number(*state.selectedId) + QStringLiteral("/raw"),
          true);
    case ArticleAction::share:
      return onMessage(ReaderHandler::share, state);
    case ArticleAction::createScoreRule:
      return onMessage(ReaderHandler::createScoreRule, state);
    case ArticleAction::blockSender:
      return onMessage(ReaderHandler::blockSender, state);
    case ArticleAction::lookupSender:
      return onMessage(ReaderHandler::lookupSender, state);
    case ArticleAction::reportMessage:
      return onMessage(ReaderHandler::reportMessage, state);
    case ArticleAction::search:
      return navigateTo(state, QStringLiteral("/search"), false);
    case ArticleAction::areafixPicker:
      return onMessage(ReaderHandler::areafixPicker, state);
    case ArticleAction::retossBadMail:
      return plain(ReaderHandler::retossBadMail);
    case ArticleAction::postFile:
      // Tests groupLoaded rather than groupPath, since this command uses no location; keep the two
      // fields consistent when filling the state.
      if (!state.groupLoaded) return {};
      return plain(ReaderHandler::postFile);
    case ArticleAction::layoutAuto:
      return layoutCommand(MessagesLayout::automatic, state);
    case ArticleAction::layoutContentOnly:
      return layoutCommand(MessagesLayout::contentOnly, state);
    case ArticleAction::layoutListOnly:
      return layoutCommand(MessagesLayout::listOnly, state);
    case ArticleAction::layoutVerticalSplit:
      return layoutCommand(MessagesLayout::verticalSplit, state);
    case ArticleAction::layoutHorizontalSplit:
      return layoutCommand(MessagesLayout::horizontalSplit, state);
  }
  return {};
}

// Most cases only choose an article action, which the single perform call at the end passes on.
// Star toggling and saving have no article action here, so they call the controller directly and
// return at once. The default case also returns, so the optional is always filled when it is
// dereferenced; a new case must either set it or return.
bool performShellAction(ReaderPaneController& controller, ShellAction action) {
  std::optional<ArticleAction> article;
  switch (action) {
    case ShellAction::write:
      article = ArticleAction::composeNew;
      break;
    case ShellAction::reply:
      article = ArticleAction::reply;
      break;
    case ShellAction::replyToRecipient:
      article = ArticleAction::replyToRecipient;
      break;
    case ShellAction::replyToOriginalSender:
      article = ArticleAction::replyToOriginalSender;
      break;
    case ShellAction::replyInGroup:
      article = ArticleAction::replyInGroup;
      break;
    case ShellAction::forward:
      article = ArticleAction::forward;
      break;
    case ShellAction::markReadToggle:
      // The direction is taken from the published status at the moment of the command: with every
      // selected message read the toggle marks unread, and with one unread among them it marks
      // read.
      article = controller.status().allRead ? ArticleAction::markUnread : ArticleAction::markRead;
      break;
    case ShellAction::delete_:
      article = ArticleAction::remove;
      break;
    case ShellAction::viewRaw:
      article = ArticleAction::viewRaw;
      break;
    case ShellAction::share:
      article = ArticleAction::share;
      break;
    case ShellAction::createScoreRule:
      article = ArticleAction::createScoreRule;
      break;
    case ShellAction::blockSender:
      article = ArticleAction::blockSender;
      break;
    case ShellAction::lookupSender:
      article = ArticleAction::lookupSender;
      break;
    case ShellAction::reportMessage:
      article = ArticleAction::reportMessage;
      break;
    case ShellAction::areafixPicker:
      article = ArticleAction::areafixPicker;
      break;
    case ShellAction::retossBadMail:
      article = ArticleAction::retossBadMail;
      break;
    case ShellAction::postFile:
      article = ArticleAction::postFile;
      break;
    case ShellAction::jumpToNewest:
      article = ArticleAction::jumpToNewest;
      break;
    case ShellAction::markAllRead:
      article = ArticleAction::markAllRead;
      break;
    case ShellAction::starToggle:
      controller.toggleStar();
      return true;
    case ShellAction::saveAs:
      controller.saveSelectedAs();
      return true;
    default:
      return false;
  }
  controller.perform(*article);
  return true;
}

// ---- Row menu ----------------------------------------------------------------------------------

QList<ArticleMenuItem> rowMenuItems(const AppLocalizations& texts, const ArticleGates& gates,
                                    bool shownAsRead, bool senderHasFtnAddress) {
  QList<ArticleMenuItem> items;
  if (gates.canReplyAuthor) items.append({texts.messagesReplyTooltip(), ArticleAction::reply});
  // The middle block comes from messageActionItems, which is given the same gates, so a gate
  // tested here as well as there would show its item twice.
  items.append(messageActionItems(texts, gates, true, shownAsRead));
  if (gates.canBlockSender) items.append({texts.messagesBlockSender(), ArticleAction::blockSender});
  if (gates.canReport) items.append({texts.messagesReportMessage(), ArticleAction::reportMessage});
  if (gates.canAreafix) items.append({texts.areafixTitle(), ArticleAction::areafixPicker});
  if (senderHasFtnAddress)
    items.append({texts.nodelistLookupSender(), ArticleAction::lookupSender});
  return items;
}

// Describes the selection as it would be if the opened row were the target. A marked row stands
// for the whole multi-selection, with its count and common read state; an unmarked row counts as a
// selection of one, even while other rows are marked.
ReaderPaneStatus rowMenuStatus(const RowMenuStatusInputs& in) {
  ReaderPaneStatus s;
  s.selectedId = in.rowId;
  s.selectedCount = in.partOfMulti ? in.multiCount : 1;
  s.hasRows = true;
  s.contentVisible = in.contentVisible;
  // For a single row, visible content counts as read even if rowRead is still false. For marked
  // rows the visible content has no influence.
  s.allRead = in.partOfMulti ? in.allMarkedRead : (in.rowRead || in.contentVisible);
  s.canReply = in.gates.canReplyAuthor;
  s.canReplyToRecipient = in.gates.canReplyRecipient;
  s.canReplyToOriginalSender = in.gates.canReplyOriginalSender;
  s.canForward = in.gates.canForward;
  s.canPost = in.gates.canPost;
  s.canBlockSender = in.gates.canBlockSender;
  s.canReport = in.gates.canReport;
  s.canCreateScoreRule = in.gates.canCreateScoreRule;
  s.canAreafix = in.gates.canAreafix;
  s.canRetossBadMail = in.canRetossBadMail;
  s.threaded = false;
  return s;
}

// ---- Star toggling and bulk marking ------------------------------------------------------------

std::optional<StarTogglePlan> starTogglePlan(const QList<MessageSummary>& selected) {
  if (selected.isEmpty()) return std::nullopt;
  StarTogglePlan plan;
  // One unstarred message is enough to make the target starred. With states starred, unstarred,
  // starred the target is true and only the second id is listed; with all three starred the target
  // is false and all three are listed. A plan for a non-empty selection therefore always has at
  // least one id.
  plan.target = std::any_of(selected.begin(), selected.end(),
                            [](const MessageSummary& m) { return !m.state().isStarred(); });
  for (const MessageSummary& m : selected)
    if (m.state().isStarred() != plan.target) plan.ids.append(m.id());
  return plan;
}

QList<qint64> bulkMarkIds(const QList<MessageSummary>& selected, bool read) {
  // Messages already in the target state are left out, so an empty result means there is nothing
  // to write.
  QList<qint64> ids;
  for (const MessageSummary& m : selected)
    if (m.state().isRead() != read) ids.append(m.id());
  return ids;
}

void bulkMark(ReaderPaneState& state, bool read,
              const std::function<void(QList<qint64>, bool)>& write) {
  QList<qint64> ids;
  // Works from the pane's own read states instead of a list of summaries, but applies the same
  // rule as bulkMarkIds.
  for (const auto& [id, isRead] : state.selectedReadStates())
    if (isRead != read) ids.append(id);
  // Returning here also skips the note below, so a request that changes nothing leaves no trace in
  // the pane state.
  if (ids.isEmpty()) return;
  const std::optional<qint64> cursor = state.selection.selectedId;
  // The note is made before the write, so it is already in place when write runs. It depends on
  // the cursor being among the marked rows, not on its id being in the list: a cursor message that
  // was already read is noted too, provided another row changes.
  if (read && cursor && state.multi.contains(*cursor)) state.noteMarkRequest(*cursor);
  if (write) write(ids, read);
}

// ---- Texts ---------------------------------------------------------------------------------------

QString messageFileName(const QString& subject) {
  using namespace reader_commands_detail;
  // The steps build on each other: replace, collapse, shorten, trim, then guard the name. The
  // subject "Re: a/b?" becomes "Re  a b " after replacement, "Re a b" after collapsing and "Re a
  // b.txt" at the end.
  QString name = subject;
  for (QChar& c : name)
    if (forbiddenInFileName(c)) c = u' ';
  // Collapsing has to follow the replacement, because the blanks put in for forbidden characters
  // may stand next to existing ones.
  name = trimText(whiteRun().replaceAll(name, QStringLiteral(" ")));
  // Both limits cut at code points, so a surrogate pair is never split. Having more than 80 code
  // points guarantees that the 80 steps stay inside the text. The byte limit may then bite as
  // well: 80 characters of three bytes each make 240 bytes, and the loop drops 14 of them to reach
  // 66 characters, or 198 bytes.
  if (codePointCount(name) > 80) {
    qsizetype at = 0;
    for (int n = 0; n < 80; ++n) at += codePointAt(name, at).length;
    name = trimText(name.left(at));
  }
  while (encodeUtf8(name).size() > 200) name = withoutLastCodePoint(name);
  // Shortening can expose a blank or a dot at the end, so this trim comes after both cuts. "Hello.
  // ." becomes "Hello", and "..." becomes empty and falls back to the fixed name.
  name = trailingDots().replaceAll(trimText(name), QString());
  if (name.isEmpty()) name = QStringLiteral("message");
  // The test sees the name without ".txt", so "con" ends as "_con.txt". The underscore and the
  // extension come on top of the limits, so the result can reach 205 bytes.
  if (reservedDevice().test(name)) name.prepend(u'_');
  return name + QStringLiteral(".txt");
}

QString messageQuoteText(const MessageSummary& summary, const std::optional<MessageBody>& body,
                         PipePolicy pipePolicy) {
  const QString text = body ? body->body().text() : QString();
  QString split;
  if (body && body->extras())
    split = body->extras()->kludge(QStringLiteral("SPLIT")).value_or(QString());
  return excisedUueBodyForQuote(text, split, summary.subject(), true, pipePolicy);
}

QString readerAddresseeText(const std::function<QString(const QString&)>& label,
                            const MessageAddressee& addressee) {
  // The label wraps the name alone and the address is added after the label's result, so a
  // translated label with text behind its placeholder would put that text before the address.
  if (addressee.ftn())
    return label(addressee.name()) + QStringLiteral(", ") + addressee.ftn()->format();
  return label(addressee.display());
}

MessageText messageAsText(const AppLocalizations& texts, const MessageTextInputs& in) {
  const MessageSummary& m = in.summary;
  // A message without a written time shows its arrival time instead, so the date line is always
  // filled from one of the two.
  const QDateTime when = m.writtenAt() ? m.writtenAt()->asLocal() : m.arrivedAt();
  // Without a formatter the date falls back to ISO form, which keeps an empty headerDate from
  // being called.
  const QString date = in.headerDate ? in.headerDate(when) : when.toString(Qt::ISODate);
  QStringList lines;
  lines << texts.messagesHeaderDate(date);
  lines << readerAddresseeText([&](const QString& t) { return texts.messagesHeaderFrom(t); },
                               m.from());
  lines << readerAddresseeText([&](const QString& t) { return texts.messagesHeaderTo(t); }, m.to());
  lines << texts.messagesHeaderSubject(m.subject());
  lines << texts.messagesHeaderArea(in.areaName);
  lines << QString();
  // The prepared body goes in as one element that may hold its own newlines; the final join adds
  // breaks only between elements. The subject is also returned by itself.
  lines << messageQuoteText(m, in.body, in.pipePolicy);
  return MessageText{m.subject(), lines.join(u'\n')};
}

QStringList reportQuoteLines(const QString& quote) {
  QStringList lines = quote.split(u'\n');
  // Exactly 150 lines pass unchanged, while 151 become the first 150 plus the note, which makes
  // 151 again. An empty quote still gives one empty line, because split keeps empty parts.
  if (lines.size() > reader_commands_detail::kReportQuoteLines) {
    lines = lines.mid(0, reader_commands_detail::kReportQuoteLines);
    lines << QStringLiteral("[quoted text clipped]");
  }
  return lines;
}

QString contentReportText(const QString& serverName, const std::optional<Group>& group,
                          const MessageSummary& summary, const QString& quote) {
  QString area = QStringLiteral("unknown");
  // A netmail group is reported under the fixed word, so its own name does not appear in the
  // report.
  if (group) area = group->kind() == GroupKind::netmail ? QStringLiteral("netmail") : group->name();
  const QString written =
      summary.writtenAt() ? summary.writtenAt()->toString() : QStringLiteral("unknown");
  const QString msgId = summary.msgId()
                            ? summary.msgId()->origin() + u' ' + summary.msgId()->serial()
                            : QStringLiteral("unknown");
  QStringList lines;
  // The report's wording is fixed English and takes nothing from AppLocalizations, unlike
  // messageAsText.
  lines << QStringLiteral("Content report from a user of ") + serverName + u'.';
  lines << QString();
  lines << QStringLiteral("Reported message:");
  lines << QStringLiteral("  Area:    ") + area;
  lines << QStringLiteral("  From:    ") + summary.from().display();
  lines << QStringLiteral("  To:      ") + summary.to().display();
  lines << QStringLiteral("  Written: ") + written;
  lines << QStringLiteral("  MSGID:   ") + msgId;
  lines << QStringLiteral("  Subject: ") + summary.subject();
  lines << QString();
  lines << QStringLiteral("Reason (please describe the problem):");
  lines << QString();
  lines << QString();
  lines << QStringLiteral("Quoted message:");
  lines << QString();
  // The clipping note is one of these lines, so it gets the quote prefix like the rest.
  for (const QString& line : reportQuoteLines(quote)) lines << QStringLiteral(" > ") + line;
  return lines.join(u'\n');
}

QString contentReportSubject(const QString& subject) {
  // The registry is built on the first call and kept for later reports.
  static const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  const CharsetCodecPtr utf8 = registry.lookup(u"UTF-8");
  // The prefix is added before the cut, so its eight bytes count toward the limit and a long
  // subject loses its end, not the prefix.
  return truncateSubjectWire(QStringLiteral("Report: ") + subject, *utf8);
}

}  // namespace lw
