// The NNTP client over a scripted connection: status lines and line framing, the line, unread
// and block limits and what follows a tear-down, the in-step reader's stray lines, the one
// reader at a time, the verb in flight, the redacted log and the refusal of embedded line ends.
#include <QByteArray>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

#include "core/runtime/errors.h"
#include "nntp/client.h"
#include "nntp/response.h"
#include "nntp/tests/scripted_nntp_server.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace client_test {

using testing::ScriptedNntpConnection;
using testing::ScriptedNntpState;

// The state is shared with the connection, so a test can still script replies and read what was
// sent after the client has taken the connection over. log is declared before client, so it exists
// before the logger can run and outlives the client. The logger captures this, so a Harness must
// stay where it was built.
struct Harness {
  std::shared_ptr<ScriptedNntpState> server = std::make_shared<ScriptedNntpState>();
  QStringList log;
  std::unique_ptr<NntpClient> client =
      std::make_unique<NntpClient>(std::make_unique<ScriptedNntpConnection>(server),
                                   [this](const QString& line) { log.append(line); });
};

// The error text of a task that must fail with an NntpError.
template <typename T>
QString failureOf(QCoro::Task<T>&& task) {
  // An exception of another type is not caught here and fails the test by itself. A task that
  // succeeds is recorded as a failure, and the empty text returned then fails the caller's
  // comparison too.
  try {
    testing::runTask(std::move(task));
  } catch (const NntpError& e) {
    // what() puts "NntpException: " in front of the text, while message(), used in other tests,
    // gives the text alone.
    return QString::fromUtf8(e.what());
  }
  ADD_FAILURE() << "no NntpError";
  return {};
}

NntpCommandOptions block() {
  NntpCommandOptions o;
  o.multiline = true;
  return o;
}

// A status line needs three digits; the text starts after the fourth character, whatever that is,
// so 211-x y gives "x y". A missing text and a lone trailing space both give an empty one. Each
// case gets a fresh harness, so a malformed line cannot affect the next case.
TEST(NntpClientFraming, StatusLines) {
  struct Case {
    const char* wire;
    int code;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"200 word\r\n", 200, "word", nullptr},
      {"200\r\n", 200, "", nullptr},
      {"200 \r\n", 200, "", nullptr},
      {"211-x y\r\n", 211, "x y", nullptr},  // the plain reader ignores the fourth character
      {"20\r\n", 0, "", "NntpException: malformed status line: \"20\""},
      {"abc def\r\n", 0, "", "NntpException: malformed status line: \"abc def\""},
  };
  for (const Case& c : cases) {
    Harness h;
    h.server->feed(c.wire);
    if (c.error) {
      EXPECT_EQ(failureOf(h.client->readGreeting()), QString::fromUtf8(c.error)) << c.wire;
      continue;
    }
    const NntpResponse r = testing::runTask(h.client->readGreeting());
    EXPECT_EQ(r.code, c.code) << c.wire;
    EXPECT_EQ(r.text, QString::fromUtf8(c.text)) << c.wire;
    EXPECT_FALSE(r.lines.has_value());
  }
}

