// The bytes a loaded list keeps: a stored file is read as a map of it, anything else into a
// buffer; the entries of a file that the store replaces or deletes while they are held still read
// the old values; a file cut short (ending exactly at a page's end, mid-line) parses from its map
// as from a buffer, without a read past its end.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "core/runtime/atomic_file.h"
#include "core/runtime/errors.h"
#include "nodelist/index.h"
#include "nodelist/index_file.h"
#include "nodelist/nodelist_bytes.h"
#include "nodelist/parser.h"
#include "nodelist/store.h"
#include "testing/qt_printers.h"

using namespace lw;

namespace {
namespace nodelist_bytes_test_detail {

NodelistParser parser() {
  return NodelistParser(QStringLiteral("CP437"), 2, QStringLiteral("fidonet"));
}

// A list of `nodes` nodes under one host, with flags, points and a non-ASCII location.
QByteArray listText(int nodes, const char* systemPrefix) {
  QByteArray text =
      ";A test list, Friday, January 5, 2024 -- Day number 005 : 00000\r\n"
      "Zone,2,Zone_Two,Europe,Sysop,-Unpublished-,300,CM\r\n"
      "Host,5020,Moscow_Net,Moscow,Host_Sysop,-Unpublished-,300,CM\r\n";
  for (int n = 1; n <= nodes; ++n) {
    text += ',' + QByteArray::number(n) + ',' + systemPrefix + QByteArray::number(n) +
            (n % 3 == 0 ? ",M\x81nchen," : ",Moscow,") + "Ivan_Petrov_" + QByteArray::number(n) +
            ",7-495-" + QByteArray::number(n) + ",9600,CM,XA,IBN,INA:bbs" + QByteArray::number(n) +
            ".example\r\n";
    if (n % 4 == 0) text += "Point,1,Point_" + QByteArray::number(n) + ",Moscow,P,-,300,CM\r\n";
  }
  return text;
}

// Everything a reader of the list sees, entry by entry, and a few searches.
QStringList answers(const Nodelist& list) {
  QStringList out;
  out << QString::number(list.entries.size()) << QString::number(list.problemCount)
      << QString::number(list.computedCrc.value_or(-1));
  const NodelistIndex index{Nodelist(list)};
  for (qsizetype i = 0; i < index.entries().size(); ++i) {
    const NodelistEntry& e = index.entries()[i];
    out << e.address().format() + u'|' + e.systemName() + u'|' + e.location() + u'|' +
               e.sysopName() + u'|' + e.flags().join(u',') + u'|' + e.raw() + u'|' +
               QString::fromUtf8(index.searchKey(i));
  }
  for (const char* word : {"petrov", "2:5020/1", "m\xc3\xbcnchen", "example"})
    for (const NodelistEntry* e : index.search(QString::fromUtf8(word)).take(20))
      out << QStringLiteral("hit ") + e->address().format();
  return out;
}

void put(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

}  // namespace nodelist_bytes_test_detail
}  // namespace

TEST(NodelistBytesTest, ARegularFileIsMappedAndAnythingElseReadIntoABuffer) {
  QTemporaryDir tmp;
  const QByteArray text = nodelist_bytes_test_detail::listText(20, "BBS_");
  const QString regular = tmp.filePath(QStringLiteral("2024.005.nl"));
  nodelist_bytes_test_detail::put(regular, text);
  const QString empty = tmp.filePath(QStringLiteral("empty.nl"));
  nodelist_bytes_test_detail::put(empty, QByteArray());
  const QString pipe = tmp.filePath(QStringLiteral("pipe.nl"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  std::thread writer([&] { nodelist_bytes_test_detail::put(pipe, text); });
  const NodelistBytes fromPipe = NodelistBytes::readFile(pipe);
  writer.join();

  struct Case {
    const char* name;
    NodelistBytes bytes;
    QByteArray expected;
    bool mapped;
  };
  const Case cases[] = {
      {"regular file", NodelistBytes::readFile(regular), text, true},
      {"empty file", NodelistBytes::readFile(empty), QByteArray(), false},
      {"pipe", fromPipe, text, false},
      {"buffer", NodelistBytes(text), text, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.bytes.view(), QByteArrayView(c.expected)) << c.name;
    EXPECT_EQ(c.bytes.isMapped(), c.mapped) << c.name;
    EXPECT_EQ(
        nodelist_bytes_test_detail::answers(nodelist_bytes_test_detail::parser().parse(c.bytes)),
        nodelist_bytes_test_detail::answers(nodelist_bytes_test_detail::parser().parse(c.expected)))
        << c.name;
  }

  const QString missing = tmp.filePath(QStringLiteral("missing.nl"));
  try {
    NodelistBytes::readFile(missing);
    ADD_FAILURE() << "no error";
  } catch (const StateError& e) {
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("cannot read ") + missing + u':'))
        << e.message().toStdString();
  }
}

// Every way the store's writers retire the installed file while a list read from its map is
// held: the held entries keep reading the old file's values.
TEST(NodelistBytesTest, EntriesOfAFileTheStoreReplacesKeepTheOldValues) {
  const QString domain = QStringLiteral("fidonet");
  const NodelistIssue issue(2024, 5);
  const QByteArray old = nodelist_bytes_test_detail::listText(300, "Old_BBS_");
  // Shorter than the old file: a change in place would cut the held map short.
  const QByteArray fresh = nodelist_bytes_test_detail::listText(40, "New_");
  const QStringList expected =
      nodelist_bytes_test_detail::answers(nodelist_bytes_test_detail::parser().parse(old));

  struct Case {
    const char* name;
    std::function<void(const NodelistStore&, const QString& oldName)> replace;
  };
  const Case cases[] = {
      {"the same issue again, the old file deleted",
       [&](const NodelistStore& store, const QString& oldName) {
         const WriteOutcome written = store.write(domain, issue, fresh);
         ASSERT_NE(written.fileName, oldName);
         store.deleteOthers(domain, written.fileName);
         ASSERT_FALSE(QFile::exists(store.fileFor(domain, oldName)));
       }},
      {"a later issue, the old file deleted",
       [&](const NodelistStore& store, const QString&) {
         store.deleteOthers(domain, store.write(domain, NodelistIssue(2024, 12), fresh).fileName);
       }},
      {"set aside as bad", [&](const NodelistStore& store,
                               const QString& oldName) { store.quarantine(domain, oldName); }},
      {"the network's folder deleted",
       [&](const NodelistStore& store, const QString&) { store.deleteDomain(domain); }},
      {"its name written anew (a rename over it)",
       [&](const NodelistStore& store, const QString& oldName) {
         writeFileAtomically(store.fileFor(domain, oldName), fresh);
       }},
      {"its kept index written anew",
       [&](const NodelistStore& store, const QString& oldName) {
         store.writeIndex(domain, oldName, QByteArray(16, 'x'));
       }},
  };
  for (const Case& c : cases) {
    QTemporaryDir tmp;
    const NodelistStore store(tmp.filePath(QStringLiteral("nodelists")));
    const QString name = store.write(domain, issue, old).fileName;
    const NodelistBytes bytes = store.readForEntries(domain, name);
    ASSERT_TRUE(bytes.isMapped()) << c.name;
    const Nodelist held = nodelist_bytes_test_detail::parser().parse(bytes);
    // A list read back from its kept index holds the index's map too.
    store.writeIndex(
        domain, name,
        encodeNodelistIndexFile(held, bytes.view(), nodelist_bytes_test_detail::parser()));
    const std::optional<NodelistBytes> keptBytes = store.readIndex(domain, name);
    ASSERT_TRUE(keptBytes && keptBytes->isMapped()) << c.name;
    const std::optional<Nodelist> kept =
        decodeNodelistIndexFile(*keptBytes, bytes, nodelist_bytes_test_detail::parser());
    ASSERT_TRUE(kept) << c.name;

    c.replace(store, name);

    EXPECT_EQ(nodelist_bytes_test_detail::answers(held), expected) << c.name;
    EXPECT_EQ(nodelist_bytes_test_detail::answers(*kept), expected) << c.name;
  }
}

// A download or a copy cut off mid-line, its end exactly at a page's end: a read of the map past
// its last byte would fault there.
TEST(NodelistBytesTest, AFileCutShortAtAPageEndParsesFromItsMapAsFromABuffer) {
  const QByteArray whole = nodelist_bytes_test_detail::listText(200, "BBS_");
  struct Case {
    qsizetype size;
    int pad;  // bytes of a comment line after the header, moving where the cut falls
  };
  const Case cases[] = {{4096, 0}, {4096, 7}, {8192, 13}, {8192, 29}, {12288, 41}, {12288, 58}};
  for (const Case& c : cases) {
    QByteArray text = whole;
    text.insert(text.indexOf('\n') + 1, ';' + QByteArray(c.pad, 'c') + "\r\n");
    text.truncate(c.size);
    ASSERT_EQ(text.size(), c.size);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("2024.005.nl"));
    nodelist_bytes_test_detail::put(path, text);
    const NodelistBytes bytes = NodelistBytes::readFile(path);
    ASSERT_TRUE(bytes.isMapped());
    const Nodelist mapped = nodelist_bytes_test_detail::parser().parse(bytes);
    const Nodelist buffered = nodelist_bytes_test_detail::parser().parse(text);
    const std::string label = std::to_string(c.size) + "+" + std::to_string(c.pad);
    EXPECT_GT(mapped.entries.size(), 0) << label;
    EXPECT_EQ(nodelist_bytes_test_detail::answers(mapped),
              nodelist_bytes_test_detail::answers(buffered))
        << label;
    EXPECT_EQ(mapped.entries[mapped.entries.size() - 1].raw(),
              buffered.entries[buffered.entries.size() - 1].raw())
        << label;
  }
}
