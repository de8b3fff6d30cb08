// One whole load of a nodelist as the program does it: read the file, parse it and build the
// index over it, then exit. Run as a whole process beside crashlist by bench/nodelist_pairs.py.
//
//   bench_nodelist_load_bench FILE             parse and index, print the in-process times
//   bench_nodelist_load_bench FILE --answers OUT
//                                              also write every lookup's and search's answer
//   bench_nodelist_load_bench FILE --baseline  read the file only (the process's own cost)
//   bench_nodelist_load_bench FILE --keep      parse and index, and keep the index in FILE.index
//   bench_nodelist_load_bench FILE --kept      read the index kept in FILE.index (as a later
//                                              start does) instead of parsing; parse when it
//                                              is refused
//   bench_nodelist_load_bench --start-only     return at once: the process's start-up and exit,
//                                              with the same libraries loaded
//
// The answers: for every entry, the lookup of its address and of an unlisted point under it;
// for a fixed set of words, the first 500 search hits; each answer with the entry's facts.
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTextStream>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <optional>

#include "core/runtime/errors.h"
#include "nodelist/index.h"
#include "nodelist/index_file.h"
#include "nodelist/nodelist_bytes.h"
#include "nodelist/parser.h"

using namespace lw;

namespace {
namespace nodelist_load_bench_detail {

QString facts(const NodelistEntry* e) {
  if (!e) return QStringLiteral("-");
  QStringList endpoints;
  for (const NodelistEndpoint& p : e->endpoints()) endpoints << p.toString();
  QStringList windows;
  for (const OnlineWindow& w : e->caps().onlineWindows) windows << w.toString();
  const ModemCaps& c = e->caps();
  return QStringList{e->toString(),
                     e->location(),
                     e->sysopName(),
                     e->phone(),
                     QString::number(e->speed()),
                     e->flags().join(u','),
                     e->userFlags().join(u','),
                     endpoints.join(u';'),
                     QString::number(int(c.cm)) + QString::number(int(c.icm)) +
                         QString::number(int(c.mo)) + QString::number(int(c.lo)) +
                         QString::number(int(c.mn)),
                     c.modemFlags.join(u','),
                     c.isdnFlags.join(u','),
                     c.requestFlag.value_or(QString()),
                     windows.join(u','),
                     c.mailPeriods.join(u','),
                     QString::number(e->zone()),
                     e->region() ? QString::number(*e->region()) : QStringLiteral("-"),
                     QString::number(e->hostNet()),
                     e->hub() ? QString::number(*e->hub()) : QStringLiteral("-"),
                     QString::number(e->line()),
                     e->raw()}
      .join(u'|');
}

void writeAnswers(const NodelistIndex& index, const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return;
  QTextStream out(&f);
  const Nodelist& list = index.nodelist();
  out << "entries " << list.entries.size() << " problems " << list.problemCount << " crc "
      << list.computedCrc.value_or(-1) << " zones";
  for (int z : list.zones) out << ' ' << z;
  out << '\n';
  for (qsizetype i = 0; i < list.entries.size(); ++i) {
    const FtnAddress a = list.entries[i].address();
    out << "lookup " << a.format() << " = " << facts(index.resolve(a)) << '\n';
    const FtnAddress unlisted(a.zone(), a.net(), a.node(), 777);
    const NodelistEntry* boss = index.resolve(unlisted);
    out << "lookup " << unlisted.format() << " = " << (boss ? boss->address().format() : "-")
        << '\n';
    out << "children " << a.format() << " =";
    for (const NodelistEntry* c : index.children(list.entries[i]))
      out << ' ' << c->address().format();
    out << '\n';
  }
  out << "roots =";
  for (const NodelistEntry* r : index.roots()) out << ' ' << r->address().format();
  out << '\n';
  const QStringList words{QStringLiteral("a"),
                          QStringLiteral("ivan"),
                          QStringLiteral("2:50"),
                          QStringLiteral("5020/1"),
                          QStringLiteral("moscow"),
                          QStringLiteral("tver"),
                          QStringLiteral("station bbs"),
                          QStringLiteral("Petrov"),
                          QStringLiteral("1:1"),
                          QStringLiteral("zz"),
                          QStringLiteral("ivan_petrov"),
                          QStringLiteral("4:"),
                          QStringLiteral("m\u00fcnchen"),
                          QStringLiteral("e")};
  for (const QString& w : words) {
    out << "search " << w << " =";
    for (const NodelistEntry* e : index.search(w).take(500)) out << ' ' << e->address().format();
    out << '\n';
  }
}

}  // namespace nodelist_load_bench_detail
}  // namespace

int main(int argc, char** argv) {
  using namespace nodelist_load_bench_detail;
  if (argc > 1 && std::strcmp(argv[1], "--start-only") == 0) return 0;
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s FILE [--answers OUT | --baseline | --keep | --kept] | --start-only\n",
                 argv[0]);
    return 2;
  }
  const size_t heapBefore = mallinfo2().uordblks + mallinfo2().hblkhd;
  // Read as the program reads a stored list for its index (a map of the file where it can be).
  NodelistBytes bytes;
  try {
    bytes = NodelistBytes::readFile(QString::fromLocal8Bit(argv[1]));
  } catch (const Error&) {
    return 1;
  }
  if (argc > 2 && std::strcmp(argv[2], "--baseline") == 0) return bytes.isEmpty() ? 1 : 0;

  const auto option = [&](const char* name) {
    for (int i = 2; i < argc; ++i)
      if (std::strcmp(argv[i], name) == 0) return true;
    return false;
  };
  const QString keptPath = QString::fromLocal8Bit(argv[1]) + QStringLiteral(".index");

  QElapsedTimer t;
  t.start();
  const NodelistParser parser(QStringLiteral("CP437"), 2, QStringLiteral("fidonet"));
  std::optional<Nodelist> kept;
  if (option("--kept")) {
    try {
      kept = decodeNodelistIndexFile(NodelistBytes::readFile(keptPath), bytes, parser);
    } catch (const Error&) {}
    if (!kept) std::printf("kept index refused: parsing\n");
  }
  Nodelist list = kept ? std::move(*kept) : parser.parse(bytes);
  const double parseMs = double(t.nsecsElapsed()) / 1e6;
  if (option("--keep")) {
    QFile keptFile(keptPath);
    if (!keptFile.open(QIODevice::WriteOnly) ||
        keptFile.write(encodeNodelistIndexFile(list, bytes.view(), parser)) < 0)
      return 1;
  }
  const qsizetype count = list.entries.size();
  const NodelistIndex index(std::move(list));
  const double totalMs = double(t.nsecsElapsed()) / 1e6;
  const size_t heapAfter = mallinfo2().uordblks + mallinfo2().hblkhd;
  std::printf("%lld entries: %s %.2f ms, index %.2f ms, heap held %.2f MiB (file %.2f MiB)\n",
              static_cast<long long>(count), kept ? "read kept" : "parse", parseMs,
              totalMs - parseMs, double(heapAfter - heapBefore) / (1024.0 * 1024.0),
              double(bytes.size()) / (1024.0 * 1024.0));
  if (argc > 3 && std::strcmp(argv[argc - 2], "--answers") == 0) {
    // What the service's load adds for the browser, on the same worker (not in the pairs).
    t.restart();
    index.prepareTree();
    std::printf("the browser's first view built in %.2f ms\n", double(t.nsecsElapsed()) / 1e6);
    writeAnswers(index, QString::fromLocal8Bit(argv[argc - 1]));
  }
  return count > 0 ? 0 : 1;
}