TEST(NntpClientFraming, LineEndsDotsAndBlocks) {
  Harness h;
  // The block holds one case per line: an empty line, one ended by LF alone, one with a CR inside
  // that does not end it, and one with a doubled first dot that loses a dot. The single dot ends
  // the block and is not part of it.
  h.server->replies.insert("LIST", "215 list\r\n\r\nbare\nmid\rdle\r\n..dots\r\n.\r\n");
  h.server->replies.insert("AUTHINFO USER x", "480 no block\r\n");
  const NntpResponse r = testing::runTask(h.client->command("LIST", block()));
  EXPECT_EQ(r.code, 215);
  EXPECT_EQ(r.lines, QStringList({"", "bare", "mid\rdle", ".dots"}));
  EXPECT_FALSE(r.block);
  // Asked for the bytes, the same block comes as those lines joined by CR LF.
  NntpCommandOptions raw = block();
  // In this form the line that came with LF alone also gets CR LF, and the doubled dot is already
  // undone, so the result is not a plain copy of the wire.
  raw.rawBlock = true;
  const NntpResponse bytes = testing::runTask(h.client->command("LIST", raw));
  EXPECT_EQ(bytes.block, QByteArray("\r\nbare\r\nmid\rdle\r\n.dots"));
  EXPECT_FALSE(bytes.lines);
  // 480 with multiline set returns at once, no block read.
  const NntpResponse refused = testing::runTask(h.client->command("AUTHINFO USER x", block()));
  EXPECT_EQ(refused.code, 480);
  EXPECT_FALSE(refused.lines.has_value());
  // Bytes split anywhere make the same lines.
  Harness split;
  // An empty scripted reply leaves the command waiting until the test feeds bytes itself.
  split.server->replies.insert("LIST", "");
  auto task = split.client->command("LIST", block());
  // Together the pieces make "215 a", "x" and the closing dot. The cuts fall inside the status
  // code, inside two CR LF pairs and between the closing dot and its line end.
  for (const char* piece : {"21", "5 a\r", "\nx\r", "\n.", "\r\n"}) split.server->feed(piece);
  const NntpResponse joined = testing::runTask(std::move(task));
  EXPECT_EQ(joined.text, "a");
  EXPECT_EQ(joined.lines, QStringList({"x"}));
  EXPECT_EQ(split.log, QStringList({"> LIST", "< 215 a"}));  // blocks are never logged
}

// The limit concerns a line whose end has not arrived yet, since such a line would otherwise grow
// in memory without bound.
TEST(NntpClientLimits, IncompleteLineOverOneMebibyteTearsDown) {
  const QString failure =
      "NntpException: response line exceeds 1048576 bytes — tearing the session down";
  Harness h;
  // One byte over 1048576, with no line end among them.
  h.server->feed(QByteArray(1048577, 'x'));
  EXPECT_EQ(failureOf(h.client->readGreeting()), failure);
  EXPECT_EQ(h.log,
            QStringList({"! response line exceeds 1048576 bytes — tearing the session down"}));
  // Every later read fails alike, and close still completes.
  EXPECT_EQ(failureOf(h.client->command("DATE")), failure);
  testing::runTask(h.client->close());
  EXPECT_TRUE(h.server->closed);

  // A complete line of 2 MiB in one chunk is no incomplete line.
  Harness whole;
  // Its end arrives in the same chunk, so at no time is an unfinished line waiting, and the length
  // of 2097152 passes.
  whole.server->feed("200 " + QByteArray(2 * 1048576, 'y') + "\r\n");
  EXPECT_EQ(testing::runTask(whole.client->readGreeting()).text.size(), 2 * 1048576);
}

// Lines of 100 bytes stay far below the line limit, so the total of unread bytes is what trips
// here.
TEST(NntpClientLimits, UnreadBytesOverEightMebibytesTearDown) {
  Harness h;
  QByteArray lines;
  while (lines.size() < 8388609) lines += QByteArray(99, 'z') + '\n';
  // The loop stops at 8388700 bytes; cutting to 8388609 leaves exactly one byte over 8 MiB.
  lines.truncate(8388609);
  h.server->feed(lines);
  EXPECT_EQ(failureOf(h.client->readGreeting()),
            "NntpException: server flooded 8388609 unread bytes — tearing the session down");

  // Exactly the limit is still accepted.
  Harness at;
  // The size grows as 7 + 100k. At 8388507 the loop still adds a line and reaches 8388607, so the
  // filler below is zero letters and one LF, which lands on 8388608.
  QByteArray exact = "200 ok\n";
  while (exact.size() < 8388608 - 100) exact += QByteArray(99, 'z') + '\n';
  exact += QByteArray(8388608 - exact.size() - 1, 'z') + '\n';
  ASSERT_EQ(exact.size(), 8388608);
  at.server->feed(exact);
  EXPECT_EQ(testing::runTask(at.client->readGreeting()).code, 200);
}

QByteArray blockOf(int lines, const QByteArray& line) {
  QByteArray wire = "215 list\r\n";
  // Each line takes its own size plus CR LF; the extra 20 bytes cover the status line of 10 and
  // the closing dot with its line end of 3.
  wire.reserve(qsizetype(lines) * (line.size() + 2) + 20);
  for (int i = 0; i < lines; ++i) wire += line + "\r\n";
  return wire + ".\r\n";
}

