// The binkp session against the scripted peer in memory, in virtual time: the handshake lines,
// its failure table, the batches (NR, ND, restart cap, M_BSY/M_ERR) and the reception of the
// uplink's files with resume, ND holding and the size check.
#include <QDir>
#include <QFile>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "binkp_session_support.h"
#include "core/runtime/atomic_file.h"
#include "testing/qt_printers.h"

using namespace lw;
using namespace lw::testing;

namespace {
namespace binkp_session_test_detail {

QStringList commandTexts(const ScriptedBinkpPeer& peer) {
  QStringList out;
  for (const CommandFrame& c : peer.commands()) out.append(c.toString());
  return out;
}

BinkpOutboundFile memFile(const QString& name, const QByteArray& bytes, qint64 time = 1700000000) {
  BinkpOutboundFile f;
  f.name = name;
  f.bytes = bytes;
  f.time = time;
  return f;
}

QByteArray content(int n, char seed) {
  QByteArray b(n, 0);
  for (int i = 0; i < n; ++i) b[i] = char(seed + i * 7 % 251);
  return b;
}

}  // namespace binkp_session_test_detail
}  // namespace

using namespace binkp_session_test_detail;

TEST(BinkpSession, HandshakeLinesInOrderAndCramMd5) {
  BinkpRun run;
  ScriptedBinkpPeer peer;
  plainUplink(peer, QStringLiteral("NR ND CRAM-MD5-1122aabb"));
  const BinkpSessionResult r = run.run(peer);
  EXPECT_EQ(r.outcome, BinkpOutcome::ok);
  EXPECT_EQ(r.auth, BinkpAuth::cramMd5);
  EXPECT_FALSE(r.passwordExposed);
  EXPECT_TRUE(r.completed);
  const QStringList sent = commandTexts(peer);
  ASSERT_GE(sent.size(), 8);
  EXPECT_EQ(sent.mid(0, 8),
            (QStringList{"M_NUL SYS LarkwingZireze", "M_NUL ZYZ Test Point", "M_NUL LOC Here",
                         "M_NUL TIME Mon, 14 Dec 2026 00:47:32 GMT",
                         "M_NUL VER LarkwingZireze/0.1.20+102 (Linux) binkp/1.1", "M_NUL OPT NR ND",
                         "M_ADR 2:5020/1042.7@fidonet",
                         "M_PWD " + cramResponse(kSessionPassword,
                                                 CramChallenge{CramAlgorithm::md5,
                                                               QByteArray::fromHex("1122aabb")})}));
  EXPECT_TRUE(run.logged("send M_PWD ***"));
  EXPECT_TRUE(run.logged("authenticated (cramMd5) as 2:5020/1042.7@fidonet"));
}

TEST(BinkpSession, OptionLineWithFilesAndWithoutLocation) {
  BinkpRun run;
  run.config.location.clear();
  run.files = {memFile("a.pkt", "x")};
  ScriptedBinkpPeer peer;
  plainUplink(peer, QString());
  peer.onFrame = [](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (!c) return;
    if (c->is(BinkpCommand::pwd)) p.send(BinkpCommand::ok, "");
    if (c->is(BinkpCommand::file)) p.send(BinkpCommand::got, "a.pkt 1 1700000000");
    if (c->is(BinkpCommand::eob)) p.send(BinkpCommand::eob, "");
  };
  const BinkpSessionResult r = run.run(peer);
  EXPECT_EQ(r.outcome, BinkpOutcome::ok);
  EXPECT_EQ(r.auth, BinkpAuth::plain);
  EXPECT_TRUE(r.passwordExposed);
  EXPECT_TRUE(run.logged("sending plaintext password — remote offered no CRAM"));
  const QStringList sent = commandTexts(peer);
  EXPECT_FALSE(sent.join('\n').contains("M_NUL LOC"));
  EXPECT_TRUE(sent.contains("M_NUL OPT ND"));
  EXPECT_EQ(run.acked, (QList<std::pair<QString, bool>>{{"a.pkt", false}}));
}

