// The update check and download against a loopback HTTP server: status answers and redirects,
// bodies that are not UTF-8, not objects or too large, the stalled transfer, the download's size
// and hash checks with nothing left behind, the package choice by ABI, and the about screen's
// check flow.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "backend/about/about_check.h"
#include "backend/about/updater.h"
#include "backend/l10n/app_localizations.h"
#include "core/runtime/async.h"
#include "testing/async_testing.h"

namespace updater_test {

using lw::testing::runTask;

// One canned answer per path. `stall` sends the head and the body given, then keeps the
// connection open without another byte.
struct Answer {
  // The status goes out as a bare number, so a test can answer with any code; the aggregate order
  // of the fields matters, because the cases below fill them by position.
  int status = 200;
  QByteArray body;
  QByteArray extraHeaders;
  std::optional<qint64> contentLength;  // another length than the body's, to stall on
  bool silent = false;                  // accepts the request and never answers
};

// Serves one request per connection. A new socket gets its own buffer, readyRead fills it until
// the head is complete, the path picks an Answer from the map, and answer() writes it. Paths with
// no entry get a 404, so a mistyped path in a test shows up as a failure and not as a hang.
class LoopbackHttp {
 public:
  LoopbackHttp() {
    // Port 0 lets the system choose a free port, which keeps parallel test runs from colliding;
    // url() reads the chosen port back.
    EXPECT_TRUE(_server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&_server, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = _server.nextPendingConnection()) {
        // The buffer is shared with the readyRead handler and lives as long as that connection
        // does, because one request head may arrive in several pieces.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          buffer->append(socket->readAll());
          // The blank line ends the request head. Until it has arrived the path could still be cut
          // short, so nothing is answered yet.
          if (!buffer->contains("\r\n\r\n")) return;
          // For "GET /pkg/x86 HTTP/1.1" the second space-separated part is "/pkg/x86"; value(1)
          // gives an empty path, not a crash, when there is no second part.
          const QByteArray path = buffer->split(' ').value(1);
          // Recorded before answering, so requests to a silent path count as well.
          requested.append(QString::fromLatin1(path));
          answer(socket, _answers.value(path, Answer{404, "no such file", {}, {}, false}));
        });
      }
    });
  }
  // A later call for the same path replaces the answer, which is how the tests run many cases
  // against one address.
  void set(const QByteArray& path, Answer a) { _answers.insert(path, std::move(a)); }
  QUrl url(const QByteArray& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(QString::number(_server.serverPort())) +
                QString::fromLatin1(path));
  }
  QStringList requested;

 private:
  void answer(QTcpSocket* socket, const Answer& a) {
    // Returns with the socket still open, so nothing but the client's own timeout can end the
    // wait.
    if (a.silent) return;
    // Extra headers must bring their own line ending, since the "\r\n" after them is the blank
    // line that closes the head.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nContent-Length: " +
                      QByteArray::number(a.contentLength.value_or(a.body.size())) + "\r\n" +
                      a.extraHeaders + "\r\n";
    socket->write(head + a.body);
    // With the true length the connection closes once the pending bytes are written. With a
    // declared other length it stays open, so the client keeps waiting for bytes that don't come.
    if (!a.contentLength) socket->disconnectFromHost();
  }
  QTcpServer _server;
  QMap<QByteArray, Answer> _answers;
};

// Stands in for the platform side of the updater. The ABI query gets the list set by the test; any
// other method name is taken as an install call and its "path" argument is noted.
class RecordingChannel : public lw::UpdateChannel {
 public:
  QStringList abis;
  // Mutable because invokeMethod is const in the interface but still has to record the call.
  mutable QStringList installed;
  QVariant invokeMethod(const QString& method, const QVariantMap& arguments) const override {
    if (method == QStringLiteral("supportedAbis")) return abis;
    installed.append(arguments.value(QStringLiteral("path")).toString());
    return {};
  }
};