// The closing dot does not count as a line: 200000 lines pass and 200001 fail.
TEST(NntpClientLimits, BlockLinesAndBytes) {
  Harness h;
  h.server->replies.insert("LIST", blockOf(200000, "a"));
  EXPECT_EQ(testing::runTask(h.client->command("LIST", block())).lines->size(), 200000);

  Harness over;
  over.server->replies.insert("LIST", blockOf(200001, "a"));
  const QString failure =
      "NntpException: multiline block exceeds 200000 lines — tearing the session down";
  EXPECT_EQ(failureOf(over.client->command("LIST", block())), failure);
  // After a failed read the verb stays set, so it still tells which command the session broke on.
  // Later reads repeat the same error.
  EXPECT_EQ(over.client->verbInFlight(), "LIST");
  EXPECT_EQ(failureOf(over.client->readGreeting()), failure);
  testing::runTask(over.client->close());

  // 32 MiB: fed in chunks the reader drains, so only the block limit applies.
  Harness big;
  big.server->replies.insert("LIST", "");
  auto task = big.client->command("LIST", block());
  big.server->feed("215 list\r\n");
  // One chunk is 1000 lines of 1024 bytes, 1024000 in all, which stays below both the line and the
  // unread limit.
  const QByteArray chunk = [] {
    QByteArray c;
    for (int i = 0; i < 1000; ++i) c += QByteArray(1022, 'b') + "\r\n";
    return c;
  }();
  // 33 chunks are needed: 32 of them hold 32768000 bytes, still under 33554432, and the 33rd goes
  // over. That makes 33000 lines, far from the line limit. The loop ends early if the client has
  // already closed.
  for (int i = 0; i < 33 && !big.client->isClosed(); ++i) big.server->feed(chunk);
  try {
    testing::runTask(std::move(task));
    ADD_FAILURE() << "the block passed";
  } catch (const NntpError& e) {
    EXPECT_EQ(e.message(), "multiline block exceeds 33554432 bytes — tearing the session down");
    EXPECT_EQ(e.kind(), SyncFailureKind::protocolViolation);
  }
}

// With expect set, the reader passes over lines left from an earlier reply until it meets one that
// fits the command. strayLinesSkipped() counts them and the log marks each with a question mark.
TEST(NntpClientInStep, StrayLinesBeforeTheReply) {
  const auto article = [](const NntpResponse& r) { return r.code == 220; };
  NntpCommandOptions inStep;
  inStep.expect = article;

  Harness h;
  h.server->replies.insert("ARTICLE 5", "left-over prose\r\n.\r\n220 5 <a@b> article\r\n");
  const NntpResponse r = testing::runTask(h.client->command("ARTICLE 5", inStep));
  EXPECT_EQ(r.code, 220);
  EXPECT_EQ(h.client->strayLinesSkipped(), 2);
  EXPECT_EQ(h.log, QStringList({"> ARTICLE 5", "? stray line skipped: \"left-over prose\"",
                                "? stray line skipped: \".\"", "< 220 5 <a@b> article"}));

  // A 423 with another line queued is stray; alone it is the reply.
  Harness queued;
  // With a single command outstanding, just one reply is due. A second line behind the 423
  // therefore shows that the 423 is a leftover, and the 220 is the reply.
  queued.server->replies.insert("ARTICLE 6", "423 no such article\r\n220 6 <c@d> article\r\n");
  EXPECT_EQ(testing::runTask(queued.client->command("ARTICLE 6", inStep)).code, 220);
  EXPECT_EQ(queued.client->strayLinesSkipped(), 1);
  Harness alone;
  alone.server->replies.insert("ARTICLE 7", "423 no such article\r\n");
  EXPECT_EQ(testing::runTask(alone.client->command("ARTICLE 7", inStep)).code, 423);
  EXPECT_EQ(alone.client->strayLinesSkipped(), 0);

  // A long stray line is logged cut to 60 characters.
  Harness longer;
  longer.server->replies.insert("ARTICLE 8", QByteArray(70, 'p') + "\r\n.\r\n220 8 x\r\n");
  testing::runTask(longer.client->command("ARTICLE 8", inStep));
  // Entry 0 of the log is the command itself. Of the 70 letters 60 are kept, and an ellipsis marks
  // the cut.
  EXPECT_EQ(longer.log[1], "? stray line skipped: \"" + QString(60, u'p') + "…\"");

  // Prose with nothing after it and no terminator seen is a malformed status line.
  Harness prose;
  prose.server->replies.insert("ARTICLE 9", "just prose\r\n");
  EXPECT_EQ(failureOf(prose.client->command("ARTICLE 9", inStep)),
            "NntpException: malformed status line: \"just prose\"");
}

