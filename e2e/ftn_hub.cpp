/*
 * Runs a Fidonet hub out of installed programs and reads back the files they leave on disk.
 * start() must succeed first: it looks up the tools, writes crashmail's settings and launches
 * binkd, and the other actions use the tool paths it stored. A posted message goes from a text
 * file through crashwrite into the inbound as a packet, and toss() then has crashmail sort it into
 * the message folders and the outbound. areaMessages(), packetsForPoint() and outboundEmptyFor()
 * parse those folders directly and run no toss themselves. Everything lives in the one directory
 * of the binkd peer, and a failing action leaves its reason in _error.
 */
#include "e2e/ftn_hub.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>

namespace lw::e2e {

namespace ftn_hub_detail {

// The fixed header of a stored *.MSG message: names, subject, date text, then 16-bit fields.
constexpr int kMsgHeaderSize = 190;

// Reads a fixed-width text field that ends at its first NUL. A field filled to its last byte has
// no NUL and is returned whole.
QByteArray cString(const QByteArray& bytes, int offset, int size) {
  const QByteArray field = bytes.mid(offset, size);
  const int end = field.indexOf('\0');
  return end < 0 ? field : field.left(end);
}

// Reads a 16-bit little-endian field: the bytes 9C 13 give 0x139C, or 5020. The offset is not
// checked here, so the caller must make sure that offset + 2 bytes exist.
int word(const QByteArray& bytes, int offset) {
  return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

// A file that cannot be opened gives the same empty array as an empty one, so callers can probe
// for files that may not exist.
QByteArray readAll(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace ftn_hub_detail

using namespace ftn_hub_detail;

// Every tool is looked up before anything is written, so a machine lacking one fails early, with a
// message naming all five. The paths of crashmail, crashwrite and unzip are kept for later calls;
// those of binkd and zip are needed only here.
bool FtnHub::start() {
  const QString binkd = lw::testing::findProgram(QStringLiteral("binkd"));
  _crashmail = lw::testing::findProgram(QStringLiteral("crashmail"));
  _crashwrite = lw::testing::findProgram(QStringLiteral("crashwrite"));
  _unzip = lw::testing::findProgram(QStringLiteral("unzip"));
  const QString zip = lw::testing::findProgram(QStringLiteral("zip"));
  if (binkd.isEmpty() || _crashmail.isEmpty() || _crashwrite.isEmpty() || zip.isEmpty() ||
      _unzip.isEmpty()) {
    _error = QStringLiteral("binkd, crashmail, crashwrite, zip or unzip is missing");
    return false;
  }
  // binkd is the hub's mailer as in the binkp tests (node 2:5020/1042, our point .7), with the
  // second point as a node of its own; crashmail works in the same directory.
  lw::testing::PeerProcess& peer = _binkd.peer();
  // The msg folders are the ones the settings below name for netmail, bad mail and the echo areas,
  // so a new area needs an entry in both places. "text" holds the message bodies handed to
  // crashwrite.
  for (const char* d : {"tmp", "pkt", "msg/netmail", "msg/bad", "msg/rutest", "msg/fidotest",
                        "msg/fidolinked", "msg/fidoother", "text"})
    peer.makeDir(QString::fromLatin1(d));
  const QString d = peer.dir();
  const QString hub = QString::fromLatin1(kHubAddress);
  // Order matters in these settings: DESCRIPTION, GROUP and EXPORT lines belong to the AREA line
  // above them. RU.TEST has no GROUP line, which keeps it out of the group A that AREAFIXINFO
  // opens to the point.
  const QString crashmailPrefs =
      QStringList{
          QStringLiteral("SYSOP \"Hub Sysop\""),
          QStringLiteral("LOGFILE \"") + d + QStringLiteral("/crashmail.log\""),
          QStringLiteral("LOGLEVEL 6"),
          QStringLiteral("DUPEFILE \"") + d + QStringLiteral("/dupes\" 200"),
          QStringLiteral("DUPEMODE BAD"),
          QStringLiteral("DEFAULTZONE 2"),
          QStringLiteral("INBOUND \"") + d + QStringLiteral("/inbound\""),
          QStringLiteral("OUTBOUND \"") + d + QStringLiteral("/outbound\""),
          QStringLiteral("TEMPDIR \"") + d + QStringLiteral("/tmp\""),
          QStringLiteral("CREATEPKTDIR \"") + d + QStringLiteral("/tmp\""),
          QStringLiteral("PACKETDIR \"") + d + QStringLiteral("/pkt\""),
          QStringLiteral("STATSFILE \"") + d + QStringLiteral("/stats\""),
          QStringLiteral("PACKER \"ZIP\" \"") + zip + QStringLiteral(" -j %a %f\" \"") + _unzip +
              QStringLiteral(" -j %a\" \"PK\""),
          QStringLiteral("AKA ") + hub,
          QStringLiteral("NODE ") + QString::fromLatin1(kPointAddress) +
              QStringLiteral(" \"ZIP\" \"") + QString::fromLatin1(kPacketPassword) + u'"',
          // The point may link the areas of group A through the hub's AreaFix (password:
          // the session password, which our requests carry when no areafix password is set).
          QStringLiteral("AREAFIXINFO \"") + QString::fromLatin1(kSessionPassword) +
              QStringLiteral("\" \"A\" \"\" \"\""),
          QStringLiteral("NODE ") + QString::fromLatin1(kSecondPoint) +
              QStringLiteral(" \"ZIP\" \"\""),
          QStringLiteral("NODE ") + QString::fromLatin1(kFeedAddress) +
              QStringLiteral(" \"\" \"\""),
          QStringLiteral("ROUTE \"2:5020/1042.7\" \"2:5020/1042.7\" ") + hub,
          QStringLiteral("NETMAIL \"NETMAIL\" ") + hub + QStringLiteral(" MSG \"") + d +
              QStringLiteral("/msg/netmail\""),
          QStringLiteral("AREA \"BAD\" ") + hub + QStringLiteral(" MSG \"") + d +
              QStringLiteral("/msg/bad\""),
          QStringLiteral("AREA \"") + QString::fromLatin1(kArea) + QStringLiteral("\" ") + hub +
              QStringLiteral(" MSG \"") + d + QStringLiteral("/msg/rutest\""),
          QStringLiteral("EXPORT ") + QString::fromLatin1(kPointAddress) + u' ' +
              QString::fromLatin1(kSecondPoint) + u' ' + QString::fromLatin1(kFeedAddress),
          QStringLiteral("AREAFIXNAME \"AreaFix\""),
          QStringLiteral("AREA \"") + QString::fromLatin1(kAreafixArea) + QStringLiteral("\" ") +
              hub + QStringLiteral(" MSG \"") + d + QStringLiteral("/msg/fidotest\""),
          QStringLiteral("DESCRIPTION \"") + QString::fromLatin1(kAreafixAreaDescription) + u'"',
          QStringLiteral("GROUP A"),
          QStringLiteral("EXPORT ") + QString::fromLatin1(kFeedAddress),
          QStringLiteral("AREA \"") + QString::fromLatin1(kLinkedArea) + QStringLiteral("\" ") +
              hub + QStringLiteral(" MSG \"") + d + QStringLiteral("/msg/fidolinked\""),
          QStringLiteral("DESCRIPTION \"Linked area\""),
          QStringLiteral("GROUP A"),
          QStringLiteral("EXPORT ") + QString::fromLatin1(kPointAddress) + u' ' +
              QString::fromLatin1(kFeedAddress),
          QStringLiteral("AREA \"") + QString::fromLatin1(kOtherArea) + QStringLiteral("\" ") +
              hub + QStringLiteral(" MSG \"") + d + QStringLiteral("/msg/fidoother\""),
          QStringLiteral("DESCRIPTION \"Other area\""),
          QStringLiteral("GROUP A"),
          QStringLiteral("EXPORT ") + QString::fromLatin1(kFeedAddress),
      }
          .join(u'\n') +
      u'\n';
  if (!peer.writeFile(QStringLiteral("crashmail.prefs"), crashmailPrefs.toUtf8())) {
    _error = QStringLiteral("cannot write the hub's configuration in ") + d;
    return false;
  }
  // The two dashes in the extra node line give the second point neither a host to call nor a
  // password.
  lw::testing::BinkdOptions options;
  options.password = QString::fromLatin1(kSessionPassword);
  options.extraLines = {QStringLiteral("node ") + QString::fromLatin1(kSecondPoint) +
                        QStringLiteral("@fidonet - -")};
  if (!_binkd.start(binkd, options)) {
    _error = _binkd.errorText();
    return false;
  }
  return true;
}

// Runs a tool to its end in the hub's directory, for 30 seconds at most. A tool that does not
// start, runs too long, crashes or exits with a nonzero code counts as failed. Its error output is
// merged into its normal output, so _error carries both. Success does not clear _error, which
// keeps the text of the last failure.
bool FtnHub::runTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.setWorkingDirectory(_binkd.peer().dir());
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    _error = QFileInfo(program).fileName() + QStringLiteral(" failed: ") +
             QString::fromLocal8Bit(p.readAll());
    return false;
  }
  return true;
}

bool FtnHub::toss() {
  return runTool(_crashmail, {QStringLiteral("SETTINGS"), path(QStringLiteral("crashmail.prefs")),
                              QStringLiteral("TOSS")});
}

// Sets *fileName before writing, since the error text needs it too; on success the caller passes
// that path on to crashwrite.
bool FtnHub::writeText(const QString& relative, const QByteArray& text, QString* fileName) {
  *fileName = path(relative);
  if (_binkd.peer().writeFile(relative, text)) return true;
  _error = QStringLiteral("cannot write ") + *fileName;
  return false;
}

// The text number is shared with postNetmail() and goes up on each call, so no body file is
// overwritten: an echo then a netmail give echo-1.txt and net-2.txt. The toss runs only if
// crashwrite succeeded.
bool FtnHub::postEcho(const QString& fromName, const QString& subject, const QByteArray& text) {
  QString file;
  if (!writeText(QStringLiteral("text/echo-%1.txt").arg(++_textNumber), text, &file)) return false;
  return runTool(
             _crashwrite,
             {QStringLiteral("DIR"), path(QStringLiteral("inbound")), QStringLiteral("FROMNAME"),
              fromName, QStringLiteral("FROMADDR"), QString::fromLatin1(kFeedAddress),
              QStringLiteral("TONAME"), QStringLiteral("All"), QStringLiteral("AREA"),
              QString::fromLatin1(kArea), QStringLiteral("SUBJECT"), subject,
              QStringLiteral("ORIGIN"), QStringLiteral("Larkwing test hub"), QStringLiteral("TEXT"),
              file, QStringLiteral("PKTTOADDR"), QString::fromLatin1(kHubAddress)}) &&
         toss();
}

// Without an AREA argument crashwrite makes a netmail, and TOADDR names the point, which the ROUTE
// line of the settings matches.
bool FtnHub::postNetmail(const QString& toName, const QString& subject, const QByteArray& text) {
  QString file;
  if (!writeText(QStringLiteral("text/net-%1.txt").arg(++_textNumber), text, &file)) return false;
  return runTool(_crashwrite, {QStringLiteral("DIR"), path(QStringLiteral("inbound")),
                               QStringLiteral("FROMNAME"), QStringLiteral("Hub Sysop"),
                               QStringLiteral("FROMADDR"), QString::fromLatin1(kHubAddress),
                               QStringLiteral("TONAME"), toName, QStringLiteral("TOADDR"),
                               QString::fromLatin1(kPointAddress), QStringLiteral("SUBJECT"),
                               subject, QStringLiteral("TEXT"), file, QStringLiteral("PKTTOADDR"),
                               QString::fromLatin1(kHubAddress)}) &&
         toss();
}

QList<HubStoredMessage> FtnHub::areaMessages(const QString& folder) const {
  QDir dir(path(QStringLiteral("msg/") + folder));
  QStringList names = dir.entryList({QStringLiteral("*.msg")}, QDir::Files);
  // Compares the file numbers as integers, because sorted as text "10.msg" would come before
  // "2.msg".
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    return a.section(u'.', 0, 0).toInt() < b.section(u'.', 0, 0).toInt();
  });
  QList<HubStoredMessage> out;
  for (const QString& name : names) {
    const QByteArray bytes = readAll(dir.filePath(name));
    // A file shorter than the header is skipped. This is also what keeps the word() calls below
    // within bounds, the last of which reads bytes 174 and 175. A file of exactly 190 bytes passes
    // and has an empty text.
    if (bytes.size() < kMsgHeaderSize) continue;
    HubStoredMessage m;
    m.fromName = cString(bytes, 0, 36);
    m.toName = cString(bytes, 36, 36);
    m.subject = cString(bytes, 72, 72);
    // Node and net are stored apart and in opposite order: destination first for the nodes, origin
    // first for the nets. The point number is not read, so mail for .7 and for .8 shows the same
    // 5020/1042 here.
    m.destNode = word(bytes, 166);
    m.origNode = word(bytes, 168);
    m.origNet = word(bytes, 172);
    m.destNet = word(bytes, 174);
    m.text = cString(bytes, kMsgHeaderSize, bytes.size() - kMsgHeaderSize);
    out.append(m);
  }
  return out;
}

