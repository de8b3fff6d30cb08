// ClientImapSession against the scripted IMAP server: the command forms on the wire, the records
// built from the replies, NO and BAD as errors of their own without the command line, refused
// mailbox names, a lost connection, the response bound, a command whose caller timed out, and
// ObservedImapSession's record of the verb in flight.
#include <QElapsedTimer>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <tuple>

#include "core/runtime/async.h"
#include "imap/client_session.h"
#include "imap/observed_session.h"
#include "testing/async_testing.h"
#include "testing/dovecot_fixture.h"
#include "testing/qt_printers.h"
#include "testing/scripted_imap_server.h"

namespace lw {
namespace {
namespace client_session_test {

using namespace std::chrono_literals;

// The command without its tag.
QByteArray verbOf(const QByteArray& command) {
  // The tag ends at the first space: "A1 LOGOUT" gives "LOGOUT". Tests can so compare commands
  // without knowing how many went before.
  return command.mid(command.indexOf(' ') + 1);
}

// Each test gets its own server and connects with open. The server hands every command to reply,
// which asks custom first and falls back to the defaults, so a test scripts only the answers it
// cares about.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler is installed before the server starts, so no command can meet a server without
    // answers. A failed start ends the test here, as ASSERT in SetUp skips the body.
    server.setReply([this](const QByteArray& command, const QByteArray& tag) {
      return reply(verbOf(command), tag);
    });
    ASSERT_TRUE(server.start());
  }

  // The certificate pin must be that of the scripted server, or the connection fails before any
  // command. The default bound of 67108864 bytes (64 MiB) lies far above every scripted answer;
  // only the response bound test passes a smaller one.
  std::unique_ptr<ClientImapSession> open(qint64 bound = 67108864) {
    ImapEndpoint e;
    e.host = "127.0.0.1";
    e.port = server.port();
    e.tlsCertSha256 = testing::DovecotFixture::certificatePin();
    e.timeout = 5s;
    e.responseBound = bound;
    return testing::runTask(connectImap(e));
  }

  // The commands received, without tags.
  QList<QByteArray> sent() const {
    QList<QByteArray> out;
    for (const QByteArray& c : server.commands()) out.append(verbOf(c));
    return out;
  }

  // Default answers; a test sets `custom` to answer some commands itself (empty: default).
  QByteArray reply(const QByteArray& verb, const QByteArray& tag) {
    if (custom) {
      const QByteArray mine = custom(verb, tag);
      // Three outcomes: an empty result falls through to the defaults, "-" makes the server stay
      // silent, and anything else is sent as it stands. Silence needs its own mark because empty
      // is already taken.
      if (!mine.isEmpty()) return mine == "-" ? QByteArray() : mine;
    }
    if (verb.startsWith("LIST \"\" \"%\""))
      return "* LIST () \"/\" INBOX\r\n" + tag + " OK List done\r\n";
    // The count is read when the command arrives, so a test can change it between two SELECTs and
    // have the second one announce the new value.
    if (verb.startsWith("SELECT") || verb.startsWith("EXAMINE"))
      return "* " + QByteArray::number(exists) +
             " EXISTS\r\n* OK [UIDVALIDITY 42] ok\r\n* OK [UIDNEXT 1201] ok\r\n" + tag +
             " OK [READ-WRITE] Select completed.\r\n";
    return tag + " OK done\r\n";
  }

