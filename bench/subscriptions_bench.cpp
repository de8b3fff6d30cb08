// The subscriptions picker over a 5,000-area catalogue (a robot reply opened from the reader,
// 2,500 of its areas with a local group): opening it (one getByServer and a case-folded map of
// the groups, checked against one getByName per entry as the reference), one tick, and one
// filter keystroke. Each time is the best of several runs; one line per figure.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <cstdio>

#include "app/providers/ui_providers.h"
#include "app/screens/groups/subscriptions_screen.h"
#include "backend/app_storage.h"
#include "backend/groups/subscription_picks.h"
#include "backend/providers/app_providers.h"
#include "bench/bench_support.h"
#include "core/text/text.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_server_repository.h"
#include "testing/fake_group_repository.h"
#include "testing/fake_secret_store.h"

using namespace lw;

namespace {

constexpr int kRuns = 5;
constexpr int kEntries = 5000;

// Runs a task to its end on the main thread by pumping events; it does not return if the task
// never completes. The optional spares T a default constructor.
template <typename T>
T await(QCoro::Task<T>&& task) {
  std::optional<T> out;
  // The closure needs a name: the coroutine reads its captures through it after each suspension,
  // and a temporary would be gone by then.
  auto run = [&]() -> QCoro::Task<> { out = co_await std::move(task); };
  auto runner = run();
  while (!out) QApplication::processEvents();
  return std::move(*out);
}

// The closing number makes every tag unique: 123 gives "OS2.AREA2.T123" (123 % 5 = 3, 123 / 50 =
// 2). The 5,000 entries share 500 prefixes, ten tags under each.
QString tagOf(int i) {
  static const char* const nets[] = {"RU", "SU", "FIDO", "OS2", "ZZ"};
  return QStringLiteral("%1.AREA%2.T%3")
      .arg(QString::fromLatin1(nets[i % 5]), QString::number(i / 50), QString::number(i));
}

}  // namespace

