#include "testing/smtp_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include "testing/test_support.h"

namespace lw::testing {

namespace {
namespace smtp_fixture_detail {

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The server: argv is the port and the directory holding the certificate, the key, the script
// "script.json" and the log "envelopes.jsonl".
const char* const kServer = R"PY(import asyncio, json, os, signal, ssl, sys, threading, warnings
warnings.simplefilter("ignore")
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP

port = int(sys.argv[1])
base = sys.argv[2]
user = os.environ["LW_SMTP_USER"].encode()
password = os.environ["LW_SMTP_PASSWORD"].encode()

def script():
    with open(os.path.join(base, "script.json"), encoding="utf-8") as f:
        return json.load(f)

def note_connection():
    with open(os.path.join(base, "connections.log"), "a") as f:
        f.write("connection\n")

def authenticate(mechanism, login, secret):
    return mechanism == "PLAIN" and login == user and secret == password

class Handler:
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        note_connection()
        session.host_name = hostname
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        reply = script().get(address)
        if reply and reply != "cut-after-data" and not reply.startswith("2"):
            return reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        cut = any(script().get(r) == "cut-after-data" for r in envelope.rcpt_tos)
        record = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                  "mail_options": envelope.mail_options,
                  "data": envelope.original_content.decode("utf-8", "replace")}
        with open(os.path.join(base, "envelopes.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        if cut:
            server.transport.abort()
            await asyncio.sleep(3600)
        return "250 2.0.0 queued"

class Smtps(Controller):
    def factory(self):
        return SMTP(self.handler, hostname="smtp.test.example", auth_callback=authenticate,
                    auth_required=True, auth_require_tls=False)

context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(os.path.join(base, "server_cert.pem"), os.path.join(base, "server_key.pem"))
controller = Smtps(Handler(), hostname="127.0.0.1", port=port, ssl_context=context,
                   server_hostname="localhost")
controller.start()
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *a: stop.set())
signal.signal(signal.SIGINT, lambda *a: stop.set())
print("listening", flush=True)
while not stop.wait(0.5):
    pass
controller.stop()
)PY";

}  // namespace smtp_fixture_detail
}  // namespace

QString SmtpFixture::python() {
  const QString program = QStringLiteral("/usr/bin/python3");
  if (!QFile::exists(program)) return {};
  QProcess probe;
  probe.start(program, {QStringLiteral("-c"), QStringLiteral("import aiosmtpd.controller")});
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
      !_peer.writeFile(QStringLiteral("server.py"), QByteArray(smtp_fixture_detail::kServer)) ||
      !setScript({})) {
    _error = QStringLiteral("cannot prepare aiosmtpd's files in ") + _peer.dir();
    return false;
  }
  _error.clear();
  // The credentials reach the server through its environment, never its command line.
  qputenv("LW_SMTP_USER", user);
  qputenv("LW_SMTP_PASSWORD", password);
  const bool ok = _peer.start(python,
                              {QStringLiteral("-u"), _peer.path(QStringLiteral("server.py")),
                               QString::number(_port), _peer.dir()},
                              _port);
  qunsetenv("LW_SMTP_USER");
  qunsetenv("LW_SMTP_PASSWORD");
  return ok;
}

bool SmtpFixture::setScript(const QMap<QString, QString>& replies) {
  QJsonObject object;
  for (auto it = replies.begin(); it != replies.end(); ++it) object.insert(it.key(), it.value());
  return _peer.writeFile(QStringLiteral("script.json"),
                         QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QList<QJsonObject> SmtpFixture::envelopes() const {
  QList<QJsonObject> out;
  const QByteArray log = smtp_fixture_detail::readFile(_peer.path("envelopes.jsonl"));
  for (const QByteArray& line : log.split('\n'))
    if (!line.trimmed().isEmpty()) out.append(QJsonDocument::fromJson(line).object());
  return out;
}

int SmtpFixture::connections() const {
  return smtp_fixture_detail::readFile(_peer.path("connections.log")).count('\n');
}

}  // namespace lw::testing
