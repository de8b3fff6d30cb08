// A real peer program for a test: a free port usable on 127.0.0.1 and ::1, a configuration in a
// temporary directory, the program run in the foreground, a wait until it listens, and a stop by
// its pid. Made for binkd, crashmail-style tools, dovecot, an SMTP server and INN alike.
//
// States: prepared (temporary directory, no process) → running (start() saw the port listening)
// → stopped (stop(), or the destructor). start() that fails leaves it stopped with errorText().
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <memory>

#include "testing/test_support.h"

namespace lw::testing {

// A TCP port that is free on both 127.0.0.1 and ::1 right now (0 when none was found).
quint16 freeLoopbackPort();

// True when something listens on the TCP port (any local address), from /proc/net/tcp{,6}.
bool portListening(quint16 port, bool ipv6 = false);

class PeerProcess {
 public:
  // `name` labels the directory and the messages.
  explicit PeerProcess(QString name);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  const QString& name() const { return _name; }
  QString dir() const { return _dir.path(); }
  QString path(const QString& relative) const { return _dir.filePath(relative); }
  // Creates the folder (with parents) under the temporary directory.
  bool makeDir(const QString& relative) const;
  bool writeFile(const QString& relative, const QByteArray& content) const;

  // Starts `program` with `args` in the temporary directory and waits until `port` listens (on
  // IPv4, and on IPv6 too when `ipv6`). False, with errorText(), when it exits or never listens.
  bool start(const QString& program, const QStringList& args, quint16 port, bool ipv6 = false,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // SIGTERM to the pid, then SIGKILL after `grace`. Idempotent.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

  bool running() const;
  qint64 pid() const { return _pid; }
  // What the program wrote to stdout and stderr so far.
  QString output() const;
  const QString& errorText() const { return _error; }

 private:
  QString _name;
  QTemporaryDir _dir;
  std::unique_ptr<QProcess> _process;
  qint64 _pid = 0;
  QString _error;
  mutable QByteArray _output;
};

}  // namespace lw::testing

// Fails under CI=true and skips otherwise when the peer program is missing; sets `var` to its
// path. Use at the top of a test body.
#define LW_REQUIRE_PEER_PROGRAM(var, program)                                     \
  const QString var = ::lw::testing::findProgram(QStringLiteral(program));        \
  if (var.isEmpty()) {                                                            \
    if (::lw::testing::requirePeers()) FAIL() << program " is missing (CI=true)"; \
    GTEST_SKIP() << program " is missing";                                        \
  }