int main(int argc, char** argv) {
  // Must be set before QApplication is built, which picks its platform plugin then.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Declared before the database, so it is destroyed after it and the directory is not removed
  // under an open file.
  QTemporaryDir dir;
  LarkwingDatabase db(dir.filePath(QStringLiteral("bench.db")));
  auto storage = std::make_shared<AppStorage>();
  storage->servers =
      std::make_shared<DriftServerRepository>(db, std::make_shared<lw::testing::FakeSecretStore>());
  // This repository is not given the database, so the two look-up times below include no query of
  // it.
  auto groups = std::make_shared<lw::testing::FakeGroupRepository>();
  storage->groups = groups;
  ServerConfig::Fields sf;
  sf.name = QStringLiteral("Uplink");
  const qint64 sid = await(storage->servers->upsert(ServerConfig(sf)));
  QList<AreafixEntry> entries;
  // Multiples of 3 are subscribed at the uplink and even numbers have a local group, so any six
  // neighbours cover all four combinations: 0 has both, 1 neither, 2 only the group, 3 only the
  // subscription.
  for (int i = 0; i < kEntries; ++i) {
    entries << AreafixEntry(
        tagOf(i), QStringLiteral("Area number %1").arg(i),
        i % 3 == 0 ? AreafixAreaStatus::subscribed : AreafixAreaStatus::available);
    if (i % 2 == 0) {
      // Stored in lower case: the look-up folds case.
      groups->add(Group({.serverId = sid,
                         .name = lowerCase(tagOf(i)),
                         .kind = GroupKind::echo,
                         .subscribed = true,
                         .visible = true}));
    }
  }
  ProviderContainer scope({prefsProvider.overrideWithValue(std::make_shared<PrefsStore>()),
                           storageProvider.overrideWithValue(storage),
                           uiLocaleProvider.overrideWithValue(QStringLiteral("en"))});

  // The map against one look-up per entry.
  QHash<QString, Group> mapped;
  const double mapMs =
      lw::bench::bestSeconds(kRuns,
                             [&] { mapped = localGroupsByKey(await(groups->getByServer(sid))); }) *
      1000;
  int same = 0;
  const double lookupMs =
      lw::bench::bestSeconds(kRuns,
                             [&] {
                               // Starts over in each run; otherwise five runs would add up to
                               // 25,000 and the exit check against 5,000 would fail.
                               same = 0;
                               for (const AreafixEntry& e : entries) {
                                 const std::optional<Group> one =
                                     await(groups->getByName(sid, e.area()));
                                 const auto it = mapped.constFind(upperCase(e.area()));
                                 const bool inMap = it != mapped.cend();
                                 // An entry agrees when both ways find nothing or both find the
                                 // same id. The first test also guards the last one: once a group
                                 // was found, the iterator is known not to be the end.
                                 if (inMap == one.has_value() && (!one || one->id() == it->id()))
                                   ++same;
                               }
                             }) *
      1000;

  SubscriptionsScreen* screen = nullptr;
  const double openMs = lw::bench::bestSeconds(kRuns,
                                               [&] {
                                                 // Does nothing in the first run; later runs also pay
                                                 // for tearing down the previous screen. The last
                                                 // screen stays alive for the tick and filter
                                                 // figures.
                                                 delete screen;
                                                 screen =
                                                     new AreafixPickerScreen(scope, sid, entries);
                                                 screen->resize(800, 900);
                                                 screen->show();
                                                 // The picks arrive asynchronously, so opening counts
                                                 // until they are there, plus one more pass for the
                                                 // events still queued.
                                                 while (!screen->picks())
                                                   QApplication::processEvents();
                                                 QApplication::processEvents();
                                               }) *
                        1000;

  // One tick on a leaf of the first open folder.
  QStandardItem* folder = screen->model()->item(0);
  // Goes down through the last child of each level until an item has no children.
  QStandardItem* leaf = folder;
  while (leaf && leaf->hasChildren()) leaf = leaf->child(leaf->rowCount() - 1);
  bool on = false;
  const double tickMs =
      lw::bench::bestSeconds(kRuns,
                             [&] {
                               // Flips between runs, because QStandardItem reports no change when
                               // it is set to the value it already has.
                               on = !on;
                               leaf->setCheckState(on ? Qt::Checked : Qt::Unchecked);
                               QApplication::processEvents();
                             }) *
      1000;

  int keystroke = 0;
  const double filterMs = lw::bench::bestSeconds(kRuns,
                                                 [&] {
                                                   // Alternates two texts, since QLineEdit emits no
                                                   // textChanged for an unchanged one. Case aside,
                                                   // 1,000 tags begin with "ru.area" and 110 with
                                                   // "ru.area1" (AREA1 and AREA10 to AREA19, ten RU
                                                   // tags in each).
                                                   screen->filterField()->setText(
                                                       keystroke++ % 2 ? QStringLiteral("ru.area1")
                                                                       : QStringLiteral("ru.area"));
                                                   QApplication::processEvents();
                                                 }) *
                          1000;

  std::printf(
      "subscriptions, %d areas: local groups by one getByServer and a map: %.2f ms; "
      "by one getByName per entry: %.1f ms (%d of %d agree)\n",
      kEntries, mapMs, lookupMs, same, kEntries);
  std::printf("subscriptions, %d areas: open the picker: %.1f ms\n", kEntries, openMs);
  std::printf("subscriptions, %d areas: one tick: %.2f ms\n", kEntries, tickMs);
  std::printf("subscriptions, %d areas: one filter keystroke: %.1f ms\n", kEntries, filterMs);
  // The screen has no parent to delete it, and it must go while the container and the application
  // still exist.
  delete screen;
  // Only a disagreement between the map and the single look-ups fails the run; the times do not
  // affect the exit code.
  return same == kEntries ? 0 : 1;
}
