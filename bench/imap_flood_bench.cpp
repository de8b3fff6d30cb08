// Floods of small untagged IMAP responses before a command's completion, each against a session
// of its own in a child process, which reports how its call ended, what the call kept at most and
// its own peak resident memory: 10^6 "* 1 RECENT" before SELECT's OK, 10^6 "* 1 FETCH (UID 1
// FLAGS (\Seen))" before SELECT's OK and as the answer of a message fetch, 2×10^6 of them (66 MB
// on the wire, under the 64 MiB response bound) as a folder's flags, and 10^6 distinct UIDs as a
// folder's flags and as a UID range (past what a call keeps). The scripted server runs in the
// parent, so the child's memory is the client's alone.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "core/runtime/errors.h"
#include "imap/client_session.h"
#include "testing/dovecot_fixture.h"
#include "testing/scripted_imap_server.h"

namespace {
namespace imap_flood_bench {

struct Flood {
  const char* name;
  QByteArray verb;  // the start of the command the flood answers
  std::function<QByteArray()> wire;
  std::function<QCoro::Task<qint64>(lw::ClientImapSession&)> call;  // what the call gave
};

QByteArray repeated(const QByteArray& line, int times) {
  return line.repeated(times);
}

QByteArray numberedFlags(int count) {
  QByteArray out;
  out.reserve(qsizetype(count) * 40);
  for (int n = 1; n <= count; ++n)
    out += "* " + QByteArray::number(n) + " FETCH (UID " + QByteArray::number(n) +
           " FLAGS (\\Seen))\r\n";
  return out;
}

const QByteArray kSelected = "* 5 EXISTS\r\n* OK [UIDVALIDITY 42] ok\r\n* OK [UIDNEXT 6] ok\r\n";

QCoro::Task<qint64> selectExists(lw::ClientImapSession& s) {
  auto selecting = s.select(QStringLiteral("INBOX"));
  const lw::ImapFolderState state = co_await selecting;
  co_return state.exists;
}

QCoro::Task<qint64> flagCount(lw::ClientImapSession& s) {
  auto fetching = s.fetchFlags(1, 4294967295LL);
  const auto flags = co_await fetching;
  co_return flags.size();
}

QCoro::Task<qint64> messageCount(lw::ClientImapSession& s) {
  const QList<qint64> one{1};
  auto fetching = s.fetchUids(one);
  const auto messages = co_await fetching;
  co_return messages.size();
}

QCoro::Task<qint64> uidCount(lw::ClientImapSession& s) {
  auto fetching = s.uidsInRange(1, 4294967295LL);
  const auto uids = co_await fetching;
  co_return uids.size();
}

const QList<Flood>& floods() {
  static const QList<Flood> all{
      {"10^6 RECENT before SELECT's OK", "SELECT",
       [] { return repeated("* 1 RECENT\r\n", 1000000) + kSelected; }, selectExists},
      {"10^6 FETCH before SELECT's OK", "SELECT",
       [] { return repeated("* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n", 1000000) + kSelected; },
       selectExists},
      {"10^6 FETCH as a message fetch's answer", "UID FETCH 1 (",
       [] { return repeated("* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n", 1000000); }, messageCount},
      {"2x10^6 FETCH of one UID as a folder's flags", "UID FETCH 1:4294967295 (UID FLAGS)",
       [] { return repeated("* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n", 2000000); }, flagCount},
      {"10^6 distinct UIDs as a folder's flags", "UID FETCH 1:4294967295 (UID FLAGS)",
       [] { return numberedFlags(1000000); }, flagCount},
      {"10^6 distinct UIDs as a UID range", "UID FETCH 1:4294967295 (UID)",
       [] { return numberedFlags(1000000); }, uidCount},
  };
  return all;
}

QCoro::Task<QString> runClient(quint16 port, int index) {
  lw::ImapEndpoint e;
  e.host = "127.0.0.1";
  e.port = port;
  e.tlsCertSha256 = lw::testing::DovecotFixture::certificatePin();
  e.timeout = std::chrono::seconds(60);
  auto connecting = lw::connectImap(e);
  std::unique_ptr<lw::ClientImapSession> session = co_await connecting;
  QString outcome;
  try {
    auto calling = floods()[index].call(*session);
    const qint64 given = co_await calling;
    outcome = QStringLiteral("ok, %1 given").arg(given);
  } catch (const lw::Error& error) {
    outcome = QStringLiteral("failed: ") + error.message();
  }
  const lw::ImapKeptPeak peak = session->keptPeak();
  auto closing = session->close();
  co_await closing;
  co_return outcome +
      QStringLiteral("; kept at most %1 entries, %2 bytes").arg(peak.entries).arg(peak.bytes);
}

// The peak resident memory of this process image in MiB: VmHWM, which starts afresh at exec
// (getrusage's maximum would carry the parent's over).
double peakMegabytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:"))
      return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
  return 0;
}

int client(quint16 port, int index) {
  const QString outcome = QCoro::waitFor(runClient(port, index));
  std::printf("%s; peak resident memory %.0f MiB\n", qPrintable(outcome), peakMegabytes());
  return 0;
}

int parent(const QString& self) {
  for (int index = 0; index < floods().size(); ++index) {
    const Flood& flood = floods()[index];
    const QByteArray wire = flood.wire();
    lw::testing::ScriptedImapServer server;
    server.setReply([&](const QByteArray& command, const QByteArray& tag) -> QByteArray {
      const QByteArray verb = command.mid(command.indexOf(' ') + 1);
      if (verb.startsWith(flood.verb)) return wire + tag + " OK done\r\n";
      if (verb.startsWith("LIST")) return "* LIST () \"/\" INBOX\r\n" + tag + " OK done\r\n";
      if (verb.startsWith("SELECT")) return kSelected + tag + " OK done\r\n";
      return tag + " OK done\r\n";
    });
    if (!server.start()) {
      std::printf("imap_flood_bench: cannot listen\n");
      return 1;
    }
    QProcess child;
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    child.start(self,
                {QStringLiteral("client"), QString::number(server.port()), QString::number(index)});
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    loop.exec();
    std::printf("imap_flood_bench: %s (%.1f MiB on the wire): %s", flood.name,
                double(wire.size()) / (1024.0 * 1024.0), child.readAllStandardOutput().constData());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace imap_flood_bench
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 4 && QByteArray(argv[1]) == "client")
    return imap_flood_bench::client(quint16(QByteArray(argv[2]).toUInt()),
                                    QByteArray(argv[3]).toInt());
  return imap_flood_bench::parent(QCoreApplication::applicationFilePath());
}
