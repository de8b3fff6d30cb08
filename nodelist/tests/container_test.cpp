// Unpacking nodelist containers: the ZIP member choice, the gzip and text budgets and the
// messages of every refusal.
#include <QByteArray>
#include <gtest/gtest.h>
#include <zlib.h>

#include "ftn/zip_archive.h"
#include "nodelist/container.h"
#include "testing/qt_printers.h"
#include "testing/test_support.h"

using lw::NodelistContainer;
using lw::NodelistContainerException;
using lw::unpackNodelist;
using lw::ZipMember;

namespace nodelist_container_test_detail {

QByteArray gzip(const QByteArray& bytes) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own. 15
  // is the largest window.
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the most the output can need, so the single call with Z_FINISH below must
  // reach Z_STREAM_END. The surplus is cut off afterwards.
  QByteArray out(int(deflateBound(&zs, uLong(bytes.size()))), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
  zs.avail_in = uInt(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.truncate(qsizetype(zs.total_out));
  deflateEnd(&zs);
  return out;
}

QByteArray zip(const QList<std::pair<QString, QByteArray>>& members) {
  QList<ZipMember> list;
  // The members keep the order of the list, which matters where the first one is the fallback
  // choice.
  for (const auto& [name, bytes] : members) list.append(ZipMember{name, bytes, std::nullopt});
  return lw::writeZipArchive(list);
}

// The message of the container failure of unpacking `bytes`, or "<none>".
QString failureOf(const QByteArray& bytes) {
  try {
    unpackNodelist(bytes);
  } catch (const NodelistContainerException& e) {
    return e.message();
  }
  return QStringLiteral("<none>");
}

}  // namespace nodelist_container_test_detail

using namespace nodelist_container_test_detail;

TEST(NodelistContainerTest, SniffsByTheFirstBytes) {
  // The lengths are given explicitly, so exactly these bytes are examined. An empty archive begins
  // with its end record, PK 5 6, and therefore counts as a zip. A central directory entry, PK 1 2,
  // never starts an archive and is taken as text, as are inputs too short for a signature.
  EXPECT_EQ(lw::sniffContainer(QByteArray("\x1f\x8b", 2)), NodelistContainer::gzip);
  EXPECT_EQ(lw::sniffContainer(QByteArray("PK\x03\x04", 4)), NodelistContainer::zip);
  EXPECT_EQ(lw::sniffContainer(QByteArray("PK\x05\x06", 4)), NodelistContainer::zip);
  EXPECT_EQ(lw::sniffContainer(QByteArray("PK\x01\x02", 4)), NodelistContainer::text);
  EXPECT_EQ(lw::sniffContainer(QByteArray("\x1f")), NodelistContainer::text);
  EXPECT_EQ(lw::sniffContainer(QByteArray()), NodelistContainer::text);
}

TEST(NodelistContainerTest, AZipYieldsTheMemberThatLooksLikeTheNodelist) {
  struct Case {
    QList<std::pair<QString, QByteArray>> members;
    QString chosen;
  };
  // In turn: a NODEDIFF is passed over even when it comes first, a nodelist name matches in either
  // case, content starting with ;A decides when no name does, the first member is taken when
  // nothing matches, and a matching name beats an empty first member.
  const Case cases[] = {
      {{{"NODEDIFF.123", ";A diff"}, {"NODELIST.123", ";A list"}}, "NODELIST.123"},
      {{{"readme.txt", "Read me"}, {"nodelist.z23", "packed"}}, "nodelist.z23"},
      {{{"readme.txt", "Read me"}, {"net.lst", ";A list"}}, "net.lst"},
      {{{"readme.txt", "Read me"}, {"net.lst", "Zone,1"}}, "readme.txt"},
      {{{"empty.txt", ""}, {"NODELIST.Z23", ";A"}}, "NODELIST.Z23"},
  };
  for (const Case& c : cases) {
    const lw::UnpackedNodelist out = unpackNodelist(zip(c.members));
    EXPECT_EQ(out.memberName, c.chosen);
    for (const auto& [name, bytes] : c.members)
      if (name == c.chosen) {
        EXPECT_EQ(out.bytes, bytes);
      }
  }
}

TEST(NodelistContainerTest, RefusalsSayWhatIsWrong) {
  QList<std::pair<QString, QByteArray>> many;
  for (int i = 0; i < 65; ++i) many.append({QStringLiteral("f%1").arg(i), "x"});
  QByteArray truncated = gzip(";A nodelist\r\n" + QByteArray(5000, 'n'));
  // The gzip trailer is 8 bytes long, so cutting 12 also removes the end of the compressed data.
  truncated.chop(12);
  struct Case {
    const char* what;
    QByteArray bytes;
    QString message;
  };
  // Sixty-five members are one over the cap. The empty zip consists of an end record alone, and
  // the broken one has a valid signature but no end record.
  const Case cases[] = {
      {"only a diff", zip({{"NODEDIFF.123", ";A diff"}}), "zip holds only a NODEDIFF"},
      {"empty zip", lw::zip::endRecord(0, 0, 0), "zip holds no file member"},
      {"65 members", zip(many), "bad zip: 65 members exceeds the 64-member cap"},
      {"broken zip", QByteArray("PK\x03\x04garbage", 11),
       "bad zip: no end-of-central-directory record"},
  };
  for (const Case& c : cases) EXPECT_EQ(failureOf(c.bytes), c.message) << c.what;
  EXPECT_TRUE(failureOf(truncated).startsWith("bad gzip: ")) << failureOf(truncated).toStdString();
  // The signature is right, but the next byte, the letter n, is not gzip's compression method 8.
  EXPECT_TRUE(failureOf(QByteArray("\x1f\x8bnot really", 12)).startsWith("bad gzip: "));
  try {
    unpackNodelist(zip({{"NODEDIFF.123", ";A diff"}}));
    FAIL();
  } catch (const NodelistContainerException& e) {
    EXPECT_STREQ(e.what(), "NodelistContainerException: zip holds only a NODEDIFF");
  }
}

TEST(NodelistContainerTest, GzipAndTextAreHeldToTheBudget) {
  // The budget is 64 MiB (67108864 bytes). Zeros pack very small, so it is the unpacked size that
  // counts here. Exactly the budget passes, and the one byte appended below is refused.
  QByteArray zeros(lw::kNodelistUnpackBudget, '\0');
  {
    const lw::UnpackedNodelist out = unpackNodelist(gzip(zeros));
    EXPECT_EQ(out.bytes.size(), lw::kNodelistUnpackBudget);
    EXPECT_EQ(out.memberName, std::nullopt);
  }
  zeros.append('\0');
  EXPECT_EQ(failureOf(gzip(zeros)), "gzip expands past 67108864 bytes");

  const QByteArray a(1, 'a');
  EXPECT_EQ(unpackNodelist(a).bytes, a) << "one byte is plain text";
  // Plain text has the same limit, again inclusive, but a message of its own.
  QByteArray text(lw::kNodelistUnpackBudget, ';');
  EXPECT_EQ(unpackNodelist(text).bytes.size(), lw::kNodelistUnpackBudget);
  text.append(';');
  EXPECT_EQ(failureOf(text), "text larger than 67108864 bytes");
}

TEST(NodelistContainerTest, GzipIsFedInSlices) {
  const QByteArray text = lw::testing::patternBytes(300000, 7);
  const QByteArray packed = gzip(text);
  // More than two slices means at least three feeds, so the state must carry over between them.
  // The assertion guards against a pattern that packs too well to test this.
  ASSERT_GT(packed.size(), 2 * lw::kNodelistGzipSlice);
  EXPECT_EQ(unpackNodelist(packed).bytes, text);
}

TEST(NodelistContainerTest, ConcatenatedGzipMembersAreReadInTurn) {
  // The gzip format allows members back to back. A reader that stopped at the first end of stream
  // would return only the header line.
  const QByteArray both = gzip(";A first part\r\n") + gzip("1,2,3\r\n");
  EXPECT_EQ(unpackNodelist(both).bytes, ";A first part\r\n1,2,3\r\n");
}
