// Calls that queue behind an open transaction all run once it ends, in order.
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

#include "core/runtime/async.h"
#include "db/larkwing_database.h"
#include "db/sql_connection.h"
#include "testing/async_testing.h"

namespace lw {
namespace {

using lw::testing::runTask;

// Keeps a transaction open until gate completes and only then writes inside it, so calls made
// meanwhile have something to queue behind.
QCoro::Task<> heldTransaction(DatabaseWorker& worker, Completer<> gate) {
  QCoro::Task<> task = worker.transaction([gate](Transaction& tx) -> QCoro::Task<> {
    QCoro::Task<> wait = gate.task();
    co_await wait;
    QCoro::Task<> write = tx.run([](SqlConnection& c) { c.execute("CREATE TABLE t (x)", {}); });
    co_await write;
  });
  co_await task;
}

// The transaction is started before the five calls are made. Call i selects its own bound number,
// so a lost or swapped result shows up in out as a missing or misplaced value.
QCoro::Task<QList<int>> queuedCalls(DatabaseWorker& worker, Completer<> gate) {
  QCoro::Task<> held = heldTransaction(worker, gate);
  std::vector<QCoro::Task<int>> calls;
  for (int i = 0; i < 5; ++i)
    calls.push_back(worker.run([i](SqlConnection& c) {
      return int(c.select("SELECT ?", {qint64(i)}).at(0).at(0).toInteger());
    }));
  // This must come before held is awaited: the transaction body waits for the gate, so the other
  // order would never finish.
  gate.complete();
  co_await held;
  QList<int> out;
  for (QCoro::Task<int>& call : calls) out.append(co_await call);
  co_return out;
}

TEST(DatabaseWorkerQueueTest, SeveralCallsQueuedBehindATransactionAllRun) {
  QTemporaryDir dir;
  LarkwingDatabase db(dir.filePath("larkwing.db"));
  runTask(db.worker().run([](SqlConnection&) {}));
  EXPECT_EQ(runTask(queuedCalls(db.worker(), Completer<>())), (QList<int>{0, 1, 2, 3, 4}));
  runTask(db.worker().close());
}

}  // namespace
}  // namespace lw
