// The receipt robot: which messages ask for an answer, the answer's text and fields, the return
// receipt of the stored-message hook, read confirmations with their marks, and the claim race.
#include <gtest/gtest.h>

#include "core/model/attr_word.h"
#include "core/runtime/errors.h"
#include "ftn/message_mapper.h"
#include "ftn/pkt_reader.h"
#include "ftn/receipt_robot.h"
#include "ftn/tests/robot_test_fixture.h"
#include "testing/qt_printers.h"

using namespace lw;
using namespace lw::robot_test;
using lw::testing::awaitTask;

namespace {
namespace receipt_robot_test_detail {

// PID and tearline carry this text whole, while the Via line turns the slash into a blank and
// leaves out the part in brackets; AnswerFields checks both forms.
const QString kReceiptIdent = rtext("LarkwingZireze/0.1.20+102 (Linux)");
constexpr int kRrq = AttrWord::kReturnReceiptRequest;
constexpr int kRrc = AttrWord::kIsReturnReceipt;

// A netmail to Ivan at the point, with the attribute word and, when given, a FLAGS kludge.
IncomingMessage::Fields receiptNetmail(int attrs, std::optional<QString> flags = std::nullopt) {
  IncomingMessage::Fields f = netmailTo(rtext("Ivan Petrov"));
  f.envelope.attrs = attrs;
  // Without flags the extras supplied by netmailTo stay as they are. A caller that needs a message
  // with no extras at all has to reset them itself, as WhoWantsAnAnswer does. An empty string is a
  // third case: a FLAGS kludge with an empty value.
  if (flags) {
    FtnMessageExtras::Fields x;
    // The parsed kludge and its raw line are filled from the same value, so both views of the
    // message agree.
    x.kludges = {{rtext("FLAGS"), {*flags}}};
    x.rawKludgeLines = {rtext("FLAGS ") + *flags};
    f.extras = FtnMessageExtras(x);
  }
  return f;
}

// Marks whose early test always answers "not yet": the claim after spooling decides alone, as
// when another run claims between the test and the claim.
class StaleReceiptMarks : public ReceiptMarkRepository {
 public:
  // Keeps a reference, so the real repository has to outlive this wrapper.
  explicit StaleReceiptMarks(ReceiptMarkRepository& real) : _real(real) {}
  QCoro::Task<bool> claim(qint64 serverId, ReceiptKind kind, QString key) override {
    auto claiming = _real.claim(serverId, kind, key);
    const bool won = co_await claiming;
    co_return won;
  }
  QCoro::Task<bool> isClaimed(qint64, ReceiptKind, QString) override { co_return false; }

 private:
  ReceiptMarkRepository& _real;
};

// Marks whose claim fails with a store error.
class BrokenReceiptMarks : public ReceiptMarkRepository {
 public:
  QCoro::Task<bool> claim(qint64, ReceiptKind, QString) override {
    throw StateError(rtext("disk I/O error"));
    // Never reached, but a co_return makes the function a coroutine: the error is then kept in the
    // task and comes out where the claim is awaited, not at the call.
    co_return false;
  }
  QCoro::Task<bool> isClaimed(qint64, ReceiptKind, QString) override { co_return false; }
};

// One server with its store, its responder and the log lines of the hook. The member order
// matters: members are destroyed in reverse, so the responder goes first, then the wrapped marks,
// and last the store that both work on.
struct ReceiptRun {
  RobotStore db;
  qint64 serverId = 0;
  QList<SyncLog> logs;
  std::unique_ptr<ReceiptMarkRepository> wrapped;
  std::unique_ptr<ReceiptResponder> responder;

  enum class Marks { real, stale, broken };

