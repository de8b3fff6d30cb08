#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <tuple>

#include "core/runtime/atomic_file.h"
#include "core/runtime/clock.h"
#include "core/runtime/json.h"
#include "core/runtime/uncaught.h"
#include "ftn/inbound_sink.h"
#include "testing/await_task.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace inbound_sink_test {

using testing::awaitTask;
constexpr qint64 MiB = 1024 * 1024;

class FixedClock final : public Clock {
 public:
  explicit FixedClock(qint64 ms) : _ms(ms) {}
  qint64 nowMillis() const override { return _ms; }

 private:
  qint64 _ms;
};

class SinkTest : public ::testing::Test {
 protected:
  QString dir() const { return _tmp.path() + QStringLiteral("/server_1"); }
  QString partial() const { return dir() + QStringLiteral("/.partial"); }

  std::unique_ptr<FileSpoolSink> makeSink(FileSpoolSink::FreeSpaceProbe probe = {},
                                          FileSpoolSink::Ledger ledger = {}) {
    QDir().mkpath(dir());
    return std::make_unique<FileSpoolSink>(
        dir(), std::move(probe),
        [this](ReceivedSpoolFile f) -> QCoro::Task<void> {
          if (failCallback) throw StateError(QStringLiteral("insert failed"));
          // The row is written before the file shows up under its final name.
          fileVisibleAtCallback = QFile::exists(dir() + u'/' + f.name);
          received.append(f);
          co_return;
        },
        &clock, std::move(ledger));
  }
  // A ledger over `received`: a record is there while the list holds it.
  FileSpoolSink::Ledger ledger() {
    return FileSpoolSink::Ledger{
        [this](ReceivedSpoolFile f) -> QCoro::Task<bool> { co_return received.contains(f); },
        [this](ReceivedSpoolFile f) -> QCoro::Task<void> {
          forgotten.append(f);
          received.removeAll(f);
          co_return;
        }};
  }
  // The files directly in `path`, hidden ones included.
  static QStringList filesIn(const QString& path) {
    return QDir(path).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }

  static void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  static void sparseFile(const QString& path, qint64 size, qint64 mtimeMs) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(f.resize(size));
    ASSERT_TRUE(
        f.setFileTime(QDateTime::fromMSecsSinceEpoch(mtimeMs), QFileDevice::FileModificationTime));
  }
  static QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }

  QTemporaryDir _tmp;
  FixedClock clock{QDateTime::currentMSecsSinceEpoch()};
  QList<ReceivedSpoolFile> received;
  bool failCallback = false;
  bool fileVisibleAtCallback = true;
  QList<ReceivedSpoolFile> forgotten;
};

// Fails every rename whose target ends in `failingSuffix` (a crash just before the rename).
QString failingSuffix;
bool renameFailingOne(const QString& from, const QString& to, bool replace) {
  if (!failingSuffix.isEmpty() && to.endsWith(failingSuffix)) {
    errno = EIO;
    return false;
  }
  const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
  if (!replace && QFileInfo::exists(to)) {
    errno = EEXIST;
    return false;
  }
  return ::rename(a.constData(), b.constData()) == 0;
}

class FailingRenames {
 public:
  explicit FailingRenames(QString suffix) {
    failingSuffix = std::move(suffix);
    _previous = atomic_file_testing::setRenameFunction(&renameFailingOne);
  }
  ~FailingRenames() {
    atomic_file_testing::setRenameFunction(_previous);
    failingSuffix.clear();
  }

 private:
  atomic_file_testing::RenameFunction _previous;
};

TEST_F(SinkTest, OfferKeys) {
  EXPECT_EQ(FileSpoolSink::fnv32(QString()), QStringLiteral("811c9dc5"));
  EXPECT_EQ(FileSpoolSink::fnv32(QStringLiteral("a")), QStringLiteral("e40c292c"));
  EXPECT_EQ(FileSpoolSink::offerKey("a.pkt", 10, 99, "a.pkt"), QStringLiteral("a.pkt.10.99"));
  const auto k1 = FileSpoolSink::offerKey("a_b.pkt", 10, 99, "a b.pkt");
  const auto k2 = FileSpoolSink::offerKey("a_b.pkt", 10, 99, "a:b.pkt");
  EXPECT_EQ(k1, "a_b.pkt.10.99." + FileSpoolSink::fnv32("a b.pkt"));
  EXPECT_NE(k1, k2);
}

