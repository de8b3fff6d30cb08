// The nodelist index: building it over the generated list (about 15,000 entries) and over
// 100,000 data lines, resolving addresses, looking addresses up across three networks through the
// service, one-letter searches taking 500 (the browser searches on every keystroke: the worst
// letter is what counts), and the heap a 15,000-entry index holds. Prints one line per figure.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <vector>

#include "bench/bench_support.h"
#include "nodelist/index.h"
#include "nodelist/service.h"
#include "nodelist/tests/fake_nodelist_networks.h"
#include "testing/async_testing.h"

using namespace lw;

namespace {
namespace nodelist_index_bench_detail {

constexpr int kRuns = 7;
volatile qsizetype gSink = 0;

QString sourceDir() {
  const QByteArray env = qgetenv("LARKWING_SOURCE_DIR");
  return env.isEmpty() ? QStringLiteral(LARKWING_BENCH_SOURCE_DIR) : QString::fromLocal8Bit(env);
}

bool generate(const QString& out, const QStringList& extra) {
  QProcess p;
  p.start(QStringLiteral("python3"),
          QStringList{sourceDir() + QStringLiteral("/tools/gen_nodelist.py"),
                      QStringLiteral("--out"), out} +
              extra);
  return p.waitForFinished(300000) && p.exitCode() == 0;
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

Nodelist parse(const QByteArray& bytes) {
  return NodelistParser(QStringLiteral("CP437"), 2, QStringLiteral("fidonet")).parse(bytes);
}

size_t heapInUse() {
  return mallinfo2().uordblks + mallinfo2().hblkhd;  // mapped blocks too: large buffers live there
}

void buildFigures(const Nodelist& list, const char* what) {
  const double best = bench::bestSeconds(kRuns, [&] {
    NodelistIndex index(list);
    gSink = gSink + index.roots().size();
  });
  std::printf("index build %-22s %7lld entries  best %7.2f ms\n", what,
              static_cast<long long>(list.entries.size()), best * 1000);
}

// The worst one-letter search over a-z and 0-9, each taking 500, best of several runs each.
void searchFigures(const NodelistIndex& index, const char* what) {
  double worst = 0;
  QChar worstLetter;
  qsizetype worstFound = 0;
  QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
  for (const QChar letter : letters) {
    qsizetype found = 0;
    const double best = bench::bestSeconds(kRuns, [&] {
      found = index.search(QString(letter)).take(500).size();
      gSink = gSink + found;
    });
    if (best > worst) {
      worst = best;
      worstLetter = letter;
      worstFound = found;
    }
  }
  // A word that matches nothing walks every entry.
  const double none = bench::bestSeconds(
      kRuns, [&] { gSink = gSink + index.search(QStringLiteral("qqqqq")).take(500).size(); });
  std::printf(
      "search one letter, take 500, %-12s worst \"%s\" (%lld found) %7.3f ms; "
      "no match %7.3f ms\n",
      what, QString(worstLetter).toUtf8().constData(), static_cast<long long>(worstFound),
      worst * 1000, none * 1000);
}

void resolveFigures(const NodelistIndex& index) {
  // Listed addresses, unlisted points of listed nodes and unlisted nodes, mixed.
  QList<FtnAddress> probes;
  QRandomGenerator rng(98);
  const NodelistEntries& entries = index.entries();
  for (int i = 0; i < 100000; ++i) {
    const FtnAddress& a = entries[rng.bounded(int(entries.size()))].address();
    switch (i % 3) {
      case 0:
        probes.append(a);
        break;
      case 1:
        probes.append(FtnAddress(a.zone(), a.net(), a.node(), 77));
        break;
      default:
        probes.append(FtnAddress(a.zone(), a.net(), 60000 + i % 5000));
        break;
    }
  }
  const double best = bench::bestSeconds(kRuns, [&] {
    qsizetype hits = 0;
    for (const FtnAddress& a : probes) hits += index.resolve(a) != nullptr;
    gSink = gSink + hits;
  });
  std::printf("resolve (a third each listed, unlisted point, unlisted)  %7.1f ns each\n",
              best * 1e9 / double(probes.size()));
}

// A network of zones 1 to 4 whose installed file holds `bytes`.
bool installed(lw::testing::FakeNodelistNetworks& rows, NodelistStore& store, const QString& domain,
               const QByteArray& bytes) {
  QDir().mkpath(store.dirFor(domain));
  QFile f(store.fileFor(domain, QStringLiteral("2024.005.nl")));
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
  f.close();
  NodelistNetwork::Fields r;
  r.domain = domain;
  r.displayName = domain;
  r.defaultZone = 2;
  r.zones = {1, 2, 3, 4};
  r.currentFile = QStringLiteral("2024.005.nl");
  r.issueYear = 2024;
  r.issueDay = 5;
  rows.put(NodelistNetwork(r));
  return true;
}

QCoro::Task<> lookups(NodelistService& service, QList<FtnAddress> probes, qsizetype* found) {
  for (const FtnAddress& a : probes) {
    auto looking = service.lookup(a, std::nullopt);
    const NodelistLookup l = co_await looking;
    *found += l.entry.has_value();
  }
}

void lookupFigures(const QByteArray& list, const QByteArray& big) {
  QTemporaryDir dir;
  auto rows = std::make_shared<lw::testing::FakeNodelistNetworks>();
  auto store = std::make_shared<NodelistStore>(dir.filePath(QStringLiteral("nodelists")));
  // Three networks over zone 2: the generated list twice and the 100,000-line file.
  const QList<std::pair<QString, QByteArray>> networks{{QStringLiteral("amiganet"), list},
                                                       {QStringLiteral("fidonet"), big},
                                                       {QStringLiteral("othernet"), list}};
  for (const auto& [domain, bytes] : networks)
    if (!installed(*rows, *store, domain, bytes)) return;
  NodelistService service(nullptr, rows, store);
  QElapsedTimer load;
  load.start();
  for (const auto& [domain, bytes] : networks) {
    const auto index = lw::testing::runTask(service.index(domain), 60000);
    gSink = gSink + (index ? index->entries().size() : 0);
  }
  const double loadMs = double(load.nsecsElapsed()) / 1e6;
  const auto fido = lw::testing::runTask(service.index(QStringLiteral("amiganet")), 60000);
  QList<FtnAddress> probes;
  QRandomGenerator rng(7);
  for (int i = 0; i < 20000; ++i) {
    const FtnAddress& a = fido->entries()[rng.bounded(int(fido->entries().size()))].address();
    // Without a zone half of the time: the networks' zones are tried in turn.
    probes.append(i % 2 ? a : FtnAddress(std::nullopt, a.net(), a.node(), a.point()));
  }
  qsizetype found = 0;
  const double best = bench::bestSeconds(3, [&] {
    found = 0;
    lw::testing::runTask(lookups(service, probes, &found), 60000);
  });
  std::printf(
      "lookup across three networks (indexes loaded, %lld of %lld found) %7.2f us each; "
      "first loads of the three %7.1f ms\n",
      static_cast<long long>(found), static_cast<long long>(probes.size()),
      best * 1e6 / double(probes.size()), loadMs);
}

// What a node card asks of a fresh service (the first card after start: the index is read,
// parsed and built on the worker, then the address looked up; at a later start the index kept
// beside the list is read instead of parsing), the median lookup by address
// once the index is kept, and the median search by a name over the whole list (taking 500).
void cardFigures(const char* what, const QByteArray& list) {
  QTemporaryDir dir;
  auto rows = std::make_shared<lw::testing::FakeNodelistNetworks>();
  auto store = std::make_shared<NodelistStore>(dir.filePath(QStringLiteral("nodelists")));
  const QString domain = QStringLiteral("fidonet");
  if (!installed(*rows, *store, domain, list)) return;
  const FtnAddress first = parse(list).entries[100].address();
  QElapsedTimer t;
  double firstMs = 0;
  double keptMs = 0;
  {
    // The very first start parses the list and keeps its index beside it.
    NodelistService once(nullptr, rows, store);
    t.start();
    lw::testing::runTask(once.lookup(first, std::nullopt), 60000);
    firstMs = double(t.nsecsElapsed()) / 1e6;
  }
  // A later start reads the kept index.
  NodelistService service(nullptr, rows, store);
  t.restart();
  const NodelistLookup card = lw::testing::runTask(service.lookup(first, std::nullopt), 60000);
  keptMs = double(t.nsecsElapsed()) / 1e6;
  const auto index = lw::testing::runTask(service.index(domain), 60000);

  QRandomGenerator rng(11);
  std::vector<double> lookupUs;
  for (int i = 0; i < 2001; ++i) {
    // A third of them unlisted points, answered by their boss node.
    const FtnAddress& listed =
        index->entries()[rng.bounded(int(index->entries().size()))].address();
    const FtnAddress a =
        i % 3 == 0 ? FtnAddress(listed.zone(), listed.net(), listed.node(), 777) : listed;
    t.restart();
    const NodelistLookup l = lw::testing::runTask(service.lookup(a, std::nullopt), 60000);
    lookupUs.push_back(double(t.nsecsElapsed()) / 1e3);
    gSink = gSink + l.entry.has_value();
  }
  std::vector<double> searchMs;
  for (int i = 0; i < 201; ++i) {
    const NodelistEntry& e = index->entries()[rng.bounded(int(index->entries().size()))];
    const QStringList words = e.displaySysopName().split(u' ', Qt::SkipEmptyParts);
    const QString word = words.isEmpty() ? QStringLiteral("ivan") : words.last();
    t.restart();
    gSink = gSink + index->search(word).take(500).size();
    searchMs.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  const auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + qsizetype(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  std::printf(
      "card %-14s first lookup from a fresh service: parsing %7.1f ms, from the kept index "
      "file %7.1f ms (found %d); index in memory: lookup by address p50 %6.2f us, search by a "
      "sysop name p50 %6.3f ms\n",
      what, firstMs, keptMs, int(card.entry.has_value()), median(lookupUs), median(searchMs));
}

}  // namespace nodelist_index_bench_detail
}  // namespace

int main(int argc, char** argv) {
  using namespace nodelist_index_bench_detail;
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  if (!generate(dir.path(), {}) ||
      !generate(dir.filePath(QStringLiteral("big")),
                {QStringLiteral("--lines"), QStringLiteral("100000")})) {
    std::printf("the generator failed (python3 tools/gen_nodelist.py)\n");
    return 1;
  }
  const QByteArray list = readFile(dir.filePath(QStringLiteral("nodelist.005")));
  const QByteArray big = readFile(dir.filePath(QStringLiteral("big/big.txt")));

  const size_t beforeParse = heapInUse();
  Nodelist parsed = parse(list);
  const size_t afterParse = heapInUse();
  const Nodelist parsedBig = parse(big);
  buildFigures(parsed, "generated list");
  buildFigures(parsedBig, "100,000 data lines");

  const size_t beforeIndex = heapInUse();
  const Nodelist copy = parsed;  // shares the entries: the index's own heap is what grows
  auto index = std::make_unique<NodelistIndex>(copy);
  const size_t afterIndex = heapInUse();
  std::printf("heap of the %lld-entry list: parsed %.2f MiB, the index beside it %.2f MiB\n",
              static_cast<long long>(parsed.entries.size()),
              double(afterParse - beforeParse) / (1024.0 * 1024.0),
              double(afterIndex - beforeIndex) / (1024.0 * 1024.0));

  resolveFigures(*index);
  searchFigures(*index, "15,000");
  const NodelistIndex bigIndex(parsedBig);
  searchFigures(bigIndex, "100,000");
  lookupFigures(list, big);

  QProcess shaped;
  shaped.start(QStringLiteral("python3"),
               {sourceDir() + QStringLiteral("/bench/nodelist_real_shaped.py"),
                dir.filePath(QStringLiteral("real.122"))});
  const bool haveShaped = shaped.waitForFinished(300000) && shaped.exitCode() == 0;
  cardFigures("generated", list);
  if (haveShaped) cardFigures("real-shaped", readFile(dir.filePath(QStringLiteral("real.122"))));
  return 0;
}