  // The server's fields are fixed here, before the responder exists, so a test that needs another
  // kind, uplink or switch changes the fields first and then builds the run.
  explicit ReceiptRun(ServerConfig::Fields server = robotServerFields(), Marks kind = Marks::real) {
    serverId = db.addServer(std::move(server));
    DriftMailStore& s = db.store();
    ReceiptMarkRepository* marks = &s.receiptMarks();
    if (kind == Marks::stale) wrapped = std::make_unique<StaleReceiptMarks>(s.receiptMarks());
    if (kind == Marks::broken) wrapped = std::make_unique<BrokenReceiptMarks>();
    if (wrapped) marks = wrapped.get();
    // The fixed clock and the counting serial make answers predictable: the first one in a run
    // gets serial 65f00001 and the file 65f00001.pkt, the second 65f00002. The repositories come
    // straight from the store, except the marks, which may be the wrapped ones.
    responder = std::make_unique<ReceiptResponder>(s.dupeIndex(), s.groups(), *marks, s.messages(),
                                                   s.servers(), s.spool(), db.spoolRoot(),
                                                   kReceiptIdent, robotNow, countingSerial());
  }

  // Stores the message and runs the hook "receipts" on it as the tosser does; returns the row.
  qint64 store(IncomingMessage::Fields m) {
    // The row has to exist before the hook runs, because its id goes into StoredMessage and serves
    // as the mark's key when the message has no MSGID.
    const qint64 id = db.storeNetmail(serverId, m);
    // Changes the local copy alone, so that the message given to the hook names the same server as
    // the StoredMessage around it.
    m.serverId = serverId;
    const StoredMessageHook hook = [this](StoredMessage stored, SyncEmit out) {
      return responder->onStored(std::move(stored), std::move(out));
    };
    // Keeps the log events and drops every other kind, so the tests on logs count lines and not
    // progress.
    const SyncEmit collect = [this](const SyncEvent& e) {
      if (const auto* line = std::get_if<SyncLog>(&e)) logs.append(*line);
    };
    // Blocks until the hook's task has ended, so the local hook and collector outlive it. An error
    // inside the hook comes out of this call and the id is then not returned.
    awaitTask(hook(StoredMessage{serverId, id, IncomingMessage(m), 4}, collect));
    return id;
  }

  // Asks the store's own marks even when the responder works on wrapped ones, so the answer shows
  // what was really recorded.
  bool claimed(ReceiptKind kind, const QString& key) {
    return awaitTask(db.store().receiptMarks().isClaimed(serverId, kind, key));
  }
  bool pending(qint64 id) { return awaitTask(responder->readConfirmationPending(serverId, id)); }
  bool answer(qint64 id) { return awaitTask(responder->answerReadConfirmation(serverId, id)); }
};

// The spooled answer read back off the wire, as the other side's tosser sees it.
IncomingMessage answerOffTheWire(const QByteArray& packetBytes) {
  const PktFile packet = readPkt(packetBytes);
  // EXPECT and not ASSERT, since ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(packet.messages().size(), 1);
  const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  return mapPackedMessage(packet.messages().at(0), robotNow(), registry, rtext("CP866"),
                          areaCharsetFallback({}, rtext("CP866")), packet.header(), 1);
}

}  // namespace receipt_robot_test_detail
}  // namespace

using namespace receipt_robot_test_detail;

