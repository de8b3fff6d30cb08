// Our binkp session against real peers over loopback TCP: binkd as the uplink (CRAM-MD5, wrong
// password, files both ways, its skip rule, resume after a cut connection) and the scripted peer
// for what binkd cannot show (CRAM-SHA1, half-close).
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTimer>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "binkp_session_support.h"
#include "ftn/binkp/tcp_connection.h"
#include "ftn/spool_tosser.h"
#include "ftn/tests/pkt_test_bytes.h"
#include "testing/async_testing.h"
#include "testing/binkd_fixture.h"
#include "testing/fake_spool_toss_store.h"
#include "testing/qt_printers.h"
#include "testing/tcp_cut_relay.h"
#include "testing/test_support.h"

using namespace lw;
using namespace lw::testing;

namespace {
namespace binkp_binkd_test_detail {

// Runs one whole session over TCP and records its logs and acknowledgements in `run`. A failed
// connection is reported as a test failure and gives a default result, so callers need no handling
// of their own.
BinkpSessionResult runTcp(BinkpRun& run, const QString& host, quint16 port, FileSpoolSink& sink) {
  std::unique_ptr<TcpBinkpConnection> connection;
  try {
    connection = awaitTask(connectBinkpTcp(host, port));
  } catch (const Error& e) {
    ADD_FAILURE() << e.message().toStdString();
    return {};
  }
  // Added by hand because the connection is made before the session exists. The remote text ends
  // in "(IPv4)" or "(IPv6)", which lets a test check the address family from the log.
  run.logs.append({BinkpLogLevel::info, QStringLiteral("connected to ") + connection->remote()});
  BinkpSession session(
      run.config, *connection, sink, run.files,
      [&run](const BinkpOutboundFile& f, bool nd) -> QCoro::Task<bool> {
        run.acked.append({f.name, nd});
        co_return run.ackAnswer;
      },
      [](BinkpPhase) {},
      [&run](BinkpLogLevel l, const QString& t) {
        run.logs.append({l, t});
      });
  // Awaited here because the session uses the local connection and callbacks that capture `run` by
  // reference; all of them must outlive it.
  const BinkpSessionResult r = awaitTask(session.run());
  run.expectNoSecretLogged();
  return r;
}

// binkd keeps the point busy until it has noticed that a cut session is gone.
BinkpSessionResult runTcpWhenFree(BinkpRun& run, const QString& host, quint16 port,
                                  FileSpoolSink& sink) {
  // Up to 41 sessions with a 250 ms pause between them, so about ten seconds of waiting at most.
  // Any outcome other than busy is returned at once, failures included, and the logs of all
  // attempts gather in the same `run`.
  for (int attempt = 0;; ++attempt) {
    BinkpSessionResult r = runTcp(run, host, port, sink);
    if (r.outcome != BinkpOutcome::busy || attempt == 40) return r;
    // Waits in an event loop instead of sleeping, so sockets and the relay, which live on this
    // thread, go on working.
    QEventLoop loop;
    QTimer::singleShot(250, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

BinkpOutboundFile diskFile(const QString& dir, const QString& name, const QByteArray& bytes) {
  QFile f(dir + u'/' + name);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  f.close();
  BinkpOutboundFile out;
  out.name = name;
  out.path = dir + u'/' + name;
  out.length = bytes.size();
  // A fixed time matters for resuming: binkp identifies a file by name, size and time, so an offer
  // repeated in a later session has to carry the same three values.
  out.time = 1765000000;
  return out;
}

// A listening plain socket on 127.0.0.1 and its port; -1 when it could not be made.
int plainListener(quint16& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return -1;
  // The port stays zero, which makes the kernel pick a free one; `getsockname` then reports which
  // it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listener);
    return -1;
  }
  // Set on success only, and converted from network byte order. The caller owns the returned
  // descriptor and must close it.
  port = ntohs(addr.sin_port);
  return listener;
}

// What arrives on `fd` within `waitMs`, without running the event loop.
QByteArray receiveWithoutEventLoop(int fd, int waitMs) {
  QByteArray got;
  pollfd p{fd, POLLIN, 0};
  // Stops on a timeout or an error. The full `waitMs` applies to the first bytes; after each chunk
  // the wait becomes 50 ms, even when the caller passed 0.
  while (::poll(&p, 1, waitMs) > 0) {
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // Zero means that the other end has closed. Polling would go on reporting the socket as
    // readable, so without this exit the loop would spin.
    if (n <= 0) break;
    got.append(buf, n);
    waitMs = 50;  // the rest of what is in flight
  }
  return got;
}

// A macro because `ASSERT_TRUE` returns from the function it stands in, which has to be the test
// body itself. An argument with a comma inside braces needs its own parentheses, or the
// preprocessor splits it.
#define REQUIRE_BINKD(options)                 \
  LW_REQUIRE_PEER_PROGRAM(binkdPath, "binkd"); \
  ASSERT_TRUE(startBinkd(options))

}  // namespace binkp_binkd_test_detail
}  // namespace

using namespace binkp_binkd_test_detail;

// binkd started per test; the fixture's password is checked against every log line.
class BinkdTest : public ::testing::Test {
 protected:
  // Has to run before `configure` and `expectPasswordNeverLogged`, which both use the password
  // saved here. An absent program returns false quietly, while a failed start also records binkd's
  // error text.
  bool startBinkd(const BinkdOptions& options = {}) {
    _program = findProgram(QStringLiteral("binkd"));
    if (_program.isEmpty()) return false;
    _password = options.password;
    if (!_binkd.start(_program, options)) {
      ADD_FAILURE() << _binkd.errorText().toStdString();
      return false;
    }
    return true;
  }
  void configure(BinkpRun& run) {
    run.config.password = _password;
    run.config.uplinkAddress = QString::fromLatin1(BinkdFixture::kNode);
  }
  // Every log line of ours is also checked for this fixture's password.
  void expectPasswordNeverLogged(const BinkpRun& run) {
    for (const auto& [level, line] : run.logs)
      EXPECT_FALSE(line.contains(_password)) << line.toStdString();
  }

