// The nodelist index: exact and boss-node resolution, the parent table and the roots, and the
// word search over a small list and over the generated list.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

#include "nodelist/entries.h"
#include "nodelist/index.h"
#include "testing/qt_printers.h"
#include "testing/test_support.h"

using namespace lw;

namespace {
namespace index_test_detail {

Nodelist parse(const QByteArray& text, int defaultZone = 1) {
  return NodelistParser(QStringLiteral("CP437"), defaultZone, QStringLiteral("fidonet"))
      .parse(text);
}

QStringList addresses(const QList<const NodelistEntry*>& entries) {
  QStringList out;
  for (const NodelistEntry* e : entries) out.append(e->address().format());
  return out;
}

QString addressOf(const NodelistEntry* e) {
  return e ? e->address().format() : QStringLiteral("-");
}

// A region before any Zone line (in the default zone 1, which has none), a zone with a region, hosts, a hub and points, and a Boss
// section whose boss node is not listed.
const QByteArray kList =
    ";A test list\r\n"
    "Region,19,Lone_Region,Somewhere,Sysop,-Unpublished-,300,CM\r\n"
    ",1,Region_Node,Somewhere,Sysop,-Unpublished-,300,CM\r\n"
    "Zone,2,Zone_Two,Europe,Sysop,-Unpublished-,300,CM\r\n"
    ",3,Zone_Node,Europe,Sysop,-Unpublished-,300,CM\r\n"
    "Region,50,Russia,Moscow,Sysop,-Unpublished-,300,CM\r\n"
    "Host,5020,Moscow_Net,Moscow,Host_Sysop,-Unpublished-,300,CM\r\n"
    ",1,First_BBS,Moscow,Ivan_Petrov,-Unpublished-,300,CM\r\n"
    "Point,1,Petrov_Point,Moscow,Ivan_Petrov,-Unpublished-,300,CM\r\n"
    "Hub,200,Hub_Two,Moscow,Hub_Sysop,-Unpublished-,300,CM\r\n"
    ",201,Under_Hub,Tver,Olga_Sidorova,-Unpublished-,300,CM\r\n"
    "Pvt,202,Private,Moscow,Someone,-Unpublished-,300,CM\r\n"
    "Host,5030,Piter_Net,Saint_Petersburg,Sysop,-Unpublished-,300,CM\r\n"
    ",7,Piter_BBS,Saint_Petersburg,Anna_Berg,-Unpublished-,300,CM\r\n"
    "Boss,2:5090/9\r\n"
    "Point,1,Orphan_Point,Kazan,Sysop,-Unpublished-,300,CM\r\n"
    "Point,2,Orphan_Two,Kazan,Sysop,-Unpublished-,300,CM\r\n";

// The address map finds every key it was given and no other, as it grows from empty through
// every doubling and when reserved up front: addresses in list order (the nets' nodes and their
// points) and scattered ones, whose slots and tags meet often.
TEST(NodelistKeyMapTest, FindsEveryKeyThroughItsGrowth) {
  std::vector<quint64> keys;
  for (int net = 1; net <= 60; ++net)
    for (int node = 1; node <= 500; ++node)
      keys.push_back(nodelistAddressKey(2, net, node, node % 3 == 0 ? 1 : 0));
  quint64 x = 88172645463325252ULL;
  while (keys.size() < 70000) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    keys.push_back(x & 0xFFFF0000FFFFFFFFULL);  // a zone of its own, net 0, node and point
  }
  std::sort(keys.begin() + 30000, keys.end());
  keys.erase(std::unique(keys.begin() + 30000, keys.end()), keys.end());
  const auto keyOf = [&](qint32 i) { return keys[size_t(i)]; };
  for (const bool reserved : {false, true}) {
    SCOPED_TRACE(reserved ? "reserved" : "grown");
    NodelistKeyMap map;
    if (reserved) map.reserve(qsizetype(keys.size()), keyOf);
    for (size_t i = 0; i < keys.size(); ++i)
      ASSERT_EQ(map.insert(keys[i], qint32(i), keyOf), -1) << i;
    EXPECT_EQ(map.size(), qsizetype(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(map.value(keys[i], keyOf), qint32(i)) << i;
      ASSERT_EQ(map.insert(keys[i], qint32(keys.size()), keyOf), qint32(i)) << i;
    }
    EXPECT_EQ(map.size(), qsizetype(keys.size()));
    for (int node = 501; node <= 600; ++node)
      EXPECT_EQ(map.value(nodelistAddressKey(2, 7, node, 0), keyOf), -1) << node;
  }
}

TEST(NodelistIndexTest, ExactAndResolve) {
  const NodelistIndex index(parse(kList));
  const struct {
    const char* address;
    const char* exact;
    const char* resolved;
  } rows[] = {
      {"2:5020/1", "2:5020/1", "2:5020/1"},
      {"2:5020/1.1", "2:5020/1.1", "2:5020/1.1"},
      {"2:5020/1.5", "-", "2:5020/1"},  // an unlisted point: its boss
      {"2:5020/999.5", "-", "-"},
      {"2:5020/0", "2:5020/0", "2:5020/0"},
      {"2:5090/9.2", "2:5090/9.2", "2:5090/9.2"},
      {"2:5090/9", "-", "-"},
      {"5020/1", "-", "-"},  // no zone
      {"70000:5020/1", "-", "-"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    const FtnAddress a = row.address == QStringLiteral("70000:5020/1")
                             ? FtnAddress(70000, 5020, 1)
                             : FtnAddress::parse(QString::fromLatin1(row.address));
    EXPECT_EQ(addressOf(index.exact(a)), QString::fromLatin1(row.exact));
    EXPECT_EQ(addressOf(index.resolve(a)), QString::fromLatin1(row.resolved));
  }
  EXPECT_EQ(NodelistIndex::keyOf(2, 5020, 1, 5),
            (quint64(2) << 48) + (quint64(5020) << 32) + (quint64(1) << 16) + 5);
}

TEST(NodelistIndexTest, TreeChildrenAndRoots) {
  const NodelistIndex index(parse(kList));
  const auto entry = [&](const char* a) {
    const NodelistEntry* e = index.exact(FtnAddress::parse(QString::fromLatin1(a)));
    EXPECT_TRUE(e) << a;
    return e;
  };
  EXPECT_EQ(addresses(index.zones()), QStringList{"2:2/0"});
  // The zone first; then the region without a Zone line (its node, under 1:19/0, is not a
  // root) and the points of the unlisted boss.
  EXPECT_EQ(addresses(index.roots()), (QStringList{"2:2/0", "1:19/0", "2:5090/9.1", "2:5090/9.2"}));
  EXPECT_EQ(addresses(index.children(*entry("2:2/0"))), (QStringList{"2:2/3", "2:50/0"}));
  EXPECT_EQ(addresses(index.children(*entry("1:19/0"))), QStringList{"1:19/1"});
  EXPECT_EQ(addresses(index.children(*entry("2:50/0"))), (QStringList{"2:5020/0", "2:5030/0"}));
  EXPECT_EQ(addresses(index.children(*entry("2:5020/0"))), (QStringList{"2:5020/1", "2:5020/200"}));
  EXPECT_EQ(addresses(index.children(*entry("2:5020/1"))), QStringList{"2:5020/1.1"});
  EXPECT_EQ(addresses(index.children(*entry("2:5020/200"))),
            (QStringList{"2:5020/201", "2:5020/202"}));
  EXPECT_TRUE(index.children(*entry("2:5030/7")).isEmpty());
}

TEST(NodelistIndexTest, SearchWords) {
  const NodelistIndex index(parse(kList));
  const struct {
    const char* query;
    QStringList found;
  } rows[] = {
      {"ivan_petrov", {"2:5020/1", "2:5020/1.1"}},
      {"IVAN petrov", {"2:5020/1", "2:5020/1.1"}},
      {"tver sidorova", {"2:5020/201"}},  // two fields of one entry
      {"tver petrov", {}},
      {"nothing_like_this", {}},
      {"", {}},
      {"   \t ", {}},
      {"5020/20", {"2:5020/200", "2:5020/201", "2:5020/202"}},
      {"2:50",
       {"2:50/0", "2:5020/0", "2:5020/1", "2:5020/1.1", "2:5020/200", "2:5020/201", "2:5020/202",
        "2:5030/0", "2:5030/7", "2:5090/9.1", "2:5090/9.2"}},
      {"2:5020/1.", {"2:5020/1.1"}},
      {"moscow 5020/1", {"2:5020/1", "2:5020/1.1"}},
      {"saint petersburg", {"2:5030/0", "2:5030/7"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    EXPECT_EQ(addresses(index.search(QString::fromLatin1(row.query)).take(1000)), row.found);
  }
}

// Most entries' keys are read from their lines; an entry whose fields have blanks around them (or
// letters outside ASCII) has its key written out. The same list in both forms answers every
// query alike: letter case, "_" and the commas between fields, words in the address or in a field
// or in both, names longer than a sixteen-byte block, words at the ends of the fields.
TEST(NodelistIndexTest, KeysReadFromTheLinesFindWhatWrittenKeysFind) {
  const QList<QByteArray> lines = {
      "Zone,2,Zone_Two,Europe,Sysop",
      "Host,5020,Moscow_Net,Moscow,Host_Sysop",
      ",1,First_BBS,Moscow,Ivan_Petrov",
      ",2,ABCDEFGHIJKLMNOPQ,RSTUVWXYZ_abcdefgh,Sixteen_Letters1",
      ",3,x,y,z",
      ",4,Big_BBS_2020,Tver_5020,Olga_1_Sidorova",
      "Point,1,Point_One,Kazan,Zed",
      ",12345,Tab\tInside,Town,Op",
  };
  QByteArray plain = ";A test list\r\n";
  QByteArray spaced = plain;
  for (const QByteArray& line : lines) {
    plain += line + ",-Unpublished-,300,CM\r\n";
    // A blank after each of the three fields: they are trimmed apart.
    QList<QByteArray> fields = line.split(',');
    for (int i = 2; i <= 4; ++i) fields[i] += ' ';
    spaced += fields.join(',') + ",-Unpublished-,300,CM\r\n";
  }
  const NodelistIndex fromLines(parse(plain, 2));
  const NodelistIndex written(parse(spaced, 2));
  ASSERT_EQ(fromLines.entries().size(), 8);
  ASSERT_EQ(written.entries().size(), 8);
  for (qsizetype i = 0; i < 8; ++i) {
    EXPECT_TRUE(fromLines.entries().searchKeyParts(i).whole.isNull()) << i;
    EXPECT_FALSE(written.entries().searchKeyParts(i).whole.isNull()) << i;
    EXPECT_EQ(fromLines.searchKey(i), written.searchKey(i)) << i;
  }
  const struct {
    const char* query;
    int found;  // how many entries match
  } rows[] = {
      {"ivan", 1},
      {"IVAN_petrov first_bbs", 1},
      {"bbs,moscow", 0},  // the comma is a blank in the key
      {"bbs moscow", 1},
      {"q,r", 0},
      {"opq", 1},
      {"pq", 1},
      {"abcdefghijklmnopq", 1},
      {"rstuvwxyz abcdefgh", 1},
      {"letters1", 1},
      {"s1", 1},
      {"sysop", 2},
      {"z", 4},
      {"x y", 2},
      {"2020", 1},
      {"5020", 7},  // the net's addresses, one of them with a location too
      {"2:5020", 7},
      {"5020/1", 2},
      {"5020/4.", 1},
      {"1.1", 0},
      {"4.1", 1},
      {"12345", 1},
      {"tab inside", 1},
      {"ab\tin", 1},      // two words
      {"\u212Aazan", 1},  // the Kelvin sign lower-cases to k
      {"k\u00e9", 0},
      {"2", 8},
      {"_", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.query);
    const QString query = QString::fromUtf8(row.query);
    const QStringList found = addresses(fromLines.search(query).take(100));
    EXPECT_EQ(found, addresses(written.search(query).take(100)));
    EXPECT_EQ(found.size(), row.found) << found.join(u' ').toStdString();
  }
}

// ---- The generated list ------------------------------------------------------------------------

class GeneratedIndexTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new QTemporaryDir();
    QProcess p;
    p.start(QStringLiteral("python3"),
            {lw::testing::sourceDir() + QStringLiteral("/tools/gen_nodelist.py"),
             QStringLiteral("--out"), dir->path(), QStringLiteral("--seed"), QStringLiteral("95")});
    const bool ok = p.waitForFinished(120000) && p.exitCode() == 0;
    QFile f(dir->filePath(QStringLiteral("nodelist.005")));
    if (ok && f.open(QIODevice::ReadOnly))
      index = new NodelistIndex(
          NodelistParser(QStringLiteral("CP437"), 2, QStringLiteral("fidonet")).parse(f.readAll()));
  }
  static void TearDownTestSuite() {
    delete index;
    delete dir;
  }
  void SetUp() override { ASSERT_TRUE(index); }

  static inline QTemporaryDir* dir = nullptr;
  static inline NodelistIndex* index = nullptr;
};

TEST_F(GeneratedIndexTest, AddressPrefixes) {
  const QStringList net = addresses(index->search("2:5020").take(100000));
  // The host, its nodes and points, and the net 50201 whose number begins alike; nothing else.
  EXPECT_EQ(net.first(), "2:5020/0");
  for (const char* a : {"2:5020/1", "2:5020/1.1", "2:5020/1.2", "2:5020/1.5", "2:5020/10",
                        "2:5020/100", "2:50201/0", "2:50201/1"})
    EXPECT_TRUE(net.contains(QString::fromLatin1(a))) << a;
  for (const QString& a : net) EXPECT_TRUE(a.startsWith("2:5020")) << a.toStdString();

  const QStringList node = addresses(index->search("5020/1").take(100000));
  EXPECT_EQ(node.first(), "2:5020/1");
  for (const char* a : {"2:5020/1.1", "2:5020/1.5", "2:5020/10", "2:5020/100"})
    EXPECT_TRUE(node.contains(QString::fromLatin1(a))) << a;
  for (const QString& a : node) EXPECT_TRUE(a.startsWith("2:5020/1")) << a.toStdString();
}

TEST_F(GeneratedIndexTest, WordsAndTheLazyWalk) {
  QList<const NodelistEntry*> petrov = index->search("ivan_petrov").take(100000);
  ASSERT_GT(petrov.size(), 100);
  for (const NodelistEntry* e : petrov) EXPECT_EQ(e->sysopName(), "Ivan_Petrov");
  EXPECT_EQ(addresses(index->search("TVER  sidorov").take(10)), QStringList{"2:5020/100"});
  EXPECT_TRUE(index->search("  ").take(10).isEmpty());

  // Taking 200 of a common letter stops the walk early: the next match comes from the place
  // the walk stopped.
  NodelistSearch walk = index->search("a");
  const QList<const NodelistEntry*> first = walk.take(200);
  ASSERT_EQ(first.size(), 200);
  const NodelistEntry* next = walk.next();
  ASSERT_TRUE(next);
  EXPECT_LT(first.last()->line(), next->line());
  EXPECT_LT(index->entries().indexOf(next), index->entries().size() / 10);
  EXPECT_GE(index->entries().indexOf(next), 0);
}

}  // namespace index_test_detail
}  // namespace