// The RRq bit asks for a receipt and the CFM flag for a confirmation, independently of each other.
// A sign that the message is itself a receipt, either the RRc bit or the RRC flag, cancels both.
// Flags are found as words among others and in either case, as "DIR RRC" and "dir cfm" show.
TEST(ReceiptRobotRules, WhoWantsAnAnswer) {
  struct Case {
    int attrs;
    std::optional<QString> flags;  // absent: no FTN extras at all
    bool receipt;
    bool confirmation;
  } cases[] = {
      {0, std::nullopt, false, false},     {kRrq, std::nullopt, true, false},
      {kRrq | 1, rtext(""), true, false},  {kRrq | kRrc, std::nullopt, false, false},
      {kRrq, rtext("RRC"), false, false},  {kRrq, rtext("DIR RRC"), false, false},
      {0, rtext("CFM"), false, true},      {0, rtext("dir cfm"), false, true},
      {kRrq, rtext("CFM"), true, true},    {kRrc, rtext("CFM"), false, false},
      {0, rtext("CFM RRC"), false, false}, {0, rtext("IMM"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::number(c.attrs, 16).toStdString() + " " +
                 c.flags.value_or(rtext("(no extras)")).toStdString());
    IncomingMessage::Fields f = receiptNetmail(c.attrs, c.flags);
    // receiptNetmail leaves the fixture's extras in place when no flags are given, so they are
    // removed here to get a message without any.
    if (!c.flags) f.extras = std::nullopt;
    const IncomingMessage m(f);
    EXPECT_EQ(wantsReturnReceipt(m), c.receipt);
    EXPECT_EQ(wantsReadConfirmation(m), c.confirmation);
  }
}

TEST(ReceiptRobotText, GoldenBodies) {
  // With no writtenAt the body falls back to a UTC time, here 11:05, the same minute as
  // robotNow(). With no MSGID its line is left out altogether, not printed empty.
  IncomingMessage::Fields undated = receiptNetmail(kRrq);
  undated.envelope.writtenAt = std::nullopt;
  undated.envelope.msgId = std::nullopt;
  struct Case {
    const char* name;
    IncomingMessage message;
    ReceiptFor kind;
    QString expected;
  } cases[] = {
      {"return receipt", IncomingMessage(receiptNetmail(kRrq)), ReceiptFor::rrq,
       rtext("Your netmail to Ivan Petrov (2:5020/1042.7) dated 10 Mar 2024 13:58 arrived at its "
             "destination.\n"
             "\n"
             "  Subject: Are you there?\n"
             "  MSGID:   2:5020/77 0badcafe\n"
             "\n"
             "This receipt was generated automatically (FTS-0001 RRQ return receipt).")},
      {"return receipt without date and MSGID", IncomingMessage(undated), ReceiptFor::rrq,
       rtext("Your netmail to Ivan Petrov (2:5020/1042.7) dated 2024-03-10 11:05 UTC arrived at "
             "its destination.\n"
             "\n"
             "  Subject: Are you there?\n"
             "\n"
             "This receipt was generated automatically (FTS-0001 RRQ return receipt).")},
      {"read confirmation", IncomingMessage(receiptNetmail(0, rtext("CFM"))), ReceiptFor::cfm,
       rtext("Your netmail to Ivan Petrov (2:5020/1042.7) was READ by its recipient on "
             "2024-03-10 11:05 UTC.\n"
             "\n"
             "  Subject: Are you there?\n"
             "  MSGID:   2:5020/77 0badcafe\n"
             "\n"
             "This confirmation was generated automatically (FSC-0053 CFM read confirmation).")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole text is compared, so a change of wording, blank lines or indent in receiptBody has
    // to be made here too.
    EXPECT_EQ(receiptBody(c.message, c.kind, robotAddr("2:5020/1042.7"), robotNow()), c.expected);
  }
}

TEST(ReceiptRobotMessage, AnswerFields) {
  IncomingMessage::Fields f = receiptNetmail(kRrq);
  // 38 characters, longer than the answer's addressee name may be. The cut to 35 removes one "n"
  // and both Cyrillic letters.
  f.envelope.from = MessageAddressee(QString(36, u'n') + rtext("жж"), robotAddr("2:5020/77"));
  // The tab in the name has to come out as a blank in the answer's fromName.
  f.envelope.to = MessageAddressee(rtext("Ivan\tPetrov"), robotAddr("2:464/77"));
  // 60 + 1 + 9 = 70 characters; with the 9 of "Receipt: " in front that makes 79, so 8 of the "t"
  // characters are cut to stay within 71 bytes.
  f.envelope.subject = QString(60, u's') + rtext("\x01") + QString(9, u't');
  const IncomingMessage m(f);
  const FtnMsgId id(rtext("2:464/77"), rtext("65f00001"));
  const OutgoingMessage answer = buildReceiptMessage(
      {rtext("CP866"), false, std::nullopt}, robotAddr("2:464/77"), ReceiptFor::rrq, id, robotNow(),
      m, robotAddr("2:5020/77"), kReceiptIdent);
  // 8193 is 0x2001: the RRc bit 0x2000 plus bit 0. The RRq bit of the original is not carried
  // over.
  EXPECT_EQ(answer.attrs(), 8193);
  EXPECT_EQ(answer.flags(), QStringList{rtext("RRC")});
  // The two addresses change places: the answer comes from the address the message was sent to and
  // goes to its sender.
  EXPECT_EQ(answer.from().format(), rtext("2:464/77"));
  EXPECT_EQ(answer.to().format(), rtext("2:5020/77"));
  EXPECT_EQ(answer.fromName(), rtext("Ivan Petrov"));
  EXPECT_EQ(answer.toName(), QString(35, u'n'));
  // "Receipt: " takes 9 of the 71 bytes; the control character becomes a blank.
  EXPECT_EQ(answer.subject(), rtext("Receipt: ") + QString(60, u's') + u' ' + rtext("t"));
  EXPECT_EQ(answer.subject().toUtf8().size(), 71);
  EXPECT_EQ(answer.msgId(), id);
  ASSERT_TRUE(answer.replyTo());
  // The reply link is the original's MSGID, not the new id of the answer.
  EXPECT_EQ(answer.replyTo()->key(), rtext("2:5020/77 0badcafe"));
  EXPECT_TRUE(answer.isNetmail());
  // Local time with its offset: 14:05:06 at +3 hours is 11:05:06 UTC, the time in the Via line
  // below.
  EXPECT_EQ(answer.writtenAt(), NaiveDateTime(2024, 3, 10, 14, 5, 6));
  EXPECT_EQ(answer.tzOffset(), std::chrono::seconds(3 * 3600));
  EXPECT_EQ(answer.via(),
            QStringList{rtext("2:464/77 @20240310.110506.UTC LarkwingZireze 0.1.20+102")});
  EXPECT_EQ(answer.pid(), kReceiptIdent);
  EXPECT_EQ(answer.tearline(), kReceiptIdent);
  EXPECT_FALSE(answer.utf8Fallback());
  EXPECT_FALSE(answer.origin());

  // Without an MSGID in the original there is nothing to link to, so the answer has no reply id at
  // all.
  IncomingMessage::Fields withoutId = receiptNetmail(kRrq);
  withoutId.envelope.msgId = std::nullopt;
  EXPECT_FALSE(buildReceiptMessage({rtext("CP866"), false, std::nullopt}, robotAddr("2:464/77"),
                                   ReceiptFor::cfm, id, robotNow(), IncomingMessage(withoutId),
                                   robotAddr("2:5020/77"), kReceiptIdent)
                   .replyTo());
}

TEST(ReceiptRobotHook, ReturnReceiptOnlyWhenTheServerSendsThem) {
  // The switch belongs to the server: the same message that gets a receipt in the second run
  // leaves neither a spool entry nor a log line here.
  ServerConfig::Fields off = robotServerFields();
  off.returnReceipts = false;
  ReceiptRun quiet(off);
  quiet.store(receiptNetmail(kRrq | 1));
  EXPECT_TRUE(quiet.db.spoolEntries(quiet.serverId).isEmpty());
  EXPECT_TRUE(quiet.logs.isEmpty());

  ReceiptRun run;
  run.store(receiptNetmail(kRrq | 1));
  ASSERT_EQ(run.logs.size(), 1);
  EXPECT_EQ(run.logs[0].level, SyncLogLevel::info);
  EXPECT_EQ(run.logs[0].text, rtext("return receipt for \"Are you there?\" queued to 2:5020/77 "
                                    "from 2:5020/1042.7, copy in Sent"));
  const QList<SpoolEntry> entries = run.db.spoolEntries(run.serverId);
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0].direction(), SpoolDirection::outbound);
  EXPECT_EQ(run.db.spoolFiles(run.serverId), QStringList{rtext("65f00001.pkt")});
  // The mark's key is the MSGID as address, blank and serial, so it stays the same when the
  // message is stored again under another row.
  EXPECT_TRUE(run.claimed(ReceiptKind::rrq, rtext("2:5020/77 0badcafe")));

  const QList<MessageSummary> sent = run.db.sentCopies(run.serverId);
  ASSERT_EQ(sent.size(), 1);
  // The copy in Sent is stored as already read.
  EXPECT_TRUE(sent[0].state().isRead());
  EXPECT_EQ(sent[0].subject(), rtext("Receipt: Are you there?"));

  // The answer on the wire carries RRc and FLAGS RRC and so never asks for an answer itself.
  const IncomingMessage wire =
      answerOffTheWire(run.db.spoolFile(run.serverId, rtext("65f00001.pkt")));
  // The mask keeps RRq (0x1000), RRc (0x2000) and bit 0. The result 0x2001 means that RRc and bit
  // 0 are set and RRq is clear.
  EXPECT_EQ(wire.attrs() & 0x3001, 0x2001);
  ASSERT_TRUE(wire.extras());
  EXPECT_TRUE(wire.extras()->flags().has(rtext("RRC")));
  EXPECT_FALSE(wantsReturnReceipt(wire.withSecurity(SessionSecurity::secure)));
  EXPECT_FALSE(wantsReadConfirmation(wire));
  // Even with RRq put back the answer gets no receipt, because the receipt signs win over the
  // request. This keeps two robots from answering each other without end.
  const IncomingMessage withRrq([&] {
    IncomingMessage::Fields f = wire.fields();
    f.envelope.attrs |= kRrq;
    return f;
  }());
  EXPECT_FALSE(wantsReturnReceipt(withRrq));
  EXPECT_TRUE(wire.body().text().contains(rtext("FTS-0001 RRQ return receipt")));

  // The same MSGID stored again: its mark exists, nothing more is sent.
  run.store(receiptNetmail(kRrq | 1));
  EXPECT_EQ(run.db.spoolEntries(run.serverId).size(), 1);
  EXPECT_EQ(run.logs.size(), 1);
}

