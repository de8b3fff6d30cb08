// Runs a binkp session against the scripted peer in memory and in virtual time, with a spool
// sink in a temporary directory, and keeps every log line.
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ftn/binkp/session.h"
#include "ftn/inbound_sink.h"
#include "testing/await_task.h"
#include "testing/binkp/scripted_binkp_peer.h"
#include "testing/virtual_time.h"

namespace lw::testing {

inline constexpr const char* kSessionPassword = "Sess-Pass-9q";

struct BinkpRun {
  BinkpSessionConfig config;
  QList<BinkpOutboundFile> files;
  QList<std::pair<BinkpLogLevel, QString>> logs;
  QList<std::pair<QString, bool>> acked;  // name, ndUnproven
  QList<qsizetype> ackedItems;            // the files' own references, in the same order
  QList<ReceivedSpoolFile> received;
  bool ackAnswer = true;
  // Runs when the sink records a file, after a virtual second (a slow, durable row commit).
  std::function<void(const ReceivedSpoolFile&)> onRecorded;
  QTemporaryDir spool;
  VirtualTime time{1797209252000LL};  // Mon, 14 Dec 2026 00:47:32 GMT

  BinkpRun() {
    config.addresses = {QStringLiteral("2:5020/1042.7@fidonet")};
    config.password = QString::fromLatin1(kSessionPassword);
    config.uplinkAddress = QStringLiteral("2:5020/1042@fidonet");
    config.sysopName = QStringLiteral("Test Point");
    config.location = QStringLiteral("Here");
    config.versionText = QStringLiteral("LarkwingZireze/0.1.20+102 (Linux) binkp/1.1");
  }

  std::unique_ptr<FileSpoolSink> makeSink() {
    return std::make_unique<FileSpoolSink>(
        spool.path(), [](const QString&) { return std::optional<qint64>(); },
        [this](ReceivedSpoolFile f) -> QCoro::Task<void> {
          if (onRecorded) {
            co_await delay(time, std::chrono::seconds(1));
            onRecorded(f);
          }
          received.append(f);
        },
        &time);
  }

  // Runs the session to its end over the peer's memory connection, moving virtual time on
  // whenever nothing else is left to do.
  BinkpSessionResult run(ScriptedBinkpPeer& peer, FileSpoolSink* sink = nullptr) {
    std::unique_ptr<FileSpoolSink> own;
    if (!sink) {
      own = makeSink();
      sink = own.get();
    }
    BinkpSession session(
        config, peer.memoryConnection(), *sink, files,
        [this](const BinkpOutboundFile& f, bool nd) -> QCoro::Task<bool> {
          acked.append({f.name, nd});
          ackedItems.append(f.item);
          co_return ackAnswer;
        },
        [](BinkpPhase) {},
        [this](BinkpLogLevel l, const QString& t) {
          logs.append({l, t});
        },
        &time, &time);
    std::optional<BinkpSessionResult> result;
    auto runner = [&]() -> QCoro::Task<> { result = co_await session.run(); };
    auto task = runner();
    for (int i = 0; i < 100000 && !result; ++i) {
      QCoreApplication::processEvents();
      if (!result) time.advance(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(result) << "session did not end";
    expectNoSecretLogged();
    return result.value_or(BinkpSessionResult{});
  }

  bool logged(const QString& text) const {
    for (const auto& [level, line] : logs)
      if (line == text) return true;
    return false;
  }
  bool loggedContaining(const QString& text) const {
    for (const auto& [level, line] : logs)
      if (line.contains(text)) return true;
    return false;
  }

  // Every line is checked for the password and for any CRAM response to it.
  void expectNoSecretLogged() const {
    for (const auto& [level, line] : logs) {
      EXPECT_FALSE(line.contains(QString::fromLatin1(kSessionPassword))) << line.toStdString();
      EXPECT_FALSE(line.contains(QStringLiteral("CRAM-MD5-")) && line.contains(u"M_PWD"))
          << line.toStdString();
    }
  }
};

// The usual uplink: greets with the given options, answers M_PWD with M_OK and our M_EOB with
// its own (when it has nothing to send), acknowledges our files with M_GOT.
inline void plainUplink(ScriptedBinkpPeer& peer, const QString& options) {
  peer.onConnected = [options](ScriptedBinkpPeer& p) { p.greet(options); };
  peer.onFrame = [](ScriptedBinkpPeer& p, const BinkpFrame& f) {
    const auto* c = std::get_if<CommandFrame>(&f);
    if (!c) return;
    if (c->is(BinkpCommand::pwd)) p.send(BinkpCommand::ok, QStringLiteral("secure"));
    if (c->is(BinkpCommand::eob)) p.send(BinkpCommand::eob, QString());
  };
}

}  // namespace lw::testing