QList<QByteArray> FtnHub::packetsForPoint(int point) const {
  // The directory name is the hub's net and node in hex, 5020 = 139c and 1042 = 0412, and must
  // change with kHubAddress. The point is padded to eight hex digits, so 7 gives "00000007".
  const QString base =
      path(QStringLiteral("outbound/139c0412.pnt/%1").arg(point, 8, 16, QLatin1Char('0')));
  QList<QByteArray> packets;
  // Netmail crashmail routes to the point waits as a bare packet "<point>.out".
  for (const char* flavour : {".out", ".cut", ".hut", ".dut"}) {
    // An absent file reads as empty, so only the flavours that are really waiting add a packet.
    const QByteArray bare = readAll(base + QString::fromLatin1(flavour));
    if (!bare.isEmpty()) packets.append(bare);
  }
  // Echomail waits in bundles listed in "<point>.flo".
  const QList<QByteArray> lines = readAll(base + QStringLiteral(".flo")).split('\n');
  // Without a list file the split still gives one empty line, which is skipped below.
  for (QByteArray line : lines) {
    line = line.trimmed();
    if (line.isEmpty()) continue;
    // A line may open with a mark meant for the mailer, as in "^/dir/file"; what follows it is the
    // path.
    if (line.startsWith('^') || line.startsWith('#') || line.startsWith('~')) line.remove(0, 1);
    // A new directory for each bundle keeps equal packet names in two bundles from overwriting
    // each other. It is deleted at the end of the pass, so its files are read before that.
    QTemporaryDir unpacked;
    QProcess p;
    // Does not go through runTool(), which sets _error: this method is const, and a failing unzip
    // is an expected case here. With -o unzip never stops to ask about overwriting.
    p.start(_unzip, {QStringLiteral("-o"), QStringLiteral("-q"), QString::fromLocal8Bit(line),
                     QStringLiteral("-d"), unpacked.path()});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
      // Not a bundle: a bare packet listed by name.
      packets.append(readAll(QString::fromLocal8Bit(line)));
      continue;
    }
    QDir dir(unpacked.path());
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
      packets.append(readAll(dir.filePath(name)));
  }
  return packets;
}

// Looks at names and sizes only. The extension is ignored, so a packet "00000007.out" and a list
// "00000007.flo" both count for point 7, while a file of zero bytes does not. A directory that
// does not exist yet has no entries and gives true.
bool FtnHub::outboundEmptyFor(int point) const {
  QDir dir(path(QStringLiteral("outbound/139c0412.pnt")));
  const QString stem = QStringLiteral("%1").arg(point, 8, 16, QLatin1Char('0'));
  for (const QFileInfo& info : dir.entryInfoList(QDir::Files)) {
    if (info.completeBaseName().compare(stem, Qt::CaseInsensitive) == 0 && info.size() > 0)
      return false;
  }
  return true;
}

QString FtnHub::binkdLog() const {
  return _binkd.log();
}

// The name must match the LOGFILE line that start() writes. The result is empty as long as
// crashmail has logged nothing.
QString FtnHub::crashmailLog() const {
  return QString::fromUtf8(readAll(path(QStringLiteral("crashmail.log"))));
}

}  // namespace lw::e2e