TEST(ReceiptRobotHook, WithoutMsgIdTheRowIsTheKey) {
  ReceiptRun run;
  IncomingMessage::Fields m = receiptNetmail(kRrq);
  // With no MSGID the key becomes "row:" and the row's id. The same fields stored twice make two
  // rows, hence two keys and two receipts; a shared MSGID would have stopped the second.
  m.envelope.msgId = std::nullopt;
  const qint64 first = run.store(m);
  const qint64 second = run.store(m);
  EXPECT_TRUE(run.claimed(ReceiptKind::rrq, rtext("row:") + QString::number(first)));
  EXPECT_TRUE(run.claimed(ReceiptKind::rrq, rtext("row:") + QString::number(second)));
  EXPECT_EQ(run.db.spoolEntries(run.serverId).size(), 2);
  const QList<MessageSummary> sent = run.db.sentCopies(run.serverId);
  ASSERT_EQ(sent.size(), 2);
  EXPECT_FALSE(sent[0].replyTo());
  const std::optional<MessageBody> body = run.db.body(sent[0].id());
  ASSERT_TRUE(body);
  EXPECT_FALSE(body->body().text().contains(rtext("MSGID:")));
  // The blank line follows the subject directly, so the left out MSGID line leaves no gap.
  EXPECT_TRUE(body->body().text().contains(rtext("\n  Subject: Are you there?\n\nThis receipt")));
}