  testing::ScriptedImapServer server;
  std::function<QByteArray(const QByteArray&, const QByteArray&)> custom;
  qint64 exists = 120;
};

TEST_F(Session, SelectGivesTheFolderStateAfterLearningTheDelimiter) {
  auto session = open();
  const ImapFolderState state = testing::runTask(session->select("Echoes/FIDO.TEST"));
  // The fields follow the default reply: UIDVALIDITY 42, UIDNEXT 1201, 120 EXISTS, and the text
  // after OK on the tagged line, with its bracketed code kept.
  EXPECT_EQ(state, (ImapFolderState{42, 1201, 120, "[READ-WRITE] Select completed."}));
  EXPECT_EQ(sent(), (QList<QByteArray>{"LIST \"\" \"%\"", "SELECT \"Echoes/FIDO.TEST\""}));
  testing::runTask(session->examine("INBOX"));  // the delimiter is known now: no second LIST
  EXPECT_EQ(sent().last(), "EXAMINE \"INBOX\"");
  EXPECT_EQ(sent().size(), 3);
}

TEST_F(Session, ABareOkGivesNoOkText) {
  custom = [](const QByteArray& verb, const QByteArray& tag) -> QByteArray {
    // The reply leaves out UIDVALIDITY and any text after OK. Both must come back as absent, not
    // as 0 or an empty string, so that callers can tell "not told" from a value.
    if (verb.startsWith("SELECT")) return "* 3 EXISTS\r\n" + tag + " OK\r\n";
    return {};
  };
  auto session = open();
  const ImapFolderState state = testing::runTask(session->select("INBOX"));
  EXPECT_EQ(state.okText, std::nullopt);
  EXPECT_EQ(state.uidValidity, std::nullopt);
  EXPECT_EQ(state.exists, 3);
}

// Cyrus's SELECT answers for a shared folder where the user has the rights "lrs", "lr" and
// "lrsw": PERMANENTFLAGS names what a STORE of this user keeps.
TEST_F(Session, SelectReadsThePermanentFlags) {
  custom = [](const QByteArray& verb, const QByteArray& tag) -> QByteArray {
    QByteArray permanent;
    QByteArray mode = "READ-WRITE";
    if (verb.startsWith("SELECT \"Echoes/fidonet/LRS\"")) permanent = "\\Seen";
    if (verb.startsWith("SELECT \"Echoes/fidonet/LR\"")) mode = "READ-ONLY";
    if (verb.startsWith("SELECT \"Echoes/fidonet/LRSW\""))
      permanent = "\\Answered \\Flagged \\Draft \\Seen \\*";
    // Everything but the three Echoes folders, including the LIST that learns the delimiter and
    // the SELECT of INBOX, gets the default answer, which has no PERMANENTFLAGS.
    if (!verb.startsWith("SELECT \"Echoes/")) return {};
    return "* 8 EXISTS\r\n* 0 RECENT\r\n* FLAGS (\\Answered \\Flagged \\Draft \\Deleted \\Seen)\r\n"
           "* OK [PERMANENTFLAGS (" +
           permanent +
           ")] Ok\r\n* OK [UNSEEN 3] Ok\r\n* OK [UIDVALIDITY 1798242973] Ok\r\n"
           "* OK [UIDNEXT 9] Ok\r\n* OK [HIGHESTMODSEQ 13] Ok\r\n"
           "* OK [MAILBOXID (ei7h1y035cl3czns2ih5jtxw)] Ok\r\n* OK [URLMECH INTERNAL] Ok\r\n"
           "* OK [ANNOTATIONS 65536] Ok\r\n" +
           tag + " OK [" + mode + "] Completed\r\n";
  };
  auto session = open();
  // The second and the last row mark the difference that matters: an empty list means that no flag
  // is kept, while an absent list means that all are.
  const struct {
    const char* folder;
    std::optional<QStringList> permanent;
    bool keepsFlagged;
    bool keepsSeen;
  } cases[] = {
      {"Echoes/fidonet/LRS", QStringList{"\\Seen"}, false, true},
      {"Echoes/fidonet/LR", QStringList{}, false, false},
      {"Echoes/fidonet/LRSW", QStringList{"\\Answered", "\\Flagged", "\\Draft", "\\Seen", "\\*"},
       true, true},
      {"INBOX", std::nullopt, true, true},  // no PERMANENTFLAGS: every flag lasts
  };
  for (const auto& c : cases) {
    const ImapFolderState state = testing::runTask(session->select(c.folder));
    EXPECT_EQ(state.permanentFlags, c.permanent) << c.folder;
    EXPECT_EQ(imapKeepsFlag(state, "\\Flagged"), c.keepsFlagged) << c.folder;
    // The flag is asked for as "\\SEEN" although the server writes "\\Seen", so the lookup has to
    // ignore case.
    EXPECT_EQ(imapKeepsFlag(state, "\\SEEN"), c.keepsSeen) << c.folder;
    // 9 comes from the scripted Echoes answer and 1201 from the default one, which confirms that
    // each row was answered by the reply it is meant to test.
    EXPECT_EQ(state.uidNext, c.permanent ? std::optional<qint64>(9) : 1201) << c.folder;
  }
}

// Another client removed the last message after our SELECT: Cyrus tells it at the end of the
// next UID FETCH and refuses a FETCH of the old last sequence number. The newest messages are
// asked for by the count the server told last, which a later EXISTS also moves.
TEST_F(Session, TheNewestAreCountedFromTheLastExistsLessTheExpunges) {
  custom = [](const QByteArray& verb, const QByteArray& tag) -> QByteArray {
    if (verb.startsWith("SELECT"))
      return "* 5 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 1798243648] Ok\r\n"
             "* OK [UIDNEXT 6] Ok\r\n" +
             tag + " OK [READ-WRITE] Completed\r\n";
    if (verb == "UID FETCH 1:5 (UID FLAGS)")
      return "* 1 FETCH (FLAGS (\\Recent) UID 1)\r\n* 2 FETCH (FLAGS (\\Recent) UID 2)\r\n"
             "* 3 FETCH (FLAGS (\\Recent) UID 3)\r\n* 4 FETCH (FLAGS (\\Recent) UID 4)\r\n"
             "* 5 FETCH (FLAGS (\\Recent \\Deleted) UID 5)\r\n* 5 EXPUNGE\r\n" +
             tag + " OK Completed (0.000 sec)\r\n";
    // A session still counting from the SELECT would ask for message 5, which no longer exists,
    // and get this NO instead of a result.
    if (verb == "FETCH 5:5 (UID)" || verb == "FETCH 5:5 (UID RFC822.SIZE)")
      return tag + " NO No matching messages (0.000 sec)\r\n";
    if (verb == "FETCH 4:4 (UID)") return "* 4 FETCH (UID 4)\r\n" + tag + " OK Completed\r\n";
    if (verb == "FETCH 4:4 (UID RFC822.SIZE)")
      return "* 4 FETCH (UID 4 RFC822.SIZE 40)\r\n" + tag + " OK Completed\r\n";
    if (verb == "UID FETCH 4:4 (UID FLAGS)")
      return "* 4 FETCH (FLAGS () UID 4)\r\n* 2 EXPUNGE\r\n* 1 EXPUNGE\r\n* 3 EXISTS\r\n" + tag +
             " OK Completed\r\n";
    if (verb == "FETCH 3:3 (UID)") return "* 3 FETCH (UID 6)\r\n" + tag + " OK Completed\r\n";
    return {};
  };
  auto session = open();
  const ImapFolderState state = testing::runTask(session->select("Echoes/fidonet/RU.GENERAL"));
  EXPECT_EQ(state.exists, 5);
  EXPECT_EQ(testing::runTask(session->fetchFlags(1, 5)).size(), 5);
  // The five FETCH lines are followed by "* 5 EXPUNGE", which takes the count from 5 to 4. The
  // newest single message is therefore asked for as 4:4 below.
  EXPECT_EQ(session->exists(), 4);
  EXPECT_EQ(testing::runTask(session->newestUids(1)), QList<qint64>{4});
  const auto sizes = testing::runTask(session->newestSizes(1));
  ASSERT_TRUE(sizes);
  EXPECT_EQ(*sizes, (QMap<qint64, qint64>{{4, 40}}));
  // Two more gone and one new: 4 - 2, then EXISTS 3.
  EXPECT_EQ(testing::runTask(session->fetchFlags(4, 4)).size(), 1);
  EXPECT_EQ(session->exists(), 3);
  // With three messages the newest one is 3:3. Its UID is 6, which shows that sequence numbers and
  // UIDs have drifted apart after the removals.
  EXPECT_EQ(testing::runTask(session->newestUids(1)), QList<qint64>{6});
}

TEST_F(Session, CommandForms) {
  auto session = open();
  testing::runTask(session->select("INBOX"));
  // The first SELECT also sends the LIST for the delimiter. Counting from here leaves both out, so
  // the list checked below starts with the first fetch.
  const qsizetype start = sent().size();

  QList<qint64> uids;
  for (qint64 u = 1; u <= 120; ++u) uids.append(u);
  testing::runTask(session->fetchUids(uids));
  testing::runTask(session->newestUids(500));
  // The server now announces 1000 messages, but the session learns that only from the next SELECT.
  // The same newestUids(500) asks for 1:120 before it and for 501:1000 after it, as 1000 - 500 + 1
  // = 501.
  exists = 1000;
  testing::runTask(session->select("INBOX"));
  testing::runTask(session->newestUids(500));
  // Five calls with nothing to ask for. Each has to finish without a command: an empty UID set has
  // no valid form on the wire, and a turned range such as 5:4 would be read by the server as 4:5.
  testing::runTask(session->newestUids(0));                       // nothing
  testing::runTask(session->fetchFlags(1, 0));                    // nothing
  testing::runTask(session->uidsInRange(5, 4));                   // nothing
  testing::runTask(session->fetchIdentities({}));                 // nothing
  testing::runTask(session->storeFlagsMany({}, {"\\Seen"}, {}));  // nothing
  // The UIDs are given out of order on purpose: the expected set is sorted and joins neighbours,
  // so 7, 1, 2, 3 goes out as 1:3,7.
  testing::runTask(session->storeFlagsMany({7, 1, 2, 3}, {"\\Seen", "\\Flagged"}, {}));
  testing::runTask(session->storeFlagsMany({9}, {}, {"\\Seen"}));
  testing::runTask(session->fetchFlags(1, 1200));
  testing::runTask(session->fetchIdentities({4, 8}));
  testing::runTask(session->hierarchyDelimiter());
  testing::runTask(session->listFolders());

  const QList<QByteArray> all = sent().mid(start);
  // Three fetches for the 120 UIDs plus the nine commands listed at the end. An ASSERT, because
  // the indexing below relies on this length.
  ASSERT_EQ(all.size(), 12);
  const QRegularExpression run(
      "^UID FETCH ([0-9,]+) \\(UID BODY\\.PEEK\\[HEADER\\] "
      "BODY\\.PEEK\\[TEXT\\]\\)$");
  // 120 UIDs are split into runs of at most 50, giving 50, 50 and 20. PEEK is part of the expected
  // form, as a plain BODY fetch would set \Seen on the server.
  QList<int> runSizes;
  for (int i = 0; i < 3; ++i) {
    const auto m = run.match(QString::fromLatin1(all[i]));
    ASSERT_TRUE(m.hasMatch()) << all[i].toStdString();
    runSizes.append(int(m.captured(1).split(u',').size()));
  }
  EXPECT_EQ(runSizes, (QList<int>{50, 50, 20}));
  EXPECT_TRUE(all[0].startsWith("UID FETCH 1,2,3,"));
  EXPECT_EQ(all.mid(3), (QList<QByteArray>{
                            "FETCH 1:120 (UID)",
                            "SELECT \"INBOX\"",
                            "FETCH 501:1000 (UID)",
                            "UID STORE 1:3,7 +FLAGS (\\Seen \\Flagged)",
                            "UID STORE 9 -FLAGS (\\Seen)",
                            "UID FETCH 1:1200 (UID FLAGS)",
                            "UID FETCH 4,8 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID X-FTN-MSGID)])",
                            "LIST \"\" \"\"",
                            "LIST \"\" \"*\"",
                        }));
}

TEST_F(Session, RepliesBecomeRecordsAndUnsolicitedFetchDataIsDropped) {
  custom = [](const QByteArray& verb, const QByteArray& tag) -> QByteArray {
    // Three kinds of data in one answer: UID 4 was asked for, UID 99 was not, and the last FETCH
    // has no UID at all. Only the first may reach the caller. The literal sizes must match their
    // text exactly: 17 + 2 + 4 + 2 = 25 bytes for the first.
    if (verb.startsWith("UID FETCH 4,8 (UID BODY.PEEK[HEADER.FIELDS"))
      return "* 1 FETCH (UID 4 BODY[HEADER.FIELDS (MESSAGE-ID X-FTN-MSGID)] {25}\r\n"
             "Message-ID: <a@b>\r\nX: 1\r\n)\r\n"
             "* 9 FETCH (UID 99 BODY[HEADER.FIELDS (MESSAGE-ID X-FTN-MSGID)] {20}\r\n"
             "Message-ID: <zz@y>\r\n)\r\n"
             "* 2 FETCH (FLAGS (\\Seen))\r\n" +
             tag + " OK done\r\n";
    if (verb.startsWith("UID FETCH 1:4294967295 (UID FLAGS)"))
      return "* 1 FETCH (UID 4 FLAGS (\\Seen))\r\n* 2 FETCH (UID 8 FLAGS (\\Flagged \\Seen))\r\n"
             "* 3 FETCH (UID 9 FLAGS ())\r\n" +
             tag + " OK done\r\n";
    if (verb.startsWith("UID FETCH 4,12 (UID BODY.PEEK[HEADER]"))
      return "* 1 FETCH (UID 4 BODY[HEADER] {68}\r\n"
             "Subject: Hi\r\n there\r\nContent-Transfer-Encoding: base64\r\nX-Empty:\r\n\r\n"
             " BODY[TEXT] {12}\r\nR3LDvMOfZQ==)\r\n"
             "* 5 FETCH (UID 77 FLAGS (\\Seen))\r\n" +
             tag + " OK done\r\n";
    if (verb == "LIST \"\" \"*\"")
      return "* LIST (\\Noselect \\HasChildren) \"/\" Echoes\r\n"
             "* LIST (\\HasNoChildren) \"/\" \"Echoes/My \\\"box\\\"\"\r\n"
             "* LIST () \"/\" Entw&APw-rfe\r\n" +
             tag + " OK done\r\n";
    if (verb == "NAMESPACE")
      return "* NAMESPACE ((\"\" \"/\")) NIL ((\"Echoes/\" \"/\"))\r\n" + tag + " OK done\r\n";
    return {};
  };
  auto session = open();
  testing::runTask(session->select("INBOX"));

  const auto ids = testing::runTask(session->fetchIdentities({4, 8}));
  // UID 8 was requested but not answered: it is simply missing from the map, and the single fetch
  // below reports it as absent without an error.
  ASSERT_EQ(ids.keys(), QList<qint64>{4});
  EXPECT_EQ(ids[4], (ImapHeaderFields{{"Message-ID", "<a@b>"}, {"X", "1"}}));
  EXPECT_EQ(testing::runTask(session->fetchIdentity(8)), std::nullopt);

  const auto flags = testing::runTask(session->fetchFlags(1, 4294967295LL));
  // The first member is seen, the second flagged. UID 8 lists its flags in the order \Flagged
  // \Seen, so the order on the wire must not matter.
  EXPECT_EQ(flags.value(4), (ImapMessageFlags{true, false}));
  EXPECT_EQ(flags.value(8), (ImapMessageFlags{true, true}));
  EXPECT_EQ(flags.value(9), (ImapMessageFlags{false, false}));

  const auto messages = testing::runTask(session->fetchUids({4, 12}));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0].uid, 4);
  // The folded "Hi" and " there" become one value with a single space, and the header without text
  // is kept with an empty value.
  EXPECT_EQ(messages[0].headers, (ImapHeaderFields{{"Subject", "Hi there"},
                                                   {"Content-Transfer-Encoding", "base64"},
                                                   {"X-Empty", ""}}));
  // The 12 base64 characters decode to these 7 bytes. The literal is split before the "e" because
  // C++ would otherwise read it as a further digit of the hex escape.
  EXPECT_EQ(messages[0].body, QByteArray("Gr\xc3\xbc\xc3\x9f"
                                         "e"));
  EXPECT_EQ(messages[0].text, QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                                "e"));

  // \Noselect gives false for Echoes; the other two can be selected. Escaped quotes are resolved
  // in the second name, and modified UTF-7 in the third, which arrives as an unquoted atom.
  EXPECT_EQ(testing::runTask(session->listFolders()),
            (QList<ImapFolderInfo>{{"Echoes", false},
                                   {"Echoes/My \"box\"", true},
                                   {QString::fromUtf8("Entw\xc3\xbcrfe"), true}}));
  const auto ns = testing::runTask(session->namespaces());
  ASSERT_TRUE(ns);
  EXPECT_EQ(ns->toText(), "NAMESPACE ((\"\" \"/\")) NIL ((\"Echoes/\" \"/\"))");
}

