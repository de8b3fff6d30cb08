// Tossing survives being killed at any point: a child process tosses a spool of bundles into a
// file-backed store (each message written together with its entry's toss progress) and is killed
// with SIGKILL at random moments; after the last run every message is stored exactly once.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/runtime/clock.h"
#include "core/runtime/json.h"
#include "ftn/spool_tosser.h"
#include "ftn/tests/pkt_test_bytes.h"
#include "ftn/zip_archive.h"
#include "testing/async_testing.h"
#include "testing/fake_spool_toss_store.h"

namespace lw {
namespace {
namespace spool_toss_crash_test {

using namespace lw::pkt_test;
constexpr int kBundles = 50;
const char* const kDirVariable = "LW_TOSS_CRASH_DIR";

Json loadState(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return Json{{"progress", Json::object()}, {"done", Json::array()}, {"stored", Json::array()}};
  return parseJsonUtf8(f.readAll());
}

void saveState(const QString& path, const Json& state) {
  QSaveFile f(path);  // written whole, then renamed over: a kill leaves the old or the new state
  if (!f.open(QIODevice::WriteOnly)) throw StateError(QStringLiteral("cannot write state"));
  f.write(writeJsonUtf8(state));
  if (!f.commit()) throw StateError(QStringLiteral("cannot commit state"));
}

// The child: one toss run over the spool in the directory, as the engine's consumer would store it.
TEST(SpoolTossCrash, DISABLED_Child) {
  const QString dir = qEnvironmentVariable(kDirVariable);
  ASSERT_FALSE(dir.isEmpty());
  const QString statePath = dir + "/state.json";
  Json state = loadState(statePath);
  testing::FakeSpoolTossStore store;
  for (int i = 1; i <= kBundles; ++i) {
    const std::string key = std::to_string(i);
    bool done = false;
    for (const auto& d : state["done"]) done = done || d == key;
    if (done) continue;
    SpoolEntry::Fields f;
    f.id = i;
    f.serverId = 1;
    f.filename = QStringLiteral("%1.mo0").arg(i, 8, 16, QLatin1Char('0'));
    f.kind = SpoolFileKind::bundle;
    f.tossProgress = state["progress"].value(key, 0);
    store.entries.append(SpoolEntry(f));
  }
  ServerConfig::Fields sf;
  sf.id = 1;
  FtnSpoolTosser tosser(store, SystemClock::instance());
  bool finished = false;
  tosser.tossPending(ServerConfig(sf), dir + "/spool")
      .listen(
          [&](const SyncEvent& e) {
            if (const auto* m = std::get_if<SyncMessageReceived>(&e)) {
              state["stored"].push_back(m->message.subject().toStdString());
              state["progress"][std::to_string(*m->spoolEntryId)] = *m->indexInEntry + 1;
              saveState(statePath, state);
            } else if (const auto* d = std::get_if<SyncSpoolFileDone>(&e)) {
              state["done"].push_back(std::to_string(d->spoolEntryId));
              saveState(statePath, state);
            }
          },
          [&](std::exception_ptr) { finished = true; }, [&] { finished = true; });
  ASSERT_TRUE(testing::spinUntil([&] { return finished; }, 60000));
}

TEST(SpoolTossCrash, KilledTossesStoreEveryMessageOnce) {
  QTemporaryDir tmp;
  ASSERT_TRUE(QDir().mkpath(tmp.path() + "/spool"));
  QStringList expected;
  for (int i = 1; i <= kBundles; ++i) {
    QList<ZipMember> members;
    for (int p = 0; p < 2; ++p) {
      QByteArray pkt = plainHeader();
      for (int m = 0; m < 3; ++m) {
        const QByteArray subject =
            QStringLiteral("b%1p%2m%3")
                .arg(QString::number(i), QString::number(p), QString::number(m))
                .toLatin1();
        expected.append(QString::fromLatin1(subject));
        pkt += packed("Point", "Hub", subject, "text\r");
      }
      members.append(ZipMember{QStringLiteral("p%1.pkt").arg(p), pkt + terminator(), std::nullopt});
    }
    QFile f(tmp.path() + QStringLiteral("/spool/%1.mo0").arg(i, 8, 16, QLatin1Char('0')));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(writeZipArchive(members));
  }
  auto startChild = [&](QProcess& child) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(kDirVariable, tmp.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=SpoolTossCrash.DISABLED_Child"});
    return child.waitForStarted(10000);
  };
  auto storedCount = [&] { return loadState(tmp.path() + "/state.json")["stored"].size(); };

  int killPoints = 0;
  auto* random = QRandomGenerator::global();
  for (int run = 0; run < 40 && storedCount() < size_t(expected.size()); ++run) {
    QProcess child;
    ASSERT_TRUE(startChild(child));
    // Let it toss for a while: from before its first message to well into the spool. (Steps of
    // up to 15 messages: a child that stores quickly overshoots its step before it is killed,
    // and with steps of up to 40 a fast run could end in fewer than ten kills.)
    const size_t before = storedCount();
    const size_t target = before + random->bounded(1, 16);
    QElapsedTimer timer;
    timer.start();
    while (child.state() == QProcess::Running && storedCount() < target && timer.elapsed() < 20000)
      child.waitForFinished(random->bounded(1, 4));
    if (child.state() == QProcess::Running) {
      child.kill();  // SIGKILL
      ++killPoints;
    }
    child.waitForFinished(10000);
  }
  QProcess last;
  ASSERT_TRUE(startChild(last));
  ASSERT_TRUE(last.waitForFinished(60000));
  EXPECT_EQ(last.exitCode(), 0) << last.readAll().toStdString();

  const Json state = loadState(tmp.path() + "/state.json");
  QStringList stored;
  for (const auto& s : state["stored"]) stored.append(QString::fromStdString(s.get<std::string>()));
  EXPECT_EQ(state["done"].size(), size_t(kBundles));
  stored.sort();
  expected.sort();
  EXPECT_EQ(stored, expected);  // every message exactly once
  EXPECT_GE(killPoints, 10);
  std::printf("spool toss crash test: %d kill points\n", killPoints);
}

}  // namespace spool_toss_crash_test
}  // namespace
}  // namespace lw
