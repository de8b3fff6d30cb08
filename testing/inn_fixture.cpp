/*
 * Runs a throwaway INN news server on the loopback for tests: a plain nnrpd, a TLS nnrpd and, on
 * request, innd. start() writes a complete configuration and spool tree, lets INN's own tools
 * build the overview and history, then launches the servers, which find the tree through INNCONF.
 * They all share that one tree, which lives in the directory of _plain. A failing step leaves its
 * reason in _error and makes start() return false, and a failure while launching also stops
 * whatever was already running.
 */
#include "testing/inn_fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lw::testing {

namespace {
namespace inn_fixture_detail {

// ckpasswd's file: the reader's password as a SHA-256 crypt hash (the password is kPassword).
const char* const kPasswdLine =
    "reader:$5$larkwingtest$qYEpcHg0yXQ74sIroIfP9Z6bI.eZB1/qApfjh88BPrD\n";

// The fields are name, high mark, low mark and posting flag. A low mark one above the high mark,
// as in 10 and 11 or 0 and 1, denotes an empty group. The names must agree with groups().
const char* const kActive =
    "local.test 0000000003 0000000001 y\n"
    "local.Empty 0000000010 0000000011 y\n"
    "alt.larkwing.misc 0000000000 0000000001 y\n";

// local.Empty has no line here, so it is a group without a description.
const char* const kNewsgroups =
    "local.test\tLocal test group\n"
    "alt.larkwing.misc\tLarkwing miscellany\n";

// Gives the tree to the news user, so that nnrpd (which drops to it when run as root) can read
// and write it. False when there is no news user.
bool giveToNews(const QString& dir) {
  // Returns null when the system has no such account.
  const passwd* news = getpwnam("news");
  if (!news) return false;
  const QByteArray top = QFile::encodeName(dir);
  // The iterator below yields what lies inside the directory but not the directory itself, so the
  // top is handled first.
  if (::chown(top.constData(), news->pw_uid, news->pw_gid) != 0) return false;
  ::chmod(top.constData(), 0755);
  QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QByteArray path = QFile::encodeName(it.next());
    // lchown changes a symbolic link itself, never its target, which could lie outside the tree.
    // The first failure ends the walk and leaves the rest with its old owner.
    if (::lchown(path.constData(), news->pw_uid, news->pw_gid) != 0) return false;
  }
  return true;
}

}  // namespace inn_fixture_detail
}  // namespace

QStringList InnFixture::groups() {
  return {QStringLiteral("local.test"), QStringLiteral("local.Empty"),
          QStringLiteral("alt.larkwing.misc")};
}

// Three separate processes, but the tree is written under _plain alone; the other two reach it
// through INNCONF.
InnFixture::InnFixture()
    : _plain(QStringLiteral("inn")),
      _tls(QStringLiteral("inn-tls")),
      _innd(QStringLiteral("innd")) {}

// The given directory is searched instead of PATH, so INN's usual location wins and findProgram is
// the fallback.
QString InnFixture::findNnrpd() {
  QString found = QStandardPaths::findExecutable(QStringLiteral("nnrpd"),
                                                 {QStringLiteral("/usr/lib/news/bin")});
  if (found.isEmpty()) found = findProgram(QStringLiteral("nnrpd"));
  return found;
}