// Gives lower-case hex, the same form in which the updater reports the computed hash in its
// mismatch message.
QByteArray sha256Hex(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Every test gets a fresh server, temporary directory and channel, so requests, files and install
// calls don't carry over between tests.
class UpdaterTest : public ::testing::Test {
 protected:
  LoopbackHttp http;
  QTemporaryDir temp;
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();

  // Builds an updater wired to the fixture: the manifest address on the loopback server, a factory
  // for network managers, the shared channel and the temporary directory. Tests pass a short
  // timeout where they expect a stall.
  lw::Updater updater(std::chrono::milliseconds timeout = lw::Updater::kTransferTimeout) {
    return lw::Updater(
        http.url("/larkwing-zireze/latest.json"),
        [] { return std::make_unique<QNetworkAccessManager>(); }, channel,
        [this] { return temp.path(); }, timeout);
  }
  // The message of the check's failure, or "" when it succeeded.
  QString checkFailure(std::chrono::milliseconds timeout = lw::Updater::kTransferTimeout) {
    auto u = updater(timeout);
    // Only lw::Error is turned into text; an exception of another type leaves this method and
    // fails the test.
    try {
      runTask(u.check());
      return {};
    } catch (const lw::Error& e) {
      return e.message();
    }
  }
  // Looks one level deep: the names in the temporary directory, then the files inside each. An
  // emptied but forgotten download directory therefore still shows up.
  QStringList leftInTemp() const {
    QStringList out;
    QDir dir(temp.path());
    for (const QFileInfo& fi : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
      out << fi.fileName();
      for (const QString& inner : QDir(fi.filePath()).entryList(QDir::Files)) out << inner;
    }
    return out;
  }
};

TEST_F(UpdaterTest, TheCheckFailsOnEveryAnswerThatIsNoManifest) {
  struct Case {
    const char* what;
    Answer answer;
    QString failure;  // a prefix
  };
  // A complete manifest, so the 302 and 500 cases that carry it can fail on the status alone. The
  // oversized case cuts off its closing brace and adds 70 * 1024 = 71680 bytes of padding, which
  // stays valid JSON but passes the limit of 65536.
  const QByteArray good =
      R"({"version":"0.1.21","build":103,"apk":"http://x/a","sha256":"AB","size":5})";
  const Case cases[] = {
      {"moved permanently", {301, "", "Location: http://127.0.0.1:1/elsewhere\r\n"}, "HTTP 301"},
      {"found", {302, good, "Location: /larkwing-zireze/latest.json\r\n"}, "HTTP 302"},
      {"server error", {500, good}, "HTTP 500"},
      {"no manifest", {200, R"({"version":"0.1.21","build":103})"}, "malformed update manifest"},
      {"an array", {200, "[1,2]"}, "update manifest is a JSON array, not an object"},
      {"a string", {200, R"("hello")"}, "update manifest is a JSON string, not an object"},
      {"not UTF-8",
       {200, R"({"version":"0.1.)" + QByteArray("\xff\xfe", 2) + R"(","build":1})"},
       "update manifest is not UTF-8"},
      {"not JSON", {200, "<html>"}, "Invalid JSON"},
      {"over 64 KiB",
       {200, good.left(good.size() - 1) + ",\"pad\":\"" + QByteArray(70 * 1024, 'a') + "\"}"},
       "update manifest exceeds 65536 bytes"},
  };
  for (const Case& c : cases) {
    http.set("/larkwing-zireze/latest.json", c.answer);
    // Only the start of the message is compared, which leaves room for details after it, such as
    // what follows "Invalid JSON".
    EXPECT_TRUE(checkFailure().startsWith(c.failure))
        << c.what << ": " << checkFailure().toStdString();
  }
  // Redirects are never followed: only the manifest path was ever asked for.
  EXPECT_EQ(http.requested.filter(QStringLiteral("elsewhere")), QStringList());

  // The "arm" variant has no hash or size while "x86" is complete. The check must drop the
  // incomplete one without rejecting the whole manifest.
  http.set(
      "/larkwing-zireze/latest.json",
      {200,
       R"({"version":"0.1.21","build":103,"apk":"http://x/a","sha256":"ABCD","size":5,)"
       R"("variants":{"arm":{"apk":"http://x/b"},"x86":{"apk":"http://x/c","sha256":"EF","size":2}}})"});
  auto u = updater();
  const lw::UpdateInfo info = runTask(u.check());
  EXPECT_EQ(info.build, 103);
  // The manifest says "ABCD"; hashes are lowered on reading so that they can be compared with
  // computed hex.
  EXPECT_EQ(info.artifact.sha256, QStringLiteral("abcd"));
  EXPECT_EQ(info.variants.keys(), QStringList({QStringLiteral("x86")}));
  // The ABIs are tried in the order given: "arm" has no usable variant, so "x86" is chosen before
  // the default package.
  EXPECT_EQ(info.artifactFor({QStringLiteral("arm"), QStringLiteral("x86")}).apk,
            QStringLiteral("http://x/c"));
}

TEST_F(UpdaterTest, AStalledTransferTimesOut) {
  // The last field makes the server accept the request and stay silent; 300 ms then appears in the
  // message as 0.3 s.
  http.set("/larkwing-zireze/latest.json", {200, "", "", {}, true});
  EXPECT_TRUE(checkFailure(std::chrono::milliseconds(300))
                  .startsWith(QStringLiteral("the update server sent nothing for 0.3 s")));
}

TEST_F(UpdaterTest, TheDownloadIsCheckedByHashAndSizeAndLeavesNothingOnFailure) {
  const QByteArray package(3000, 'p');
  // The default package has a body, hash and size that don't fit together, so choosing it by
  // mistake would fail the download.
  http.set("/pkg/default", {200, "wrong"});
  http.set("/pkg/x86", {200, package});
  lw::UpdateInfo info;
  info.version = QStringLiteral("0.1.21");
  info.build = 103;
  info.artifact = {http.url("/pkg/default").toString(), QStringLiteral("00"), 10};
  info.variants.insert(
      QStringLiteral("x86"),
      {http.url("/pkg/x86").toString(), QString::fromLatin1(sha256Hex(package)), package.size()});
  // "arm64" comes first but has no variant, which makes the updater move on to "x86".
  channel->abis = {QStringLiteral("arm64"), QStringLiteral("x86")};

  QList<std::pair<qint64, qint64>> progress;
  auto u = updater();
  // The path returned must be the same one handed to the channel for installing.
  const QString path = runTask(u.downloadAndInstall(info, [&](qint64 received, qint64 total) {
    progress.append({received, total});
  }));
  EXPECT_EQ(channel->installed, QStringList({path}));
  EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("larkwing-update-103.apk"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), package);
  // In Qt's permission bits the two low hex digits belong to group and others, so a mask of 0x0077
  // that gives 0 means that neither can read, write or enter the directory.
  const QFile::Permissions dirPerms = QFileInfo(QFileInfo(path).path()).permissions();
  EXPECT_TRUE(dirPerms.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  EXPECT_EQ(int(dirPerms) & 0x0077, 0) << "a private directory";
  ASSERT_FALSE(progress.isEmpty());
  // The last report has to be the full size: 3000 bytes received of 3000.
  EXPECT_EQ(progress.last(), std::make_pair(qint64(3000), qint64(3000)));
  // A successful download leaves its package in place for the installer. It is removed here
  // because the failure cases below expect an empty temporary directory.
  QDir(QFileInfo(path).path()).removeRecursively();

  // `declared` and `sha256` go into the update info, not into the HTTP answer, so a case can make
  // the two disagree.
  struct Case {
    const char* what;
    Answer answer;
    qint64 declared;
    QString sha256;
    QString failure;
  };
  const QString goodSha = QString::fromLatin1(sha256Hex(package));
  const Case failures[] = {
      // The answer claims 10 MB and stalls after size + 1 bytes: the check fires on that chunk.
      {"one byte over",
       {200, package + "x", "", 10'000'000},
       3000,
       goodSha,
       QStringLiteral("download exceeds the declared 3001 > 3000 bytes")},
      {"hash mismatch",
       {200, package},
       3000,
       QString(64, u'0'),
       QStringLiteral("checksum mismatch: expected ") + QString(64, u'0') +
           QStringLiteral(", got ") + goodSha},
      {"not found", {404, "gone"}, 3000, goodSha, QStringLiteral("HTTP 404")},
      {"redirected",
       {301, "", "Location: /pkg/x86\r\n"},
       3000,
       goodSha,
       QStringLiteral("HTTP 301")},
  };
  for (const Case& c : failures) {
    http.set("/pkg/x86", c.answer);
    // Only the "x86" entry changes between cases; the channel still reports the same ABIs, so this
    // entry is the one downloaded.
    info.variants[QStringLiteral("x86")] = {http.url("/pkg/x86").toString(), c.sha256, c.declared};
    // The channel is shared by all updaters of the fixture and still holds the path from the
    // download that succeeded.
    channel->installed.clear();
    // Bounds the wait in the stalled case. Since the exact message is compared, a timeout there
    // would not pass for the size check.
    auto again = updater(std::chrono::milliseconds(5000));
    try {
      runTask(again.downloadAndInstall(info, {}));
      // Reached only when the download did not throw, which is wrong for each of these cases.
      ADD_FAILURE() << c.what;
    } catch (const lw::Error& e) {
      EXPECT_EQ(e.message(), c.failure) << c.what;
    }
    // Neither the partial file nor its directory may remain, and the installer must not have been
    // called.
    EXPECT_EQ(leftInTemp(), QStringList()) << c.what;
    EXPECT_EQ(channel->installed, QStringList()) << c.what;
  }
}

// Answers the confirmation with a preset value and records what was shown. Each dialog adds three
// strings to `asked` (button label, title, body), so a size of 3 means exactly one dialog.
class FakeAboutScreen : public lw::AboutScreen {
 public:
  bool answer = true;
  bool shown = true;
  QStringList asked, snacks;
  QCoro::Task<bool> confirm(QString confirmLabel, QString title, QString body) override {
    asked << confirmLabel << title << body;
    co_return answer;
  }
  bool isShown() const override { return shown; }
  void showSnack(QString text) override { snacks << text; }
};

TEST_F(UpdaterTest, TheAboutScreenCheck) {
  const auto& en = lw::lookupAppLocalizations(QStringLiteral("en"));
  FakeAboutScreen screen;
  QList<QUrl> opened;
  // The check gets a factory for updaters and a function that opens an address; here the latter
  // only records the address and reports success.
  lw::AboutUpdateCheck check(
      screen, en, [this] { return std::make_unique<lw::Updater>(updater()); },
      [&opened](QUrl url) -> QCoro::Task<bool> {
        opened.append(url);
        co_return true;
      });

  // The version text is higher but the build equals the installed 102. The build number decides,
  // so this counts as up to date, and the message names the installed version.
  http.set("/larkwing-zireze/latest.json",
           {200, R"({"version":"9.9","build":102,"apk":"a","sha256":"AB","size":5})"});
  runTask(check.checkForUpdates(false));
  EXPECT_EQ(screen.snacks, QStringList({QStringLiteral("You have the latest version (0.1.20)")}));
  EXPECT_FALSE(check.busy());

  // Build 103 is above the installed 102, so the user is asked before the page is opened.
  http.set("/larkwing-zireze/latest.json",
           {200, R"({"version":"0.1.21","build":103,"apk":"a","sha256":"AB","size":5})"});
  runTask(check.checkForUpdates(false));
  ASSERT_EQ(screen.asked.size(), 3);
  EXPECT_EQ(screen.asked[0], QStringLiteral("Open download page"));
  EXPECT_EQ(screen.asked[1], QStringLiteral("Update available"));
  EXPECT_TRUE(screen.asked[2].startsWith(
      QStringLiteral("Version 0.1.21 (build 103) is available; installed: 0.1.20 (build 102).")));
  EXPECT_EQ(opened, QList<QUrl>({lw::updateDownloadPageUrl()}));

  // The same manifest is still served, so the dialog appears again; refusing it must leave the one
  // address from before.
  screen.answer = false;
  runTask(check.checkForUpdates(false));
  EXPECT_EQ(opened.size(), 1) << "declined: nothing opened";

  http.set("/larkwing-zireze/latest.json", {301, "", "Location: /x\r\n"});
  // The list still holds the message of the first check, which would break the exact comparison
  // below.
  screen.snacks.clear();
  runTask(check.checkForUpdates(false));
  EXPECT_EQ(screen.snacks, QStringList({QStringLiteral("Update failed: HTTP 301")}));
  // The busy flag has to drop after a failure too, not only after a check that succeeded.
  EXPECT_FALSE(check.busy());
}

}  // namespace updater_test
