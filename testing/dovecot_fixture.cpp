/*
 * Prepares and runs a private dovecot and gives tests direct access to its mail store. start()
 * picks a port and a user, lays out the mail folders, certificate, password file and
 * configuration, and then hands the command to the peer process. deliver() and createFolder() work
 * on the maildirs themselves, not through IMAP, so folderPath() must agree with the locations in
 * the configuration. They also rely on the uid and gid that start() chose, so it has to run first
 * when the tests run as root.
 */
#include "testing/dovecot_fixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/test_support.h"

namespace lw::testing {

namespace {
namespace dovecot_fixture_detail {

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Falls back to the number when the uid has no passwd entry, as can happen in a container.
QString userName(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
}

QString groupName(gid_t gid) {
  const group* gr = getgrgid(gid);
  return gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(gid);
}

}  // namespace dovecot_fixture_detail
}  // namespace

// The hash covers the whole certificate in DER form, not just its public key, and is returned as
// lowercase hex.
QString DovecotFixture::certificatePin() {
  const QByteArray pem =
      dovecot_fixture_detail::readFile(sourceDir() + "/net/tests/data/server_cert.pem");
  const QSslCertificate cert(pem, QSsl::Pem);
  return QString::fromLatin1(
      QCryptographicHash::hash(cert.toDer(), QCryptographicHash::Sha256).toHex());
}

// Without root the files already belong to the user dovecot runs as. Under root each new path has
// to be handed over one by one, since chown here does not descend into directories.
bool DovecotFixture::ownForMail(const QString& path) const {
  if (geteuid() != 0) return true;
  return ::chown(QFile::encodeName(path).constData(), _mailUid, _mailGid) == 0;
}

bool DovecotFixture::start(const QString& program) {
  _port = freeLoopbackPort();
  if (_port == 0) {
    _error = QStringLiteral("no free loopback port");
    return false;
  }
  const QString d = _peer.dir();
  const bool root = geteuid() == 0;
  QString runner = program;
  QStringList prefix;
  if (root) {
    // Never as root: the whole instance runs as "nobody" (dovecot refuses mail of uid 0 and
    // login processes as root anyway), started through util-linux's setpriv.
    const passwd* nobody = getpwnam("nobody");
    runner = findProgram(QStringLiteral("setpriv"));
    if (!nobody || runner.isEmpty()) {
      _error = QStringLiteral("running dovecot under root needs the user nobody and setpriv");
      return false;
    }
    // Set before the first ownForMail() call below, which reads them.
    _mailUid = nobody->pw_uid;
    _mailGid = nobody->pw_gid;
    // The real program becomes the last argument of setpriv, so the dovecot options appended at
    // the end of start() reach dovecot. Clearing the groups drops root's supplementary groups,
    // which a change of uid and gid alone would keep.
    prefix = {QStringLiteral("--reuid=") + QString::number(_mailUid),
              QStringLiteral("--regid=") + QString::number(_mailGid),
              QStringLiteral("--clear-groups"), program};
    // The instance must reach its files below the temporary directory.
    if (::chmod(QFile::encodeName(d).constData(), 0755) != 0 || !ownForMail(d)) {
      _error = QStringLiteral("cannot hand ") + d + QStringLiteral(" to the user nobody");
      return false;
    }
  } else {
    _mailUid = getuid();
    _mailGid = getgid();
  }
  // Until dovecot runs, a failure is one of preparing its files.
  _error = QStringLiteral("cannot prepare dovecot's files in ") + d;
  const QString processUser = dovecot_fixture_detail::userName(_mailUid);
  const QString processGroup = dovecot_fixture_detail::groupName(_mailGid);
  const QString user = QString::fromLatin1(kUser);
  // Parents come before children, and each level is listed so that each gets its owner.
  for (const QString& dir :
       {QStringLiteral("home"), QStringLiteral("home/") + user,
        QStringLiteral("home/") + user + QStringLiteral("/Maildir"), QStringLiteral("public")}) {
    if (!_peer.makeDir(dir) || !ownForMail(_peer.path(dir))) return false;
  }
  // A maildir consists of these three folders; this set makes the user's INBOX.
  for (const char* sub : {"cur", "new", "tmp"}) {
    const QString dir = QStringLiteral("home/") + user + QStringLiteral("/Maildir/") + sub;
    if (!_peer.makeDir(dir) || !ownForMail(_peer.path(dir))) return false;
  }
  const QString certDir = sourceDir() + QStringLiteral("/net/tests/data/");
  if (!_peer.writeFile(QStringLiteral("server_cert.pem"),
                       dovecot_fixture_detail::readFile(certDir + "server_cert.pem")) ||
      !_peer.writeFile(QStringLiteral("server_key.pem"),
                       dovecot_fixture_detail::readFile(certDir + "server_key.pem")) ||
      !ownForMail(_peer.path(QStringLiteral("server_cert.pem"))) ||
      !ownForMail(_peer.path(QStringLiteral("server_key.pem"))))
    return false;
  // The fields after the password stay empty because the static userdb below supplies uid, gid and
  // home. A colon in kPassword would end its field early.
  if (!_peer.writeFile(QStringLiteral("passwd"),
                       (user + QStringLiteral(":{PLAIN}") + QString::fromLatin1(kPassword) +
                        QStringLiteral("::::::\n"))
                           .toUtf8()))
    return false;
  // The arguments are filled in by one arg() call, so a percent sign inside a substituted path is
  // not taken for a placeholder, and dovecot's own %u passes through. The user names match the
  // account the process already runs as, and the empty chroot settings are there because an
  // unprivileged process cannot chroot. Port 0 turns a listener off, which leaves imaps as the
  // only way in. LAYOUT=fs maps the separator "/" to nested directories, so a dot in an area name
  // stays part of the name.
  const QString lines =
      QStringLiteral(R"(base_dir = %1/run
state_dir = %1/state
log_path = %1/dovecot.log
instance_name = larkwing-test-%2
protocols = imap
listen = 127.0.0.1
ssl = required
ssl_cert = <%1/server_cert.pem
ssl_key = <%1/server_key.pem
auth_mechanisms = plain
disable_plaintext_auth = yes
auth_verbose = yes
default_internal_user = %3
default_internal_group = %4
default_login_user = %5
first_valid_uid = 1
mail_location = maildir:~/Maildir:LAYOUT=fs
namespace inbox {
  inbox = yes
  separator = /
  prefix =
}
namespace echoes {
  type = public
  separator = /
  prefix = Echoes/
  location = maildir:%1/public:LAYOUT=fs
  subscriptions = no
}
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u %1/passwd
}
userdb {
  driver = static
  args = uid=%6 gid=%7 home=%1/home/%u
}
service imap-login {
  chroot =
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = %8
    ssl = yes
  }
}
service anvil {
  chroot =
}
service stats {
  inet_listener http {
    port = 0
  }
}
)")
          .arg(d, QString::number(_port), processUser, processGroup, processUser,
               QString::number(_mailUid), QString::number(_mailGid), QString::number(_port));
  if (!_peer.writeFile(QStringLiteral("dovecot.conf"), lines.toUtf8()) ||
      !ownForMail(_peer.path(QStringLiteral("dovecot.conf"))))
    return false;
  // From here on errorText() reports what the process says, which it does only while _error is
  // empty.
  _error.clear();
  return _peer.start(runner,
                     prefix + QStringList{QStringLiteral("-F"), QStringLiteral("-c"),
                                          _peer.path(QStringLiteral("dovecot.conf"))},
                     _port, false);
}