// Every way the handshake can fail, as the uplink's script and the result it must give.
TEST(BinkpSession, HandshakeFailureTable) {
  enum class Act { close, data, err, bsy, silent };
  struct Row {
    const char* name;
    bool afterAdr;  // the uplink's act comes after its M_ADR (while we wait for M_OK)
    Act act;
    BinkpOutcome outcome;
    BinkpFailureKind kind;
    QString error;
    std::optional<QString> waitingFor;
    BinkpPhase phase;
  } rows[] = {
      {"closed before M_ADR", false, Act::close, BinkpOutcome::failed,
       BinkpFailureKind::connectionClosed, "connection closed while waiting for M_ADR (handshake)",
       "M_ADR", BinkpPhase::handshake},
      {"data before M_ADR", false, Act::data, BinkpOutcome::failed,
       BinkpFailureKind::protocolViolation, "data frame before authentication (waiting for M_ADR)",
       "M_ADR", BinkpPhase::handshake},
      {"M_ERR before M_ADR", false, Act::err, BinkpOutcome::failed, BinkpFailureKind::remoteError,
       "remote M_ERR during handshake: go away", std::nullopt, BinkpPhase::handshake},
      {"M_BSY before M_ADR", false, Act::bsy, BinkpOutcome::busy, BinkpFailureKind::remoteBusy,
       "remote busy during handshake: go away", std::nullopt, BinkpPhase::handshake},
      {"silent before M_ADR", false, Act::silent, BinkpOutcome::failed,
       BinkpFailureKind::protocolTimeout, "no binkp frame within 300s while waiting for M_ADR",
       "M_ADR", BinkpPhase::handshake},
      {"closed before M_OK", true, Act::close, BinkpOutcome::failed,
       BinkpFailureKind::connectionClosed,
       "connection closed while waiting for M_OK (authentication)", "M_OK", BinkpPhase::auth},
      {"data before M_OK", true, Act::data, BinkpOutcome::failed,
       BinkpFailureKind::protocolViolation, "data frame before M_OK (authentication)", "M_OK",
       BinkpPhase::auth},
      {"M_ERR before M_OK", true, Act::err, BinkpOutcome::failed, BinkpFailureKind::authRejected,
       "authentication rejected: go away", std::nullopt, BinkpPhase::auth},
      {"M_BSY before M_OK", true, Act::bsy, BinkpOutcome::busy, BinkpFailureKind::remoteBusy,
       "remote busy while waiting for M_OK: go away", std::nullopt, BinkpPhase::auth},
      {"silent before M_OK", true, Act::silent, BinkpOutcome::failed,
       BinkpFailureKind::protocolTimeout, "no binkp frame within 300s while waiting for M_OK",
       "M_OK", BinkpPhase::auth},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BinkpRun run;
    ScriptedBinkpPeer peer;
    auto act = [&row](ScriptedBinkpPeer& p) {
      switch (row.act) {
        case Act::close:
          p.close();
          break;
        case Act::data:
          p.sendData("junk");
          break;
        case Act::err:
          p.send(BinkpCommand::err, "go away");
          break;
        case Act::bsy:
          p.send(BinkpCommand::bsy, "go away");
          break;
        case Act::silent:
          break;
      }
    };
    peer.onConnected = [&](ScriptedBinkpPeer& p) {
      p.send(BinkpCommand::nul, "SYS scripted");
      if (!row.afterAdr) {
        act(p);
        return;
      }
      p.send(BinkpCommand::adr, "2:5020/1042@fidonet");
    };
    peer.onFrame = [&](ScriptedBinkpPeer& p, const BinkpFrame& f) {
      const auto* c = std::get_if<CommandFrame>(&f);
      if (row.afterAdr && c && c->is(BinkpCommand::pwd)) act(p);
    };
    const BinkpSessionResult r = run.run(peer);
    EXPECT_EQ(r.outcome, row.outcome);
    EXPECT_EQ(r.error, row.error);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->kind, row.kind);
    EXPECT_EQ(r.failure->phase, row.phase);
    EXPECT_EQ(r.failure->waitingFor, row.waitingFor);
    EXPECT_FALSE(r.transferStarted);
    EXPECT_TRUE(peer.ourSideHalfClosed());
  }
}

TEST(BinkpSession, UplinkWithoutTheConfiguredAddressGetsNoPassword) {
  BinkpRun run;
  ScriptedBinkpPeer peer;
  plainUplink(peer, QStringLiteral("CRAM-MD5-00ff"));
  peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet("CRAM-MD5-00ff", "2:5020/9999@fidonet"); };
  const BinkpSessionResult r = run.run(peer);
  EXPECT_EQ(r.outcome, BinkpOutcome::failed);
  ASSERT_TRUE(r.failure);
  EXPECT_EQ(r.failure->kind, BinkpFailureKind::authRejected);
  EXPECT_EQ(r.failure->phase, BinkpPhase::handshake);  // no authentication took place
  EXPECT_TRUE(peer.commands(BinkpCommand::pwd).isEmpty());
  EXPECT_EQ(r.error,
            "remote presented 2:5020/9999@fidonet, not the uplink 2:5020/1042@fidonet — "
            "no password sent");
}

TEST(BinkpSession, ADecoderFaultEndsTheSessionAsOther) {
  BinkpRun run;
  ScriptedBinkpPeer peer;
  peer.onConnected = [](ScriptedBinkpPeer& p) { p.sendRaw(QByteArray("\x80\x00", 2)); };
  const BinkpSessionResult r = run.run(peer);
  EXPECT_EQ(r.error, "empty command frame");
  EXPECT_EQ(r.failure->kind, BinkpFailureKind::other);
}

// An uplink that asks for NR and ND: each file offered at -1, sent from the M_GET offset, one
// file at a time, M_EOB only after the last acknowledgement; the last one stays unproven.
TEST(BinkpSession, NdOffersOneFileAtATimeFromTheGetOffset) {
  BinkpRun run;
  const QByteArray a = content(50000, 'a');
  const QByteArray b = content(10, 'b');
  run.files = {memFile("a.pkt", a), memFile("b.pkt", b)};
  ScriptedBinkpPeer peer;
  QStringList order;
  peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet("NR ND CRAM-MD5-00ff"); };
  peer.onFrame = [&](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (!c) return;
    order.append(c->toString());
    if (c->is(BinkpCommand::pwd)) p.send(BinkpCommand::ok, "");
    if (c->is(BinkpCommand::file) && c->argument().endsWith(" -1")) {
      const QString name = c->argument().section(' ', 0, 0);
      p.send(BinkpCommand::get,
             c->argument().section(' ', 0, 2) + (name == "a.pkt" ? " 1000" : " 0"));
    } else if (c->is(BinkpCommand::file)) {
      // Acknowledge once the data is in (the memory peer delivers frame by frame).
    }
    if (c->is(BinkpCommand::eob)) p.send(BinkpCommand::eob, "");
  };
  auto inner = peer.onFrame;
  qint64 dataSeen = 0;
  peer.onFrame = [&, inner](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    inner(p, f);
    if (const auto* d = std::get_if<DataFrame>(&f)) {
      dataSeen += d->data().size();
      if (dataSeen == a.size() - 1000) p.send(BinkpCommand::got, "a.pkt 50000 1700000000");
      if (dataSeen == a.size() - 1000 + b.size()) p.send(BinkpCommand::got, "b.pkt 10 1700000000");
    }
  };
  const BinkpSessionResult r = run.run(peer);
  EXPECT_EQ(r.outcome, BinkpOutcome::ok);
  EXPECT_TRUE(r.ndSend);
  EXPECT_EQ(peer.dataReceived(), a.mid(1000) + b);
  const QStringList files = order.filter("M_FILE");
  EXPECT_EQ(files,
            (QStringList{"M_FILE a.pkt 50000 1700000000 -1", "M_FILE a.pkt 50000 1700000000 1000",
                         "M_FILE b.pkt 10 1700000000 -1", "M_FILE b.pkt 10 1700000000 0"}));
  // b is offered only after a's M_GOT, and M_EOB only after b's.
  EXPECT_EQ(run.acked, (QList<std::pair<QString, bool>>{{"a.pkt", true}, {"b.pkt", true}}));
  EXPECT_LT(order.indexOf("M_FILE b.pkt 10 1700000000 -1"), order.indexOf("M_EOB "));
  // Batch 2 follows (traffic) and its M_EOB proves b.
  EXPECT_FALSE(r.unprovenFile);
  EXPECT_TRUE(run.loggedContaining("restart-batch M_EOB proves b.pkt committed"));
}

