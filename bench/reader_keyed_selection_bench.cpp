// The reader's selection over a list held as key rows (ids, depths and flags, no summaries), at
// 10,000, 100,000 and 1,000,000 rows in threads of five with a third unread: what each step of
// the pane costs its selection once the list is keyed. Steps: the first build (the entry row),
// a step to the next row, a read mark (the same rows, one flag changed), next unread to the
// last unread row, a fold and an unfold of the thread under the cursor, and a quick filter of
// a thousand ids. Prints the best of several runs per step, the key rows' bytes, the resident
// memory and the load average.
#include <QList>
#include <QSet>
#include <cstdio>

#include "backend/reader/reader_rows_generic.h"
#include "backend/reader/reader_selection.h"
#include "bench/bench_support.h"

using namespace lw;

namespace {

constexpr int kRuns = 5;

KeyRows threadsOfFive(int n) {
  KeyRows keys;
  keys.rows.reserve(n);
  keys.flags.reserve(n);
  for (int i = 0; i < n; ++i) {
    keys.rows.append(ThreadRow<qint64>{qint64(i) + 1, i % 5 == 0 ? 0 : 1, false});
    keys.flags.append(i % 3 == 0 ? 0 : KeyRows::readFlag);
  }
  return keys;
}

KeyedListInput inputOf(const KeyRows& keys) {
  KeyedListInput in;
  in.keys = keys;
  in.anchor = [](const KeyRows& rows,
                 const std::optional<QList<qint32>>& matched) -> std::optional<qint64> {
    const qsizetype n = matched ? matched->size() : rows.size();
    for (qsizetype i = 0; i < n; ++i) {
      const qsizetype at = matched ? (*matched)[i] : i;
      if (rows.unreadAt(at)) return rows.idAt(at);
    }
    return n ? std::optional(rows.idAt(matched ? (*matched)[0] : 0)) : std::nullopt;
  };
  in.sort = {false, MessageSortMode::thread};
  return in;
}

}  // namespace

int main() {
  for (const int n : {10'000, 100'000, 1'000'000}) {
    const KeyRows keys = threadsOfFive(n);
    KeyedListInput in = inputOf(keys);

    ReaderSelection s;
    const double open = bench::bestSeconds(kRuns, [&] {
      s = ReaderSelection();
      s.resolveKeys(in);
    });
    const double step = bench::bestSeconds(kRuns,
                                           [&] {
                                             const qsizetype at = s.keyedRows()->size() > 1 ? 1 : 0;
                                             s.select(keys.idAt(at));
                                             s.resolveKeys(in);
                                             s.select(keys.idAt(0));
                                             s.resolveKeys(in);
                                           }) /
                        2;
    // A read mark: the same rows, the flags with the selected row's changed.
    const double mark = bench::bestSeconds(kRuns, [&] {
      KeyedListInput marked = in;
      marked.keys.flags[0] ^= KeyRows::readFlag;
      marked.changedIds = QList<qint64>{keys.idAt(0)};
      s.resolveKeys(marked);
    });
    const double nextUnread = bench::bestSeconds(kRuns, [&] {
      const std::optional<int> target =
          volumeNavTargetOf(VolumeNavAction::lastUnread, *s.keyedRows(), 0);
      if (target) s.select(keys.idAt(*target));
      s.resolveKeys(in);
      s.select(keys.idAt(0));
    });
    const double fold = bench::bestSeconds(kRuns,
                                           [&] {
                                             KeyedListInput folded = in;
                                             folded.folded = {keys.idAt(0)};
                                             s.resolveKeys(folded);
                                             s.resolveKeys(in);
                                           }) /
                        2;
    QSet<qint64> filter;
    for (int i = 0; i < 1000; ++i) filter.insert(qint64(i) * (n / 1000) + 1);
    const double filtered = bench::bestSeconds(kRuns, [&] {
      KeyedListInput f = in;
      f.filterIds = filter;
      s.resolveKeys(f);
    });
    std::printf(
        "%9d rows: open %.2f ms, step %.3f ms, read mark %.3f ms, last unread %.2f ms, "
        "fold %.2f ms, filter %.2f ms; keys %.1f MB, RSS %.0f MB, load %.1f\n",
        n, open * 1e3, step * 1e3, mark * 1e3, nextUnread * 1e3, fold * 1e3, filtered * 1e3,
        double(n) * 17 / 1e6, bench::residentMegabytes(), bench::loadAverage());
  }
  return 0;
}