// Writes everything the tools and servers read. With innd, _innPort must already be chosen,
// because it goes into inn.conf. Returns false with _error set on the first failure.
bool InnFixture::writeTree(bool withInnd) {
  const QString d = _plain.dir();
  for (const char* sub : {"etc", "db", "run", "log", "tmp", "http", "spool/articles",
                          "spool/overview", "spool/incoming", "spool/archive", "spool/outgoing"})
    _plain.makeDir(QString::fromLatin1(sub));
  const QString data = sourceDir() + QStringLiteral("/net/tests/data/");
  // The paths point into the tree, except for the installed programs. Mail that INN wants to send
  // goes to /bin/false and is dropped. readerswhenstopped lets nnrpd serve readers while no innd
  // is running, which is the case when withInnd is false.
  QStringList conf{
      QStringLiteral("domain: larkwing.test"),
      QStringLiteral("pathhost: news.larkwing.test"),
      QStringLiteral("server: 127.0.0.1"),
      QStringLiteral("mta: \"/bin/false %s\""),
      QStringLiteral("organization: \"Larkwing test\""),
      QStringLiteral("pathnews: /usr/lib/news"),
      QStringLiteral("pathbin: /usr/lib/news/bin"),
      QStringLiteral("pathetc: ") + d + QStringLiteral("/etc"),
      QStringLiteral("pathdb: ") + d + QStringLiteral("/db"),
      QStringLiteral("pathrun: ") + d + QStringLiteral("/run"),
      QStringLiteral("pathlog: ") + d + QStringLiteral("/log"),
      QStringLiteral("pathtmp: ") + d + QStringLiteral("/tmp"),
      QStringLiteral("pathhttp: ") + d + QStringLiteral("/http"),
      QStringLiteral("pathspool: ") + d + QStringLiteral("/spool"),
      QStringLiteral("patharticles: ") + d + QStringLiteral("/spool/articles"),
      QStringLiteral("pathoverview: ") + d + QStringLiteral("/spool/overview"),
      QStringLiteral("pathincoming: ") + d + QStringLiteral("/spool/incoming"),
      QStringLiteral("patharchive: ") + d + QStringLiteral("/spool/archive"),
      QStringLiteral("pathoutgoing: ") + d + QStringLiteral("/spool/outgoing"),
      QStringLiteral("ovmethod: tradindexed"),
      QStringLiteral("hismethod: hisv6"),
      QStringLiteral("enableoverview: true"),
      QStringLiteral("readerswhenstopped: true"),
      // A busy machine must not turn readers away ("400 load at …").
      QStringLiteral("nnrpdloadlimit: 0"),
      QStringLiteral("tlscapath: ") + d + QStringLiteral("/etc"),
      QStringLiteral("tlscertfile: ") + d + QStringLiteral("/etc/cert.pem"),
      QStringLiteral("tlskeyfile: ") + d + QStringLiteral("/etc/key.pem"),
  };
  QByteArray active = inn_fixture_detail::kActive;
  if (withInnd) {
    conf << QStringLiteral("port: %1").arg(_innPort) << QStringLiteral("bindaddress: 127.0.0.1");
    // innd refuses to start without these groups.
    active.prepend(
        "control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\n"
        "junk 0000000000 0000000001 n\n");
  }
  // Any host may connect, and names are checked by ckpasswd against the tree's own file. RPA
  // grants reading, posting and posting approved articles.
  const QString readers = QStringLiteral(
                              "auth \"users\" {\n  hosts: \"*\"\n  auth: \"ckpasswd -f %1/etc/"
                              "passwd.nntp\"\n}\naccess \"all\" {\n  users: \"*\"\n  newsgroups: "
                              "\"*\"\n  access: RPA\n}\n")
                              .arg(d);
  // The certificate and key are copied into the tree, so the mode and owner changes below touch
  // the copies and not the source directory.
  QFile cert(data + QStringLiteral("server_cert.pem"));
  QFile key(data + QStringLiteral("server_key.pem"));
  if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
    _error = QStringLiteral("the test certificate is missing in ") + data;
    return false;
  }
  // The chain stops at the first file that cannot be written. The empty db/history is the text
  // file that makedbz later builds its index for.
  const bool written =
      _plain.writeFile(QStringLiteral("etc/inn.conf"), (conf.join(u'\n') + u'\n').toUtf8()) &&
      _plain.writeFile(QStringLiteral("etc/storage.conf"),
                       "method tradspool {\n  newsgroups: *\n  class: 0\n}\n") &&
      _plain.writeFile(QStringLiteral("etc/readers.conf"), readers.toUtf8()) &&
      _plain.writeFile(QStringLiteral("etc/passwd.nntp"), inn_fixture_detail::kPasswdLine) &&
      _plain.writeFile(QStringLiteral("etc/cert.pem"), cert.readAll()) &&
      _plain.writeFile(QStringLiteral("etc/key.pem"), key.readAll()) &&
      _plain.writeFile(QStringLiteral("db/active"), active) &&
      _plain.writeFile(QStringLiteral("etc/newsfeeds"), "ME:*::\n") &&
      _plain.writeFile(QStringLiteral("etc/incoming.conf"),
                       "peer ME {\n  hostname: \"localhost, 127.0.0.1, ::1\"\n}\n") &&
      _plain.writeFile(QStringLiteral("etc/moderators"), QByteArray()) &&
      _plain.writeFile(QStringLiteral("db/active.times"), QByteArray()) &&
      _plain.writeFile(QStringLiteral("db/newsgroups"), inn_fixture_detail::kNewsgroups) &&
      _plain.writeFile(QStringLiteral("db/history"), QByteArray());
  if (!written) {
    _error = QStringLiteral("cannot write the INN tree in ") + d;
    return false;
  }
  ::chmod(QFile::encodeName(_plain.path(QStringLiteral("etc/key.pem"))).constData(), 0600);
  // Must follow the last write, so that every file is handed over; the key has mode 0600 and is
  // readable by its owner alone. Without root the tree already belongs to the user who runs the
  // servers.
  if (::geteuid() == 0 && !inn_fixture_detail::giveToNews(d)) {
    _error = QStringLiteral("cannot give the INN tree to the news user");
    return false;
  }
  return true;
}

