// The outbox screen over 100 and over 100,000 queued entries: the time from building the screen
// to its first painted list, the time of a reload after one entry was removed (applied as one
// removal, the current row kept), and a repaint after a jump to the end. The large list must
// open and repaint about as fast as the small one, apart from reading the entries.
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <cstdio>

#include "app/providers/ui_providers.h"
#include "app/screens/spool/outbox_screen.h"
#include "app/widgets/app_icons.h"
#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/settings/prefs_store.h"
#include "backend/settings/setting_notifiers.h"
#include "testing/fake_outbound_stores.h"

namespace {

template <typename P>
void runUntil(P done) {
  while (!done()) QApplication::processEvents();
}

struct Figures {
  double readMs = 0, loadMs = 0, firstPaintMs = 0, reloadMs = 0, repaintMs = 0;
};

Figures measure(int entries) {
  auto spool = std::make_shared<lw::testing::FakeSpoolRepository>();
  const QDateTime base(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
  for (int i = 0; i < entries; ++i) {
    lw::SpoolEntry::Fields f;
    f.serverId = 7;
    f.direction = lw::SpoolDirection::outbound;
    f.kind = lw::SpoolFileKind::packet;
    f.status = lw::SpoolStatus::received;
    f.filename = QStringLiteral("%1.pkt").arg(i, 8, 16, QChar(u'0'));
    f.sizeBytes = 2048 + i;
    f.receivedAt = base.addSecs(i);
    auto task = spool->upsert(lw::SpoolEntry(f));
    auto run = [&]() -> QCoro::Task<> { co_await std::move(task); };
    auto runner = run();
  }
  auto storage = std::make_shared<lw::AppStorage>();
  storage->spool = spool;
  lw::ProviderContainer scope(
      {lw::prefsProvider.overrideWithValue(std::make_shared<lw::PrefsStore>()),
       lw::storageProvider.overrideWithValue(storage),
       lw::uiLocaleProvider.overrideWithValue(QStringLiteral("en"))});
  Figures out;
  {
    // The part that is not the screen's: reading and sorting the entries.
    QElapsedTimer read;
    read.start();
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
      (void)co_await lw::loadOutbox(*spool, 7);
      done = true;
    };
    auto runner = run();
    runUntil([&] { return done; });
    out.readMs = read.nsecsElapsed() / 1e6;
  }
  QMainWindow host;
  host.resize(900, 700);
  host.show();
  QElapsedTimer t;
  t.start();
  auto* screen = new lw::OutboxScreen(scope, 7);
  host.setCentralWidget(screen);
  runUntil([&] { return screen->pane()->state() == lw::AsyncStatePane::State::content; });
  out.loadMs = t.nsecsElapsed() / 1e6;
  (void)screen->grab();
  out.firstPaintMs = t.nsecsElapsed() / 1e6;

  auto* list = screen->list();
  list->setCurrentIndex(list->model()->index(entries / 2, 0));
  const qint64 gone =
      list->model()->index(entries / 2 - 3, 0).data(lw::KeyedListModel::kKeyRole).toLongLong();
  auto removing = spool->remove(gone);
  auto runRemove = [&]() -> QCoro::Task<> { co_await std::move(removing); };
  auto remover = runRemove();
  t.restart();
  screen->reload();
  runUntil([&] { return list->model()->rowCount() == entries - 1; });
  (void)screen->grab();
  out.reloadMs = t.nsecsElapsed() / 1e6;

  t.restart();
  list->scrollToBottom();
  (void)screen->grab();
  out.repaintMs = t.nsecsElapsed() / 1e6;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  lw::installIconTheme();
  measure(100);  // warm-up: fonts, icons, style
  for (int entries : {100, 100000}) {
    const Figures f = measure(entries);
    std::printf(
        "outbox %6d entries: read and sorted %.1f ms; screen loaded %.1f ms, first paint %.1f ms, "
        "reload after a removal %.1f ms, repaint at the end %.1f ms\n",
        entries, f.readMs, f.loadMs, f.firstPaintMs, f.reloadMs, f.repaintMs);
  }
  return 0;
}