// Several commands are written before the first reply is read, so readReply has to be called in
// the order of sending. More replies queued behind the current one are then normal and no sign of
// a stray line.
TEST(NntpClientInStep, RepliesOfCommandsSentAheadComeInOrder) {
  NntpCommandOptions article;
  article.multiline = true;
  article.expect = [](const NntpResponse& r) { return r.code == 220; };

  // Three ARTICLE commands written at once: the 423 between two blocks is the second one's reply
  // although the third one's reply is already queued behind it.
  Harness h;
  h.server->replies.insert("ARTICLE 1", "220 1 <a@b>\r\nSubject: one\r\n\r\nbody\r\n.\r\n");
  h.server->replies.insert("ARTICLE 2", "423 no such article\r\n");
  h.server->replies.insert("ARTICLE 3", "220 3 <c@d>\r\n..dotted\r\n.\r\n");
  for (const char* line : {"ARTICLE 1", "ARTICLE 2", "ARTICLE 3"}) h.client->sendAhead(line);
  // Checked before the first read: sendAhead writes at once and does not wait for replies.
  EXPECT_EQ(h.server->sent, QStringList({"ARTICLE 1", "ARTICLE 2", "ARTICLE 3"}));
  const NntpResponse one = testing::runTask(h.client->readReply("ARTICLE 1", article));
  const NntpResponse two = testing::runTask(h.client->readReply("ARTICLE 2", article));
  const NntpResponse three = testing::runTask(h.client->readReply("ARTICLE 3", article));
  EXPECT_EQ(one.code, 220);
  EXPECT_EQ(one.lines, QStringList({"Subject: one", "", "body"}));
  EXPECT_EQ(two.code, 423);
  EXPECT_FALSE(two.lines);
  EXPECT_EQ(three.code, 220);
  EXPECT_EQ(three.lines, QStringList({".dotted"}));
  // Zero here proves that the 423 was taken as the reply to ARTICLE 2 and not skipped.
  EXPECT_EQ(h.client->strayLinesSkipped(), 0);
  EXPECT_FALSE(h.client->verbInFlight());

  // The rest of an article cut short by a lone "." is skipped before the next reply; a 423 line
  // inside it, followed by more of the article, stays stray.
  Harness cut;
  // The lone dot after "first" ends the block early. What remains is "423 lost", "lost" and a dot,
  // three lines to skip before the 430 that answers ARTICLE 5.
  cut.server->replies.insert("ARTICLE 4", "220 4 <e@f>\r\nfirst\r\n.\r\n423 lost\r\nlost\r\n.\r\n");
  cut.server->replies.insert("ARTICLE 5", "430 gone\r\n");
  cut.server->replies.insert("ARTICLE 6", "220 6 <g@h>\r\n.\r\n");
  for (const char* line : {"ARTICLE 4", "ARTICLE 5", "ARTICLE 6"}) cut.client->sendAhead(line);
  EXPECT_EQ(testing::runTask(cut.client->readReply("ARTICLE 4", article)).lines,
            QStringList({"first"}));
  EXPECT_EQ(testing::runTask(cut.client->readReply("ARTICLE 5", article)).code, 430);
  EXPECT_EQ(cut.client->strayLinesSkipped(), 3);
  EXPECT_EQ(testing::runTask(cut.client->readReply("ARTICLE 6", article)).code, 220);

  // A line that cannot be sent is refused before anything is written.
  Harness refused;
  // The exception comes straight from the call, with no task to run.
  EXPECT_THROW(refused.client->sendAhead("ARTICLE 1\r\nQUIT"), StateError);
  EXPECT_TRUE(refused.server->sent.isEmpty());
}