TEST(BinkpSession, NoGetWithinTheTimeoutStreamsFromZero) {
  BinkpRun run;
  run.files = {memFile("a.pkt", "hello")};
  ScriptedBinkpPeer peer;
  peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet("NR", "2:5020/1042", "x binkp/1.0"); };
  peer.onFrame = [](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (c && c->is(BinkpCommand::pwd)) p.send(BinkpCommand::ok, "");
    if (std::holds_alternative<DataFrame>(f)) {
      p.send(BinkpCommand::got, "a.pkt 5 1700000000");
      p.send(BinkpCommand::eob, "");
    }
  };
  const BinkpSessionResult r = run.run(peer);
  EXPECT_EQ(r.outcome, BinkpOutcome::ok);
  EXPECT_TRUE(run.logged("no M_GET for a.pkt within 30s — streaming from 0"));
  EXPECT_EQ(peer.dataReceived(), "hello");
  EXPECT_EQ(run.acked, (QList<std::pair<QString, bool>>{{"a.pkt", false}}));
}

// After a batch with traffic a binkp/1.1 uplink gets another batch, never more than four.
TEST(BinkpSession, RestartBatchesStopAtTheCap) {
  BinkpRun run;
  ScriptedBinkpPeer peer;
  int eobs = 0;
  peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet(""); };
  peer.onFrame = [&](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (!c) return;
    if (c->is(BinkpCommand::pwd)) p.send(BinkpCommand::ok, "");
    if (c->is(BinkpCommand::eob)) {
      ++eobs;
      // Every batch: the uplink sends one file, then its M_EOB.
      const QString name = "f" + QString::number(eobs) + ".pkt";
      p.send(BinkpCommand::file, name + " 3 1700000000 0");
      p.sendData("abc");
      p.send(BinkpCommand::eob, "");
    }
  };
  const BinkpSessionResult r = run.run(peer);
  EXPECT_EQ(r.outcome, BinkpOutcome::ok);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(eobs, 4);
  EXPECT_TRUE(run.logged("batch cap (4) reached — ending clean"));
  EXPECT_EQ(run.received.size(), 4);
  EXPECT_EQ(peer.commands(BinkpCommand::got).size(), 4);
}

TEST(BinkpSession, BusyAndErrorDuringTheTransfer) {
  struct Row {
    BinkpCommand command;
    BinkpOutcome outcome;
    BinkpFailureKind kind;
    QString error;
  } rows[] = {
      {BinkpCommand::bsy, BinkpOutcome::busy, BinkpFailureKind::remoteBusy,
       "remote busy during transfer: too many sessions"},
      {BinkpCommand::err, BinkpOutcome::failed, BinkpFailureKind::remoteError,
       "remote M_ERR during transfer: too many sessions"},
  };
  for (const Row& row : rows) {
    BinkpRun run;
    ScriptedBinkpPeer peer;
    peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet(""); };
    peer.onFrame = [&](ScriptedBinkpPeer& p, const BinkpFrame& f) {
      const auto* c = std::get_if<CommandFrame>(&f);
      if (c && c->is(BinkpCommand::pwd)) {
        p.send(BinkpCommand::ok, "");
        p.send(row.command, "too many sessions");
      }
    };
    const BinkpSessionResult r = run.run(peer);
    EXPECT_EQ(r.outcome, row.outcome);
    EXPECT_EQ(r.error, row.error);
    EXPECT_EQ(r.failure->kind, row.kind);
    EXPECT_TRUE(r.transferStarted);
  }
}

// From the second file of a name on, the files wait for the next batch in their order (an
// attachment stays ahead of its netmail); each acknowledgement hands back the file's own item.
TEST(BinkpSession, TwoFilesWithOneWireNameNeverShareABatch) {
  BinkpRun run;
  run.files = {memFile("same.pkt", "first"), memFile("other.pkt", "o"),
               memFile("same.pkt", "second!"), memFile("last.pkt", "l")};
  for (qsizetype i = 0; i < run.files.size(); ++i) run.files[i].item = 10 + i;
  ScriptedBinkpPeer peer;
  QStringList offers;
  int batch = 1;
  peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet(""); };
  peer.onFrame = [&](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (!c) return;
    if (c->is(BinkpCommand::pwd)) p.send(BinkpCommand::ok, "");
    if (c->is(BinkpCommand::file)) {
      offers.append(QString::number(batch) + ' ' + c->argument().section(' ', 0, 1));
      p.send(BinkpCommand::got, c->argument().section(' ', 0, 2));
    }
    if (c->is(BinkpCommand::eob)) {
      ++batch;
      p.send(BinkpCommand::eob, "");
    }
  };
  const BinkpSessionResult r = run.run(peer);
  EXPECT_EQ(r.outcome, BinkpOutcome::ok);
  EXPECT_EQ(offers, (QStringList{"1 same.pkt 5", "1 other.pkt 1", "2 same.pkt 7", "2 last.pkt 1"}));
  EXPECT_EQ(run.ackedItems, (QList<qsizetype>{10, 11, 12, 13}));
}