TEST_F(SinkTest, ResumeAbortHoldAndCommit) {
  auto sink = makeSink();
  auto f = awaitTask(sink->begin("a.pkt", 6, 7, "A.PKT"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->resumeOffset(), 0);
  f->write("abc");
  awaitTask(f->abort());
  const QString part = partial() + u'/' + FileSpoolSink::offerKey("a.pkt", 6, 7, "A.PKT") + ".part";
  EXPECT_TRUE(QFile::exists(part));  // data kept for a resume

  f = awaitTask(sink->begin("a.pkt", 6, 7, "A.PKT"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->resumeOffset(), 3);
  f->write("def");
  awaitTask(f->hold());
  EXPECT_FALSE(QFile::exists(part));
  const QString held = part.left(part.size() - 5) + ".held";
  EXPECT_TRUE(QFile::exists(held));

  const qint64 reserved = sink->sessionBytes();
  EXPECT_EQ(reserved, 9);  // 6 at first, then the 3 still missing
  f = awaitTask(sink->begin("a.pkt", 6, 7, "A.PKT"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->resumeOffset(), 6);
  EXPECT_EQ(sink->sessionBytes(), reserved);  // a complete file reserves nothing
  EXPECT_FALSE(sink->wasCommitted("a.pkt", 6, 7, "A.PKT"));
  awaitTask(f->commit());
  EXPECT_EQ(readFile(dir() + "/a.pkt"), "abcdef");
  EXPECT_FALSE(QFile::exists(held));
  ASSERT_EQ(received.size(), 1);
  EXPECT_EQ(received[0], (ReceivedSpoolFile{"A.PKT", "a.pkt", 6}));
  EXPECT_FALSE(fileVisibleAtCallback);
  EXPECT_TRUE(sink->wasCommitted("a.pkt", 6, 7, "A.PKT"));
  // The keys survive the sink.
  auto again = makeSink();
  EXPECT_TRUE(again->wasCommitted("a.pkt", 6, 7, "A.PKT"));
  EXPECT_FALSE(again->wasCommitted("a.pkt", 6, 8, "A.PKT"));

  // An empty partial is deleted by abort.
  f = awaitTask(sink->begin("b.pkt", 4, 1, "b.pkt"));
  awaitTask(f->abort());
  EXPECT_FALSE(QFile::exists(partial() + "/b.pkt.4.1.part"));
}

// A new file is made while the sender answers our M_GET: its folder is made again when it was
// removed since, and a file that cannot be made fails its first write (or its commit, when it
// has no data) as "Cannot open", leaving nothing recorded.
TEST_F(SinkTest, ANewFileIsMadeWhenFirstNeededAndItsFailureComesWithIt) {
  auto sink = makeSink();
  auto f = awaitTask(sink->begin("a.pkt", 3, 1, "a.pkt"));
  f->write("abc");
  awaitTask(f->commit());

  ASSERT_TRUE(QDir(partial()).removeRecursively());
  f = awaitTask(sink->begin("b.pkt", 3, 1, "b.pkt"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->resumeOffset(), 0);
  f->write("def");
  awaitTask(f->commit());
  EXPECT_EQ(readFile(dir() + "/b.pkt"), "def");

  // ".partial" turned into a plain file: no partial file can be made in it.
  ASSERT_TRUE(QDir(partial()).removeRecursively());
  writeFile(partial(), "not a folder");
  for (const qint64 size : {qint64(3), qint64(0)}) {
    SCOPED_TRACE(size);
    f = awaitTask(sink->begin("c.pkt", size, 1, "c.pkt"));
    ASSERT_TRUE(f);
    try {
      if (size > 0)
        f->write("ghi");
      else
        awaitTask(f->commit());
      ADD_FAILURE() << "no failure";
    } catch (const SpoolFileError& e) {
      EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot open ") + partial() + u'/'))
          << e.message().toStdString();
    }
    awaitTask(f->abort());
  }
  EXPECT_EQ(received.size(), 2);
  EXPECT_FALSE(QFile::exists(dir() + "/c.pkt"));
}

// begin() returns before any disk work for a new file starts: its caller answers the offer
// first. The file is made on a disk thread from the event loop's next turn.
TEST_F(SinkTest, ANewFileIsMadeFromTheEventLoopsNextTurn) {
  auto sink = makeSink();
  auto f = awaitTask(sink->begin("a.pkt", 3, 1, "a.pkt"));
  ASSERT_TRUE(f);
  const QString path = partial() + "/a.pkt.3.1.part";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(QFile::exists(path));
  for (int i = 0; i < 200 && !QFile::exists(path); ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(QFile::exists(path));
  f->write("abc");
  awaitTask(f->commit());
  EXPECT_EQ(readFile(dir() + "/a.pkt"), "abc");
}

TEST_F(SinkTest, ShrunkOfferIsReceivedFromTheStart) {
  auto sink = makeSink();
  writeFile(partial() + "/a.pkt.3.1.part", "xxxxx");
  auto f = awaitTask(sink->begin("a.pkt", 3, 1, "a.pkt"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->resumeOffset(), 0);
  EXPECT_EQ(sink->sessionBytes(), 3);
  f->write("abc");
  awaitTask(f->commit());
  EXPECT_EQ(readFile(dir() + "/a.pkt"), "abc");
}

TEST_F(SinkTest, FailedRecordLeavesNothingInTheSpool) {
  auto sink = makeSink();
  auto f = awaitTask(sink->begin("a.pkt", 3, 1, "a.pkt"));
  f->write("abc");
  failCallback = true;
  EXPECT_THROW(awaitTask(f->commit()), StateError);
  EXPECT_FALSE(QFile::exists(dir() + "/a.pkt"));
  EXPECT_FALSE(sink->wasCommitted("a.pkt", 3, 1, "a.pkt"));
  failCallback = false;
  f = awaitTask(sink->begin("a.pkt", 3, 1, "a.pkt"));
  EXPECT_EQ(f->resumeOffset(), 3);
  awaitTask(f->commit());
  EXPECT_EQ(readFile(dir() + "/a.pkt"), "abc");
}

TEST_F(SinkTest, UniqueFinalNames) {
  auto sink = makeSink();
  writeFile(dir() + "/a.pkt", "1");
  writeFile(dir() + "/a_1.pkt", "2");
  writeFile(dir() + "/README", "3");
  for (const auto& [name, expected] :
       {std::pair{"a.pkt", "a_2.pkt"}, std::pair{"README", "README_1"}}) {
    auto f = awaitTask(sink->begin(name, 1, 1, name));
    f->write("x");
    awaitTask(f->commit());
    EXPECT_EQ(received.last().name, QString::fromLatin1(expected));
    EXPECT_EQ(readFile(dir() + u'/' + QString::fromLatin1(expected)), "x");
  }
}

TEST_F(SinkTest, SizeAndRoomLimits) {
  auto sink = makeSink();
  EXPECT_FALSE(awaitTask(sink->begin("big", 300 * MiB, 1, "big")));
  EXPECT_FALSE(awaitTask(sink->begin("big", 256 * MiB + 1, 1, "big")));
  EXPECT_FALSE(QDir(partial()).exists());  // nothing created
  // Offers up to 256 MiB are begun (larger than what the tosser reads into memory).
  const QList<qint64> sizes{128 * MiB + 1, 256 * MiB, 256 * MiB, 256 * MiB};
  for (int i = 0; i < sizes.size(); ++i) {
    const QString name = QStringLiteral("f%1").arg(i);
    auto f = awaitTask(sink->begin(name, sizes[i], 1, name));
    ASSERT_TRUE(f) << i;
    awaitTask(f->abort());
  }
  // 1 GiB per sink: with 896 MiB + 1 begun, 200 MiB is refused and the rest up to 1 GiB is not.
  EXPECT_FALSE(awaitTask(sink->begin("more", 200 * MiB, 1, "more")));
  EXPECT_TRUE(awaitTask(sink->begin("rest", 128 * MiB - 1, 1, "rest")));
  EXPECT_EQ(sink->sessionBytes(), FileSpoolSink::maxSessionBytes);
  EXPECT_FALSE(awaitTask(sink->begin("one", 1, 1, "one")));

  // 2 GiB per spool, counting what was there at construction.
  sparseFile(dir() + "/old.bin", FileSpoolSink::maxSpoolBytes - 10, clock.nowMillis());
  auto full = makeSink();
  EXPECT_FALSE(awaitTask(full->begin("x", 11, 1, "x")));
  EXPECT_TRUE(awaitTask(full->begin("x", 10, 1, "x")));
  QFile::remove(dir() + "/old.bin");

  // The free-space margin.
  auto probed = makeSink(
      [](const QString&) { return std::optional<qint64>(FileSpoolSink::minFreeBytes + 100); });
  EXPECT_FALSE(awaitTask(probed->begin("y", 101, 1, "y")));
  EXPECT_TRUE(awaitTask(probed->begin("y", 100, 1, "y")));
}

TEST_F(SinkTest, CommittedKeysFile) {
  const QString keysPath = dir() + "/.committed-keys.json";
  Json keys = Json::array();
  for (int i = 0; i < 1000; ++i) keys.push_back("k" + std::to_string(i));
  writeFile(keysPath, writeJsonUtf8(keys));
  auto sink = makeSink();
  auto f = awaitTask(sink->begin("a", 1, 1, "a"));
  f->write("x");
  awaitTask(f->commit());
  auto stored = parseJsonUtf8(readFile(keysPath));
  ASSERT_EQ(stored.size(), 1000u);
  EXPECT_EQ(stored.front(), "k1");
  EXPECT_EQ(stored.back(), "a.1.1");
  // A key already present moves to the end.
  writeFile(keysPath, R"(["a.1.1","b"])");
  auto moved = makeSink();
  f = awaitTask(moved->begin("a", 1, 1, "a"));
  awaitTask(f->commit());
  EXPECT_EQ(parseJsonUtf8(readFile(keysPath)), parseJsonUtf8(R"(["b","a.1.1"])"));

  const std::vector<std::pair<QByteArray, bool>> files = {{R"({"b.0.0":1})", false},
                                                          {R"([1,"b.0.0",null])", true},
                                                          {"not json", false},
                                                          {R"(["b.0.0"])", true}};
  for (const auto& [content, present] : files) {
    writeFile(keysPath, content);
    EXPECT_EQ(makeSink()->wasCommitted("b", 0, 0, "b"), present) << content.toStdString();
  }
}

// wasCommitted() answers what the kept list holds, in this sink and in the next one that reads
// the list: a key listed twice in the file is one key, the oldest goes when a commit passes 1000
// keys, and a forgotten key is gone.
TEST_F(SinkTest, WasCommittedAnswersWhatTheKeptListHolds) {
  const QString keysPath = dir() + "/.committed-keys.json";
  Json keys = Json::array();
  keys.push_back("k1.0.0");
  for (int i = 0; i < 1000; ++i) keys.push_back("k" + std::to_string(i) + ".0.0");
  writeFile(keysPath, writeJsonUtf8(keys));
  auto sink = makeSink();
  EXPECT_TRUE(sink->wasCommitted("k0", 0, 0, "k0"));
  auto f = awaitTask(sink->begin("a", 1, 1, "a"));
  f->write("x");
  awaitTask(f->commit());
  sink->forgetCommitted("k500", 0, 0, "k500");
  const Json stored = parseJsonUtf8(readFile(keysPath));
  EXPECT_EQ(stored.size(), 999u);
  auto reread = makeSink();
  struct Row {
    const char* name;
    qint64 sizeAndTime;
    bool committed;
  };
  const Row rows[] = {{"k0", 0, false},  {"k1", 0, true}, {"k2", 0, true}, {"k500", 0, false},
                      {"k999", 0, true}, {"a", 1, true},  {"b", 1, false}};
  for (const Row& row : rows) {
    const qint64 n = row.sizeAndTime;
    const std::string key = row.name + ('.' + std::to_string(n)) + '.' + std::to_string(n);
    EXPECT_EQ(sink->wasCommitted(row.name, n, n, row.name), row.committed) << key;
    EXPECT_EQ(reread->wasCommitted(row.name, n, n, row.name), row.committed) << key;
    EXPECT_EQ(std::count(stored.begin(), stored.end(), Json(key)), row.committed ? 1 : 0) << key;
  }
}

TEST_F(SinkTest, SweepAtConstruction) {
  const qint64 now = clock.nowMillis();
  const qint64 day = 24 * 3600 * 1000LL;
  sparseFile(partial() + "/old.1.1.part", 10, now - 8 * day);
  sparseFile(partial() + "/older.1.1.part", 200 * MiB, now - 2 * day);
  sparseFile(partial() + "/newer.1.1.part", 100 * MiB, now - day);
  sparseFile(partial() + "/ancient.1.1.held", 300 * MiB, now - 30 * day);
  // An old partial file that an unfinished commit names stays with its journal.
  sparseFile(partial() + "/j.pkt.1.1.part", 1, now - 30 * day);
  writeFile(partial() + "/j.pkt.1.1.commit",
            R"({"key":"j.pkt.1.1","partial":"j.pkt.1.1.part","wireName":"j.pkt","name":"j.pkt",)"
            R"("size":1,"recorded":false})");
  // A final name that a journal still has to fill stays, whatever it ends in.
  sparseFile(dir() + "/k.part", 1, now - 30 * day);
  writeFile(partial() + "/k.part.1.1.commit",
            R"({"key":"k.part.1.1","partial":"k.part.1.1.part","wireName":"k.part",)"
            R"("name":"k.part","size":1,"recorded":true})");
  // Directly in the spool directory: a cut-off partial file and temporaries of atomic writes go,
  // however new; a queued attachment whose own name ends in ".part" and committed files stay.
  sparseFile(dir() + "/cut.pkt.part", 10, now);
  sparseFile(dir() + "/.00000001.pkt.part", 10, now);
  sparseFile(dir() + "/..committed-keys.json.part", 10, now);
  sparseFile(dir() + "/att-00000001-1-queued.part", 10, now - 30 * day);
  sparseFile(dir() + "/a.pkt", 5, now - 30 * day);
  auto sink = makeSink();
  EXPECT_FALSE(QFile::exists(partial() + "/old.1.1.part"));
  EXPECT_FALSE(QFile::exists(partial() + "/older.1.1.part"));
  EXPECT_TRUE(QFile::exists(partial() + "/newer.1.1.part"));
  EXPECT_TRUE(QFile::exists(partial() + "/ancient.1.1.held"));
  EXPECT_TRUE(QFile::exists(partial() + "/j.pkt.1.1.part"));
  EXPECT_TRUE(QFile::exists(partial() + "/j.pkt.1.1.commit"));
  EXPECT_EQ(filesIn(dir()), (QStringList{"a.pkt", "att-00000001-1-queued.part", "k.part"}));
  EXPECT_EQ(sink->spoolBytes(), 10 + 5 + 1 + 100 * MiB + 300 * MiB + 1 +
                                    QFileInfo(partial() + "/j.pkt.1.1.commit").size() +
                                    QFileInfo(partial() + "/k.part.1.1.commit").size());
}

// The ".part" files in ".partial" are kept up to 256 MiB in all; beyond, the oldest go first.
TEST_F(SinkTest, SweepKeepsAtMost256MiBOfPartialFiles) {
  const qint64 now = clock.nowMillis();
  const qint64 day = 24 * 3600 * 1000LL;
  for (const auto& [older, olderKept] :
       {std::pair{156 * MiB, true}, std::pair{156 * MiB + 1, false}}) {
    sparseFile(partial() + "/older.1.1.part", older, now - 2 * day);
    sparseFile(partial() + "/newer.1.1.part", 100 * MiB, now - day);
    makeSink();
    EXPECT_EQ(QFile::exists(partial() + "/older.1.1.part"), olderKept) << older;
    EXPECT_TRUE(QFile::exists(partial() + "/newer.1.1.part"));
    QFile::remove(partial() + "/older.1.1.part");
  }
}

TEST_F(SinkTest, CommitHeld) {
  writeFile(partial() + "/a.pkt.3.1.held", "abc");
  writeFile(partial() + "/b_c.pkt.2.1." + FileSpoolSink::fnv32("b c.pkt") + ".held", "de");
  writeFile(partial() + "/short.pkt.9.1.held", "abc");
  writeFile(partial() + "/foreign.held", "abc");
  writeFile(partial() + "/d.pkt.3.1.part", "abc");
  auto sink = makeSink();
  const auto names = awaitTask(sink->commitHeld());
  EXPECT_EQ(names, (QStringList{"a.pkt", "b_c.pkt"}));
  EXPECT_EQ(readFile(dir() + "/b_c.pkt"), "de");
  EXPECT_EQ(received.first(), (ReceivedSpoolFile{"a.pkt", "a.pkt", 3}));
  EXPECT_TRUE(QFile::exists(partial() + "/short.pkt.9.1.held"));
  EXPECT_TRUE(QFile::exists(partial() + "/foreign.held"));
  EXPECT_TRUE(QFile::exists(partial() + "/d.pkt.3.1.part"));
  EXPECT_TRUE(sink->wasCommitted("a.pkt", 3, 1, "a.pkt"));
  EXPECT_TRUE(sink->wasCommitted("b_c.pkt", 2, 1, "b c.pkt"));
}

// ND: a file is secured as held before its M_GOT. A crash afterwards (the sink and the file are
// dropped without hold or commit) leaves it for the next start, which commits it once, also when
// the clock has moved 8 days; a session that ended normally leaves it waiting for its re-offer.
TEST_F(SinkTest, SecuredHeldFileIsCommittedAfterACrashOnly) {
  const QString key = FileSpoolSink::offerKey("a.pkt", 3, 7, "a.pkt");
  for (const bool sessionEnded : {false, true}) {
    SCOPED_TRACE(sessionEnded ? "session ended" : "crash");
    QDir(dir()).removeRecursively();
    received.clear();
    {
      auto sink = makeSink({}, ledger());
      auto f = awaitTask(sink->begin("a.pkt", 3, 7, "a.pkt"));
      f->write("abc");
      awaitTask(f->secureHeld());
      EXPECT_EQ(filesIn(partial()), QStringList{key + ".held"});  // before the M_GOT goes out
      if (sessionEnded) awaitTask(f->hold());
    }
    FixedClock later(clock.nowMillis() + 8 * 24 * 3600 * 1000LL);
    auto next = std::make_unique<FileSpoolSink>(
        dir(), FileSpoolSink::FreeSpaceProbe{},
        [this](ReceivedSpoolFile f) -> QCoro::Task<void> {
          received.append(f);
          co_return;
        },
        &later, ledger());
    const FileSpoolSink::Reconciled done = awaitTask(next->reconcile());
    EXPECT_TRUE(done.recorded.isEmpty());
    if (!sessionEnded) {
      EXPECT_EQ(done.recovered, QStringList{"a.pkt"});
      EXPECT_EQ(received, (QList<ReceivedSpoolFile>{{"a.pkt", "a.pkt", 3}}));
      EXPECT_EQ(readFile(dir() + "/a.pkt"), "abc");
      EXPECT_TRUE(next->wasCommitted("a.pkt", 3, 7, "a.pkt"));  // the re-offer is acked unseen
      EXPECT_TRUE(filesIn(partial()).isEmpty());
      EXPECT_TRUE(awaitTask(next->reconcile()).recovered.isEmpty());
      continue;
    }
    // The session's own path: held (and kept through the sweep) until the re-offer takes it up.
    EXPECT_TRUE(done.recovered.isEmpty());
    EXPECT_EQ(filesIn(partial()), (QStringList{key + ".held", key + ".kept"}));
    auto f = awaitTask(next->begin("a.pkt", 3, 7, "a.pkt"));
    EXPECT_EQ(f->resumeOffset(), 3);
    awaitTask(f->secureHeld());
    awaitTask(f->commit());
    EXPECT_EQ(received, (QList<ReceivedSpoolFile>{{"a.pkt", "a.pkt", 3}}));
    EXPECT_TRUE(filesIn(partial()).isEmpty());
  }
}

// What kills leave in ".partial": the temporary file of a journal write, a marker whose held file
// was committed, and a journal of a held file whose record never went in. The start cleans the
// first two and commits the held file from the third once its journal is dropped.
TEST_F(SinkTest, DebrisOfKillsIsCleanedAndAHeldFileWithoutItsRowIsCommitted) {
  writeFile(partial() + "/.h.pkt.2.1.commit.part", R"({"key":"h.p)");
  // Journals that a kill cut short in their first write go; their files wait for a resume.
  writeFile(partial() + "/c.pkt.3.1.part", "ccc");
  writeFile(partial() + "/c.pkt.3.1.commit", "");
  writeFile(partial() + "/group-1-1.commit", R"({"entries":[{"key":"c.pkt.3.1","part)");
  writeFile(partial() + "/gone.pkt.1.1.kept", "");
  writeFile(partial() + "/h.pkt.2.1.held", "hh");
  writeFile(partial() + "/h.pkt.2.1.commit",
            R"({"key":"h.pkt.2.1","partial":"h.pkt.2.1.held","wireName":"h.pkt","name":"h.pkt",)"
            R"("size":2,"recorded":false})");
  auto sink = makeSink({}, ledger());
  EXPECT_EQ(filesIn(partial()),
            (QStringList{"c.pkt.3.1.part", "h.pkt.2.1.commit", "h.pkt.2.1.held"}));
  const FileSpoolSink::Reconciled done = awaitTask(sink->reconcile());
  EXPECT_TRUE(done.recorded.isEmpty());
  EXPECT_EQ(done.recovered, QStringList{"h.pkt"});
  EXPECT_EQ(received, (QList<ReceivedSpoolFile>{{"h.pkt", "h.pkt", 2}}));
  EXPECT_EQ(readFile(dir() + "/h.pkt"), "hh");
  EXPECT_EQ(filesIn(partial()), QStringList{"c.pkt.3.1.part"});
  EXPECT_EQ(awaitTask(sink->begin("c.pkt", 3, 1, "c.pkt"))->resumeOffset(), 3);
}

TEST_F(SinkTest, OfferKeysAreInjectiveForPercentDotsAndNonAscii) {
  // Pairs that a substitution of "%N" in the name, or a careless join, would merge.
  struct Offer {
    QString name;
    qint64 size, time;
    QString offered;
  };
  const QList<Offer> offers = {{"x%2", 5, 9, "x%2"},
                               {"x5", 5, 9, "x5"},
                               {"x%1", 5, 9, "x%1"},
                               {"x%2%3", 5, 9, "x%2%3"},
                               {"a.b", 1, 2, "a.b"},
                               {"a", 1, 2, "a"},
                               {"a.1", 2, 3, "a.1"},
                               {QString::fromUtf8("файл.pkt"), 1, 1, QString::fromUtf8("файл.pkt")},
                               {"_.pkt", 1, 1, QString::fromUtf8("ф.pkt")},
                               {"_.pkt", 1, 1, QString::fromUtf8("ж.pkt")},
                               {"p%1.pkt", 10, 99, "p%1.pkt"},
                               {"p10.pkt", 10, 99, "p10.pkt"}};
  QSet<QString> keys;
  for (const Offer& o : offers)
    keys.insert(FileSpoolSink::offerKey(o.name, o.size, o.time, o.offered));
  EXPECT_EQ(keys.size(), offers.size());
  EXPECT_EQ(FileSpoolSink::offerKey("x%2", 5, 9, "x%2"), "x%2.5.9");
  EXPECT_EQ(FileSpoolSink::offerKey(QString::fromUtf8("файл"), 1, 2, QString::fromUtf8("файл")),
            QString::fromUtf8("файл.1.2"));

  // Through the sink: the file "x%2" received does not make "x5" look received.
  auto sink = makeSink();
  auto f = awaitTask(sink->begin("x%2", 1, 9, "x%2"));
  ASSERT_TRUE(f);
  f->write("a");
  awaitTask(f->commit());
  EXPECT_TRUE(sink->wasCommitted("x%2", 1, 9, "x%2"));
  EXPECT_FALSE(sink->wasCommitted("x5", 1, 9, "x5"));
  EXPECT_FALSE(makeSink()->wasCommitted("x5", 1, 9, "x5"));
  EXPECT_EQ(readFile(dir() + "/x%2"), "a");
  // A held file with "%" and non-ASCII in its name is committed under that name.
  const QString name = QString::fromUtf8("%1ф.pkt");
  writeFile(partial() + u'/' + FileSpoolSink::offerKey(name, 2, 1, name) + ".held", "de");
  EXPECT_EQ(awaitTask(makeSink()->commitHeld()), QStringList{name});
  EXPECT_EQ(readFile(dir() + u'/' + name), "de");
}

TEST_F(SinkTest, FailedRenameOfTheKeysFileKeepsTheOldList) {
  const QString keysPath = dir() + "/.committed-keys.json";
  writeFile(keysPath, R"(["old.1.1"])");
  auto sink = makeSink();
  {
    FailingRenames crash(".committed-keys.json");
    auto f = awaitTask(sink->begin("a", 1, 1, "a"));
    f->write("x");
    awaitTask(f->commit());  // the file is committed; only the list could not be replaced
  }
  EXPECT_EQ(readFile(keysPath), R"(["old.1.1"])");
  EXPECT_EQ(filesIn(dir()), (QStringList{".committed-keys.json", "a"}));  // no temporary left
  EXPECT_TRUE(sink->wasCommitted("a", 1, 1, "a"));                        // kept in memory
  // The next commit writes the whole list, the earlier key included.
  auto f = awaitTask(sink->begin("b", 1, 1, "b"));
  f->write("y");
  awaitTask(f->commit());
  EXPECT_EQ(parseJsonUtf8(readFile(keysPath)), parseJsonUtf8(R"(["old.1.1","a.1.1","b.1.1"])"));
}

// A rename of the committed keys off the event loop that takes its time (a slow disk).
bool slowKeysRenameOffTheEventLoop(const QString& from, const QString& to, bool replace) {
  if (to.endsWith(".committed-keys.json") && QThread::currentThread() != qApp->thread())
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return renameFailingOne(from, to, replace);
}

// A key forgotten while a group's list is on its way to disk: the two writes of the list do not
// run into each other (both once made the same temporary file, and one of them failed or put the
// other's half-written list in place), and the group's older list does not land over the newer.
TEST_F(SinkTest, AKeyForgottenWhileAGroupsListIsWrittenStaysForgotten) {
  QStringList reported;
  const auto handler = setUncaughtErrorHandler(
      [&](const QString& where, const QString& what) { reported.append(where + ": " + what); });
  auto sink = makeSink();
  auto a = awaitTask(sink->begin("a", 1, 1, "a"));
  a->write("x");
  awaitTask(a->commit());
  const auto previous = atomic_file_testing::setRenameFunction(&slowKeysRenameOffTheEventLoop);
  auto b = awaitTask(sink->begin("b", 1, 1, "b"));
  b->write("y");
  QTimer::singleShot(100, [&] { sink->forgetCommitted("a", 1, 1, "a"); });
  awaitTask(b->commit());
  atomic_file_testing::setRenameFunction(previous);
  setUncaughtErrorHandler(handler);
  EXPECT_EQ(reported, QStringList());
  EXPECT_EQ(parseJsonUtf8(readFile(dir() + "/.committed-keys.json")),
            parseJsonUtf8(R"(["b.1.1"])"));
  EXPECT_FALSE(makeSink()->wasCommitted("a", 1, 1, "a"));
}

TEST_F(SinkTest, FailedMoveIntoTheSpoolIsFinishedByReconciliation) {
  auto sink = makeSink({}, ledger());
  auto f = awaitTask(sink->begin("a.pkt", 3, 1, "A.PKT"));
  f->write("abc");
  {
    FailingRenames crash("/a.pkt");
    EXPECT_THROW(awaitTask(f->commit()), SpoolFileError);
  }
  ASSERT_EQ(received.size(), 1);  // recorded, but the file is not in place
  EXPECT_FALSE(QFile::exists(dir() + "/a.pkt"));
  EXPECT_FALSE(sink->wasCommitted("a.pkt", 3, 1, "A.PKT"));
  // Another file of that name meanwhile does not take the name the record holds.
  auto other = awaitTask(sink->begin("a.pkt", 2, 5, "a.pkt"));
  other->write("zz");
  awaitTask(other->commit());
  EXPECT_EQ(received.last().name, "a_1.pkt");

  // The next start puts the file in place under the recorded name, with no second record.
  auto next = makeSink({}, ledger());
  EXPECT_EQ(awaitTask(next->reconcile()).recorded, QStringList{"a.pkt"});
  EXPECT_EQ(readFile(dir() + "/a.pkt"), "abc");
  EXPECT_EQ(received.size(), 2);
  EXPECT_TRUE(next->wasCommitted("a.pkt", 3, 1, "A.PKT"));
  EXPECT_FALSE(filesIn(partial()).contains(QStringLiteral("a.pkt.3.1.") +
                                           FileSpoolSink::fnv32("A.PKT") + ".commit"));
  EXPECT_TRUE(awaitTask(next->reconcile()).recorded.isEmpty());
}

TEST_F(SinkTest, ReofferAfterAFailedMoveFinishesTheFirstCommit) {
  auto sink = makeSink({}, ledger());
  auto f = awaitTask(sink->begin("a.pkt", 3, 1, "a.pkt"));
  f->write("abc");
  {
    FailingRenames crash("/a.pkt");
    EXPECT_THROW(awaitTask(f->commit()), SpoolFileError);
  }
  f = awaitTask(sink->begin("a.pkt", 3, 1, "a.pkt"));
  EXPECT_EQ(f->resumeOffset(), 3);
  awaitTask(f->commit());
  EXPECT_EQ(received, (QList<ReceivedSpoolFile>{{"a.pkt", "a.pkt", 3}}));
  EXPECT_EQ(readFile(dir() + "/a.pkt"), "abc");
  EXPECT_TRUE(sink->wasCommitted("a.pkt", 3, 1, "a.pkt"));
}

// Files committed as one group: one call records them all, each lands under its own name, and
// no journal stays.
TEST_F(SinkTest, AGroupCommitsEveryFileOnce) {
  auto sink = makeSink({}, ledger());
  QList<QList<ReceivedSpoolFile>> groups;
  sink->setGroupCallback([&](QList<ReceivedSpoolFile> files) -> QCoro::Task<void> {
    if (failCallback) throw StateError(QStringLiteral("insert failed"));
    groups.append(files);
    received.append(files);
    co_return;
  });
  std::vector<std::unique_ptr<InboundFile>> files;
  for (const auto& [name, time, bytes] :
       {std::tuple{"a.pkt", 1, "one"}, {"a.pkt", 2, "two"}, {"b.pkt", 1, "three"}}) {
    files.push_back(awaitTask(sink->begin(name, qint64(std::strlen(bytes)), time, name)));
    files.back()->write(bytes);
  }
  QList<InboundFile*> group;
  for (const auto& f : files) group.append(f.get());

  // Rows refused: nothing moves, no journal stays, and the complete files wait for a resume.
  failCallback = true;
  EXPECT_THROW(awaitTask(sink->commitGroup(group)), StateError);
  EXPECT_EQ(filesIn(dir()), QStringList());
  EXPECT_EQ(filesIn(partial()),
            (QStringList{"a.pkt.3.1.part", "a.pkt.3.2.part", "b.pkt.5.1.part"}));

  failCallback = false;
  EXPECT_EQ(awaitTask(sink->commitGroup(group)), (QStringList{"a.pkt", "a_1.pkt", "b.pkt"}));
  ASSERT_EQ(groups.size(), 1);
  EXPECT_EQ(groups[0], (QList<ReceivedSpoolFile>{
                           {"a.pkt", "a.pkt", 3}, {"a.pkt", "a_1.pkt", 3}, {"b.pkt", "b.pkt", 5}}));
  EXPECT_EQ(readFile(dir() + "/a.pkt"), "one");
  EXPECT_EQ(readFile(dir() + "/a_1.pkt"), "two");
  EXPECT_EQ(readFile(dir() + "/b.pkt"), "three");
  EXPECT_TRUE(filesIn(partial()).isEmpty());
  // The keys reach the disk: a new sink knows them.
  auto next = makeSink({}, ledger());
  EXPECT_TRUE(next->wasCommitted("a.pkt", 3, 2, "a.pkt"));
  EXPECT_TRUE(next->wasCommitted("b.pkt", 5, 1, "b.pkt"));
}

// A group journal as a crash leaves it, at each step of the group's commit; the next start
// finishes it and leaves every file once, in place with its record, or waiting for a resume.
TEST_F(SinkTest, ReconciliationOfAGroupJournal) {
  enum class Cut { beforeRows, afterRows, afterOneMove };
  for (const Cut cut : {Cut::beforeRows, Cut::afterRows, Cut::afterOneMove}) {
    SCOPED_TRACE(int(cut));
    QDir(dir()).removeRecursively();
    received.clear();
    Json entries = Json::array();
    for (const QString& name : {QStringLiteral("x.pkt"), QStringLiteral("y.pkt")}) {
      writeFile(partial() + u'/' + name + ".1.1.part", "z");
      Json j = Json::object();
      j["key"] = (name + ".1.1").toStdString();
      j["partial"] = (name + ".1.1.part").toStdString();
      j["wireName"] = name.toStdString();
      j["name"] = name.toStdString();
      j["size"] = 1;
      j["recorded"] = false;
      entries.push_back(j);
      if (cut != Cut::beforeRows) received.append(ReceivedSpoolFile{name, name, 1});
    }
    Json json = Json::object();
    json["entries"] = entries;
    writeFile(partial() + "/group-5-1.commit", writeJsonUtf8(json));
    if (cut == Cut::afterOneMove) QFile::rename(partial() + "/x.pkt.1.1.part", dir() + "/x.pkt");

    auto sink = makeSink({}, ledger());
    QStringList done = awaitTask(sink->reconcile()).recorded;
    done.sort();
    if (cut == Cut::beforeRows) {
      EXPECT_TRUE(done.isEmpty());
      EXPECT_EQ(filesIn(partial()), (QStringList{"x.pkt.1.1.part", "y.pkt.1.1.part"}));
      EXPECT_EQ(filesIn(dir()), QStringList());
    } else {
      EXPECT_EQ(done, (QStringList{"x.pkt", "y.pkt"}));
      EXPECT_TRUE(filesIn(partial()).isEmpty());
      EXPECT_EQ(readFile(dir() + "/x.pkt"), "z");
      EXPECT_EQ(readFile(dir() + "/y.pkt"), "z");
      EXPECT_TRUE(sink->wasCommitted("y.pkt", 1, 1, "y.pkt"));
    }
    EXPECT_EQ(received.size(), cut == Cut::beforeRows ? 0 : 2);  // no second record
  }
}

TEST_F(SinkTest, ReconciliationOfJournalsLeftByACrash) {
  // Journals as a crash leaves them: after the record was asked for (recorded unknown), and after
  // it succeeded but the file went missing.
  const auto journal = [&](const QString& key, const QString& partialName, const QString& name,
                           qint64 size, bool recorded) {
    Json j = Json::object();
    j["key"] = key.toStdString();
    j["partial"] = partialName.toStdString();
    j["wireName"] = name.toStdString();
    j["name"] = name.toStdString();
    j["size"] = size;
    j["recorded"] = recorded;
    writeFile(partial() + u'/' + key + ".commit", writeJsonUtf8(j));
  };
  writeFile(partial() + "/r.pkt.1.1.part", "r");
  journal("r.pkt.1.1", "r.pkt.1.1.part", "r.pkt", 1, false);  // the record went in
  received.append(ReceivedSpoolFile{"r.pkt", "r.pkt", 1});
  writeFile(partial() + "/n.pkt.1.1.part", "n");
  journal("n.pkt.1.1", "n.pkt.1.1.part", "n.pkt", 1, false);  // the record never went in
  journal("g.pkt.1.1", "g.pkt.1.1.part", "g.pkt", 1, true);   // recorded, the file is gone
  received.append(ReceivedSpoolFile{"g.pkt", "g.pkt", 1});
  writeFile(partial() + "/d.pkt.1.1.part", "d");
  journal("d.pkt.1.1", "d.pkt.1.1.part", "d.pkt", 1, true);  // moved, key not yet recorded
  QFile::rename(partial() + "/d.pkt.1.1.part", dir() + "/d.pkt");

  // Without a ledger nothing that needs the caller is decided, and nothing is swept.
  auto blind = makeSink();
  EXPECT_EQ(awaitTask(blind->reconcile()).recorded, QStringList{"d.pkt"});
  EXPECT_TRUE(QFile::exists(partial() + "/r.pkt.1.1.commit"));
  EXPECT_TRUE(QFile::exists(partial() + "/g.pkt.1.1.commit"));

  auto sink = makeSink({}, ledger());
  QStringList done = awaitTask(sink->reconcile()).recorded;
  done.sort();
  EXPECT_EQ(done, QStringList{"r.pkt"});
  EXPECT_EQ(readFile(dir() + "/r.pkt"), "r");
  EXPECT_TRUE(sink->wasCommitted("r.pkt", 1, 1, "r.pkt"));
  EXPECT_TRUE(sink->wasCommitted("d.pkt", 1, 1, "d.pkt"));
  EXPECT_FALSE(QFile::exists(dir() + "/n.pkt"));
  EXPECT_TRUE(QFile::exists(partial() + "/n.pkt.1.1.part"));  // kept for a resume
  EXPECT_EQ(forgotten, (QList<ReceivedSpoolFile>{{"g.pkt", "g.pkt", 1}}));
  EXPECT_EQ(filesIn(partial()), QStringList{"n.pkt.1.1.part"});
  // Every record names a file that is there.
  for (const auto& r : received)
    EXPECT_TRUE(QFile::exists(dir() + u'/' + r.name)) << r.name.toStdString();
}

}  // namespace inbound_sink_test
}  // namespace
}  // namespace lw
