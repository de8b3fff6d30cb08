// A whole binkp session of ours against an uplink that answers with any frames: the scripted peer
// in memory, in virtual time, a real spool sink in a temporary folder. Whatever the uplink sends,
// the session ends, writes nothing outside the spool, every file it recorded is there with its
// size, and no log line holds the session password or the CRAM response to it.
//
// The input: one byte of options, then turns, each a little-endian 16-bit length and that many
// bytes sent raw to the session (binkp frames, or any bytes). Turn 0 goes out when the session
// connects; turn k after the k-th command frame of the session other than M_NUL. Options:
//   bit 0  ND mode          bit 1  a file of ours to send
//   bit 2  the uplink closes after its last turn (else it falls silent)
//   bit 3  no session password
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <variant>

#include "ftn/binkp/session.h"
#include "ftn/inbound_sink.h"
#include "fuzz/fuzz_input.h"
#include "testing/binkp/log_secrets.h"
#include "testing/binkp/scripted_binkp_peer.h"
#include "testing/virtual_time.h"

namespace {

constexpr const char* kPassword = "Fuzz-Pass-7x";

struct Script {
  quint8 options = 0;
  QList<QByteArray> turns;
};

Script readScript(const QByteArray& bytes) {
  Script script;
  script.options = bytes.isEmpty() ? 0 : quint8(bytes[0]);
  script.turns = lw::fuzz::FuzzInput(bytes).turns(1, 64);
  return script;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  const Script script = readScript(input.bytes());
  const bool closeAfter = script.options & 4;

  QTemporaryDir root(lw::fuzz::scratchPattern());
  if (!root.isValid()) std::abort();
  // Two levels below the folder that is watched, so that a name climbing out of the spool lands
  // where the check sees it.
  const QString spool = QDir(root.path()).filePath(QStringLiteral("in/box/spool"));
  if (!QDir().mkpath(spool)) std::abort();

  lw::testing::VirtualTime time(1797209252000LL);
  lw::BinkpSessionConfig config;
  config.addresses = {QStringLiteral("2:5020/1042.7@fidonet")};
  config.password = (script.options & 8) ? QString() : QString::fromLatin1(kPassword);
  config.uplinkAddress = QStringLiteral("2:5020/1042@fidonet");
  config.sysopName = QStringLiteral("Fuzz Point");
  config.versionText = QStringLiteral("LarkwingZireze/0.1.20+102 (Linux) binkp/1.1");
  config.ndMode = script.options & 1;
  config.frameTimeout = std::chrono::seconds(10);
  config.batchStartTimeout = std::chrono::seconds(5);
  config.getTimeout = std::chrono::seconds(5);
  config.lingerTimeout = std::chrono::seconds(1);
  config.drainTimeout = std::chrono::seconds(1);
  QList<lw::BinkpOutboundFile> files;
  if (script.options & 2) {
    lw::BinkpOutboundFile file;
    file.name = QStringLiteral("0000ffff.pkt");
    file.bytes = QByteArray("outbound packet bytes");
    file.time = 1700000000;
    file.item = 0;
    files.append(file);
  }

  lw::testing::ScriptedBinkpPeer peer;
  int turn = 0;
  const auto next = [&](lw::testing::ScriptedBinkpPeer& p) {
    if (turn < script.turns.size()) {
      p.sendRaw(script.turns[turn]);
    }
    ++turn;
    if (turn >= script.turns.size() && closeAfter && !p.closed()) p.close();
  };
  peer.onConnected = next;
  peer.onFrame = [&](lw::testing::ScriptedBinkpPeer& p, const lw::BinkpFrame& frame) {
    const auto* command = std::get_if<lw::CommandFrame>(&frame);
    if (command && !command->is(lw::BinkpCommand::nul)) next(p);
  };

  QList<lw::ReceivedSpoolFile> received;
  QStringList lines;
  std::optional<lw::BinkpSessionResult> result;
  {
    lw::FileSpoolSink sink(
        spool, [](const QString&) { return std::optional<qint64>(qint64(1) << 40); },
        [&received](lw::ReceivedSpoolFile file) -> QCoro::Task<void> {
          received.append(file);
          co_return;
        },
        &time);
    lw::BinkpSession session(
        config, peer.memoryConnection(), sink, files,
        [](const lw::BinkpOutboundFile&, bool) -> QCoro::Task<bool> { co_return true; },
        [](lw::BinkpPhase) {},
        [&lines](lw::BinkpLogLevel, const QString& text) { lines.append(text); }, &time, &time);
    auto runner = [&]() -> QCoro::Task<> { result = co_await session.run(); };
    auto task = runner();
    // Virtual hours are plenty: every wait of the session is bounded by its time-outs.
    for (int i = 0; i < 200000 && !result; ++i) {
      QCoreApplication::processEvents();
      if (!result) time.advance(std::chrono::milliseconds(100));
    }
    if (!result) std::abort();  // the session did not end
  }

  // Nothing outside the spool.
  QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (!path.startsWith(spool + u'/')) std::abort();
  }
  // Every recorded file there, with its size.
  for (const lw::ReceivedSpoolFile& file : received) {
    const QFileInfo info(QDir(spool).filePath(file.name));
    if (!info.isFile() || info.size() != file.size) std::abort();
    if (QFileInfo(info.absolutePath()).canonicalFilePath() != QFileInfo(spool).canonicalFilePath())
      std::abort();
  }
  // The password given away neither by us nor as the CRAM response (an uplink that sends the
  // password itself is no leak of ours).
  if (!config.password.isEmpty() && !input.bytes().contains(kPassword) &&
      !lw::testing::linesLeaking(lines, config.password).isEmpty())
    std::abort();
  return 0;
}