// A batch that carries files of ours deferred from an earlier one fails the session as the first
// batch would: the uplink's M_ERR or M_BSY, a cut, or a file of ours that cannot be read. A
// restarted batch with nothing of ours still ends clean.
TEST(BinkpSession, AFaultInABatchCarryingOurFilesIsTheSessionsFailure) {
  struct Row {
    const char* name;
    QString fault;  // what the uplink does at our first frame of batch 2
    bool deferred;  // a second same.pkt waits for batch 2
    bool unreadable;
    BinkpOutcome outcome;
    BinkpFailureKind kind;
    QString error;
  } rows[] = {
      {"M_ERR", "M_ERR", true, false, BinkpOutcome::failed, BinkpFailureKind::remoteError,
       "remote M_ERR during transfer: stop"},
      {"M_BSY", "M_BSY", true, false, BinkpOutcome::busy, BinkpFailureKind::remoteBusy,
       "remote busy during transfer: stop"},
      {"cut", "close", true, false, BinkpOutcome::failed, BinkpFailureKind::connectionClosed,
       "connection closed while waiting for remote M_EOB, M_GOT/M_SKIP for 1 file(s)"},
      {"cut after the uplink's M_EOB", "M_EOB, close", true, false, BinkpOutcome::failed,
       BinkpFailureKind::connectionClosed,
       "connection closed while waiting for M_GOT/M_SKIP for 1 file(s)"},
      {"unreadable", "", true, true, BinkpOutcome::failed, BinkpFailureKind::other,
       "readSync failed"},
      {"M_ERR, nothing of ours in batch 2", "M_ERR", false, false, BinkpOutcome::ok,
       BinkpFailureKind::other, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BinkpRun run;
    run.files = {memFile("same.pkt", "first")};
    if (row.deferred) {
      BinkpOutboundFile second = memFile("same.pkt", "second!");
      if (row.unreadable) {
        second.path = run.spool.filePath("gone/same.pkt");
        second.length = 7;
      }
      run.files.append(second);
    }
    ScriptedBinkpPeer peer;
    int eobs = 0;
    QString offer;
    peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet(""); };
    peer.onFrame = [&](ScriptedBinkpPeer& p, const BinkpFrame& f) {
      const auto* c = std::get_if<CommandFrame>(&f);
      if (!c) {  // acknowledged once its data is in
        p.send(BinkpCommand::got, offer);
        return;
      }
      if (c->is(BinkpCommand::pwd)) p.send(BinkpCommand::ok, "");
      const bool batch2 = eobs == 1 && (c->is(BinkpCommand::file) || c->is(BinkpCommand::eob));
      if (batch2 && row.fault == "close") return p.close();
      if (batch2 && row.fault == "M_EOB, close") {
        p.send(BinkpCommand::eob, "");
        return p.close();
      }
      if (batch2 && row.fault == "M_ERR") return p.send(BinkpCommand::err, "stop");
      if (batch2 && row.fault == "M_BSY") return p.send(BinkpCommand::bsy, "stop");
      if (c->is(BinkpCommand::file)) offer = c->argument().section(' ', 0, 2);
      if (c->is(BinkpCommand::eob)) {
        ++eobs;
        p.send(BinkpCommand::eob, "");
      }
    };
    const BinkpSessionResult r = run.run(peer);
    EXPECT_EQ(r.outcome, row.outcome);
    EXPECT_EQ(run.acked, (QList<std::pair<QString, bool>>{{"same.pkt", false}}));
    if (row.outcome == BinkpOutcome::ok) {
      EXPECT_FALSE(r.error);
      EXPECT_TRUE(run.logged("remote M_ERR during a restart round (stop) — ending clean"));
      continue;
    }
    EXPECT_EQ(r.error, row.error);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->kind, row.kind);
  }
}

// Reception with an ND uplink: acknowledged at once, committed on the sender's next M_FILE; the
// last file, whose proof never comes, stays held. Each file is already held on disk when its
// M_GOT arrives (so a crash after the acknowledgement cannot lose it).
TEST(BinkpSession, NdReceptionHoldsUntilTheSendersProof) {
  BinkpRun run;
  ScriptedBinkpPeer peer;
  const QString partial = run.spool.filePath(".partial/");
  QStringList heldAtGot;
  peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet("NR ND"); };
  peer.onFrame = [&](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (!c) return;
    // The acknowledged file is held on disk; the commit of the one before may be on its way.
    if (c->is(BinkpCommand::got)) {
      const QString held = c->argument().section(u' ', 0, 0) + ".3.1700000000.held";
      if (QDir(partial).entryList(QDir::Files).contains(held)) heldAtGot.append(held);
    }
    if (c->is(BinkpCommand::pwd)) {
      p.send(BinkpCommand::ok, "");
      p.send(BinkpCommand::file, "one.pkt 3 1700000000 0");
      p.sendData("111");
    }
    if (c->is(BinkpCommand::got) && c->argument().startsWith("one.pkt")) {
      p.send(BinkpCommand::file, "two.pkt 3 1700000000 0");
      p.sendData("222");
    }
    if (c->is(BinkpCommand::got) && c->argument().startsWith("two.pkt")) p.close();
  };
  const BinkpSessionResult r = run.run(peer);
  EXPECT_EQ(r.outcome, BinkpOutcome::failed);  // closed before the uplink's M_EOB
  EXPECT_EQ(r.failure->kind, BinkpFailureKind::connectionClosed);
  ASSERT_EQ(run.received.size(), 1);
  EXPECT_EQ(run.received[0].name, "one.pkt");
  EXPECT_TRUE(run.logged("committed one.pkt (ND proof)"));
  EXPECT_TRUE(
      run.logged("two.pkt was acknowledged but its commit was not proven (ND hold) — kept "
                 "for the sender's re-offer"));
  EXPECT_TRUE(QFile::exists(run.spool.filePath("one.pkt")));
  EXPECT_FALSE(QFile::exists(run.spool.filePath("two.pkt")));
  EXPECT_EQ(heldAtGot, (QStringList{"one.pkt.3.1700000000.held", "two.pkt.3.1700000000.held"}));
  // Kept for the re-offer: the next exchange does not take it for one a crash left behind.
  EXPECT_EQ(QDir(partial).entryList(QDir::Files),
            (QStringList{"two.pkt.3.1700000000.held", "two.pkt.3.1700000000.kept"}));
}

