// The index kept beside a nodelist: read back it gives the same answers as a parse; it is
// refused when the list, the charset or the default zone changed, or when it is damaged or cut
// short; the service reads it on a later start instead of parsing, and parses again when it is
// refused; the store removes it with its file.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

#include "nodelist/index.h"
#include "nodelist/index_file.h"
#include "nodelist/service.h"
#include "nodelist/store.h"
#include "nodelist/tests/fake_nodelist_networks.h"
#include "testing/async_testing.h"
#include "testing/qt_printers.h"
#include "testing/virtual_time.h"

using namespace lw;
using lw::testing::FakeNodelistNetworks;
using lw::testing::runTask;

namespace {
namespace index_file_test_detail {

// Zones, a region, hosts, a hub, points, a Boss section, a duplicate, a line of too few fields,
// a bad flag value and a non-ASCII sysop: every part of what a parse records.
const QByteArray kList =
    ";A test list, Friday, January 5, 2024 -- Day number 005 : 12345\r\n"
    "Zone,2,Zone_Two,Europe,Sysop,-Unpublished-,300,CM\r\n"
    "Region,50,Russia,Moscow,Sysop,-Unpublished-,300,CM\r\n"
    "Host,5020,Moscow_Net,Moscow,Host_Sysop,-Unpublished-,300,CM,IBN:bad:port\r\n"
    ",1,First_BBS,Moscow,Ivan_Petrov,7-495-123,9600,CM,XA,IBN,INA:bbs.example\r\n"
    "Point,1,Petrov_Point,Moscow,Ivan_Petrov,-Unpublished-,300,CM\r\n"
    "Hub,200,Hub_Two,Moscow,Hub_Sysop,-Unpublished-,300,CM\r\n"
    ",201,Under_Hub,Tver,\xd0\xeb\xfc\xe3\xe0_Sidorova,-Unpublished-,300,CM,U,ENC\r\n"
    ",201,Duplicate,Tver,Someone,-Unpublished-,300,CM\r\n"
    ",202,Too_Few\r\n"
    "Boss,2:5090/9\r\n"
    "Point,1,Orphan_Point,Kazan,Sysop,-Unpublished-,300,CM\r\n";

NodelistParser parser(const char* charset = "CP1251", int defaultZone = 2) {
  return NodelistParser(QString::fromLatin1(charset), defaultZone, QStringLiteral("fidonet"));
}

// Everything the index answers, entry by entry.
QStringList answers(const Nodelist& list) {
  QStringList out;
  out << QString::number(list.problemCount) << QString::number(list.computedCrc.value_or(-1))
      << QString::number(list.header.day.value_or(-1))
      << QString::number(list.header.declaredCrc.value_or(-1));
  for (int z : list.zones) out << QString::number(z);
  for (int c : list.problemsByKind) out << QString::number(c);
  const NodelistIndex index{Nodelist(list)};
  for (qsizetype i = 0; i < index.entries().size(); ++i) {
    const NodelistEntry& e = index.entries()[i];
    QStringList children;
    for (const NodelistEntry* c : index.children(e)) children << c->address().format();
    out << e.address().format() + u'|' + e.systemName() + u'|' + e.sysopName() + u'|' +
               e.flags().join(u',') + u'|' + QString::number(e.line()) + u'|' +
               QString::fromUtf8(index.searchKey(i)) + u'|' + children.join(u' ');
  }
  for (const NodelistEntry* r : index.roots())
    out << QStringLiteral("root ") + r->address().format();
  for (const char* word : {"petrov", "2:5020", "\xd0\xbb\xd1\x8c\xd0\xb3\xd0\xb0"})
    for (const NodelistEntry* e : index.search(QString::fromUtf8(word)).take(10))
      out << QStringLiteral("hit ") + e->address().format();
  return out;
}

TEST(NodelistIndexFileTest, ReadBackGivesTheSameAnswersAsTheParse) {
  const NodelistParser p = parser();
  const Nodelist parsed = p.parse(kList);
  ASSERT_EQ(parsed.entries.size(), 8);
  const QByteArray kept = encodeNodelistIndexFile(parsed, kList, p);
  const std::optional<Nodelist> read = decodeNodelistIndexFile(kept, kList, p);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->header, parsed.header);
  EXPECT_EQ(answers(*read), answers(parsed));
}

TEST(NodelistIndexFileTest, RefusedWhenTheListOrTheParseChangedOrTheFileIsDamaged) {
  const NodelistParser p = parser();
  const QByteArray kept = encodeNodelistIndexFile(p.parse(kList), kList, p);
  ASSERT_TRUE(decodeNodelistIndexFile(kept, kList, p));

  QByteArray sameSize = kList;
  sameSize[sameSize.indexOf("Tver")] = 'X';
  const struct {
    const char* what;
    QByteArray kept;
    QByteArray list;
    NodelistParser parser;
  } rows[] = {
      {"a byte of the list changed", kept, sameSize, p},
      {"a line added to the list", kept, kList + ",9,New,Here,Him,-Unpublished-,300,CM\r\n", p},
      {"another charset", kept, kList, parser("CP866")},
      {"another default zone", kept, kList, parser("CP1251", 1)},
      {"empty", QByteArray(), kList, p},
      {"cut after the magic", kept.first(8), kList, p},
      {"cut in half", kept.first(kept.size() / 2), kList, p},
      {"its last byte missing", kept.chopped(1), kList, p},
      {"a byte added", kept + 'x', kList, p},
      {"not ours", QByteArray(kept.size(), 'L'), kList, p},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(decodeNodelistIndexFile(row.kept, row.list, row.parser));
  }
  // Any single damaged byte, wherever it lies.
  for (qsizetype at = 0; at < kept.size(); ++at) {
    QByteArray damaged = kept;
    damaged[at] = char(damaged[at] ^ 0x5a);
    ASSERT_FALSE(decodeNodelistIndexFile(damaged, kList, p)) << "byte " << at;
  }
}

class NodelistIndexFileServiceTest : public ::testing::Test {
 public:
  QTemporaryDir dir;
  lw::testing::VirtualTime time{1767225600000LL};
  std::shared_ptr<FakeNodelistNetworks> rows = std::make_shared<FakeNodelistNetworks>();
  std::shared_ptr<NodelistStore> store = std::make_shared<NodelistStore>(dir.filePath("nodelists"));
  std::atomic<int> parses{0};
  const QString file = QStringLiteral("2024.005.nl");

