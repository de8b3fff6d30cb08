// The group list in tree mode over 5,000 echoes (names of two to four dotted parts, a netmail
// and the special groups): building the rows and the list model from nothing, and one counter
// update as the tree list applies it (the row model built again with the new folder sums and
// applied to the existing model as changes). Each time is the best of several runs.
#include <QApplication>
#include <QRandomGenerator>
#include <cstdio>

#include "app/screens/groups/group_list_model.h"
#include "backend/groups/group_list_rows.h"
#include "backend/l10n/l10n_support.h"
#include "bench/bench_support.h"

using namespace lw;

namespace {

constexpr int kRuns = 7;
constexpr int kEchoes = 5000;

Group makeGroup(qint64 id, const QString& name, GroupKind kind) {
  Group::Fields f;
  f.id = id;
  f.serverId = 1;
  f.name = name;
  f.kind = kind;
  return Group(std::move(f));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList& words = bench::benchWords();
  QRandomGenerator rng(11);
  QList<Group> groups{makeGroup(1, QStringLiteral("Netmail"), GroupKind::netmail),
                      makeGroup(2, QStringLiteral("Starred"), GroupKind::starred)};
  for (int i = 0; i < kEchoes; ++i) {
    const int parts = 2 + int(rng.bounded(3));
    QStringList name;
    // Few first parts, so the folders hold many echoes.
    name << words[int(rng.bounded(12))].toUpper();
    for (int p = 1; p < parts; ++p) name << words[int(rng.bounded(words.size()))].toUpper();
    groups.append(makeGroup(100 + i, name.join(u'.'), GroupKind::echo));
  }
  QHash<qint64, qint64> unread;
  for (const Group& g : groups) unread.insert(g.id(), qint64(rng.bounded(5)));

  GroupListInputs in;
  in.style = GroupRowStyle::desktop;
  in.tree = true;
  in.filtered = groups;
  in.visible = groups;
  in.all = groups;
  in.serverKind = ServerKind::ftn;
  in.unreadOf = [&unread](const Group& g) { return unread.value(g.id(), 0); };
  // Every folder of the first level open.
  for (const GroupListRow& r : buildGroupListRows(in))
    if (r.kind == GroupListRowKind::folder) in.expanded.insert(r.path);

  const AppLocalizations& texts = lookupAppLocalizations(QStringLiteral("en"));
  int rows = 0;
  const double build = bench::bestSeconds(kRuns, [&] {
    GroupListModel model(texts);
    model.setRows(buildGroupListRows(in));
    rows = model.rowCount();
  });
  GroupListModel model(texts);
  model.setRows(buildGroupListRows(in));
  qint64 step = 0;
  const double update = bench::bestSeconds(kRuns, [&] {
    const qint64 id = 100 + (step++ * 37) % kEchoes;
    unread[id] += 1;
    model.setCounts(id, GroupCounts(10, unread[id], 0, 0));
    model.setRows(buildGroupListRows(in));
  });
  std::printf("group list tree, %d echoes (%d rows shown): model build %.2f ms\n", kEchoes, rows,
              build * 1e3);
  std::printf("group list tree, %d echoes: one counter update %.2f ms\n", kEchoes, update * 1e3);
  return 0;
}
