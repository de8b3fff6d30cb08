// The reader's commands apart from widgets: which handler an article action runs (the dispatch
// table), the desktop shell's commands as article actions, star toggling and bulk marking of the
// selection, and the texts the saving, sharing and reporting flows build (the plain-text form
// of a message, its file name and the content report).
//
//   articleCommand(action, state)      the handler an action runs now, with its arguments
//   performShellAction(controller, a)  the shell's message and group commands on its pane
//   starTogglePlan(selected)           the target state and the ids to write
//   bulkMarkIds(selected, read)        the ids whose read state differs from the target
//   bulkMark(state, read, write)       marks the selection, noting the cursor as marked
//   messageFileName(subject)           a portable file name ending in ".txt"
//   messageAsText(texts, inputs)       the (subject, text) form of a message
//   reportQuoteLines(quote)            the quoted lines of a report (at most 150 and a note)
//   contentReportText(...)             the report addressed to the uplink's sysop
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "backend/desktop/shell_actions.h"
#include "backend/reader/article_gates.h"
#include "backend/reader/reader_types.h"
#include "backend/settings/settings_enums.h"
#include "core/model/records.h"
#include "core/render/pipe_colours.h"

namespace lw {

class AppLocalizations;
class ReaderPaneController;
class ReaderPaneState;

// ---- Dispatch ----------------------------------------------------------------------------------

// What the dispatcher reads of the pane at the moment of the command.
struct ArticleDispatchState {
  // The message under the cursor.
  std::optional<qint64> selectedId;
  // Rows are marked for a bulk action.
  bool multiActive = false;
  // The summary of the selected message is loaded (the summary provider's current value).
  bool selectedSummaryLoaded = false;
  // "/server/<server id>/group/<group id>", or none while the group is not loaded.
  std::optional<QString> groupPath;
  // The group itself is loaded.
  bool groupLoaded = false;
  // The message content is open (list-only layout).
  bool contentOpen = false;
};

// The handlers an action can run. Every one that needs a message carries the selected id.
enum class ReaderHandler {
  none,
  viewSheet,
  composeNew,
  jumpToNewest,
  markAllRead,
  reply,
  replyInGroup,
  forward,
  bulkMark,
  markReadOne,
  markUnreadOne,
  deleteSelection,
  deleteOne,
  navigate,
  share,
  createScoreRule,
  blockSender,
  lookupSender,
  reportMessage,
  areafixPicker,
  retossBadMail,
  postFile,
  setLayout
};

struct ReaderCommand {
  ReaderHandler handler = ReaderHandler::none;
  std::optional<qint64> messageId;
  // reply
  bool toRecipient = false;
  bool toOriginalSender = false;
  // bulkMark: the target read state
  bool read = false;
  // navigate: the location
  QString location;
  // setLayout: the layout, and whether the open content closes first
  std::optional<MessagesLayout> layout;
  bool closeContentFirst = false;
  bool operator==(const ReaderCommand&) const = default;
};

// The dispatch table: the handler of `action` and its arguments, or none when the action needs
// a message (a loaded group, a loaded summary) that is not there.
ReaderCommand articleCommand(ArticleAction action, const ArticleDispatchState& state);

// The desktop shell's message and group commands on its pane: each article action of the same
// meaning (write is composeNew), the read toggle as markUnread when the published status says
// every selected message is read (else markRead), star toggling and saving through the
// controller's own operations. Answers false for a command that is not the reader's; does
// nothing (but answers true) while no pane is attached.
bool performShellAction(ReaderPaneController& controller, ShellAction action);

// ---- Row menu ----------------------------------------------------------------------------------

// The phone row menu, in order: reply (when the author can be answered), the full middle block
// of messageActionItems, block sender, report, the areafix picker, and the nodelist look-up when
// the sender has an FTN address.
QList<ArticleMenuItem> rowMenuItems(const AppLocalizations& texts, const ArticleGates& gates,
                                    bool shownAsRead, bool senderHasFtnAddress);

// What the row menu tells the desktop shell about the row it opens on.
struct RowMenuStatusInputs {
  qint64 rowId = 0;
  // The row is one of the marked rows; then the count and whether all marked rows are read.
  bool partOfMulti = false;
  int multiCount = 0;
  bool allMarkedRead = false;
  bool rowRead = false;
  bool contentVisible = false;
  ArticleGates gates;
  bool canRetossBadMail = false;
};
ReaderPaneStatus rowMenuStatus(const RowMenuStatusInputs& in);

// ---- Star toggling and bulk marking ------------------------------------------------------------

struct StarTogglePlan {
  // Starred when any selected message is not starred.
  bool target = false;
  // The messages whose starred state differs from the target, in selection order.
  QList<qint64> ids;
  bool operator==(const StarTogglePlan&) const = default;
};
// None for an empty selection.
std::optional<StarTogglePlan> starTogglePlan(const QList<MessageSummary>& selected);

QList<qint64> bulkMarkIds(const QList<MessageSummary>& selected, bool read);

// Marks the pane's selected summaries: nothing when none differs from the target; marking read
// with the cursor inside the multi-selection notes the cursor as the message the reader marked.
// `write` is MessageRepository.markRead (not awaited by the caller).
void bulkMark(ReaderPaneState& state, bool read,
              const std::function<void(QList<qint64> ids, bool read)>& write);

// ---- Texts ---------------------------------------------------------------------------------------

// The suggested file name of a message saved as text: forbidden characters and control
// characters become blanks, runs of white space one blank; at most 80 code points and 200 UTF-8
// bytes; no trailing dots or blanks; "message" when nothing is left; "_" before a reserved
// device name (CON, lpt1.log, in any case); then ".txt".
QString messageFileName(const QString& subject);

// The body prepared for quoting: wire newlines normalised, ANSI art as plain text, pipe codes
// handled by the policy, UUE files cut out (an empty text without a body).
QString messageQuoteText(const MessageSummary& summary, const std::optional<MessageBody>& body,
                         PipePolicy pipePolicy);

// A line of an addressee as the message header shows it: with an FTN address the label around
// "name, address", else the label around the display form.
QString readerAddresseeText(const std::function<QString(const QString&)>& label,
                            const MessageAddressee& addressee);

struct MessageText {
  QString subject;
  QString text;
  bool operator==(const MessageText&) const = default;
};

struct MessageTextInputs {
  MessageSummary summary;
  std::optional<MessageBody> body;
  // The display name of the message's own group, else of the reader's group.
  QString areaName;
  // DateStamps.header.
  std::function<QString(const QDateTime&)> headerDate;
  PipePolicy pipePolicy = PipePolicy::never;
};

// Date, From, To, Subj, Area, an empty line and the body prepared for quoting, joined by "\n".
MessageText messageAsText(const AppLocalizations& texts, const MessageTextInputs& in);

// The quote split at "\n"; more than 150 lines keep the first 150 and add "[quoted text
// clipped]".
QStringList reportQuoteLines(const QString& quote);

// The content report about a message: the server's name, the area ("netmail" for a netmail
// group, the group's name, "unknown" without a group), sender, recipient, written time, MSGID
// and subject, the place for the reason, and the quote with " > " before each line.
QString contentReportText(const QString& serverName, const std::optional<Group>& group,
                          const MessageSummary& summary, const QString& quote);

// The subject of a report netmail: "Report: " and the subject, cut to the wire limit of 71
// UTF-8 bytes.
QString contentReportSubject(const QString& subject);

}  // namespace lw