// Blocks far larger than a chunk, queued behind each other before the first is read (the lines
// read are dropped from the front of what is queued while more stays behind them): each block
// comes whole, unstuffed, in order.
TEST(NntpClientInStep, LargeBlocksQueuedBehindEachOtherComeWhole) {
  // The three blocks have 2000, 4000 and 6000 lines, and all of them together stay well below the
  // 8 MiB limit on unread bytes.
  NntpCommandOptions article;
  article.multiline = true;
  article.rawBlock = true;
  article.expect = [](const NntpResponse& r) { return r.code == 220; };
  Harness h;
  QList<QByteArray> expected;
  for (int n = 1; n <= 3; ++n) {
    QByteArray wire = "220 " + QByteArray::number(n) + " <" + QByteArray::number(n) + "@x>\r\n";
    QByteArray body;
    for (int i = 0; i < 2000 * n; ++i) {
      // Every seventh line starts with a dot, and the line lengths vary, so line ends do not fall
      // at regular distances. The letter depends on n and the number on i, so a lost, swapped or
      // misplaced line shows in the comparison.
      const QByteArray line =
          (i % 7 == 0 ? "." : "") + QByteArray(40 + i % 50, char('a' + n)) + QByteArray::number(i);
      // The wire form doubles a leading dot and the expected body does not. For n = 1 and i = 7
      // the line is a dot, 47 letters b and a 7, and it is sent with two dots.
      wire += (line.startsWith('.') ? "." : "") + line + "\r\n";
      body += (i > 0 ? "\r\n" : "") + line;
    }
    h.server->replies.insert(QStringLiteral("ARTICLE %1").arg(n), wire + ".\r\n");
    expected.append(body);
  }
  for (const char* line : {"ARTICLE 1", "ARTICLE 2", "ARTICLE 3"}) h.client->sendAhead(line);
  for (int n = 1; n <= 3; ++n) {
    const QString line = QStringLiteral("ARTICLE %1").arg(n);
    const NntpResponse reply = testing::runTask(h.client->readReply(line, article));
    EXPECT_EQ(reply.code, 220) << n;
    EXPECT_EQ(reply.block, expected[n - 1]) << n;
  }
  EXPECT_EQ(h.client->strayLinesSkipped(), 0);
}

TEST(NntpClientReaders, OneReaderAtATime) {
  Harness h;
  h.server->replies.insert("DATE", "");
  h.server->replies.insert("HELP", "");
  // The empty reply keeps this read waiting while the second command is tried.
  auto first = h.client->command("DATE");
  try {
    testing::runTask(h.client->command("HELP"));
    ADD_FAILURE() << "a second read was served";
  } catch (const NntpError& e) {
    EXPECT_EQ(e.message(), "protocol desync: a previous response is still outstanding");
    EXPECT_EQ(e.kind(), SyncFailureKind::protocolViolation);
  }
  // The refused second read must not disturb the first, which still gets its reply.
  h.server->feed("111 20260101000000\r\n");
  EXPECT_EQ(testing::runTask(std::move(first)).code, 111);
}

// A socket error and the end of the stream act differently. The error fails the read that is
// waiting, and lines arriving later are still served; after the end, queued lines are handed out
// first and the next read fails.
TEST(NntpClientReaders, EndAndErrorsOfTheStream) {
  Harness h;
  h.server->replies.insert("DATE", "");
  auto waiting = h.client->command("DATE");
  h.server->error("Network dropped");
  try {
    testing::runTask(std::move(waiting));
    ADD_FAILURE();
  } catch (const NntpError& e) {
    EXPECT_EQ(e.message(), "socket error: Network dropped");
    EXPECT_EQ(e.kind(), SyncFailureKind::connectionClosed);
  }
  h.server->feed("200 still open\r\n");
  EXPECT_EQ(testing::runTask(h.client->readGreeting()).code, 200);
  h.server->feed("200 queued\r\n");
  h.server->end();
  EXPECT_EQ(testing::runTask(h.client->readGreeting()).text, "queued");  // still served
  try {
    testing::runTask(h.client->readGreeting());
    ADD_FAILURE();
  } catch (const NntpError& e) {
    EXPECT_EQ(e.message(), "connection closed by server");
    EXPECT_EQ(e.kind(), SyncFailureKind::connectionClosed);
  }
}

