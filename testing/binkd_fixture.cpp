/*
 * Sets up a binkd uplink in the peer's temporary directory and hands it files for the point.
 * Starting picks a port, makes the folders, writes binkd.cfg and launches the program with it.
 * Queueing stores a file and appends its path to a list in the point's outbox; that folder is made
 * during start, so start has to come first.
 */
#include "testing/binkd_fixture.h"

#include <QFile>

namespace lw::testing {

bool BinkdFixture::start(const QString& program, const BinkdOptions& options) {
  _port = freeLoopbackPort();
  if (_port == 0) return false;
  // The outbox is named after kNode in hexadecimal, net 5020 as 139c and node 1042 as 0412, so it
  // must change with that address, here and in pointOutbox().
  for (const char* d : {"outbound/139c0412.pnt", "inbound", "inbound-unsecure", "temp", "files"})
    _peer.makeDir(QString::fromLatin1(d));
  const QString d = _peer.dir();
  // This binkd cannot name an IPv6 address in "listen" (it splits at the first colon), so it
  // listens on the port's wildcard; tests only ever connect to 127.0.0.1 or ::1.
  QStringList lines{
      QStringLiteral("domain fidonet ") + d + QStringLiteral("/outbound 2"),
      QStringLiteral("address ") + QString::fromLatin1(kNode),
      QStringLiteral("sysname \"binkd test uplink\""),
      QStringLiteral("location \"loopback\""),
      QStringLiteral("sysop \"Test Sysop\""),
      QStringLiteral("nodeinfo 115200,TCP,BINKP"),
      QStringLiteral("iport ") + QString::number(_port),
      QStringLiteral("maxservers 8"),
      QStringLiteral("inbound ") + d + QStringLiteral("/inbound"),
      QStringLiteral("inbound-nonsecure ") + d + QStringLiteral("/inbound-unsecure"),
      QStringLiteral("temp-inbound ") + d + QStringLiteral("/temp"),
      QStringLiteral("log ") + d + QStringLiteral("/binkd.log"),
      QStringLiteral("loglevel ") + QString::number(options.logLevel),
      QStringLiteral("conlog 0"),
      QStringLiteral("pid-file ") + d + QStringLiteral("/binkd.pid"),
  };
  lines.append(options.extraLines);
  // Flags go between the address and the "-", and an empty list leaves no extra space: "-nr" and
  // "-nd" give "node 2:5020/1042.7@fidonet -nr -nd - " and then the password.
  lines.append(QStringLiteral("node ") + QString::fromLatin1(kPoint) + u' ' +
               (options.nodeFlags.isEmpty() ? QString() : options.nodeFlags.join(u' ') + u' ') +
               QStringLiteral("- ") + options.password);
  if (!_peer.writeFile(QStringLiteral("binkd.cfg"), (lines.join(u'\n') + u'\n').toUtf8()))
    return false;
  QStringList args{QStringLiteral("-s")};
  if (!options.cram) args.append(QStringLiteral("-m"));
  if (!options.crypt) args.append(QStringLiteral("-r"));
  args.append(_peer.path(QStringLiteral("binkd.cfg")));
  return _peer.start(program, args, _port, true);
}

bool BinkdFixture::queueForPoint(const QString& name, const QByteArray& content) {
  const QString file = _peer.path(QStringLiteral("files/") + name);
  // The content is written before it is listed, so a running binkd does not meet an entry whose
  // file is still absent.
  if (!_peer.writeFile(QStringLiteral("files/") + name, content)) return false;
  // The name is point 7 of kPoint as eight hexadecimal digits. Appending keeps the entries queued
  // earlier.
  QFile flo(pointOutbox() + QStringLiteral("/00000007.flo"));
  if (!flo.open(QIODevice::Append)) return false;
  return flo.write((u'^' + file + u'\n').toUtf8()) > 0;
}

QString BinkdFixture::log() const {
  QFile f(_peer.path(QStringLiteral("binkd.log")));
  // A log that cannot be opened gives the same empty text as an empty log.
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace lw::testing