TEST_F(Session, MailboxNamesGoOutQuotedInModifiedUtf7AndBadNamesAreRefused) {
  auto session = open();
  testing::runTask(session->select(QString::fromUtf8("My \"\xd0\x9f\" box")));
  // The letter is U+041F; its two bytes 04 1F are written as BB8 between "&" and "-" in modified
  // UTF-7. The quotes of the name itself are escaped with a backslash inside the quoted string.
  EXPECT_EQ(sent().last(), "SELECT \"My \\\"&BB8-\\\" box\"");
  const qsizetype before = server.commands().size();
  // CR, LF and NUL cannot stand in a quoted string, and a line break would start a new command.
  // The NUL is built from a QChar because a C string literal would end at it.
  for (const QString& bad : {QString("a\r\nb"), QString("x\ny"), QString(QChar(0)) + "z"}) {
    EXPECT_THROW(testing::runTask(session->select(bad)), ArgumentError);
  }
  // Time for a command that had been written in spite of the exception to reach the server, so
  // that the unchanged count means something.
  testing::settleEvents(50);
  EXPECT_EQ(server.commands().size(), before);
}

TEST_F(Session, NoAndBadAreErrorsWithTheServersTextNeverTheCommand) {
  custom = [](const QByteArray& verb, const QByteArray& tag) -> QByteArray {
    if (verb.startsWith("LOGIN"))
      return tag + " NO [AUTHENTICATIONFAILED] Authentication failed.\r\n";
    if (verb == "NAMESPACE") return tag + " BAD Unknown command\r\n";
    return {};
  };
  auto session = open();
  try {
    testing::runTask(session->login("alice", "Pa55-Secret"));
    FAIL() << "login succeeded";
  } catch (const ImapCommandError& e) {
    EXPECT_EQ(e.status(), "NO");
    EXPECT_EQ(e.serverText(), "[AUTHENTICATIONFAILED] Authentication failed.");
    // Error texts may end up in logs or on the screen, so neither the password nor the user name
    // may appear in them; only the server's own words are carried.
    EXPECT_FALSE(QString::fromUtf8(e.what()).contains("Pa55-Secret"));
    EXPECT_FALSE(e.message().contains("alice"));
  }
  EXPECT_EQ(testing::runTask(session->namespaces()), std::nullopt);  // BAD gives no value
}