// Each case changes one thing in a message or server that would otherwise get a receipt, so a
// refusal can be traced to that one condition.
TEST(ReceiptRobotHook, MessagesThatGetNoReceipt) {
  using Message = std::function<void(IncomingMessage::Fields&)>;
  using Server = std::function<void(ServerConfig::Fields&)>;
  const Message keep = [](IncomingMessage::Fields&) {};
  const Server same = [](ServerConfig::Fields&) {};
  struct Case {
    const char* name;
    Message message;
    Server server;
  } cases[] = {
      {"no RRq", [](auto& m) { m.envelope.attrs = 1; }, same},
      {"itself a receipt (RRc)", [](auto& m) { m.envelope.attrs |= kRrc; }, same},
      {"itself a receipt (RRC flag)", [](auto& m) { m = receiptNetmail(kRrq, rtext("RRC")); },
       same},
      {"echomail", [](auto& m) { m.area = rtext("FIDO.TEST"); }, same},
      {"from our own address",
       [](auto& m) { m.envelope.from = MessageAddressee(rtext("Me"), robotAddr("2:464/77")); },
       same},
      {"to an address that is not ours",
       [](auto& m) { m.envelope.to = MessageAddressee(rtext("Ivan"), robotAddr("2:5020/1042.9")); },
       same},
      {"sender without address",
       [](auto& m) { m.envelope.from = MessageAddressee(rtext("Alice")); }, same},
      {"addressee without address",
       [](auto& m) { m.envelope.to = MessageAddressee(rtext("Ivan")); }, same},
      {"no uplink", keep, [](auto& s) { s.uplink = std::nullopt; }},
      {"no identity", keep, [](auto& s) { s.identity = std::nullopt; }},
      {"not an FTN server", keep, [](auto& s) { s.kind = ServerKind::nntp; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerConfig::Fields server = robotServerFields();
    c.server(server);
    // A fresh run for each case: a mark or spool entry left by one case cannot hide or cause a
    // result in the next.
    ReceiptRun run(server);
    IncomingMessage::Fields m = receiptNetmail(kRrq);
    c.message(m);
    run.store(m);
    // A refusal has to leave no trace: no spool entry, no packet file, no Sent copy and no log
    // line.
    EXPECT_TRUE(run.db.spoolEntries(run.serverId).isEmpty());
    EXPECT_TRUE(run.db.spoolFiles(run.serverId).isEmpty());
    EXPECT_TRUE(run.db.sentCopies(run.serverId).isEmpty());
    EXPECT_TRUE(run.logs.isEmpty());
  }
}

// Either mark, sent or declined, is enough to end the pending state, and the two are recorded
// independently under the same key.
TEST(ReceiptRobotConfirmation, PendingFollowsTheMarks) {
  struct Case {
    const char* name;
    bool cfm;
    bool declined;
    bool pending;
  } cases[] = {
      {"no mark", false, false, true},
      {"sent", true, false, false},
      {"declined", false, true, false},
      {"declined, then sent", true, true, false},
  };
  ReceiptRun run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IncomingMessage::Fields m = receiptNetmail(0, rtext("CFM"));
    // The run is shared by the cases, so each message needs a key of its own. With a common MSGID
    // the mark made for "sent" would also settle the cases after it.
    m.envelope.msgId = std::nullopt;
    const qint64 id = run.db.storeNetmail(run.serverId, m);
    const QString key = rtext("row:") + QString::number(id);
    // Claimed directly in the repository, so the mark exists without any answer having been
    // spooled.
    if (c.cfm) awaitTask(run.db.store().receiptMarks().claim(run.serverId, ReceiptKind::cfm, key));
    if (c.declined)
      awaitTask(run.db.store().receiptMarks().claim(run.serverId, ReceiptKind::cfmDeclined, key));
    EXPECT_EQ(run.pending(id), c.pending);
  }

  struct MessageCase {
    const char* name;
    int attrs;
    std::optional<QString> flags;
  } refused[] = {
      {"no CFM", 0, rtext("DIR")},
      {"no FTN extras", kRrq, std::nullopt},
      {"itself a receipt (RRc)", kRrc, rtext("CFM")},
      {"itself a receipt (RRC)", 0, rtext("CFM RRC")},
  };
  for (const MessageCase& c : refused) {
    SCOPED_TRACE(c.name);
    // These messages use a key that no earlier case has claimed, so they are refused for their
    // flags or attributes and not because of a mark.
    IncomingMessage::Fields m = receiptNetmail(c.attrs, c.flags);
    if (!c.flags) m.extras = std::nullopt;
    const qint64 id = run.db.storeNetmail(run.serverId, m);
    EXPECT_FALSE(run.pending(id));
    EXPECT_FALSE(run.answer(id));
  }
  // An id with no stored row gives false from both calls, not an error.
  EXPECT_FALSE(run.pending(999999));
  EXPECT_FALSE(run.answer(999999));
  // Covers the whole run: neither the marks claimed above nor the refused answers put anything
  // into the spool.
  EXPECT_TRUE(run.db.spoolEntries(run.serverId).isEmpty());
}

TEST(ReceiptRobotConfirmation, AnswerDeclineAndBothKinds) {
  ReceiptRun run;
  // RRq and CFM: the return receipt goes out on storing, the confirmation stays pending.
  const qint64 both = run.store(receiptNetmail(kRrq, rtext("CFM")));
  // The receipt claims its mark under kind rrq. The confirmation uses kind cfm with the same
  // MSGID, so it is still free afterwards.
  EXPECT_EQ(run.db.spoolEntries(run.serverId).size(), 1);
  EXPECT_TRUE(run.pending(both));
  EXPECT_TRUE(run.answer(both));
  EXPECT_FALSE(run.pending(both));
  // The cfm mark is taken by now, so a second answer reports false and spools nothing; the count
  // stays at two.
  EXPECT_FALSE(run.answer(both));
  EXPECT_TRUE(run.claimed(ReceiptKind::cfm, rtext("2:5020/77 0badcafe")));
  EXPECT_EQ(run.db.spoolEntries(run.serverId).size(), 2);
  // Only the hook logs; the reader's answer is silent.
  EXPECT_EQ(run.logs.size(), 1);

  const QList<MessageSummary> sent = run.db.sentCopies(run.serverId);
  ASSERT_EQ(sent.size(), 2);
  // The copies come in the order sent: index 0 is the return receipt, index 1 the confirmation.
  EXPECT_TRUE(sent[1].state().isRead());
  const std::optional<MessageBody> body = run.db.body(sent[1].id());
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->body().text().startsWith(
      rtext("Your netmail to Ivan Petrov (2:5020/1042.7) was READ by its recipient on "
            "2024-03-10 11:05 UTC.\n")));

  // Declined: no longer pending, yet an explicit answer still goes out once.
  IncomingMessage::Fields other = receiptNetmail(0, rtext("CFM"));
  // Needs a new MSGID, since the cfm mark of the first one exists already and the message would
  // never be pending.
  other.envelope.msgId = FtnMsgId(rtext("2:5020/77"), rtext("00000002"));
  const qint64 declined = run.store(other);
  EXPECT_TRUE(run.pending(declined));
  awaitTask(run.responder->declineReadConfirmation(run.serverId, declined));
  EXPECT_TRUE(run.claimed(ReceiptKind::cfmDeclined, rtext("2:5020/77 00000002")));
  EXPECT_FALSE(run.pending(declined));
  EXPECT_TRUE(run.answer(declined));
  EXPECT_FALSE(run.pending(declined));
  // One return receipt, one confirmation and the answer after declining make three. Declining
  // itself sends nothing.
  EXPECT_EQ(run.db.spoolEntries(run.serverId).size(), 3);

  // Declining a message that is not stored does nothing.
  awaitTask(run.responder->declineReadConfirmation(run.serverId, 999999));

  ServerConfig::Fields news = robotServerFields();
  news.kind = ServerKind::nntp;
  ReceiptRun notFtn(news);
  const qint64 id = notFtn.db.storeNetmail(notFtn.serverId, receiptNetmail(0, rtext("CFM")));
  // Pending looks at the message and its marks but not at the server's kind, so it is true here,
  // while answering checks the server and refuses.
  EXPECT_TRUE(notFtn.pending(id));  // the reader decides by the server's kind and settings
  EXPECT_FALSE(notFtn.answer(id));
}