// A partial file from an interrupted session is resumed: the offer at -1 gets an M_GET at what
// is held, data before the reposition is dropped, and the complete file matches.
TEST(BinkpSession, ReceptionResumesAfterWhatIsHeld) {
  BinkpRun run;
  const QByteArray whole = content(9000, 'w');
  auto sink = run.makeSink();
  {
    ScriptedBinkpPeer first;
    first.onConnected = [](ScriptedBinkpPeer& p) { p.greet(""); };
    first.onFrame = [&](ScriptedBinkpPeer& p, const BinkpFrame& f) {
      const auto* c = std::get_if<CommandFrame>(&f);
      if (c && c->is(BinkpCommand::pwd)) {
        p.send(BinkpCommand::ok, "");
        p.send(BinkpCommand::file, "big.pkt 9000 1700000000 0");
        p.sendData(whole.left(4096));
        p.close();
      }
    };
    run.run(first, sink.get());
  }
  EXPECT_TRUE(run.received.isEmpty());
  ScriptedBinkpPeer second;
  second.onConnected = [](ScriptedBinkpPeer& p) { p.greet("NR"); };
  second.onFrame = [&](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (!c) return;
    if (c->is(BinkpCommand::pwd)) {
      p.send(BinkpCommand::ok, "");
      p.send(BinkpCommand::file, "big.pkt 9000 1700000000 -1");
      p.sendData("early");  // before the reposition: dropped
    }
    if (c->is(BinkpCommand::get)) {
      EXPECT_EQ(c->argument(), "big.pkt 9000 1700000000 4096");
      p.send(BinkpCommand::file, "big.pkt 9000 1700000000 4096");
      p.sendData(whole.mid(4096));
      p.send(BinkpCommand::eob, "");
    }
  };
  const BinkpSessionResult r = run.run(second, sink.get());
  EXPECT_EQ(r.outcome, BinkpOutcome::ok);
  EXPECT_TRUE(run.logged("data for big.pkt before its offset grant — dropped"));
  ASSERT_EQ(run.received.size(), 1);
  QFile f(run.spool.filePath("big.pkt"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), whole);
  EXPECT_EQ(second.commands(BinkpCommand::got).size(), 1);
}

TEST(BinkpSession, DataBeyondTheDeclaredSizeAbortsAndKeepsThePartial) {
  BinkpRun run;
  ScriptedBinkpPeer peer;
  peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet(""); };
  peer.onFrame = [](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (c && c->is(BinkpCommand::pwd)) {
      p.send(BinkpCommand::ok, "");
      p.send(BinkpCommand::file, "x.pkt 4 1700000000 0");
      p.sendData("ab");
      p.sendData("cdef");
    }
  };
  const BinkpSessionResult r = run.run(peer);
  EXPECT_EQ(r.outcome, BinkpOutcome::failed);
  EXPECT_EQ(r.failure->kind, BinkpFailureKind::protocolViolation);
  EXPECT_EQ(r.error,
            "data beyond the declared size of x.pkt (4 bytes) — transfer aborted, "
            "partial kept");
  EXPECT_TRUE(run.received.isEmpty());
  EXPECT_TRUE(peer.commands(BinkpCommand::got).isEmpty());
  // The two bytes written stay for a resume.
  const QStringList partials = QDir(run.spool.filePath(".partial")).entryList(QDir::Files);
  ASSERT_EQ(partials.size(), 1);
  EXPECT_EQ(QFileInfo(run.spool.filePath(".partial/" + partials[0])).size(), 2);
}

TEST(BinkpSession, RefusedOffers) {
  BinkpRun run;
  ScriptedBinkpPeer peer;
  peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet(""); };
  peer.onFrame = [](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (c && c->is(BinkpCommand::pwd)) {
      p.send(BinkpCommand::ok, "");
      p.send(BinkpCommand::file, "two fields");
      p.send(BinkpCommand::file, "n.pkt big 1700000000 0");
      p.send(BinkpCommand::file, "n.pkt 5 1700000000 -2");
      p.send(BinkpCommand::file, "... 5 1700000000 0");
      p.send(BinkpCommand::eob, "");
    }
  };
  const BinkpSessionResult r = run.run(peer);
  EXPECT_EQ(r.outcome, BinkpOutcome::ok);
  EXPECT_TRUE(run.logged("malformed M_FILE: two fields"));
  EXPECT_TRUE(run.logged("M_FILE with bad size: n.pkt big 1700000000 0"));
  EXPECT_TRUE(run.logged("M_FILE with bad offset: n.pkt 5 1700000000 -2"));
  EXPECT_TRUE(run.logged("unsafe filename \"...\" — skipped"));
  QStringList skips;
  for (const CommandFrame& c : peer.commands(BinkpCommand::skip)) skips.append(c.argument());
  EXPECT_EQ(skips,
            (QStringList{"n.pkt big 1700000000 0", "n.pkt 5 1700000000 -2", "... 5 1700000000 0"}));
}