// Maps an IMAP name to its directory under the configured locations: "Echoes/FIDO.TEST" loses its
// 7-character prefix and becomes public/FIDO.TEST, while "Drafts" becomes
// home/alice/Maildir/Drafts. INBOX is the maildir root itself and matches in any letter case; the
// Echoes prefix is case-sensitive.
QString DovecotFixture::folderPath(const QString& folder) const {
  const QString user = QString::fromLatin1(kUser);
  if (folder.compare(QStringLiteral("INBOX"), Qt::CaseInsensitive) == 0)
    return _peer.path(QStringLiteral("home/") + user + QStringLiteral("/Maildir"));
  if (folder.startsWith(QStringLiteral("Echoes/")))
    return _peer.path(QStringLiteral("public/") + folder.mid(7));
  return _peer.path(QStringLiteral("home/") + user + QStringLiteral("/Maildir/") + folder);
}

bool DovecotFixture::createFolder(const QString& folder) {
  const QString root = folderPath(folder);
  QString walk = folder.startsWith(QStringLiteral("Echoes/"))
                     ? _peer.path(QStringLiteral("public"))
                     : _peer.path(QStringLiteral("home/") + QString::fromLatin1(kUser) +
                                  QStringLiteral("/Maildir"));
  const QString rel = folder.startsWith(QStringLiteral("Echoes/")) ? folder.mid(7) : folder;
  // Goes down one level at a time so that intermediate directories get the right owner too:
  // "Echoes/a/b" creates and hands over public/a, then public/a/b. Only the last level receives
  // the maildir subfolders. Existing directories are accepted, so a repeated call does no harm.
  for (const QString& part : rel.split(u'/')) {
    walk += u'/' + part;
    if (!QDir().mkpath(walk) || !ownForMail(walk)) return false;
  }
  for (const char* sub : {"cur", "new", "tmp"}) {
    const QString dir = root + u'/' + QString::fromLatin1(sub);
    if (!QDir().mkpath(dir) || !ownForMail(dir)) return false;
  }
  return true;
}

bool DovecotFixture::deliver(const QString& folder, const QByteArray& message,
                             const QString& flags) {
  const QString root = folderPath(folder);
  if (!QDir(root + QStringLiteral("/new")).exists() && !createFolder(folder)) return false;
  // The serial keeps names distinct for messages delivered within the same second, and the pid
  // separates test processes.
  const QString base = QStringLiteral("%1.M%2P%3.larkwing")
                           .arg(QString::number(QDateTime::currentSecsSinceEpoch()),
                                QString::number(++_serial), QString::number(getpid()));
  // Maildir keeps flags in the file name, after ":2,", and only for files in cur. With flags "S"
  // the file ends in ".larkwing:2,S" under cur; without flags it goes to new and counts as unseen.
  const QString file = flags.isEmpty()
                           ? root + QStringLiteral("/new/") + base
                           : root + QStringLiteral("/cur/") + base + QStringLiteral(":2,") + flags;
  QFile f(file);
  if (!f.open(QIODevice::WriteOnly) || f.write(message) != message.size()) return false;
  // Closing writes out Qt's buffer, so the file is complete before it changes owner.
  f.close();
  return ownForMail(file);
}

QString DovecotFixture::log() const {
  return QString::fromUtf8(
      dovecot_fixture_detail::readFile(_peer.path(QStringLiteral("dovecot.log"))));
}

}  // namespace lw::testing