  BinkdFixture _binkd;
  QString _program;
  QString _password;
  QTemporaryDir _files;
};

TEST_F(BinkdTest, CramMd5LoginAndOurFilesArriveByteIdentical) {
  REQUIRE_BINKD(BinkdOptions{});
  BinkpRun run;
  configure(run);
  // A binkp frame holds at most 32767 bytes, so the sizes cover different cases: 3000 fits in one
  // frame, 70000 needs at least three and 100001 at least four.
  const QByteArray packet = patternBytes(3000, 1);
  const QByteArray bundle = patternBytes(70000, 2);
  const QByteArray attach = patternBytes(100001, 3);
  run.files = {diskFile(_files.path(), "0000abcd.pkt", packet),
               diskFile(_files.path(), "1234abcd.mo0", bundle),
               diskFile(_files.path(), "report.txt", attach)};
  auto sink = run.makeSink();
  const BinkpSessionResult r = runTcp(run, "127.0.0.1", _binkd.port(), *sink);
  EXPECT_EQ(r.outcome, BinkpOutcome::ok) << r.error.value_or("").toStdString();
  EXPECT_EQ(r.auth, BinkpAuth::cramMd5);
  EXPECT_FALSE(r.passwordExposed);
  // Compares the files in binkd's inbound folder, not just the session result, so a lost or
  // reordered frame would show.
  EXPECT_EQ(fileBytesOrMissing(_binkd.inbound() + "/0000abcd.pkt"), packet);
  EXPECT_EQ(fileBytesOrMissing(_binkd.inbound() + "/1234abcd.mo0"), bundle);
  EXPECT_EQ(fileBytesOrMissing(_binkd.inbound() + "/report.txt"), attach);
  EXPECT_EQ(run.acked.size(), 3);
  expectPasswordNeverLogged(run);
}

TEST_F(BinkdTest, WrongPasswordIsRejectedWithBinkdsError) {
  REQUIRE_BINKD(BinkdOptions{});
  BinkpRun run;
  configure(run);
  // Replaces the right password after `configure` set it; the address stays valid, so the password
  // is the one thing binkd can object to.
  run.config.password = QStringLiteral("not-the-password");
  auto sink = run.makeSink();
  const BinkpSessionResult r = runTcp(run, "127.0.0.1", _binkd.port(), *sink);
  EXPECT_EQ(r.outcome, BinkpOutcome::failed);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->kind, BinkpFailureKind::authRejected);
  EXPECT_TRUE(r.error->startsWith("authentication rejected: ")) << r.error->toStdString();
  // Text must follow our fixed prefix: that remainder is the reason sent by binkd, which the user
  // should get to see.
  EXPECT_GT(r.error->size(), QString("authentication rejected: ").size());
  // The rejected password was typed as a secret too, so it must not appear in the log either.
  for (const auto& [level, line] : run.logs)
    EXPECT_FALSE(line.contains("not-the-password")) << line.toStdString();
}

TEST_F(BinkdTest, FilesQueuedAtBinkdArriveTossAndBinkdDeletesThem) {
  REQUIRE_BINKD(BinkdOptions{});
  using namespace lw::pkt_test;
  // A complete packet: header, two messages and terminator. The second file is just pattern bytes,
  // there to check the transfer, and adds no message when the spool is tossed.
  const QByteArray a = plainHeader() + packed("Sysop", "Point", "from binkd", "hello\r") +
                       packed("Sysop", "Point", "second", "again\r") + terminator();
  const QByteArray b = patternBytes(40000, 5);
  ASSERT_TRUE(_binkd.queueForPoint("00001111.pkt", a));
  ASSERT_TRUE(_binkd.queueForPoint("2222aaaa.we1", b));
  BinkpRun run;
  configure(run);
  auto sink = run.makeSink();
  // Uses the IPv6 loopback, so this run also covers binkd over IPv6; the log check below confirms
  // it.
  const BinkpSessionResult r = runTcp(run, "::1", _binkd.port(), *sink);
  EXPECT_EQ(r.outcome, BinkpOutcome::ok) << r.error.value_or("").toStdString();
  EXPECT_TRUE(run.loggedContaining("(IPv6)"));
  EXPECT_EQ(fileBytesOrMissing(run.spool.filePath("00001111.pkt")), a);
  EXPECT_EQ(fileBytesOrMissing(run.spool.filePath("2222aaaa.we1")), b);
  EXPECT_EQ(run.received.size(), 2);
  // Our M_GOT let binkd delete its copies ("^" in the .flo).
  EXPECT_FALSE(QFile::exists(_binkd.peer().path("files/00001111.pkt")));
  EXPECT_FALSE(QFile::exists(_binkd.peer().path("files/2222aaaa.we1")));

  // The packet tosses from the spool.
  FakeSpoolTossStore store;
  qint64 id = 1;
  // Builds by hand the ledger entries that the tosser works from. The filename must equal the name
  // in the spool folder, since that is how the tosser finds the file.
  for (const ReceivedSpoolFile& f : run.received) {
    SpoolEntry::Fields e;
    e.id = id++;
    e.serverId = 1;
    e.filename = f.name;
    store.entries.append(SpoolEntry(e));
  }
  ServerConfig::Fields sf;
  sf.id = 1;
  sf.defaultCharset = QStringLiteral("CP866");
  FtnSpoolTosser tosser(store, SystemClock::instance());
  QStringList subjects;
  bool done = false;
  // Tossing is asynchronous and delivers messages as events. Both the error and the completion
  // callback set `done`, so an error ends the wait at once and then shows up as missing subjects.
  tosser.tossPending(ServerConfig(sf), run.spool.path())
      .listen(
          [&](const SyncEvent& e) {
            if (const auto* m = std::get_if<SyncMessageReceived>(&e))
              subjects.append(m->message.subject());
          },
          [&](std::exception_ptr) { done = true; }, [&] { done = true; });
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_EQ(subjects, (QStringList{"from binkd", "second"}));
}

TEST_F(BinkdTest, BinkdsSkipRuleLeavesOurFileQueued) {
  REQUIRE_BINKD((BinkdOptions{.extraLines = {"skip all 0 *.zzz"}}));
  BinkpRun run;
  configure(run);
  run.files = {diskFile(_files.path(), "refused.zzz", patternBytes(1000, 6)),
               diskFile(_files.path(), "taken.pkt", patternBytes(1000, 7))};
  auto sink = run.makeSink();
  const BinkpSessionResult r = runTcp(run, "127.0.0.1", _binkd.port(), *sink);
  EXPECT_EQ(r.outcome, BinkpOutcome::ok) << r.error.value_or("").toStdString();
  // A skip is not an acknowledgement: the file stays queued for another session and the callback
  // is not called for it, so `acked` holds just the second file.
  EXPECT_TRUE(run.logged("remote M_SKIP refused.zzz — kept queued"));
  ASSERT_EQ(run.acked.size(), 1);
  EXPECT_EQ(run.acked[0].first, "taken.pkt");
  EXPECT_FALSE(QFile::exists(_binkd.inbound() + "/refused.zzz"));
}

// A relay cuts the first connection mid-file; the next session resumes from what each side
// holds, and the files end byte-identical.
TEST_F(BinkdTest, CutTransfersResumeByteIdenticalInBothDirections) {
  REQUIRE_BINKD(BinkdOptions{});
  const QByteArray down = patternBytes(600000, 8);
  const QByteArray up = patternBytes(500000, 9);
  ASSERT_TRUE(_binkd.queueForPoint("down.pkt", down));
  // The relay stands between us and binkd and can cut the link after a set number of bytes in one
  // direction, which leaves both programs with a broken connection mid-file.
  TcpCutRelay relay(QHostAddress::LocalHost, _binkd.port());
  ASSERT_TRUE(relay.listen());
  BinkpRun first;
  configure(first);
  auto firstSink = first.makeSink();
  // 250000 of the 600000 bytes, so the cut falls inside down.pkt. The file must not be reported as
  // received, but its partial has to stay in the spool.
  relay.cutAfter(TcpCutRelay::Direction::fromTarget, 250000);
  const BinkpSessionResult r1 = runTcp(first, "127.0.0.1", relay.port(), *firstSink);
  EXPECT_EQ(r1.outcome, BinkpOutcome::failed);
  EXPECT_EQ(relay.cuts(), 1);
  EXPECT_TRUE(first.received.isEmpty());

  // Same spool: the partial of down.pkt is resumed.
  BinkpRun second;
  configure(second);
  // Built by hand, because `makeSink` would use the spool of `second`; the partial lies in that of
  // `first`.
  auto secondSink = std::make_unique<FileSpoolSink>(
      first.spool.path(), [](const QString&) { return std::optional<qint64>(); },
      [&second](ReceivedSpoolFile f) -> QCoro::Task<void> {
        second.received.append(f);
        co_return;
      });
  second.files = {diskFile(_files.path(), "upload.lzh", up)};
  // Now the upload is cut, after 200000 bytes towards binkd, which is less than half of the
  // 500000-byte file.
  relay.cutAfter(TcpCutRelay::Direction::toTarget, 200000);
  const BinkpSessionResult r2 = runTcpWhenFree(second, "127.0.0.1", relay.port(), *secondSink);
  EXPECT_EQ(relay.cuts(), 2);
  // How this session ends is not checked. What counts is that the relay has cut twice and that the
  // third session can finish from what is left.
  Q_UNUSED(r2);

  BinkpRun third;
  configure(third);
  auto thirdSink = std::make_unique<FileSpoolSink>(
      first.spool.path(), [](const QString&) { return std::optional<qint64>(); },
      [&third](ReceivedSpoolFile f) -> QCoro::Task<void> {
        third.received.append(f);
        co_return;
      });
  // The same descriptors, with unchanged name, length and time, let binkd match the offer to the
  // partial it holds.
  third.files = second.files;
  const BinkpSessionResult r3 = runTcpWhenFree(third, "127.0.0.1", relay.port(), *thirdSink);
  EXPECT_EQ(r3.outcome, BinkpOutcome::ok) << r3.error.value_or("").toStdString();
  EXPECT_EQ(fileBytesOrMissing(first.spool.filePath("down.pkt")), down);
  EXPECT_EQ(fileBytesOrMissing(_binkd.inbound() + "/upload.lzh"), up);
  // Both sides resumed rather than starting over (binkd drops a partial packet, so the upload
  // is not named .pkt).
  const bool resumedDown = second.loggedContaining("resuming down.pkt") ||
                           second.loggedContaining("down.pkt offered NR — requesting from") ||
                           third.loggedContaining("resuming down.pkt") ||
                           third.loggedContaining("down.pkt offered NR — requesting from");
  // The download may be picked up again in the second or the third session, and in either of two
  // ways, so one matching log line in any of them is enough.
  EXPECT_TRUE(resumedDown);
  EXPECT_TRUE(third.loggedContaining("remote M_GET upload.lzh at "));
  // An offset of 0 would mean that binkd asked for the whole upload again; the files would still
  // end up equal, so only the log can show the difference.
  EXPECT_FALSE(third.loggedContaining("remote M_GET upload.lzh at 0 "));
  // Printed on failure alone: the two resumed sessions and binkd's own log are needed together to
  // see which side started over.
  if (HasFailure()) {
    for (const auto& [l, t] : second.logs) std::cerr << "2: " << t.toStdString() << "\n";
    for (const auto& [l, t] : third.logs) std::cerr << "3: " << t.toStdString() << "\n";
    std::cerr << _binkd.log().toStdString();
  }
}

// What binkd cannot show: CRAM-SHA1 against the scripted peer over TCP, and the half-closed
// connection still reading what the peer sends afterwards.
TEST(BinkpScriptedTcp, CramSha1AndReadsAfterHalfClose) {
  ScriptedBinkpPeer peer;
  peer.keepOpenOnHalfClose = true;
  ASSERT_TRUE(peer.listen());
  const QByteArray challenge = QByteArray::fromHex("f00dfeed0102");
  // Offers both digests with the same challenge bytes as above. The session is expected to choose
  // SHA1, the stronger, although MD5 is listed first.
  peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet("NDA CRAM-MD5/SHA1-f00dfeed0102"); };
  QString pwd;
  // The smallest script that completes a session: accept the password and answer the end of batch
  // with our own; other frames are ignored.
  peer.onFrame = [&](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (!c) return;
    if (c->is(BinkpCommand::pwd)) {
      pwd = c->argument();
      p.send(BinkpCommand::ok, "");
    }
    if (c->is(BinkpCommand::eob)) p.send(BinkpCommand::eob, "");
  };
  BinkpRun run;
  // The peer keeps its end open after our half-close, so short waits keep the end of the session
  // from holding up the test.
  run.config.lingerTimeout = std::chrono::milliseconds(200);
  run.config.drainTimeout = std::chrono::milliseconds(1500);
  auto sink = run.makeSink();
  std::unique_ptr<TcpBinkpConnection> connection =
      awaitTask(connectBinkpTcp("127.0.0.1", peer.port()));
  EXPECT_TRUE(connection->remote().endsWith(" (IPv4)"));
  // Nothing is queued, so no acknowledgement callback is needed; only the logger is given, for the
  // check on secrets.
  BinkpSession session(run.config, *connection, *sink, {}, {}, {},
                       [&run](BinkpLogLevel l, const QString& t) {
                         run.logs.append({l, t});
                       });
  const BinkpSessionResult r = awaitTask(session.run());
  EXPECT_EQ(r.outcome, BinkpOutcome::ok);
  EXPECT_EQ(r.auth, BinkpAuth::cramSha1);
  // Computes the expected answer separately from the shared password and the decoded challenge, so
  // a digest over the hex text instead of its bytes would not match.
  EXPECT_EQ(pwd, cramResponse(kSessionPassword, CramChallenge{CramAlgorithm::sha1, challenge}));
  EXPECT_TRUE(pwd.startsWith("CRAM-SHA1-"));
  run.expectNoSecretLogged();
  EXPECT_TRUE(peer.ourSideHalfClosed());
}