// A NAMESPACE reply that cannot be read gives no namespaces and the session goes on; unreadable
// data in answer to any other command still ends it.
TEST_F(Session, AnUnreadableNamespaceReplyGivesNoValueAndTheSessionGoesOn) {
  custom = [](const QByteArray& verb, const QByteArray& tag) -> QByteArray {
    if (verb == "NAMESPACE")
      return "* NAMESPACE ((\"\" \"/\")) NIL ((\"Echoes/\" \"/\"\r\n" + tag + " OK done\r\n";
    if (verb.startsWith("LIST \"\" \"*\""))
      return "* LIST (\\Noselect \"/\" x\r\n" + tag + " OK done\r\n";
    return {};
  };
  auto session = open();
  EXPECT_EQ(testing::runTask(session->namespaces()), std::nullopt);
  // A working SELECT between the two damaged replies shows that the session survived the first one
  // and was in step with the server.
  const ImapFolderState state = testing::runTask(session->select("INBOX"));
  EXPECT_EQ(state.exists, 120);
  EXPECT_THROW(testing::runTask(session->listFolders()), ImapSessionLostError);
}

TEST_F(Session, PasswordsThatCannotBeQuotedGoAsLiterals) {
  auto session = open();
  testing::runTask(session->login("alice", QString::fromUtf8("p\xc3\xa4ss")));
  // The password has four characters but five bytes in UTF-8, and the literal announces bytes. The
  // user name is plain ASCII and stays quoted.
  EXPECT_EQ(server.commands().last(), "A1 LOGIN \"alice\" {5}\r\np\xc3\xa4ss");

  // With LITERAL+ announced, the size is written as {5+} and the bytes follow without waiting for
  // the server's go-ahead. The greeting is read at connect, hence the second session, whose tags
  // start at A1 again.
  server.setGreeting(QByteArray("* OK [CAPABILITY IMAP4rev1 LITERAL+] ready"));
  auto plus = open();
  testing::runTask(plus->login("alice", QString::fromUtf8("p\xc3\xa4ss")));
  EXPECT_EQ(server.commands().last(), "A1 LOGIN \"alice\" {5+}\r\np\xc3\xa4ss");
}

