// The nodelist store on disk: issue file names and their sequences, the name and domain checks,
// listings, quarantine, deletions and what a failed write leaves.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>

#include "core/runtime/atomic_file.h"
#include "core/runtime/errors.h"
#include "nodelist/store.h"
#include "testing/qt_printers.h"

using lw::NodelistIssue;
using lw::NodelistStore;

namespace nodelist_store_test_detail {

// Creates the missing parent directories and writes the file without going through the store, so
// tests can plant names the store itself would refuse. A failed ASSERT_TRUE returns from put
// alone, not from the calling test. The bytes are flushed and the file closed when f goes out of
// scope.
void put(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Lists files sorted by name, hidden ones included, so leftovers show up in a comparison.
// Subdirectories are left out, and a missing directory gives an empty list just as an empty one
// does.
QStringList namesIn(const QString& dir) {
  return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDir::Name);
}

// Turns the outcome into a string, so one comparison checks both that the call threw and what it
// said. Exceptions of other types pass through and fail the test.
QString argumentFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const lw::ArgumentError& e) {
    return e.message();
  }
  return QStringLiteral("<none>");
}

// Fails the way a system rename does, with errno set and nothing moved.
bool failingRename(const QString&, const QString&, bool) {
  errno = EIO;
  return false;
}

}  // namespace nodelist_store_test_detail

using namespace nodelist_store_test_detail;

class NodelistStoreTest : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString root() const { return tmp.path() + QStringLiteral("/nodelists"); }
  // Must stay declared after tmp: members are initialised in declaration order, and root() reads
  // tmp.path() here. The fixture does not create the nodelists directory, which the listing test
  // relies on.
  NodelistStore store{root()};
};

TEST_F(NodelistStoreTest, SameBytesKeepTheirFileAndOtherBytesTakeTheNextSequence) {
  const NodelistIssue issue(2024, 5);
  const auto first = store.write("fidonet", issue, "AAAA");
  EXPECT_EQ(first, (lw::WriteOutcome{"2024.005.nl", false}));
  const QString path = root() + "/fidonet/2024.005.nl";
  // An hour in the past, so that rewriting the file would visibly change its modification time.
  const QDateTime written = QDateTime::currentDateTimeUtc().addSecs(-3600);
  {
    // The inner block closes the file before the store is asked to write the same issue again.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(written, QFileDevice::FileModificationTime));
  }
  EXPECT_EQ(store.write("fidonet", issue, "AAAA"), (lw::WriteOutcome{"2024.005.nl", true}));
  EXPECT_EQ(QFileInfo(path).lastModified().toUTC(), written) << "left untouched";
  // Four bytes again, so a comparison by size alone would wrongly reuse the first file.
  EXPECT_EQ(store.write("fidonet", issue, "BBBB").fileName, "2024.005.1.nl") << "same length";
  EXPECT_EQ(store.write("fidonet", issue, "CC").fileName, "2024.005.2.nl") << "other length";
  EXPECT_EQ(store.read("fidonet", "2024.005.1.nl"), "BBBB");
  // Newest first: within one issue the higher sequence leads, and the name without a sequence
  // comes last.
  EXPECT_EQ(store.listFiles("fidonet"),
            QStringList({"2024.005.2.nl", "2024.005.1.nl", "2024.005.nl"}));
  // A two-digit year would give a name such as 24.005.nl, which the name check refuses, so no file
  // can be written that listings would later skip.
  EXPECT_EQ(argumentFailure([&] { store.write("fidonet", NodelistIssue(24, 5), "x"); }),
            "not a nodelist file name");
}