bool InnFixture::start(const QString& nnrpd, bool withInnd) {
  if (withInnd) {
    // Chosen before writeTree(), which puts it into inn.conf; the nnrpd ports go on the command
    // line and can wait.
    _innPort = freeLoopbackPort();
    if (_innPort == 0) {
      _error = QStringLiteral("no free loopback port");
      return false;
    }
  }
  if (!writeTree(withInnd)) return false;
  // The other INN programs are expected in the same directory as nnrpd.
  const QString bin = QFileInfo(nnrpd).absolutePath();
  // The empty overview of the groups: nnrpd refuses readers without one.
  QProcess makehistory;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("INNCONF"), innConf());
  makehistory.setProcessEnvironment(env);
  makehistory.setProcessChannelMode(QProcess::MergedChannels);
  // -O builds the overview and -x leaves the history alone, so innd needs the separate makedbz run
  // below.
  makehistory.start(bin + QStringLiteral("/makehistory"),
                    {QStringLiteral("-O"), QStringLiteral("-x")});
  makehistory.waitForFinished(30000);
  // Success is judged by the file the tool must leave behind, which covers a failed start, a crash
  // and a timeout alike. The merged output then explains the error.
  if (!QFile::exists(_plain.path(QStringLiteral("spool/overview/group.index")))) {
    _error = QStringLiteral("makehistory built no overview: ") +
             QString::fromLocal8Bit(makehistory.readAll());
    return false;
  }

  if (withInnd) {
    // The history database innd files articles in, then the tree back to the news user.
    QProcess makedbz;
    makedbz.setProcessEnvironment(env);
    makedbz.setWorkingDirectory(_plain.path(QStringLiteral("db")));
    makedbz.setProcessChannelMode(QProcess::MergedChannels);
    makedbz.start(bin + QStringLiteral("/makedbz"), {QStringLiteral("-i"), QStringLiteral("-o")});
    makedbz.waitForFinished(30000);
    if (!QFile::exists(_plain.path(QStringLiteral("db/history.dir")))) {
      _error =
          QStringLiteral("makedbz built no history: ") + QString::fromLocal8Bit(makedbz.readAll());
      return false;
    }
    // The first handover came before makehistory and makedbz ran, so it is repeated to cover files
    // they created.
    if (::geteuid() == 0 && !inn_fixture_detail::giveToNews(_plain.dir())) {
      _error = QStringLiteral("cannot give the INN tree to the news user");
      return false;
    }
  }
  _port = freeLoopbackPort();
  _tlsPort = freeLoopbackPort();
  // Nothing holds a port between the calls, so the same number may come back twice, and two
  // servers cannot listen on one port.
  if (_port == 0 || _tlsPort == 0 || _port == _tlsPort || _port == _innPort ||
      _tlsPort == _innPort) {
    _error = QStringLiteral("no free loopback port");
    return false;
  }
  // Both nnrpd read INNCONF from the environment they inherit.
  const QByteArray saved = qgetenv("INNCONF");
  qputenv("INNCONF", QFile::encodeName(innConf()));
  // -D with -f makes nnrpd listen by itself yet stay in the foreground, so the process started
  // here remains the server. -n skips host name lookups.
  const QStringList common{QStringLiteral("-D"), QStringLiteral("-f"), QStringLiteral("-n"),
                           QStringLiteral("-b"), QStringLiteral("127.0.0.1")};
  // From here on failures set ok instead of returning, so that the code below always restores
  // INNCONF. A later server starts only if the earlier ones did, which keeps the first error.
  bool ok = true;
  if (withInnd) {
    ok = _innd.start(bin + QStringLiteral("/innd"), {QStringLiteral("-f")}, _innPort);
    if (!ok) _error = QStringLiteral("innd: ") + _innd.errorText();
  }
  if (ok) {
    ok = _plain.start(nnrpd, common + QStringList{QStringLiteral("-p"), QString::number(_port)},
                      _port);
    if (!ok) _error = QStringLiteral("nnrpd (plain): ") + _plain.errorText();
  }
  if (ok) {
    // -S starts TLS as soon as a client connects, without a STARTTLS command.
    ok = _tls.start(
        nnrpd,
        common + QStringList{QStringLiteral("-S"), QStringLiteral("-p"), QString::number(_tlsPort)},
        _tlsPort);
    if (!ok) _error = QStringLiteral("nnrpd (TLS): ") + _tls.errorText();
  }
  // A null value means the variable was unset, while an empty one means it was set to nothing; the
  // two are restored differently.
  if (saved.isNull())
    qunsetenv("INNCONF");
  else
    qputenv("INNCONF", saved);
  if (!ok) stop();
  return ok;
}

// Stops in the reverse order of starting. After a failed start it also runs for servers that were
// never launched.
void InnFixture::stop() {
  _tls.stop();
  _plain.stop();
  _innd.stop();
}

}  // namespace lw::testing