// M_GOT lets the uplink delete its copy, so it goes out only once the file is committed and its
// spool row recorded, however long that takes.
TEST(BinkpSession, AcknowledgementWaitsForTheRecordedCommit) {
  BinkpRun run;
  ScriptedBinkpPeer peer;
  int gotsWhenRecorded = -1;
  run.onRecorded = [&](const ReceivedSpoolFile&) {
    gotsWhenRecorded = int(peer.commands(BinkpCommand::got).size());
  };
  peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet(""); };
  peer.onFrame = [](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (c && c->is(BinkpCommand::pwd)) {
      p.send(BinkpCommand::ok, "");
      p.send(BinkpCommand::file, "m.pkt 4 1700000000 0");
      p.sendData("mail");
      p.send(BinkpCommand::eob, "");
    }
  };
  const BinkpSessionResult r = run.run(peer);
  EXPECT_EQ(r.outcome, BinkpOutcome::ok);
  EXPECT_EQ(gotsWhenRecorded, 0);
  EXPECT_EQ(peer.commands(BinkpCommand::got).size(), 1);
  EXPECT_TRUE(run.logged("received and acked m.pkt"));
}

// What happened, in order, while files were received: "sync <path>" (a file's data),
// "folder <path>", "rows <names>" and "got <name>" (an M_GOT as the uplink received it). Syncs
// run on worker threads: the list is guarded.
QStringList* gEvents = nullptr;
std::mutex gEventsLock;

void note(const QString& event) {
  const std::lock_guard<std::mutex> hold(gEventsLock);
  if (gEvents) gEvents->append(event);
}

void recordSync(const QString& path, bool folder) {
  note((folder ? QStringLiteral("folder ") : QStringLiteral("sync ")) + path);
}

// Records the events from its making until stop(), which hands them over.
class RecordedEvents {
 public:
  RecordedEvents() : _previous(atomic_file_testing::setSyncObserver(&recordSync)) {
    const std::lock_guard<std::mutex> hold(gEventsLock);
    gEvents = &_events;
  }
  ~RecordedEvents() { stop(); }
  RecordedEvents(const RecordedEvents&) = delete;
  RecordedEvents& operator=(const RecordedEvents&) = delete;

  QStringList stop() {
    if (_stopped) return _events;
    _stopped = true;
    atomic_file_testing::setSyncObserver(_previous);
    const std::lock_guard<std::mutex> hold(gEventsLock);
    gEvents = nullptr;
    return _events;
  }

 private:
  QStringList _events;
  atomic_file_testing::SyncObserver _previous;
  bool _stopped = false;
};

// Files that arrive back to back are committed in groups, and still no M_GOT goes out before
// its file's data, both folders and its row are on disk.
TEST(BinkpSession, AGroupOfFilesIsDurableBeforeItsAcknowledgements) {
  BinkpRun run;
  ScriptedBinkpPeer peer;
  RecordedEvents recorded;
  peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet(""); };
  const QStringList names{"a.pkt", "b.pkt", "c.pkt", "d.pkt", "e.pkt"};
  peer.onFrame = [&](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (c && c->is(BinkpCommand::got)) note("got " + c->argument().section(u' ', 0, 0));
    if (c && c->is(BinkpCommand::pwd)) {
      p.send(BinkpCommand::ok, "");
      for (const QString& name : names) {
        p.send(BinkpCommand::file, name + " 4 1700000000 0");
        p.sendData("mail");
      }
      p.send(BinkpCommand::eob, "");
    }
  };
  std::unique_ptr<FileSpoolSink> sink = std::make_unique<FileSpoolSink>(
      run.spool.path(), [](const QString&) { return std::optional<qint64>(); },
      [&](ReceivedSpoolFile file) -> QCoro::Task<void> {
        note("rows " + file.name);  // a group of one
        run.received.append(file);
        co_return;
      },
      &run.time);
  int groups = 0;
  sink->setGroupCallback([&](QList<ReceivedSpoolFile> files) -> QCoro::Task<void> {
    ++groups;
    QStringList rows;
    for (const ReceivedSpoolFile& file : files) {
      rows.append(file.name);
      run.received.append(file);
    }
    note("rows " + rows.join(u','));
    co_return;
  });
  const BinkpSessionResult r = run.run(peer, sink.get());
  const QStringList events = recorded.stop();
  EXPECT_EQ(r.outcome, BinkpOutcome::ok);
  ASSERT_EQ(peer.commands(BinkpCommand::got).size(), names.size());
  EXPECT_LT(groups, int(names.size()));  // grouped, not one by one
  EXPECT_GE(groups, 1);  // the files that came while the first was synced went in together

  const QString spool = run.spool.path();
  const QString partial = spool + "/.partial";
  for (const QString& name : names) {
    const qsizetype got = events.indexOf("got " + name);
    ASSERT_GE(got, 0) << name.toStdString();
    const qsizetype data = events.indexOf("sync " + partial + '/' + name + ".4.1700000000.part");
    qsizetype rows = -1;
    for (qsizetype i = 0; i < events.size(); ++i)
      if (events[i].startsWith("rows ") && events[i].mid(5).split(u',').contains(name)) rows = i;
    EXPECT_GE(data, 0) << name.toStdString();
    EXPECT_LT(data, rows) << name.toStdString();
    ASSERT_LT(rows, got) << name.toStdString();
    // After the row, before the acknowledgement: the spool folder (the file's final name) and
    // the partial folder (its old name gone).
    const QStringList between = events.mid(rows, got - rows);
    EXPECT_TRUE(between.contains("folder " + spool)) << name.toStdString();
    EXPECT_TRUE(between.contains("folder " + partial)) << name.toStdString();
    EXPECT_TRUE(QFile::exists(spool + '/' + name));
  }
}