// The verb is set while a reply is awaited and cleared once it has been read. It is two words for
// AUTHINFO PASS, one for GROUP, and upper case even if the command was typed in lower case.
TEST(NntpClientCommands, VerbInFlightAndTheRedactedLog) {
  Harness h;
  auto greeting = h.client->readGreeting();
  EXPECT_EQ(h.client->verbInFlight(), "greeting");
  h.server->feed("200 ready\r\n");
  testing::runTask(std::move(greeting));
  EXPECT_FALSE(h.client->verbInFlight().has_value());
  EXPECT_TRUE(h.log.isEmpty());  // the greeting is not logged

  h.server->replies.insert("AUTHINFO PASS s3cret-Word", "");
  NntpCommandOptions redacted;
  // Replaces the command in the log alone; the script is keyed by the real line, which is what
  // goes out.
  redacted.redact = QStringLiteral("AUTHINFO PASS ****");
  auto pass = h.client->command("AUTHINFO PASS s3cret-Word", redacted);
  EXPECT_EQ(h.client->verbInFlight(), "AUTHINFO PASS");
  h.server->feed("281 ok\r\n");
  testing::runTask(std::move(pass));
  EXPECT_FALSE(h.client->verbInFlight().has_value());
  EXPECT_EQ(h.log, QStringList({"> AUTHINFO PASS ****", "< 281 ok"}));
  for (const QString& line : h.log) EXPECT_FALSE(line.contains("s3cret")) << line.toStdString();

  h.server->replies.insert("group local.test", "");
  auto group = h.client->command("group local.test");
  EXPECT_EQ(h.client->verbInFlight(), "GROUP");
  h.server->feed("211 3 1 3 local.test\r\n");
  EXPECT_EQ(testing::runTask(std::move(group)).code, 211);
  EXPECT_FALSE(h.client->verbInFlight().has_value());
}

// A line end inside a command would reach the server as a second command, as with POST after the
// user name here. The check comes before sending and logging, so both lists stay empty.
TEST(NntpClientCommands, LineEndsInsideACommandAreRefused) {
  struct Case {
    QString line;
    const char* verb;
  };
  const Case cases[] = {
      {"AUTHINFO USER bob\r\nPOST", "AUTHINFO USER"},
      {"AUTHINFO PASS pw\nQUIT", "AUTHINFO PASS"},
      {QString("GROUP a") + QChar(0) + "b", "GROUP"},
      {"GROUP a\rb", "GROUP"},
  };
  for (const Case& c : cases) {
    Harness h;
    try {
      testing::runTask(h.client->command(c.line));
      ADD_FAILURE() << c.verb;
    } catch (const StateError& e) {
      // The message names the verb and leaves out the arguments, so a password in the refused line
      // does not end up in an error text.
      EXPECT_EQ(e.message(), QStringLiteral("refusing to send %1: the command holds CR, LF or NUL")
                                 .arg(QString::fromUtf8(c.verb)));
      EXPECT_FALSE(e.message().contains("pw"));
    }
    EXPECT_TRUE(h.server->sent.isEmpty());
    EXPECT_TRUE(h.log.isEmpty());
  }
}

// The connection is upgraded only on 382. After the 502 the client returns false without calling
// startTls on the connection, and the same session can try again.
TEST(NntpClientCommands, StartTlsAndClose) {
  Harness h;
  h.server->replies.insert("STARTTLS", "502 no\r\n");
  EXPECT_FALSE(testing::runTask(h.client->startTls("news.test", std::nullopt)));
  EXPECT_EQ(h.server->startTlsCalls, 0);
  h.server->replies.insert("STARTTLS", "382 go ahead\r\n");
  EXPECT_TRUE(testing::runTask(h.client->startTls("news.test", QString("ab"))));
  EXPECT_EQ(h.server->startTlsCalls, 1);
  // The pin reaches the connection as it was given to the client.
  EXPECT_EQ(h.server->tlsPin, "ab");
  testing::runTask(h.client->close());
  // close sends QUIT as its last command before the connection is closed.
  EXPECT_EQ(h.server->sent.last(), "QUIT");
  EXPECT_TRUE(h.server->closed);
}

}  // namespace client_test
}  // namespace
}  // namespace lw