  void SetUp() override {
    QDir().mkpath(store->dirFor("fidonet"));
    QFile f(store->fileFor("fidonet", file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kList);
    f.close();
    NodelistNetwork::Fields r;
    r.domain = QStringLiteral("fidonet");
    r.displayName = QStringLiteral("FidoNet");
    r.defaultZone = 2;
    r.charset = QStringLiteral("CP1251");
    r.zones = {2};
    r.currentFile = file;
    r.issueYear = 2024;
    r.issueDay = 5;
    r.generation = 1;
    rows->put(NodelistNetwork(r));
  }

  // An index load from a service that starts with nothing in memory, as after a start.
  QStringList loadFresh() {
    NodelistService service(nullptr, rows, store, &time, &time);
    service.parseWorker = [this](const NodelistBytes& bytes, const QString& domain,
                                 const QString& charset, int zone) {
      ++parses;
      return parseNodelistInWorker(bytes, domain, charset, zone);
    };
    const auto index = runTask(service.index("fidonet"));
    return index ? answers(index->nodelist()) : QStringList();
  }
  QString keptPath() const { return store->fileFor("fidonet", file) + QStringLiteral(".index"); }
};

TEST_F(NodelistIndexFileServiceTest, ALaterStartReadsTheKeptIndexAndADamagedOneIsParsedAgain) {
  const QStringList parsed = loadFresh();
  ASSERT_FALSE(parsed.isEmpty());
  EXPECT_EQ(parses.load(), 1);
  ASSERT_TRUE(QFile::exists(keptPath()));

  EXPECT_EQ(loadFresh(), parsed);
  EXPECT_EQ(parses.load(), 1) << "the kept index was read, the list not parsed";

  // Cut short, as by a crash while it was written: parsed again, and kept anew.
  QFile kept(keptPath());
  ASSERT_TRUE(kept.resize(kept.size() / 3));
  EXPECT_EQ(loadFresh(), parsed);
  EXPECT_EQ(parses.load(), 2);
  EXPECT_EQ(loadFresh(), parsed);
  EXPECT_EQ(parses.load(), 2);

  // Other settings for the same file: not the kept index's parse.
  NodelistNetwork::Fields r = rows->rows.at("fidonet").fields();
  r.defaultZone = 1;
  rows->put(NodelistNetwork(r));
  loadFresh();
  EXPECT_EQ(parses.load(), 3);
}

TEST_F(NodelistIndexFileServiceTest, TheStoreRemovesAKeptIndexWithItsFile) {
  loadFresh();
  ASSERT_TRUE(QFile::exists(keptPath()));
  store->deleteOthers("fidonet", file);
  EXPECT_TRUE(QFile::exists(keptPath())) << "the current file's index stays";
  ASSERT_TRUE(store->quarantine("fidonet", file));
  EXPECT_FALSE(QFile::exists(keptPath()));

  // A file written under a name whose index outlived it does not meet that index.
  QFile stale(keptPath());
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.write("stale");
  stale.close();
  EXPECT_EQ(store->write("fidonet", NodelistIssue(2024, 5), kList).fileName, file);
  EXPECT_FALSE(QFile::exists(keptPath()));

  loadFresh();
  ASSERT_TRUE(QFile::exists(keptPath()));
  store->deleteOthers("fidonet", QStringLiteral("2024.006.nl"));
  EXPECT_FALSE(QFile::exists(keptPath()));
}

}  // namespace index_file_test_detail
}  // namespace