// An uplink that offers each file at -1 and sends its next offer right behind the data: the
// offer is answered before the file before it goes to disk, and each M_GOT still follows its
// file's data, its row and both folders.
TEST(BinkpSession, AnOfferThatCameWithAFilesLastDataIsAnsweredBeforeThatFileIsCommitted) {
  BinkpRun run;
  ScriptedBinkpPeer peer;
  RecordedEvents recorded;
  peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet(""); };
  const QStringList names{"a.pkt", "b.pkt", "c.pkt"};
  peer.onFrame = [&](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (!c) return;
    const QString name = c->argument().section(u' ', 0, 0);
    if (c->is(BinkpCommand::got)) note("got " + name);
    if (c->is(BinkpCommand::pwd)) {
      p.send(BinkpCommand::ok, "");
      p.send(BinkpCommand::file, names.first() + " 4 1700000000 -1");
    }
    if (!c->is(BinkpCommand::get)) return;
    note("get " + name);
    const qsizetype next = names.indexOf(name) + 1;
    // The grant, the data and what follows in one write.
    QByteArray bytes = CommandFrame(BinkpCommand::file, name + " 4 1700000000 0").encode() +
                       DataFrame::encode(QByteArrayView("mail"));
    bytes += next < names.size()
                 ? CommandFrame(BinkpCommand::file, names[next] + " 4 1700000000 -1").encode()
                 : CommandFrame(BinkpCommand::eob, "").encode();
    p.sendRaw(bytes);
  };
  // Each offer takes a while to take up (a slow look at the free space): time enough for a
  // commit already under way to reach the disk before the offer is answered.
  FileSpoolSink sink(
      run.spool.path(),
      [](const QString&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return std::optional<qint64>();
      },
      [&](ReceivedSpoolFile file) -> QCoro::Task<void> {
        run.received.append(file);
        co_return;
      },
      &run.time);
  const BinkpSessionResult r = run.run(peer, &sink);
  const QStringList events = recorded.stop();
  EXPECT_EQ(r.outcome, BinkpOutcome::ok);
  ASSERT_EQ(peer.commands(BinkpCommand::got).size(), names.size());
  const QString spool = run.spool.path();
  const QString partial = spool + "/.partial";
  for (qsizetype i = 0; i < names.size(); ++i) {
    const QString& name = names[i];
    const qsizetype data = events.indexOf("sync " + partial + '/' + name + ".4.1700000000.part");
    const qsizetype got = events.indexOf("got " + name);
    ASSERT_GE(data, 0) << name.toStdString();
    ASSERT_GT(got, data) << name.toStdString();
    const QStringList between = events.mid(data, got - data);
    EXPECT_TRUE(between.contains("folder " + spool)) << name.toStdString();
    EXPECT_TRUE(between.contains("folder " + partial)) << name.toStdString();
    if (i + 1 < names.size()) {
      EXPECT_LT(events.indexOf("get " + names[i + 1]), data) << name.toStdString();
    }
    EXPECT_TRUE(QFile::exists(spool + '/' + name));
  }
}

TEST(BinkpSession, AnUnreadableFileOfOursEndsTheSession) {
  BinkpRun run;
  BinkpOutboundFile gone;
  gone.name = "gone.pkt";
  gone.path = "/nonexistent/gone.pkt";
  gone.length = 100;
  run.files = {gone};
  ScriptedBinkpPeer peer;
  plainUplink(peer, "");
  const BinkpSessionResult r = run.run(peer);
  EXPECT_EQ(r.outcome, BinkpOutcome::failed);
  EXPECT_EQ(r.error, "readSync failed");
  EXPECT_EQ(r.failure->kind, BinkpFailureKind::other);
  EXPECT_TRUE(run.acked.isEmpty());
}

// The re-offer of an ND status (a file acknowledged last session without proof), answered in
// each of the ways an uplink can.
TEST(BinkpSession, NdStatusReofferAnswers) {
  struct Row {
    const char* name;
    QString answer;  // what the uplink sends for the offer at -1
    BinkpOutcome outcome;
    bool skipped;
    bool ackedFlagged;
    QString log;
    bool copyKept = false;  // our bytes are kept beside the status
  } rows[] = {
      {"M_GOT", "M_GOT", BinkpOutcome::ok, false, true, "remote M_GOT ND status st.pkt — "},
      {"M_SKIP", "M_SKIP", BinkpOutcome::failed, true, false, ""},
      {"M_GET below its size, no copy kept", "M_GET", BinkpOutcome::ok, false, false,
       "remote M_GET ND status st.pkt at 0 — it no longer holds the copy, and no copy is kept "
       "here — st.pkt is lost"},
      {"M_GET below its size, our copy kept", "M_GET", BinkpOutcome::ok, false, true,
       "remote M_GET ND status st.pkt at 0 — it no longer holds the copy; sending it again from "
       "there",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BinkpRun run;
    BinkpOutboundFile st;
    st.name = "st.pkt";
    st.ndStatus = true;
    st.length = 77;
    st.time = 1700000000;
    const QByteArray copy(77, 'c');
    if (row.copyKept) {
      QFile f(run.spool.filePath("copy"));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(copy);
      st.path = f.fileName();
    }
    run.files = {st};
    ScriptedBinkpPeer peer;
    peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet("NR ND"); };
    peer.onFrame = [&](ScriptedBinkpPeer& p, const BinkpFrame& f) {
      const auto* c = std::get_if<CommandFrame>(&f);
      if (!c) return;
      if (c->is(BinkpCommand::pwd)) p.send(BinkpCommand::ok, "");
      if (c->is(BinkpCommand::file) && c->argument() == "st.pkt 77 1700000000 -1") {
        if (row.answer == "M_GOT") p.send(BinkpCommand::got, "st.pkt 77 1700000000");
        if (row.answer == "M_SKIP") p.send(BinkpCommand::skip, "st.pkt 77 1700000000");
        if (row.answer == "M_GET") p.send(BinkpCommand::get, "st.pkt 77 1700000000 0");
      }
      if (c->is(BinkpCommand::file) && c->argument() == "st.pkt 77 1700000000 0")
        p.send(BinkpCommand::got, "st.pkt 77 1700000000");
      if (c->is(BinkpCommand::eob)) p.send(BinkpCommand::eob, "");
    };
    const BinkpSessionResult r = run.run(peer);
    EXPECT_EQ(r.outcome, row.outcome);
    EXPECT_EQ(r.ndStatusSkipped, row.skipped);
    // An ND status carries bytes only when the uplink lost its copy and ours is kept.
    EXPECT_EQ(peer.dataReceived(), row.copyKept ? copy : QByteArray());
    if (row.skipped) {
      EXPECT_EQ(r.error,
                "remote M_SKIP on the ND status st.pkt — it must accept the re-offer "
                "before anything else is sent");
      ASSERT_EQ(peer.commands(BinkpCommand::err).size(), 1);
      EXPECT_EQ(peer.commands(BinkpCommand::err)[0].argument(), "Cannot skip ND-status");
    }
    if (row.ackedFlagged) {
      // Sent again, its acknowledgement is unproven until the uplink's next move.
      EXPECT_EQ(run.acked, (QList<std::pair<QString, bool>>{{"st.pkt", row.copyKept}}));
    }
    if (!QString(row.log).isEmpty()) {
      EXPECT_TRUE(run.loggedContaining(row.log));
    }
  }
}