TEST_F(NodelistStoreTest, OnlyExactIssueNamesAreOurs) {
  // The year needs four digits and the day three, from 001 to 366; a sequence is optional.
  // Anything after .nl or a path in front of the name disqualifies it.
  const std::pair<const char*, bool> cases[] = {
      {"2024.005.nl", true},     {"2024.366.nl", true},      {"2024.005.12.nl", true},
      {"2024.000.nl", false},    {"2024.367.nl", false},     {"24.005.nl", false},
      {"2024.5.nl", false},      {"2024.005.nl.bad", false}, {"2024.005.nl.part", false},
      {"../2024.005.nl", false},
  };
  for (const auto& [name, ours] : cases) EXPECT_EQ(NodelistStore::isOurName(name), ours) << name;
  // The issue drops the sequence, so 2024.005.nl and 2024.005.3.nl belong to the same issue; the
  // sort key below keeps it as its third part.
  EXPECT_EQ(NodelistStore::issueOf("2024.005.3.nl"), NodelistIssue(2024, 5));
  EXPECT_EQ(NodelistStore::sortKeyOf("2024.005.3.nl"), (NodelistStore::SortKey{2024, 5, 3}));
  EXPECT_EQ(NodelistStore::sortKeyOf("x.nl"), std::nullopt);
}

TEST_F(NodelistStoreTest, DomainsMustBeInTheirNormalisedForm) {
  // Bad domains are refused, not normalised: "FidoNet" is not folded to lower case and spaces are
  // not trimmed. ".." would lead out of the root, an empty name would mean the root itself, and
  // com1 is a reserved device name on Windows.
  for (const char* bad : {"FidoNet", " fidonet", "fidonet ", "fido/net", "com1", "..", ""})
    EXPECT_EQ(argumentFailure([&] { store.dirFor(bad); }), "not a nodelist domain") << bad;
  EXPECT_EQ(store.dirFor("fidonet"), QDir::cleanPath(root() + "/fidonet"));
  EXPECT_EQ(argumentFailure([&] { store.fileFor("fidonet", "../x.nl"); }),
            "not a nodelist file name");
  // Unlike dirFor and fileFor, exists answers false for an invalid domain or file name instead of
  // throwing.
  EXPECT_FALSE(store.exists("FidoNet", "2024.005.nl"));
  EXPECT_FALSE(store.exists("fidonet", "passwd"));
}

TEST_F(NodelistStoreTest, ListingsSkipForeignNamesAndCreateNothing) {
  EXPECT_TRUE(store.listDomains().isEmpty());
  EXPECT_TRUE(store.listFiles("fidonet").isEmpty());
  EXPECT_FALSE(QFileInfo::exists(root())) << "listing creates nothing";
  // Of the three entries made under the root, this one is not in normalised form and fidonet is a
  // file, not a directory, which leaves only fsxnet as a domain.
  QDir().mkpath(root() + "/FidoNet");
  QDir().mkpath(root() + "/fsxnet");
  put(root() + "/fidonet", "a plain file");
  put(root() + "/fsxnet/2023.365.nl", "a");
  put(root() + "/fsxnet/2024.005.nl", "b");
  put(root() + "/fsxnet/2024.005.1.nl", "c");
  put(root() + "/fsxnet/2024.005.nl.bad", "d");
  put(root() + "/fsxnet/notes.txt", "e");
  EXPECT_EQ(store.listDomains(), QStringList({"fsxnet"}));
  EXPECT_EQ(store.listFiles("fsxnet"),
            QStringList({"2024.005.1.nl", "2024.005.nl", "2023.365.nl"}));
  EXPECT_TRUE(store.exists("fsxnet", "2024.005.nl"));
}

TEST_F(NodelistStoreTest, QuarantineFindsAFreeBadName) {
  const NodelistIssue issue(2024, 5);
  store.write("fidonet", issue, "one");
  EXPECT_TRUE(store.quarantine("fidonet", "2024.005.nl"));
  // The quarantine freed the plain name, so this write gets 2024.005.nl again and not
  // 2024.005.1.nl. The next quarantine then finds .bad taken and moves on to .bad.1.
  store.write("fidonet", issue, "two");
  EXPECT_TRUE(store.quarantine("fidonet", "2024.005.nl"));
  EXPECT_FALSE(store.quarantine("fidonet", "2024.005.nl")) << "nothing left to quarantine";
  EXPECT_EQ(namesIn(root() + "/fidonet"), QStringList({"2024.005.nl.bad", "2024.005.nl.bad.1"}));
}