TEST_F(Session, CapabilitiesFromTheLoginReply) {
  custom = [](const QByteArray& verb, const QByteArray& tag) -> QByteArray {
    // The capabilities come inside the tagged OK of LOGIN. They have to be picked up from there,
    // since this session sends no CAPABILITY command to ask for them.
    if (verb.startsWith("LOGIN"))
      return tag + " OK [CAPABILITY IMAP4rev1 NAMESPACE UIDPLUS] Logged in\r\n";
    return {};
  };
  auto session = open();
  EXPECT_FALSE(session->supportsNamespace());
  testing::runTask(session->login("alice", "x"));
  EXPECT_TRUE(session->supportsNamespace());
}

TEST_F(Session, CloseTwiceSendsOneLogout) {
  auto session = open();
  testing::runTask(session->close());
  testing::runTask(session->close());
  EXPECT_EQ(sent(), QList<QByteArray>{"LOGOUT"});
}

TEST_F(Session, CloseGivesUpOnAnUnansweredLogoutQuietly) {
  custom = [](const QByteArray& verb, const QByteArray&) -> QByteArray {
    // LOGOUT alone is left unanswered; the empty result sends any other command to the defaults.
    return verb == "LOGOUT" ? "-" : QByteArray();
  };
  testing::UncaughtCapture uncaught;
  auto session = open();
  QElapsedTimer clock;
  clock.start();
  testing::runTask(session->close(), 15000);
  // The close has to wait about five seconds for the answer before giving up. 4900 leaves some
  // slack for timer precision while still failing if close does not wait at all.
  EXPECT_GE(clock.elapsed(), 4900);
  EXPECT_TRUE(session->client().broken() || session->client().pendingCommands() == 0);
  // Lets work still queued after the close run, so that an error nobody awaits shows up in the
  // capture before it is checked.
  testing::settleEvents(50);
  EXPECT_TRUE(uncaught.errors().isEmpty()) << uncaught.errors().join("; ").toStdString();
}

TEST_F(Session, AfterALossCallsFailAtOnceAndWriteNothing) {
  custom = [](const QByteArray& verb, const QByteArray&) -> QByteArray {
    return verb.startsWith("SELECT") ? "-" : QByteArray();  // no answer
  };
  auto session = open();
  auto pending = session->select("INBOX");
  // The two commands are the LIST for the delimiter and the SELECT. Waiting for both makes sure
  // that the connection is lost while SELECT is the command in flight.
  ASSERT_TRUE(testing::spinUntil([&] { return server.commands().size() == 2; }));
  server.closeConnection();
  try {
    testing::runTask(std::move(pending));
    FAIL() << "select succeeded";
  } catch (const ImapSessionLostError& e) {
    EXPECT_EQ(e.message(), "IMAP connection lost: the server closed the connection");
  }
  // From here on the count must not move: the two failing calls and the LOGOUT that close would
  // normally send may not be written after the loss.
  const qsizetype before = server.commands().size();
  EXPECT_THROW(testing::runTask(session->fetchFlags(1, 10)), ImapSessionLostError);
  EXPECT_THROW(testing::runTask(session->login("a", "b")), ImapSessionLostError);
  testing::runTask(session->close());  // returns normally
  EXPECT_EQ(server.commands().size(), before);
}