TEST(BinkpSession, AFileCommittedEarlierIsAckedWithoutTransfer) {
  BinkpRun run;
  auto sink = run.makeSink();
  auto uplink = [](ScriptedBinkpPeer& peer) {
    peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet(""); };
    peer.onFrame = [](ScriptedBinkpPeer& p, const BinkpFrame& f) {
      const auto* c = std::get_if<CommandFrame>(&f);
      if (c && c->is(BinkpCommand::pwd)) {
        p.send(BinkpCommand::ok, "");
        p.send(BinkpCommand::file, "z.pkt 0 1700000000 0");
        p.sendData("");
        p.send(BinkpCommand::file, "d.pkt 3 1700000000 0");
        p.sendData("abc");
        p.send(BinkpCommand::eob, "");
      }
    };
  };
  ScriptedBinkpPeer first;
  uplink(first);
  EXPECT_EQ(run.run(first, sink.get()).outcome, BinkpOutcome::ok);
  ASSERT_EQ(run.received.size(), 2);  // the zero-byte file too, at its M_FILE
  EXPECT_TRUE(run.logged("dropping 0-byte data frame (no file in progress)"));
  run.logs.clear();
  ScriptedBinkpPeer second;
  uplink(second);
  EXPECT_EQ(run.run(second, sink.get()).outcome, BinkpOutcome::ok);
  EXPECT_EQ(run.received.size(), 2);
  EXPECT_TRUE(run.logged("d.pkt already received in an earlier session — acking without transfer"));
  EXPECT_EQ(second.commands(BinkpCommand::got).size(), 2);
  EXPECT_FALSE(run.loggedContaining("data frame with no file in progress"));
}

TEST(BinkpSession, Binkp10UplinkGetsOneBatchAndRepositionsAreCapped) {
  BinkpRun run;
  run.files = {memFile("r.pkt", content(100, 'r'))};
  ScriptedBinkpPeer peer;
  int gets = 0;
  peer.onConnected = [](ScriptedBinkpPeer& p) {
    p.greet("NR", "2:5020/1042", "binkd/1.0.5 binkp/1.0");
  };
  peer.onFrame = [&](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (!c) return;
    if (c->is(BinkpCommand::pwd)) p.send(BinkpCommand::ok, "");
    if (c->is(BinkpCommand::file) && c->argument().endsWith(" -1")) {
      for (int i = 0; i < 9; ++i)
        p.send(BinkpCommand::get, "r.pkt 100 1700000000 " + QString::number(i));
      gets = 9;
      p.send(BinkpCommand::got, "r.pkt 100 1700000000");
      p.send(BinkpCommand::eob, "");
    }
  };
  const BinkpSessionResult r = run.run(peer);
  EXPECT_EQ(r.outcome, BinkpOutcome::ok);
  EXPECT_EQ(gets, 9);
  EXPECT_TRUE(run.logged("M_GET reposition cap reached for r.pkt — ignoring"));
  EXPECT_EQ(peer.commands(BinkpCommand::eob).size(), 1);  // binkp/1.0: no second batch
  EXPECT_FALSE(r.ndSend);
  EXPECT_EQ(run.acked, (QList<std::pair<QString, bool>>{{"r.pkt", false}}));
}

// After a quiet first batch the session lingers; an M_FILE in that time opens batch 2.
TEST(BinkpSession, AQuietBatchLingersForTheUplinksNextBatch) {
  BinkpRun run;
  ScriptedBinkpPeer peer;
  bool late = false;
  peer.onConnected = [](ScriptedBinkpPeer& p) { p.greet(""); };
  peer.onFrame = [&](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (!c) return;
    if (c->is(BinkpCommand::pwd)) {
      p.send(BinkpCommand::ok, "");
      p.send(BinkpCommand::eob, "");
    }
    if (c->is(BinkpCommand::eob) && !late) {
      late = true;
      run.time.startSingleShot(std::chrono::milliseconds(1500), [&p] {
        p.send(BinkpCommand::file, "late.pkt 2 1700000000 0");
        p.sendData("ok");
        p.send(BinkpCommand::eob, "");
      });
    }
  };
  const BinkpSessionResult r = run.run(peer);
  EXPECT_EQ(r.outcome, BinkpOutcome::ok);
  EXPECT_TRUE(run.logged("remote opened batch 2 with M_FILE — answering"));
  // Batch 2 carried a file, so batch 3 follows; this uplink never starts it.
  EXPECT_TRUE(run.logged("remote did not start batch 3 within 30s — ending"));
  EXPECT_FALSE(r.completed);
  ASSERT_EQ(run.received.size(), 1);
  EXPECT_EQ(run.received[0].name, "late.pkt");
}