TEST(ReceiptRobotConfirmation, LosingTheClaimWithdrawsTheSpooledAnswer) {
  ReceiptRun run(robotServerFields(), ReceiptRun::Marks::stale);
  const qint64 id = run.db.storeNetmail(run.serverId, receiptNetmail(0, rtext("CFM")));
  EXPECT_TRUE(run.answer(id));
  // The early test misses the mark; the claim after spooling loses and takes the answer back.
  EXPECT_FALSE(run.answer(id));
  // The second answer was spooled as 65f00002 before its claim failed. Both its entry and its file
  // have to be gone, and the winner's must be untouched. The Sent copy is made after a won claim,
  // so the loser never had one.
  const QList<SpoolEntry> entries = run.db.spoolEntries(run.serverId);
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0].filename(), rtext("65f00001.pkt"));
  EXPECT_EQ(run.db.spoolFiles(run.serverId), QStringList{rtext("65f00001.pkt")});
  EXPECT_EQ(run.db.sentCopies(run.serverId).size(), 1);
  // The withdrawn answer's MSGID serial stays used.
  EXPECT_TRUE(awaitTask(run.db.store().dupeIndex().everSeen(
      run.serverId, FtnMsgId(rtext("2:5020/1042.7"), rtext("65f00002")))));
}

