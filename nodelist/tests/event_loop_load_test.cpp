// A large nodelist imported, then loaded for lookups and searched, while the event loop is
// watched: no turn of the loop may take more than a frame (16 ms) of the window's thread. The
// turns are measured in the thread's own CPU time, which a busy machine's other processes do
// not lengthen; a parse or an index built on that thread would take several times the limit.
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <time.h>

#include "nodelist/service.h"
#include "nodelist/tests/fake_nodelist_networks.h"
#include "testing/async_testing.h"
#include "testing/virtual_time.h"

using namespace lw;
using lw::testing::FakeNodelistNetworks;
using lw::testing::runTask;

namespace {
namespace event_loop_load_test_detail {

// A sanitized build runs the same code several times slower, so the frame is scaled as the build
// is. The search's byte loops over every entry's line are checked on every byte there and run some
// forty times slower (2 ms become up to 125), so its turn has a scale of its own.
#if defined(__SANITIZE_ADDRESS__)
#define LW_EVENT_LOOP_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LW_EVENT_LOOP_TEST_SANITIZED 1
#endif
#endif
#ifdef LW_EVENT_LOOP_TEST_SANITIZED
constexpr double kFrameMs = 16 * 8;
constexpr double kSearchFrameMs = 16 * 64;
#else
constexpr double kFrameMs = 16;
constexpr double kSearchFrameMs = 16;
#endif

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// About 60,000 lines with long flag strings and points: parsing and indexing them takes far
// longer than a frame on any machine.
QByteArray bigList() {
  QByteArray out = ";A FidoNet Nodelist for Friday, January 5, 2024 -- Day number 005\r\n";
  out += "Zone,2,Zone_Two,Europe,Sysop,-Unpublished-,300,CM,IBN:zc2.example.org\r\n";
  for (int net = 100; net < 1100; ++net) {
    const QByteArray n = QByteArray::number(net);
    out += "Host," + n + ",Net_" + n + ",Some_City,Host_Sysop,7-495-555-0100,9600,CM,XA\r\n";
    for (int node = 1; node <= 30; ++node) {
      const QByteArray h = "bbs" + QByteArray::number(node) + ".net" + n + ".example.net";
      out += "," + QByteArray::number(node) + ",Station_" + QByteArray::number(node) +
             ",Some_City,Ivan_Petrov,-Unpublished-,33600,CM,XA,V34,V42B,IBN,ITN:2323,INA:" + h +
             ",U,ENC,NEC\r\n";
      if (node % 2 == 0) out += "Point,1,A_Point,Some_City,Point_Sysop,-Unpublished-,300,MO\r\n";
    }
  }
  return out;
}

TEST(NodelistEventLoopTest, ImportingAndLoadingALargeListNeverHoldsTheLoopForAFrame) {
  QTemporaryDir dir;
  lw::testing::VirtualTime time{1767225600000LL};
  auto rows = std::make_shared<FakeNodelistNetworks>();
  auto store = std::make_shared<NodelistStore>(dir.filePath("nodelists"));
  QDir().mkpath(store->root());
  NodelistService service(nullptr, rows, store, &time, &time);
  QThread* const window = QThread::currentThread();
  std::atomic<int> parsesOnWindowThread{0};
  service.parseWorker = [&](const NodelistBytes& bytes, const QString& domain,
                            const QString& charset, int zone) {
    if (QThread::currentThread() == window) ++parsesOnWindowThread;
    return parseNodelistInWorker(bytes, domain, charset, zone);
  };
  NodelistNetwork::Fields f;
  f.domain = QStringLiteral("fidonet");
  f.displayName = QStringLiteral("FidoNet");
  f.defaultZone = 2;
  f.defaultZoneExplicit = true;
  f.acceptCrcMismatch = true;
  f.generation = 1;
  rows->put(NodelistNetwork(f));

  const QByteArray list = bigList();
  double longest = 0;
  double last = threadCpuMs();
  QTimer watch;
  watch.setInterval(0);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const double now = threadCpuMs();
    longest = std::max(longest, now - last);
    last = now;
  });
  watch.start();

  const NodelistInstallResult imported =
      runTask(service.importBytes(QStringLiteral("fidonet"), list, QStringLiteral("nodelist.005"),
                                  std::nullopt),
              60000);
  ASSERT_TRUE(imported.installed);
  const std::shared_ptr<const NodelistIndex> index =
      runTask(service.index(QStringLiteral("fidonet")), 60000);
  ASSERT_TRUE(index);
  EXPECT_GT(index->entries().size(), 45000);
  const NodelistLookup found =
      runTask(service.lookup(FtnAddress::parse(QStringLiteral("2:555/7.1")), std::nullopt));
  ASSERT_TRUE(found.entry);
  EXPECT_EQ(found.entry->systemName(), QStringLiteral("Station_7"));
  // Searches as the browser runs them, in a turn of the loop: one that walks every entry.
  qsizetype nowhere = -1, one = -1;
  double searchMs = 0;
  QTimer::singleShot(0, [&] {
    const double start = threadCpuMs();
    nowhere = index->search(QStringLiteral("petrov net555")).take(500).size();
    one = index->search(QStringLiteral("2:555/7")).take(500).size();
    last = threadCpuMs();
    searchMs = last - start;
  });
  ASSERT_TRUE(lw::testing::spinUntil([&] { return one >= 0; }));
  lw::testing::settleEvents(20);
  watch.stop();
  EXPECT_EQ(nowhere, 0);
  EXPECT_EQ(one, 1);

  EXPECT_EQ(parsesOnWindowThread.load(), 0);
  EXPECT_LT(longest, kFrameMs) << "the longest turn of the loop took " << longest
                               << " ms of the window thread's time";
  EXPECT_LT(searchMs, kSearchFrameMs) << "the searches took " << searchMs << " ms";
}

}  // namespace event_loop_load_test_detail
}  // namespace
