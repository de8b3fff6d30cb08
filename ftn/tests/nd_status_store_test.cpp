// The ND status file: what counts as a status, its exact form on disk, saves that fail without
// leaving anything behind, and the copy of the bytes kept beside it.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "ftn/nd_status_store.h"
#include "testing/qt_printers.h"
#include "testing/test_support.h"

using namespace lw;
using lw::testing::fileBytesOrMissing;

namespace {
namespace nd_status_store_test_detail {

// The fatal check leaves only this helper, so a calling test runs on after a failed open.
// Truncation replaces whatever the file held, and the handle closes on return, so the bytes are on
// disk before the caller reads them back.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

}  // namespace nd_status_store_test_detail
}  // namespace

using namespace nd_status_store_test_detail;

// Only a non-empty string name and a non-negative integer size are required; without them there is
// no status at all. The other three keys are read leniently: with rows [3,"x",5,1.5], skips -2 and
// timestamp "t", the rows keep 3 and 5 while skips and timestamp fall back to 0. A size of 0 is
// valid.
TEST(NdStatus, WhatTheFileMustHoldToCountAsAStatus) {
  struct Row {
    const char* json;
    std::optional<NdStatus::Fields> expected;
  } rows[] = {
      {R"([1,2])", std::nullopt},
      {"null", std::nullopt},
      {R"({"size":5})", std::nullopt},
      {R"({"name":"","size":5})", std::nullopt},
      {R"({"name":"a.pkt","size":-1})", std::nullopt},
      {R"({"name":"a.pkt","size":"5"})", std::nullopt},
      {R"({"name":"a.pkt"})", std::nullopt},
      {R"({"name":7,"size":5})", std::nullopt},
      {R"({"name":"a.pkt","size":5})", NdStatus::Fields{"a.pkt", 5, 0, {}, 0}},
      {R"({"name":"a.pkt","size":5,"rows":[3,"x",5,1.5],"skips":-2,"timestamp":"t"})",
       NdStatus::Fields{"a.pkt", 5, 0, {3, 5}, 0}},
      {R"({"name":"a.pkt","size":0,"timestamp":1700000000,"rows":{},"skips":4})",
       NdStatus::Fields{"a.pkt", 0, 1700000000, {}, 4}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    const std::optional<NdStatus> got = NdStatus::fromJson(parseJson(QString::fromUtf8(row.json)));
    // Stops before the comparison below could dereference an expected value that is not there.
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (got) {
      EXPECT_EQ(got->fields(), *row.expected);
    }
  }
}

TEST(NdStatusStore, LoadGivesNoneForAnythingButAStatusAndLeavesTheFile) {
  QTemporaryDir dir;
  const NdStatusStore store(dir.path());
  EXPECT_FALSE(store.load());
  EXPECT_TRUE(store.clear());  // nothing to remove
  // Four ways to be no status: JSON cut short, an empty file, bytes that are not UTF-8, and
  // well-formed JSON that is an array.
  for (const QByteArray& bad : {QByteArray("{\"name\":"), QByteArray(""), QByteArray("\xff\xfe"),
                                QByteArray("[\"a.pkt\",5]")}) {
    writeAll(store.path(), bad);
    EXPECT_FALSE(store.load()) << bad.toStdString();
    EXPECT_EQ(fileBytesOrMissing(store.path()),
              bad);  // a damaged file stays for the next save to replace
  }
}

TEST(NdStatusStore, SaveWritesTheFiveKeysInOrderThroughATemporaryFile) {
  QTemporaryDir dir;
  const NdStatusStore store(dir.path());
  // Files lie at both paths beforehand, so the save has to get past a stale temporary as well as
  // replace a damaged status.
  writeAll(store.temporaryPath(), "left over from an interrupted save, longer than the status");
  writeAll(store.path(), "damaged");
  const NdStatus status(NdStatus::Fields{"0000abcd.pkt", 3000, 1765000000, {4, 9}, 0});
  ASSERT_TRUE(store.save(status));
  // The comparison is byte for byte, so key order and the absence of spaces are part of the
  // format.
  EXPECT_EQ(fileBytesOrMissing(store.path()),
            R"({"name":"0000abcd.pkt","size":3000,"timestamp":1765000000,"rows":[4,9],"skips":0})");
  EXPECT_FALSE(QFile::exists(store.temporaryPath()));
  EXPECT_EQ(store.load(), status);
  ASSERT_TRUE(store.save(status.withSkips(2)));
  EXPECT_EQ(store.load()->skips(), 2);
  // The text form holds name, size and timestamp; rows 4 and 9 do not appear in it.
  EXPECT_EQ(status.toString(), "0000abcd.pkt 3000 1765000000");
}

// A save that cannot finish reports false, leaves no temporary file, and the status that was on
// disk before stays as it was.
TEST(NdStatusStore, AFailedSaveLeavesNoTemporaryFileAndTheOldStatus) {
  const NdStatus status(NdStatus::Fields{"a.pkt", 1, 2, {3}, 0});
  {
    QTemporaryDir dir;
    // The store points into a folder that does not exist. The save must fail without creating that
    // folder.
    const NdStatusStore store(dir.path() + "/missing");
    EXPECT_FALSE(store.save(status));
    EXPECT_FALSE(QFile::exists(store.temporaryPath()));
    EXPECT_FALSE(QDir(dir.path() + "/missing").exists());
  }
  {
    QTemporaryDir dir;
    const NdStatusStore store(dir.path());
    // The status path itself becomes a folder with something in it, so the save fails at its last
    // step and has a temporary file to clean up.
    ASSERT_TRUE(QDir().mkpath(store.path() + "/occupied"));  // the rename cannot replace this
    EXPECT_FALSE(store.save(status));
    EXPECT_FALSE(QFile::exists(store.temporaryPath()));
    EXPECT_TRUE(QFileInfo(store.path()).isDir());
  }
}

// The copy is matched by its length alone: "hello" answers for size 5 and not for 6, and no status
// need be saved first.
TEST(NdStatusStore, TheCopyIsKeptBesideTheStatusAndClearedWithIt) {
  QTemporaryDir dir;
  const NdStatusStore store(dir.path());
  EXPECT_FALSE(store.copyFor(5));
  ASSERT_TRUE(store.keepCopy("hello"));
  EXPECT_EQ(store.copyFor(5), store.copyPath());
  EXPECT_FALSE(store.copyFor(6));  // a copy of another size is not this status's
  writeAll(dir.path() + "/big.bin", QByteArray(3 << 20, 'x'));
  ASSERT_TRUE(store.keepCopyOf(dir.path() + "/big.bin"));
  EXPECT_EQ(fileBytesOrMissing(store.copyPath()), QByteArray(3 << 20, 'x'));
  // A missing source is reported as false, and the check below makes sure no half-made copy
  // remains.
  EXPECT_FALSE(store.keepCopyOf(dir.path() + "/absent.bin"));
  EXPECT_FALSE(QFile::exists(store.copyPath() + ".tmp"));
  ASSERT_TRUE(store.save(NdStatus(NdStatus::Fields{"a.pkt", 5, 0, {}, 0})));
  EXPECT_TRUE(store.clear());
  EXPECT_FALSE(QFile::exists(store.path()));
  EXPECT_FALSE(QFile::exists(store.copyPath()));
}