TEST_F(Session, AByeBeforeTheServerHangsUpIsTold) {
  custom = [this](const QByteArray& verb, const QByteArray&) -> QByteArray {
    if (!verb.startsWith("SELECT")) return {};
    // The BYE is sent before the connection goes, as the session can quote it only if it arrives
    // ahead of the end. "-" keeps the server from answering the SELECT as well.
    server.send("* BYE Disconnected for inactivity.\r\n");
    server.closeConnection();
    return "-";
  };
  auto session = open();
  try {
    testing::runTask(session->select("INBOX"));
    FAIL() << "select succeeded";
  } catch (const ImapSessionLostError& e) {
    EXPECT_EQ(e.message(),
              "IMAP connection lost: the server closed the connection (BYE "
              "Disconnected for inactivity.)");
  }
}

TEST_F(Session, PassingTheResponseBoundLosesTheSession) {
  custom = [](const QByteArray& verb, const QByteArray& tag) -> QByteArray {
    if (verb.startsWith("UID FETCH"))
      return "* 1 FETCH (UID 1 BODY[TEXT] {5000}\r\n" + QByteArray(5000, 'x') + ")\r\n" + tag +
             " OK done\r\n";
    return {};
  };
  auto session = open(4096);
  try {
    testing::runTask(session->fetchUids({1}));
    FAIL() << "fetch succeeded";
  } catch (const ImapSessionLostError& e) {
    // Only the start and the end of the message are compared; the number of bytes received stands
    // between them and is left open.
    EXPECT_TRUE(
        e.message().startsWith("IMAP connection lost: server response exceeded 4096 bytes ("))
        << e.message().toStdString();
    EXPECT_TRUE(e.message().endsWith("received) — tearing the session down"));
  }
}

