// A bundle as crashmail packs it for a linked node, tossed by our spool tosser: every message
// lands in its area (or in netmail) with its names, addresses and text, and nothing else appears.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/runtime/clock.h"
#include "ftn/spool_tosser.h"
#include "testing/async_testing.h"
#include "testing/fake_spool_toss_store.h"
#include "testing/qt_printers.h"
#include "testing/test_support.h"

namespace lw {
namespace {
namespace crashmail_bundle_toss_test {

// False covers a program that cannot start, one still running after 30 seconds, a crash and a
// non-zero exit code.
bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// One tossed message as a line: area (or "netmail"), sender, addressee, subject and the text up
// to its tearline.
QString describe(const IncomingMessage& m) {
  const QString text = m.body().text();
  // The search begins at a carriage return, so dashes inside a line do not count. Cutting at tear
  // + 1 keeps that return: "last line\r--- x" becomes "last line\r".
  const qsizetype tear = text.indexOf(QStringLiteral("\r---"));
  // A name without an FTN address keeps the space after it, which is why the expected lines below
  // read "All |".
  return QStringList{m.area().value_or(QStringLiteral("netmail")),
                     m.from().name() + u' ' + (m.from().ftn() ? m.from().ftn()->format() : ""),
                     m.to().name() + u' ' + (m.to().ftn() ? m.to().ftn()->format() : ""),
                     m.subject(), tear < 0 ? text : text.left(tear + 1)}
      .join(u'|');
}

// Hub 2:5020/1 (crashmail) with our node 2:5020/1042 as a ZIP link that also gets its netmail
// packed, and a feed node 2:5020/2. The texts carry an "AREA:" line among their lines.
TEST(CrashmailBundleToss, EveryMessageOfTheBundleLandsInItsPlace) {
  // The order matters: the lines below take the tools by index, 0 crashmail, 1 crashwrite, 2 zip,
  // 3 unzip.
  QStringList tools;
  for (const char* name : {"crashmail", "crashwrite", "zip", "unzip"})
    tools.append(lw::testing::findProgram(QString::fromLatin1(name)));
  // An empty path stands for a program that was not found. Where peers are required this fails the
  // test; elsewhere it skips it.
  if (tools.contains(QString())) {
    if (lw::testing::requirePeers()) FAIL() << "crashmail, crashwrite, zip or unzip missing";
    GTEST_SKIP() << "crashmail, crashwrite, zip or unzip missing";
  }
  // These are references into the list, so it must not change from here on.
  const QString &crashmail = tools[0], &crashwrite = tools[1];
  QTemporaryDir hub;
  QTemporaryDir spool;
  ASSERT_TRUE(hub.isValid() && spool.isValid());
  const QString r = hub.path();
  for (const char* d : {"in", "out", "tmp", "pkt", "netmail", "bad", "rutest", "ruother"})
    ASSERT_TRUE(QDir(r).mkpath(QString::fromLatin1(d)));
  // %1 is the hub directory, %2 zip and %3 unzip. arg() replaces only numbered markers, so %a and
  // %f reach crashmail as they are, for it to fill in.
  const QString prefs =
      QStringLiteral(
          "SYSOP \"Hub Sysop\"\nLOGFILE \"%1/crashmail.log\"\nLOGLEVEL 3\n"
          "DUPEFILE \"%1/dupes\" 200\nDEFAULTZONE 2\nSTATSFILE \"%1/stats\"\n"
          "INBOUND \"%1/in\"\nOUTBOUND \"%1/out\"\nTEMPDIR \"%1/tmp\"\n"
          "CREATEPKTDIR \"%1/tmp\"\nPACKETDIR \"%1/pkt\"\n"
          "PACKER \"ZIP\" \"%2 -j %a %f\" \"%3 -j %a\" \"PK\"\nAKA 2:5020/1\n"
          "NODE 2:5020/1042 \"ZIP\" \"\" PACKNETMAIL\nNODE 2:5020/2 \"\" \"\"\n"
          "ROUTE \"2:5020/1042\" \"2:5020/1042\" 2:5020/1\n"
          "NETMAIL \"NETMAIL\" 2:5020/1 MSG \"%1/netmail\"\nAREA \"BAD\" 2:5020/1 MSG \"%1/bad\"\n"
          "AREA \"RU.TEST\" 2:5020/1 MSG \"%1/rutest\"\nEXPORT 2:5020/1042 2:5020/2\n"
          "AREA \"RU.OTHER\" 2:5020/1 MSG \"%1/ruother\"\nEXPORT 2:5020/1042 2:5020/2\n")
          .arg(r, tools[2], tools[3]);
  QFile prefsFile(r + QStringLiteral("/prefs"));
  ASSERT_TRUE(prefsFile.open(QIODevice::WriteOnly));
  prefsFile.write(prefs.toUtf8());
  // Closing flushes the settings to disk before crashmail, a separate process, reads them.
  prefsFile.close();
  QFile text(r + QStringLiteral("/text.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  // The second line names an area that exists at the hub, so a tosser that took it for a control
  // line would file the message wrongly and change the result.
  text.write("First line\r\nAREA:RU.OTHER\r\nlast line\r\n");
  text.close();

  // A null area makes the post a netmail, and a null toAddr leaves out TOADDR, as the echo posts
  // do.
  struct Post {
    const char *fromName, *fromAddr, *toName, *toAddr, *subject, *area;
  };
  // The echo posts come from the feed node, which is linked to both areas, so the hub has to pass
  // them on to 2:5020/1042. The last post is addressed to that node directly.
  const QList<Post> posts{
      {"Feed One", "2:5020/2", "All", nullptr, "one", "RU.TEST"},
      {"Feed Two", "2:5020/2", "All", nullptr, "two", "RU.OTHER"},
      {"Feed Three", "2:5020/2", "Somebody", nullptr, "three", "RU.TEST"},
      {"Hub Sysop", "2:5020/1", "Point User", "2:5020/1042", "private", nullptr},
  };
  for (const Post& p : posts) {
    QStringList args{"DIR", r + "/in", "TEXT", text.fileName(), "PKTTOADDR", "2:5020/1"};
    args << "FROMNAME" << p.fromName << "FROMADDR" << p.fromAddr;
    args << "TONAME" << p.toName << "SUBJECT" << p.subject;
    if (p.area) args << "AREA" << p.area << "ORIGIN" << QStringLiteral("Feed");
    if (p.toAddr) args << "TOADDR" << p.toAddr;
    ASSERT_TRUE(run(crashwrite, args)) << p.subject;
  }
  ASSERT_TRUE(run(crashmail, {"SETTINGS", prefsFile.fileName(), "TOSS"}));

  // The one bundle that crashmail lists for our node.
  QFile flo(r + QStringLiteral("/out/139c0412.flo"));
  // The file is named after the node's address in hex: net 5020 is 139c and node 1042 is 0412.
  ASSERT_TRUE(flo.open(QIODevice::ReadOnly));
  const QList<QByteArray> listed = flo.readAll().trimmed().split('\n');
  // One entry means that the echomail and the netmail share a bundle, which PACKNETMAIL asks for.
  ASSERT_EQ(listed.size(), 1);
  // The first character of the entry is a marker in front of the path, so mid(1) drops it.
  const QString bundle = QString::fromLocal8Bit(listed[0].trimmed().mid(1));
  const QString name = QFileInfo(bundle).fileName();
  ASSERT_TRUE(QFile::copy(bundle, spool.path() + u'/' + name));

  lw::testing::FakeSpoolTossStore store;
  SpoolEntry::Fields entry;
  entry.id = 1;
  entry.serverId = 1;
  // The entry holds the bare file name, so the copy above has to keep the bundle's name inside the
  // spool directory.
  entry.filename = name;
  store.entries.append(SpoolEntry(entry));
  ServerConfig::Fields server;
  server.id = 1;
  server.defaultCharset = QStringLiteral("CP437");
  FtnSpoolTosser tosser(store, SystemClock::instance());
  QStringList messages;
  int done = 0;
  bool finished = false;
  tosser.tossPending(ServerConfig(server), spool.path())
      .listen(
          [&](const SyncEvent& e) {
            if (const auto* m = std::get_if<SyncMessageReceived>(&e))
              messages.append(describe(m->message));
            if (std::holds_alternative<SyncSpoolFileDone>(e)) ++done;
            EXPECT_FALSE(std::holds_alternative<SyncSpoolFileQuarantined>(e));
          },
          [&](std::exception_ptr) { finished = true; }, [&] { finished = true; });
  // Both an error and a normal end set the flag, so a failed toss stops the wait too and then
  // shows in the comparisons below. The callbacks write to locals by reference, so the wait has to
  // end before they go out of scope.
  ASSERT_TRUE(lw::testing::spinUntil([&] { return finished; }));

  const QString body = QStringLiteral("First line\rAREA:RU.OTHER\rlast line\r");
  // Comparing whole lists checks the order and the number as well: a lost, doubled or extra
  // message fails here.
  EXPECT_EQ(messages, (QStringList{
                          "RU.TEST|Feed One 2:5020/2|All |one|" + body,
                          "RU.OTHER|Feed Two 2:5020/2|All |two|" + body,
                          "RU.TEST|Feed Three 2:5020/2|Somebody |three|" + body,
                          "netmail|Hub Sysop 2:5020/1|Point User 2:5020/1042|private|" + body,
                      }));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(store.marks, QStringList{"kind 1 bundle"});
}

}  // namespace crashmail_bundle_toss_test
}  // namespace
}  // namespace lw
