/*
 * Runs a Python mail server as a child process and exchanges data with it through files in the
 * peer's directory. start() puts the certificate, key, server program and an empty script there
 * before launching the process. After that setScript() rewrites the replies, while envelopes() and
 * connections() read the logs afresh on each call, so no results are cached here.
 */
#include "testing/smtp_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include "testing/test_support.h"

namespace lw::testing {

namespace {
namespace smtp_fixture_detail {

// A file that cannot be opened reads as empty, so a log that does not exist yet means no messages
// and no connections.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace smtp_fixture_detail
}  // namespace

QString SmtpFixture::python() {
  const QString program = QStringLiteral("/usr/bin/python3");
  if (!QFile::exists(program)) return {};
  QProcess probe;
  probe.start(program, {QStringLiteral("-c"), QStringLiteral("import aiosmtpd.controller")});
  // waitForFinished() is false when the probe cannot start or runs past 15 seconds; a failed
  // import ends with a nonzero exit code.
  if (!probe.waitForFinished(15000) || probe.exitStatus() != QProcess::NormalExit ||
      probe.exitCode() != 0)
    return {};
  return program;
}

bool SmtpFixture::start(const QString& python, const QByteArray& user, const QByteArray& password) {
  _port = freeLoopbackPort();
  if (_port == 0) {
    _error = QStringLiteral("no free loopback port");
    return false;
  }
  const QString certDir = sourceDir() + QStringLiteral("/net/tests/data/");
  if (!_peer.writeFile(QStringLiteral("server_cert.pem"),
                       smtp_fixture_detail::readFile(certDir + "server_cert.pem")) ||
      !_peer.writeFile(QStringLiteral("server_key.pem"),
                       smtp_fixture_detail::readFile(certDir + "server_key.pem")) ||
      !_peer.writeFile(QStringLiteral("server.py"),
                       smtp_fixture_detail::readFile(
                           sourceDir() + QStringLiteral("/testing/data/smtp_server.py"))) ||
      !setScript({})) {
    _error = QStringLiteral("cannot prepare aiosmtpd's files in ") + _peer.dir();
    return false;
  }
  // errorText() prefers _error, so it must be empty for a failure of _peer.start() to show
  // through.
  _error.clear();
  // The credentials reach the server through its environment, never its command line.
  qputenv("LW_SMTP_USER", user);
  qputenv("LW_SMTP_PASSWORD", password);
  const bool ok = _peer.start(python,
                              {QStringLiteral("-u"), _peer.path(QStringLiteral("server.py")),
                               QString::number(_port), _peer.dir()},
                              _port);
  // The variables were set in this process for the child to inherit; removing them keeps them from
  // programs started later.
  qunsetenv("LW_SMTP_USER");
  qunsetenv("LW_SMTP_PASSWORD");
  return ok;
}

bool SmtpFixture::setScript(const QMap<QString, QString>& replies) {
  QJsonObject object;
  // The object is built from this map alone, so replies from an earlier call are dropped, not
  // merged.
  for (auto it = replies.begin(); it != replies.end(); ++it) object.insert(it.key(), it.value());
  return _peer.writeFile(QStringLiteral("script.json"),
                         QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QList<QJsonObject> SmtpFixture::envelopes() const {
  QList<QJsonObject> out;
  const QByteArray log = smtp_fixture_detail::readFile(_peer.path("envelopes.jsonl"));
  // Text ending in a line feed splits into one extra empty piece ("A\nB\n" gives "A", "B" and ""),
  // which would otherwise become an empty envelope.
  for (const QByteArray& line : log.split('\n'))
    if (!line.trimmed().isEmpty()) out.append(QJsonDocument::fromJson(line).object());
  return out;
}

int SmtpFixture::connections() const {
  return smtp_fixture_detail::readFile(_peer.path("connections.log")).count('\n');
}

}  // namespace lw::testing