TEST(ReceiptRobotConfirmation, ConcurrentAnswersLeaveOne) {
  ReceiptRun run;
  const qint64 id = run.db.storeNetmail(run.serverId, receiptNetmail(0, rtext("CFM")));
  ReceiptResponder& responder = *run.responder;
  const qint64 serverId = run.serverId;
  // The lambda is a coroutine whose captures live in the lambda object, not in the task. It is
  // therefore kept in a named local that outlives the task; called as a temporary it would leave
  // the captures dangling.
  const auto race = [&responder, serverId, id]() -> QCoro::Task<int> {
    // Both calls are made before either is awaited. QCoro tasks start at once, so the two answers
    // can overlap; awaiting the first before making the second would run them one after the other.
    auto a = responder.answerReadConfirmation(serverId, id);
    auto b = responder.answerReadConfirmation(serverId, id);
    const bool first = co_await a;
    const bool second = co_await b;
    co_return int(first) + int(second);
  };
  // Exactly one call may report success; which of the two is left open.
  EXPECT_EQ(awaitTask(race()), 1);
  EXPECT_EQ(run.db.spoolEntries(run.serverId).size(), 1);
  EXPECT_EQ(run.db.spoolFiles(run.serverId).size(), 1);
  EXPECT_EQ(run.db.sentCopies(run.serverId).size(), 1);
}

