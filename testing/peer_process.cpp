/*
 * Runs an external program in its own temporary directory and takes it as ready once the kernel's
 * socket table shows its port listening, so no test connection reaches the program. start() ends
 * an earlier run, then checks the process state and the table in turn until one of them decides or
 * the time is up. stop() ends the process by pid and keeps its last output in _output, so the text
 * outlives the process until the next start() clears it.
 */
#include "testing/peer_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QThread>
#include <signal.h>

namespace lw::testing {

namespace {
namespace peer_process_detail {

bool listensIn(const QString& table, quint16 port) {
  QFile f(table);
  if (!f.open(QIODevice::ReadOnly)) return false;
  // The table writes ports as four upper-case hex digits: port 119 is sought as "0077". State "0A"
  // in the fourth column means listening.
  const QByteArray wanted = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> cols = line.simplified().split(' ');
    if (cols.size() < 4) continue;
    const QByteArray local = cols[1];
    // The heading line has no colon in this column and is skipped here.
    const qsizetype colon = local.lastIndexOf(':');
    if (colon < 0) continue;
    if (local.mid(colon + 1).toUpper() == wanted && cols[3] == "0A") return true;
  }
  return false;
}

}  // namespace peer_process_detail
}  // namespace

using namespace peer_process_detail;

// The system picks a port on IPv4 and the same number is then tried on IPv6; a clash starts over
// with a new number. Both listeners close on return, so the port is not reserved.
quint16 freeLoopbackPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    QTcpServer v4;
    if (!v4.listen(QHostAddress::LocalHost, 0)) continue;
    const quint16 port = v4.serverPort();
    QTcpServer v6;
    if (!v6.listen(QHostAddress::LocalHostIPv6, port)) continue;
    return port;
  }
  return 0;
}

bool portListening(quint16 port, bool ipv6) {
  return listensIn(ipv6 ? QStringLiteral("/proc/net/tcp6") : QStringLiteral("/proc/net/tcp"), port);
}

PeerProcess::PeerProcess(QString name) : _name(std::move(name)) {}

PeerProcess::~PeerProcess() {
  stop();
}

bool PeerProcess::makeDir(const QString& relative) const {
  return QDir().mkpath(path(relative));
}

bool PeerProcess::writeFile(const QString& relative, const QByteArray& content) const {
  QFile f(path(relative));
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

bool PeerProcess::start(const QString& program, const QStringList& args, quint16 port, bool ipv6,
                        std::chrono::milliseconds timeout) {
  // This comes before the clearing, since stop() appends the old run's last output.
  stop();
  _error.clear();
  _output.clear();
  _process = std::make_unique<QProcess>();
  _process->setWorkingDirectory(dir());
  _process->setProcessChannelMode(QProcess::MergedChannels);
  _process->start(program, args);
  if (!_process->waitForStarted(5000)) {
    _error = _name + QStringLiteral(" did not start: ") + _process->errorString();
    _process.reset();
    return false;
  }
  _pid = _process->processId();
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeout.count()) {
    if (_process->state() == QProcess::NotRunning) {
      _error = _name + QStringLiteral(" exited before listening: ") + output();
      stop();
      return false;
    }
    if (portListening(port, false) && (!ipv6 || portListening(port, true))) return true;
    // This is the pause between two looks at the table, and it lets QProcess notice output and an
    // exit without an event loop.
    _process->waitForReadyRead(50);
  }
  _error = _name + QStringLiteral(" did not listen on port ") + QString::number(port) +
           QStringLiteral(": ") + output();
  stop();
  return false;
}

void PeerProcess::stop(std::chrono::milliseconds grace) {
  if (!_process) return;
  // A pid of 0 would make kill() signal the caller's whole process group.
  if (_process->state() != QProcess::NotRunning && _pid > 0) {
    ::kill(pid_t(_pid), SIGTERM);
    if (!_process->waitForFinished(int(grace.count()))) {
      ::kill(pid_t(_pid), SIGKILL);
      _process->waitForFinished(3000);
    }
  }
  _output += _process->readAll();
  _pid = 0;
  _process.reset();
}

bool PeerProcess::running() const {
  return _process && _process->state() != QProcess::NotRunning;
}

QString PeerProcess::output() const {
  if (_process) _output += _process->readAll();
  return QString::fromLocal8Bit(_output);
}

}  // namespace lw::testing