TEST(BinkpTcpConnection, HalfCloseStillReads) {
  // The far side is a plain socket, so that it can go on writing after it has read our end.
  const int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::unique_ptr<TcpBinkpConnection> c = awaitTask(connectBinkpTcp("::1", ntohs(addr.sin6_port)));
  // The kernel has already completed the connection into the listen queue, so this blocking call
  // returns at once although everything runs on one thread.
  const int far = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(far, 0);
  QByteArray got;
  bool ended = false;
  BinkpConnection::Listener l;
  l.onChunk = [&](QByteArray b) { got += b; };
  l.onEnd = [&] { ended = true; };
  c->setListener(l);
  EXPECT_TRUE(c->remote().startsWith("[::1]:"));
  EXPECT_TRUE(c->remote().endsWith(" (IPv6)"));
  c->send("ping");
  // Closes our sending direction after "ping", while receiving stays possible. The task has to
  // finish before the loop below, which blocks without running the event loop and so could not
  // push out anything still waiting.
  awaitTask(c->shutdownSend());
  EXPECT_TRUE(c->halfClosed());
  QByteArray farGot;
  char buf[16];
  for (;;) {
    const ssize_t n = ::recv(far, buf, sizeof buf, 0);
    if (n <= 0) break;  // 0: our end arrived
    farGot.append(buf, n);
  }
  EXPECT_EQ(farGot, "ping");
  ASSERT_EQ(::send(far, "pong", 4, 0), 4);
  // The reply reaches the listener through the event loop, so it has to be turned here. The pass
  // limit makes a lost reply fail the check instead of hanging.
  for (int i = 0; i < 100 && got.size() < 4; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(got, "pong");
  ::close(far);
  // The end is reported once the far socket is closed, separately from our own half-close above.
  for (int i = 0; i < 100 && !ended; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(ended);
  awaitTask(c->close());
  ::close(listener);
}

TEST(BinkpTcpConnection, FrameWithNothingQueuedReachesThePeerWithoutTheEventLoop) {
  // An answer the uplink waits for (M_GET, M_GOT) must not wait for the event loop's next turn.
  // Bytes sent behind bytes still waiting in the socket follow them, in order.
  quint16 port = 0;
  const int listener = plainListener(port);
  ASSERT_GE(listener, 0);
  std::unique_ptr<TcpBinkpConnection> c = awaitTask(connectBinkpTcp("127.0.0.1", port));
  const int far = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(far, 0);
  const QByteArray get = CommandFrame(BinkpCommand::get, "f.bin 8192 1765000000 0").encode();
  c->send(get);
  // No event loop runs between the send and this read, so the frame can only arrive if `send`
  // itself handed it to the kernel.
  EXPECT_EQ(receiveWithoutEventLoop(far, 2000), get);

  // More than the kernel takes at once: the rest waits in the socket, and the frame after it.
  const QByteArray bulk = patternBytes(16 * 1024 * 1024, 3);
  c->send(bulk);
  // Confirms the setup: if the kernel had taken all 16 MiB, the next frame would have nothing to
  // wait behind and the order check would prove little.
  EXPECT_GT(c->bytesToWrite(), 0);
  const QByteArray got = CommandFrame(BinkpCommand::got, "f.bin 8192 1765000000").encode();
  c->send(got);
  QByteArray farGot;
  // Alternates the two sides on one thread: the event loop writes more of our backlog, then
  // reading at the far end frees kernel buffer space for the next turn. Doing just one of them
  // would stall.
  for (int i = 0; i < 2000 && farGot.size() < bulk.size() + got.size(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    farGot += receiveWithoutEventLoop(far, 0);
  }
  EXPECT_EQ(farGot.size(), bulk.size() + got.size());
  // Compared inside `EXPECT_TRUE` so that a mismatch does not print two 16 MiB arrays; the size
  // check before it gives the useful number.
  EXPECT_TRUE(farGot == bulk + got);
  ::close(far);
  awaitTask(c->close());
  ::close(listener);
}
