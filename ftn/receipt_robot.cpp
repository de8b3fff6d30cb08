/*
 * Both ways in, the hook for newly stored netmail and the user's consent to a read confirmation,
 * test the message and then meet in sendAnswer. It picks our address, looks for an earlier receipt
 * mark, builds the text, spools it, and only then claims the mark, which decides whether the
 * answer stands. An answer that loses the claim is taken out of the spool again; the one that wins
 * is also filed in Sent. The mark key comes from the MSGID and the stored message id, and must be
 * built alike wherever marks are read or written.
 */
#include "ftn/receipt_robot.h"

#include <QFile>

#include "core/model/attr_word.h"
#include "core/runtime/naive_date_time.h"
#include "ftn/ftn_outbound.h"
#include "ftn/outbound_spool.h"
#include "ftn/ping_robot.h"
#include "ftn/robot_answers.h"
#include "ftn/wire_text.h"

namespace lw {

namespace {
namespace receipt_robot_detail {

// One byte less than the 36-byte name and 72-byte subject fields of FTS-0001, which leaves room
// for the terminating null.
constexpr qsizetype kNameBytes = 35;
constexpr qsizetype kSubjectBytes = 71;
// Private, and RRc: the answer is itself a receipt.
constexpr int kAnswerAttrs = AttrWord::kPrivate | AttrWord::kIsReturnReceipt;

// A month outside the calendar is written as its number rather than indexing past the table.
QString receiptMonthName(int month) {
  static const std::array<const char*, 12> names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return twoDigits(month);
  return QString::fromLatin1(names[month - 1]);
}

// The conversion comes before the fields are read, so the "UTC" suffix holds for a local time too:
// 01:30 on 2024-03-05 at UTC+2 gives "2024-03-04 23:30 UTC".
QString utcStamp(const QDateTime& t) {
  const QDateTime utc = t.toUTC();
  const NaiveDateTime n = NaiveDateTime::fromDateTime(utc);
  return QString::number(n.year()) + u'-' + twoDigits(n.month()) + u'-' + twoDigits(n.day()) +
         u' ' + twoDigits(n.hour()) + u':' + twoDigits(n.minute()) + QStringLiteral(" UTC");
}

// A written time carries no zone, so it is printed as the sender wrote it and without a "UTC"
// suffix, as in "05 Mar 2024 14:07". Only a message without one falls back to `t`, in the UTC
// form.
QString receiptStamp(const std::optional<NaiveDateTime>& naive, const QDateTime& t) {
  if (!naive) return utcStamp(t);
  return twoDigits(naive->day()) + u' ' + receiptMonthName(naive->month()) + u' ' +
         QString::number(naive->year()) + u' ' + twoDigits(naive->hour()) + u':' +
         twoDigits(naive->minute());
}

// A message without extras counts as one without flags, so callers can test for a flag without
// checking first.
FtnFlags flagsOf(const std::optional<FtnMessageExtras>& extras) {
  return extras ? extras->flags() : FtnFlags();
}

// ReceiptKind also has cfmDeclined, which no answer maps to: only declineReadConfirmation writes
// it.
ReceiptKind markKindOf(ReceiptFor kind) {
  return kind == ReceiptFor::rrq ? ReceiptKind::rrq : ReceiptKind::cfm;
}

}  // namespace receipt_robot_detail
}  // namespace

// Either receipt marker alone rules an answer out. Without this, two systems could go on
// acknowledging each other's receipts.
bool wantsReturnReceipt(const IncomingMessage& m) {
  if (m.attrs() & AttrWord::kIsReturnReceipt) return false;
  if (!(m.attrs() & AttrWord::kReturnReceiptRequest)) return false;
  return !receipt_robot_detail::flagsOf(m.extras()).has(QStringLiteral("RRC"));
}

// Unlike the return receipt, this request is read from the flags alone, so a message without
// extras never asks for a confirmation.
bool wantsReadConfirmation(const IncomingMessage& m) {
  if (m.attrs() & AttrWord::kIsReturnReceipt) return false;
  const FtnFlags flags = receipt_robot_detail::flagsOf(m.extras());
  if (flags.has(QStringLiteral("RRC"))) return false;
  return flags.has(QStringLiteral("CFM"));
}

// `time` is when the answer is made. A confirmation states it as the time of reading, while a
// return receipt shows it only when the message has no written time.
QString receiptBody(const IncomingMessage& m, ReceiptFor kind, const FtnAddress& ourAddress,
                    const QDateTime& time) {
  using namespace receipt_robot_detail;
  QString out = QStringLiteral("Your netmail to ") + m.to().name() + QStringLiteral(" (") +
                ourAddress.format() + QStringLiteral(") ");
  if (kind == ReceiptFor::rrq) {
    out += QStringLiteral("dated ") + receiptStamp(m.writtenAt(), time) +
           QStringLiteral(" arrived at its destination.\n");
  } else {
    out += QStringLiteral("was READ by its recipient on ") + utcStamp(time) + QStringLiteral(".\n");
  }
  out += u'\n';
  out += QStringLiteral("  Subject: ") + m.subject() + u'\n';
  // The MSGID lets the sender tell which message is meant even when several share a subject; the
  // line is left out when there is none.
  if (m.msgId()) {
    out += QStringLiteral("  MSGID:   ") + m.msgId()->origin() + u' ' + m.msgId()->serial() + u'\n';
  }
  out += u'\n';
  out += kind == ReceiptFor::rrq
             ? QStringLiteral(
                   "This receipt was generated automatically (FTS-0001 RRQ return "
                   "receipt).")
             : QStringLiteral(
                   "This confirmation was generated automatically (FSC-0053 CFM read "
                   "confirmation).");
  return out;
}

// The names trade places: the original addressee signs the answer. The subject is clamped after
// the prefix is added, so the 9 bytes of "Receipt: " leave 62 of the 71 for the original subject.
// The body still quotes that subject in full.
OutgoingMessage buildReceiptMessage(const CharsetRequest& request, const FtnAddress& ourAddress,
                                    ReceiptFor kind, const FtnMsgId& msgId, const QDateTime& time,
                                    const IncomingMessage& m, const FtnAddress& sender,
                                    const QString& ident) {
  using namespace receipt_robot_detail;
  return robotAnswer(
      RobotAnswerText{
          .fromName = sanitizeControlClamp(m.to().name(), kNameBytes),
          .toName = sanitizeControlClamp(m.from().name(), kNameBytes),
          .subject = sanitizeControlClamp(QStringLiteral("Receipt: ") + m.subject(), kSubjectBytes),
          .body = receiptBody(m, kind, ourAddress, time),
          .attrs = kAnswerAttrs,
          .flags = QStringList{QStringLiteral("RRC")},
      },
      m, ourAddress, sender, msgId, time, request, ident);
}

ReceiptResponder::ReceiptResponder(DupeIndex& dupeIndex, GroupRepository& groups,
                                   ReceiptMarkRepository& receiptMarks, MessageRepository& messages,
                                   ServerRepository& servers, SpoolRepository& spool,
                                   QString spoolRoot, QString ident, LocalClock clock,
                                   Serial serial)
    : _context(dupeIndex, groups, messages, servers, spool, std::move(spoolRoot), std::move(ident),
               std::move(clock), std::move(serial)),
      _receiptMarks(receiptMarks) {}

QCoro::Task<> ReceiptResponder::onStored(StoredMessage stored, SyncEmit emitEvent) {
  // Echomail, which has an area, gets no receipt, and this test comes first so that most work is
  // spared before the server is loaded.
  if (stored.message.area() || !wantsReturnReceipt(stored.message)) co_return;
  auto serverLoad = _context.servers().getById(stored.serverId);
  const std::optional<ServerConfig> server = co_await serverLoad;
  if (!server || server->kind() != ServerKind::ftn || !server->returnReceipts()) co_return;
  auto answering =
      sendAnswer(*server, stored.messageId, stored.message, ReceiptFor::rrq, emitEvent);
  co_await answering;
}

// Applies the same rule as wantsReadConfirmation, but straight to the stored summary and body, so
// a change to one belongs in the other. It looks at neither the server nor the addresses, so
// answerReadConfirmation can still return false after a true here.
QCoro::Task<bool> ReceiptResponder::readConfirmationPending(qint64 serverId, qint64 messageId) {
  auto summaryLoad = _context.messages().getSummary(messageId);
  const std::optional<MessageSummary> summary = co_await summaryLoad;
  auto bodyLoad = _context.messages().getBody(messageId);
  const std::optional<MessageBody> body = co_await bodyLoad;
  if (!summary || !body || (summary->attrs() & AttrWord::kIsReturnReceipt)) co_return false;
  const FtnFlags flags = receipt_robot_detail::flagsOf(body->extras());
  if (!flags.has(QStringLiteral("CFM")) || flags.has(QStringLiteral("RRC"))) co_return false;
  // The two marks share one key and differ only in kind; either of them settles the question.
  const QString key = receiptClaimKey(summary->msgId(), messageId);
  auto sent = _receiptMarks.isClaimed(serverId, ReceiptKind::cfm, key);
  if (co_await sent) co_return false;
  auto declined = _receiptMarks.isClaimed(serverId, ReceiptKind::cfmDeclined, key);
  const bool wasDeclined = co_await declined;
  co_return !wasDeclined;
}

// Only an earlier sent mark stops this call, through sendAnswer. The declined mark is not
// consulted, so a caller that wants to respect it asks readConfirmationPending first.
QCoro::Task<bool> ReceiptResponder::answerReadConfirmation(qint64 serverId, qint64 messageId) {
  auto serverLoad = _context.servers().getById(serverId);
  const std::optional<ServerConfig> server = co_await serverLoad;
  if (!server || server->kind() != ServerKind::ftn) co_return false;
  auto summaryLoad = _context.messages().getSummary(messageId);
  const std::optional<MessageSummary> summary = co_await summaryLoad;
  auto bodyLoad = _context.messages().getBody(messageId);
  const std::optional<MessageBody> body = co_await bodyLoad;
  if (!summary || !body) co_return false;

  // sendAnswer works on an IncomingMessage, so one is put together again from the stored summary
  // and body. No session delivered it this time, hence the local security value.
  MessageEnvelope::Fields envelope{
      .from = summary->from(),
      .to = summary->to(),
      .subject = summary->subject(),
      .writtenAt = summary->writtenAt(),
      .arrivedAt = summary->arrivedAt(),
      .msgId = summary->msgId(),
      .replyTo = summary->replyTo(),
      .attrs = summary->attrs(),
      .security = SessionSecurity::local,
  };
  const IncomingMessage m(IncomingMessage::Fields{
      .envelope = envelope,
      .serverId = serverId,
      .body = body->body(),
      .extras = body->extras(),
  });
  if (!wantsReadConfirmation(m)) co_return false;
  // The empty SyncEmit means that no log event is sent for a confirmation.
  auto answering = sendAnswer(*server, messageId, m, ReceiptFor::cfm, SyncEmit());
  const bool queued = co_await answering;
  co_return queued;
}

// The key needs only the MSGID and the id, so the body is not loaded. The claim's result is
// dropped: if the mark is already there, nothing is left to do.
QCoro::Task<> ReceiptResponder::declineReadConfirmation(qint64 serverId, qint64 messageId) {
  auto summaryLoad = _context.messages().getSummary(messageId);
  const std::optional<MessageSummary> summary = co_await summaryLoad;
  if (!summary) co_return;
  auto claiming = _receiptMarks.claim(serverId, ReceiptKind::cfmDeclined,
                                      receiptClaimKey(summary->msgId(), messageId));
  co_await claiming;
}

QCoro::Task<bool> ReceiptResponder::sendAnswer(ServerConfig server, qint64 messageId,
                                               IncomingMessage m, ReceiptFor kind,
                                               SyncEmit emitEvent) {
  // Refusing here, before a serial is claimed or a file written, leaves no trace of the attempt.
  const std::optional<FtnAddress> ours = RobotContext::answerFrom(server, m);
  if (!ours) co_return false;
  // The dereference relies on answerFrom, which gives no address when the sender has no FTN
  // address.
  const FtnAddress& sender = *m.from().ftn();

  const QString key = receiptClaimKey(m.msgId(), messageId);
  const ReceiptKind markKind = receipt_robot_detail::markKindOf(kind);
  // Spares an already answered message the serial and the spool file. It does not settle a race,
  // since another run may claim the mark during the awaits below; the claim after spooling does
  // that.
  auto earlyCheck = _receiptMarks.isClaimed(server.id(), markKind, key);
  if (co_await earlyCheck) co_return false;

  // Read once, so that the text, the Via line, the spool entry and the Sent copy all carry the
  // same time.
  const QDateTime now = _context.now();
  // The body's codec counts as known only when the message declared its charset; otherwise
  // answerCharset falls back to the server's default.
  const std::optional<QString> answeredCodec =
      m.extras() && m.extras()->declaredCharset() ? std::optional(m.body().codec()) : std::nullopt;
  const CharsetRequest request = _context.answerCharset(server, answeredCodec);
  auto claimSerial = _context.claimMsgId(server.id(), *ours);
  const FtnMsgId msgId = co_await claimSerial;
  const OutgoingMessage answer =
      buildReceiptMessage(request, *ours, kind, msgId, now, m, sender, _context.ident());
  // Spooling comes before the claim: if it throws, no mark is left behind and a later attempt can
  // still answer.
  auto spooling = _context.spoolAnswer(server, answer, msgId, now);
  const auto [entryId, artifactName] = co_await spooling;

  auto claiming = _receiptMarks.claim(server.id(), markKind, key);
  const bool claimed = co_await claiming;
  if (!claimed) {
    // Another run answered the same message after the early check: withdraw ours.
    auto removing = _context.spool().remove(entryId);
    // The entry goes before its file, so that no spool entry is left pointing at a file already
    // deleted.
    co_await removing;
    try {
      QFile::remove(IoSpoolFiles(_context.spoolRoot()).pathOf(server.id(), artifactName));
    } catch (const std::exception&) {
      // The name is our own; a refusal leaves nothing to clean up.
    }
    co_return false;
  }

  // Reached only by the run that won the claim, so a withdrawn answer leaves no copy in Sent.
  auto filing = _context.fileInSent(server.id(), answer, msgId, now);
  co_await filing;

  if (emitEvent) {
    emitEvent(SyncEvent(SyncLog{SyncLogLevel::info,
                                (kind == ReceiptFor::rrq ? QStringLiteral("return receipt")
                                                         : QStringLiteral("read confirmation")) +
                                    QStringLiteral(" for \"") + m.subject() +
                                    QStringLiteral("\" queued to ") + sender.format() +
                                    QStringLiteral(" from ") + ours->format() +
                                    QStringLiteral(", copy in Sent")}));
  }
  co_return true;
}

}  // namespace lw