// A hostile server answers one command with a flood of small untagged responses before its
// completion. What the call does not use goes as it arrives, what it keeps is one entry per UID
// and bounded, and a server past the bound loses the session with the bound's text. The floods
// are small and the bound lowered, so that the cases stay quick.
TEST_F(Session, FloodsOfSmallResponsesAreDroppedOrBounded) {
  // Five times the 1000 entries allowed below, so a flood that was kept instead of dropped or
  // merged could not go unnoticed.
  constexpr int kFlood = 5000;
  const auto repeated = [](const QByteArray& line) { return line.repeated(kFlood); };
  const auto numbered = [](const char* form) {
    QByteArray out;
    // Every "%1" in the form is replaced, so sequence number and UID run together: the seventh
    // line of the UID flood is "* 7 FETCH (UID 7)".
    for (int n = 1; n <= kFlood; ++n) out += QByteArray(form).replace("%1", QByteArray::number(n));
    return out;
  };
  const QByteArray selected = "* 5 EXISTS\r\n* OK [UIDVALIDITY 42] ok\r\n* OK [UIDNEXT 6] ok\r\n";
  const QByteArray oneBody =
      "* 1 FETCH (UID 1 BODY[HEADER] {8}\r\nSub: x\r\n BODY[TEXT] {2}\r\nhi)\r\n";
  // 50 bodies of 400 bytes make 20000, twice the 10000 bytes allowed, while the 50 entries stay
  // far below the entry limit. The byte limit alone can end this case. Fifty UIDs also still fit
  // into one command.
  QByteArray fiftyBodies;
  QList<qint64> fifty;
  for (int uid = 1; uid <= 50; ++uid) {
    fifty.append(uid);
    fiftyBodies += "* " + QByteArray::number(uid) + " FETCH (UID " + QByteArray::number(uid) +
                   " BODY[TEXT] {400}\r\n" + QByteArray(400, 'x') + ")\r\n";
  }
  // One row per flood. With given set, the call must succeed and keep exactly peakEntries entries;
  // the default of 0 stands for floods that are dropped on arrival. With given absent, the session
  // must be lost with the text in lost.
  struct Case {
    const char* name;
    QByteArray verb;                                 // the command the flood answers (its start)
    QByteArray flood;                                // sent before the usual answer
    std::function<qint64(ClientImapSession&)> call;  // what the call gave, counted
    std::optional<qint64> given;                     // absent: the session is lost
    QString lost;                                    // then the loss's text
    qint64 peakEntries = 0;
  };
  const QString past = QStringLiteral(
      "IMAP connection lost: server answer to %1 exceeded %2 — "
      "tearing the session down");
  const QList<Case> cases{
      {"RECENT before SELECT's OK", "SELECT", repeated("* 1 RECENT\r\n") + selected,
       [](ClientImapSession& s) { return testing::runTask(s.select("INBOX")).exists; }, 5},
      {"FETCH before SELECT's OK", "SELECT",
       repeated("* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n") + selected,
       [](ClientImapSession& s) { return testing::runTask(s.select("INBOX")).uidNext.value(); }, 6},
      {"FETCH after a STORE", "UID STORE", repeated("* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n"),
       [](ClientImapSession& s) {
         testing::runTask(s.storeFlagsMany({1}, {"\\Seen"}, {}));
         // Storing flags returns nothing to count, so a fixed 1 stands for "the call came back".
         return qint64(1);
       },
       1},
      {"one UID's flags again and again",
       "UID FETCH 1:9 (UID FLAGS)",
       repeated("* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n"),
       [](ClientImapSession& s) { return qint64(testing::runTask(s.fetchFlags(1, 9)).size()); },
       1,
       {},
       1},
      {"one UID again and again",
       "FETCH 1:5 (UID)",
       repeated("* 1 FETCH (UID 1)\r\n"),
       [](ClientImapSession& s) {
         // newestUids counts from the folder's size, so a SELECT has to announce the 5 messages
         // first; the request then becomes FETCH 1:5.
         testing::runTask(s.select("INBOX"));
         return qint64(testing::runTask(s.newestUids(5)).size());
       },
       1,
       {},
       1},
      {"one message again and again",
       "UID FETCH 1 (",
       repeated(oneBody),
       [](ClientImapSession& s) { return qint64(testing::runTask(s.fetchUids({1})).size()); },
       1,
       {},
       1},
      {"flags of more UIDs than a call keeps", "UID FETCH 1:4294967295 (UID FLAGS)",
       numbered("* %1 FETCH (UID %1 FLAGS (\\Seen))\r\n"),
       [](ClientImapSession& s) {
         // No folder is selected in this case, so no announced size raises the limit and the
         // configured 1000 entries apply.
         return qint64(testing::runTask(s.fetchFlags(1, 4294967295LL)).size());
       },
       std::nullopt, past.arg("UID FETCH FLAGS", "1000 entries")},
      {"more UIDs than a call keeps", "UID FETCH 1:4294967295 (UID)",
       numbered("* %1 FETCH (UID %1)\r\n"),
       [](ClientImapSession& s) {
         return qint64(testing::runTask(s.uidsInRange(1, 4294967295LL)).size());
       },
       std::nullopt, past.arg("UID FETCH", "1000 entries")},
      {"more folders than a call keeps", "LIST \"\" \"*\"", numbered("* LIST () \"/\" f%1\r\n"),
       [](ClientImapSession& s) { return qint64(testing::runTask(s.listFolders()).size()); },
       std::nullopt, past.arg("LIST", "1000 entries")},
      {"more message bytes than a call keeps", "UID FETCH 1,2,", fiftyBodies,
       [fifty](ClientImapSession& s) {
         return qint64(testing::runTask(s.fetchUids(fifty)).size());
       },
       std::nullopt, past.arg("UID FETCH", "10000 bytes kept")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    custom = [&c, &selected](const QByteArray& verb, const QByteArray& tag) -> QByteArray {
      // The row's verb is tested before the plain SELECT, so in the rows about SELECT the flood
      // arrives ahead of the tagged OK; in the others SELECT gets a short normal answer.
      if (verb.startsWith(c.verb)) return c.flood + tag + " OK done\r\n";
      if (verb.startsWith("SELECT")) return selected + tag + " OK done\r\n";
      return {};
    };
    auto session = open();
    // Lowered right after connecting and before the call: 1000 entries and 10000 bytes, the two
    // figures quoted in the expected texts.
    session->setKeepBound({1000, 10000});
    if (c.given) {
      EXPECT_EQ(c.call(*session), *c.given);
      // The peak is checked besides the result, because a call could return one entry and still
      // have held thousands on the way.
      EXPECT_EQ(session->keptPeak().entries, c.peakEntries);
      continue;
    }
    try {
      c.call(*session);
      ADD_FAILURE() << "the flood was taken";
    } catch (const ImapSessionLostError& e) {
      EXPECT_EQ(e.message(), c.lost);
      // The loss is final: a later command on the same session fails as well, though the server
      // would answer it.
      EXPECT_THROW(testing::runTask(session->select("INBOX")), ImapSessionLostError);
    }
  }
}

// A folder larger than the bound syncs: a call keeps up to two entries for each message the
// folder announced, and a flood past that still ends the session.
TEST_F(Session, TheBoundGrowsWithTheFolderTheServerAnnounced) {
  // Builds count FETCH lines with distinct UIDs, so no two of them merge into one entry.
  const auto flags = [](int count) {
    QByteArray out;
    for (int n = 1; n <= count; ++n)
      out += "* " + QByteArray::number(n) + " FETCH (UID " + QByteArray::number(n) +
             " FLAGS (\\Seen))\r\n";
    return out;
  };
  // The largest EXISTS a server can send (18 digits) lifts the bound as far as it goes, without
  // overflowing its arithmetic (which would give a bound below the configured one).
  for (const auto& [exists, sent, taken] :
       {std::tuple{QByteArray("3000"), 5000, true}, std::tuple{QByteArray("3000"), 7000, false},
        std::tuple{QByteArray("999999999999999999"), 5000, true}}) {
    // With 3000 messages announced the limit is 2 * 3000 = 6000 entries, above the configured
    // 1000: 5000 pass and 7000 do not. In this loop, exists and sent are the row's values and hide
    // the fixture's members of the same names.
    SCOPED_TRACE(sent);
    // Plain copies for the lambda, since C++17 does not allow a structured binding to be captured.
    const int count = sent;
    const QByteArray announced = exists;
    custom = [count, announced, &flags](const QByteArray& verb,
                                        const QByteArray& tag) -> QByteArray {
      if (verb.startsWith("SELECT"))
        return "* " + announced + " EXISTS\r\n* OK [UIDVALIDITY 42] ok\r\n" + tag + " OK done\r\n";
      if (verb.startsWith("UID FETCH 1:4294967295 (UID FLAGS)"))
        return flags(count) + tag + " OK done\r\n";
      return {};
    };
    auto session = open();
    session->setKeepBound({1000, 10000});
    // The SELECT is what raises the limit; without it the 1000 entries set above would hold and
    // all three rows would lose the session.
    testing::runTask(session->select("INBOX"));
    if (taken) {
      EXPECT_EQ(testing::runTask(session->fetchFlags(1, 4294967295LL)).size(), sent);
    } else {
      EXPECT_THROW(testing::runTask(session->fetchFlags(1, 4294967295LL)), ImapSessionLostError);
    }
  }
}

TEST_F(Session, ALateReplyOfATimedOutCommandNeverFeedsTheNextFolder) {
  QByteArray firstTag;
  custom = [&](const QByteArray& verb, const QByteArray& tag) -> QByteArray {
    if (verb == "SELECT \"SLOW\"") {
      // Kept so that the answer to the next SELECT can complete this command first, under its own
      // tag.
      firstTag = tag;
      return "-";  // answered later
    }
    if (verb == "SELECT \"NEXT\"")
      return "* 5 EXISTS\r\n* OK [UIDVALIDITY 111] ok\r\n" + firstTag +
             " OK [READ-WRITE] slow done\r\n"
             "* 7 EXISTS\r\n* OK [UIDVALIDITY 222] ok\r\n" +
             tag + " OK [READ-WRITE] next done\r\n";
    return {};
  };
  QtTimerService timers;
  auto session = open();
  auto slow = withTimeout(session->select("SLOW"), 200ms, timers);
  EXPECT_THROW(testing::runTask(std::move(slow)), TimeoutError);
  // The time-out ended only the caller's wait. The command stays queued, which is how its late
  // answer finds an owner instead of going to the next command.
  EXPECT_EQ(session->client().pendingCommands(), 1);  // still outstanding in the client
  const ImapFolderState next = testing::runTask(session->select("NEXT"));
  // 5 or 111 here would mean that the late answer had been taken for the new folder's state.
  EXPECT_EQ(next.exists, 7);
  EXPECT_EQ(next.uidValidity, 222);
  EXPECT_EQ(next.okText, "[READ-WRITE] next done");
  EXPECT_EQ(session->exists(), 7);
  EXPECT_EQ(session->client().pendingCommands(), 0);
}

// ---- ObservedImapSession ----

// A session whose select and fetchUids wait for the test.
class HeldSession final : public ImapSession {
 public:
  Completer<ImapFolderState> selectDone;
  Completer<QList<ImapFetchedMessage>> fetchDone;

  QCoro::Task<> login(QString, QString) override { co_return; }
  // Not a coroutine: it hands out the completer's task, which stays open until the test completes
  // selectDone. A second call would share the same completer.
  QCoro::Task<ImapFolderState> select(QString) override { return selectDone.task(); }
  QCoro::Task<ImapFolderState> examine(QString) override { co_return ImapFolderState{}; }
  bool supportsNamespace() const override { return false; }
  QCoro::Task<std::optional<ImapNamespaces>> namespaces() override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> hierarchyDelimiter() override { co_return std::nullopt; }
  QCoro::Task<QList<ImapFolderInfo>> listFolders() override { co_return QList<ImapFolderInfo>{}; }
  QCoro::Task<QList<ImapFetchedMessage>> fetchUids(QList<qint64>) override {
    return fetchDone.task();
  }
  QCoro::Task<QMap<qint64, ImapMessageFlags>> fetchFlags(qint64, qint64) override {
    // There is no co_return or co_await here, so the exception leaves the call itself and not an
    // awaited task. The observer has to cope with a failure that comes this early.
    throw ImapCommandError("UID FETCH", "NO", "gone");
  }
  QCoro::Task<QMap<qint64, ImapHeaderFields>> fetchIdentities(QList<qint64>) override {
    co_return QMap<qint64, ImapHeaderFields>{};
  }
  QCoro::Task<std::optional<ImapHeaderFields>> fetchIdentity(qint64) override {
    co_return std::nullopt;
  }
  QCoro::Task<QList<qint64>> uidsInRange(qint64, qint64) override { co_return QList<qint64>{}; }
  QCoro::Task<QList<qint64>> newestUids(qint64) override { co_return QList<qint64>{}; }
  QCoro::Task<> storeFlagsMany(QList<qint64>, QStringList, QStringList) override { co_return; }
  QCoro::Task<> close() override { co_return; }
};

// Call and co_await stand in one try block, so the error is caught whether it is thrown by the
// call or by the task. The result goes out through a pointer that must outlive the task.
QCoro::Task<> fetchFlagsOf(ImapSession& s, bool* failed) {
  try {
    co_await s.fetchFlags(1, 2);
  } catch (const ImapCommandError&) {
    *failed = true;
  }
}

TEST(ObservedSession, OverlappingCallsKeepTheLaterVerbAndFailuresKeepTheirs) {
  auto held = std::make_unique<HeldSession>();
  // Ownership moves into the observer on the next line; the raw pointer lets the test complete the
  // held calls and is valid as long as observed lives.
  HeldSession* inner = held.get();
  ObservedImapSession observed(std::move(held));
  auto select = observed.select("INBOX");
  EXPECT_EQ(observed.inFlight(), "SELECT");
  // Started while select is still waiting. The later call takes over the record, which from now on
  // reads UID FETCH.
  auto fetch = observed.fetchUids({1});
  EXPECT_EQ(observed.inFlight(), "UID FETCH");
  // The calls finish in the order they started. The end of select must leave the record alone
  // because it names the other call by then; only the end of fetchUids clears it.
  inner->selectDone.complete(ImapFolderState{});
  testing::runTask(std::move(select));
  EXPECT_EQ(observed.inFlight(), "UID FETCH");  // the earlier call may not clear it
  inner->fetchDone.complete({});
  testing::runTask(std::move(fetch));
  EXPECT_EQ(observed.inFlight(), std::nullopt);
  EXPECT_EQ(observed.calls(), 2);

  bool failed = false;
  testing::runTask(fetchFlagsOf(observed, &failed));
  EXPECT_TRUE(failed);
  // After a failure the verb stays in the record instead of being cleared, so it can still be told
  // which command went wrong.
  EXPECT_EQ(observed.inFlight(), "UID FETCH FLAGS");
}

}  // namespace client_session_test
}  // namespace
}  // namespace lw