TEST(ReceiptRobotHook, AFailedClaimLeavesTheSpooledAnswerQueued) {
  // The order of steps is spool, claim, Sent copy and log. A store error at the claim can thus
  // leave an answer without a mark, but not a mark without an answer.
  ReceiptRun run(robotServerFields(), ReceiptRun::Marks::broken);
  try {
    run.store(receiptNetmail(kRrq));
    // Reached when store() returns normally, that is when the hook swallowed the error.
    ADD_FAILURE() << "the claim's failure was not passed on";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), rtext("disk I/O error"));
  }
  // Spooled before the claim: it stays queued, unmarked, with no Sent copy and no log line.
  EXPECT_EQ(run.db.spoolEntries(run.serverId).size(), 1);
  EXPECT_EQ(run.db.spoolFiles(run.serverId), QStringList{rtext("65f00001.pkt")});
  EXPECT_TRUE(run.db.sentCopies(run.serverId).isEmpty());
  EXPECT_TRUE(run.logs.isEmpty());
}

// Unlike a PONG, an answer follows the message's charset only when the message declared one.
TEST(ReceiptRobotHook, AnswerFollowsOnlyADeclaredCharset) {
  // codec is what the body was decoded with, kludges is what the message declared, and chrs is the
  // CHRS line expected in the answer. The undeclared cases differ from the others in the kludges
  // alone, which shows that the codec by itself is not followed and CP866 is used.
  struct Case {
    const char* name;
    QString codec;
    QList<FtnKludge> kludges;
    QString chrs;
  } cases[] = {
      {"CHRS UTF-8", rtext("UTF-8"), {{rtext("CHRS"), {rtext("UTF-8 4")}}}, rtext("UTF-8 4")},
      {"CHRS KOI8-R", rtext("KOI8-R"), {{rtext("CHRS"), {rtext("KOI8-R 2")}}}, rtext("KOI8-R 2")},
      {"CHARSET KOI8-R",
       rtext("KOI8-R"),
       {{rtext("CHARSET"), {rtext("KOI8-R")}}},
       rtext("KOI8-R 2")},
      {"undeclared UTF-8", rtext("UTF-8"), {}, rtext("CP866 2")},
      {"undeclared KOI8-R", rtext("KOI8-R"), {}, rtext("CP866 2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The messages share one MSGID, so in a common run the mark of the first case would stop the
    // receipts of all later ones.
    ReceiptRun run;
    IncomingMessage::Fields m = receiptNetmail(kRrq);
    // The Cyrillic subject is repeated in the answer, which gives it text outside ASCII to encode.
    m.envelope.subject = rtext("Проверка связи");
    m.body = EncodedText(rtext("Hi\n"), QByteArray("Hi\n"), c.codec);
    m.extras = extrasWith(c.kludges);
    run.store(m);
    const QList<MessageSummary> sent = run.db.sentCopies(run.serverId);
    ASSERT_EQ(sent.size(), 1);
    const std::optional<MessageBody> body = run.db.body(sent[0].id());
    ASSERT_TRUE(body && body->extras());
    // Read from the Sent copy. The answer writes CHRS with a level even when the message used the
    // CHARSET kludge without one: "KOI8-R" becomes "KOI8-R 2".
    EXPECT_EQ(body->extras()->kludge(rtext("CHRS")), c.chrs);
  }
}