TEST_F(NodelistStoreTest, DeleteOthersKeepsTheCurrentFileBadFilesAndForeignFiles) {
  const QString dir = root() + "/fidonet";
  for (const char* name : {"2023.365.nl", "2024.005.nl", "2024.005.1.nl", "2024.012.nl.part",
                           "2023.365.nl.bad", "readme.txt"})
    put(dir + "/" + name, "x");
  // The .part file goes too, although it is not an issue name; the .bad file and readme.txt stay.
  store.deleteOthers("fidonet", QString("2024.005.nl"));
  EXPECT_EQ(namesIn(dir), QStringList({"2023.365.nl.bad", "2024.005.nl", "readme.txt"}));
  // Put back so that deleteParts is tested alone, with the current issue file present and expected
  // to survive.
  put(dir + "/2024.012.nl.part", "x");
  store.deleteParts("fidonet");
  EXPECT_EQ(namesIn(dir), QStringList({"2023.365.nl.bad", "2024.005.nl", "readme.txt"}));
  // Without a current file, every issue file goes; quarantined and foreign files still stay.
  store.deleteOthers("fidonet", std::nullopt);
  EXPECT_EQ(namesIn(dir), QStringList({"2023.365.nl.bad", "readme.txt"}));
}

TEST_F(NodelistStoreTest, AFailedWriteLeavesNoPartFile) {
  // The replacement stays in force until it is set back, so it must be undone before later tests
  // write. EXPECT_THROW does not leave the test when it fails, so the line that restores the
  // function is still reached.
  const auto previous = lw::atomic_file_testing::setRenameFunction(failingRename);
  EXPECT_THROW(store.write("fidonet", NodelistIssue(2024, 5), "bytes"), lw::FileWriteError);
  lw::atomic_file_testing::setRenameFunction(previous);
  EXPECT_TRUE(namesIn(root() + "/fidonet").isEmpty())
      << namesIn(root() + "/fidonet").join(", ").toStdString();
}

TEST_F(NodelistStoreTest, DeletingADomainNeverFollowsLinks) {
  const QString outside = tmp.path() + "/outside";
  put(outside + "/keep.txt", "precious");
  put(outside + "/sub/deeper.txt", "precious");
  store.write("fidonet", NodelistIssue(2024, 5), "list");
  ASSERT_TRUE(QFile::link(outside, root() + "/fidonet/linked-dir"));
  ASSERT_TRUE(QFile::link(outside + "/keep.txt", root() + "/fidonet/linked-file"));
  // A link one level down checks that the recursive deletion also treats nested links as entries
  // to remove, not as directories to enter.
  QDir().mkpath(root() + "/fidonet/sub");
  ASSERT_TRUE(QFile::link(outside + "/sub", root() + "/fidonet/sub/link"));
  store.deleteDomain("fidonet");
  EXPECT_FALSE(QFileInfo::exists(root() + "/fidonet"));
  // QFileInfo::exists follows links and is false for a dangling one, so a link left behind needs
  // this separate check.
  EXPECT_FALSE(QFileInfo(root() + "/fidonet").isSymLink());
  // Only files are listed here, so the sub directory does not appear; its content is checked on
  // its own.
  EXPECT_EQ(namesIn(outside), QStringList({"keep.txt"}));
  EXPECT_TRUE(QFileInfo::exists(outside + "/sub/deeper.txt"));

  // A domain directory that is itself a link: only the link goes.
  ASSERT_TRUE(QFile::link(outside, root() + "/fsxnet"));
  store.deleteDomain("fsxnet");
  EXPECT_FALSE(QFileInfo(root() + "/fsxnet").isSymLink());
  EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
  store.deleteDomain("absent");  // nothing there: nothing happens
}
