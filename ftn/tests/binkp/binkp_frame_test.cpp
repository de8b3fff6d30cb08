// The binkp frame codec and its incremental decoder, the CRAM digests, the time line and the
// local names of offered files.
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "ftn/binkp/cram.h"
#include "ftn/binkp/frame.h"
#include "ftn/binkp/sanitize.h"
#include "testing/qt_printers.h"

using namespace lw;

namespace {
namespace binkp_frame_test_detail {

QByteArray bytes(std::initializer_list<int> list) {
  QByteArray out;
  // Values above 0x7F are passed as int and cut to one byte here, so 0x80 can be written plainly
  // in the lists.
  for (int b : list) out.append(char(b));
  return out;
}

template <typename F>
QString errorOf(F f) {
  // Only Error is turned into text; another exception type escapes and fails the test. The
  // fallback text keeps a call that did not throw from matching an expected message.
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return QStringLiteral("<no error>");
}

}  // namespace binkp_frame_test_detail
}  // namespace

using namespace binkp_frame_test_detail;

TEST(BinkpFrame, HeaderBitAndFifteenBitLength) {
  // The top bit marks a command and the other 15 bits give the length, which counts the command
  // byte: 0x8001 is a command of length 1, followed by number 5.
  EXPECT_EQ(CommandFrame(BinkpCommand::eob, "").encode(), bytes({0x80, 0x01, 0x05}));
  EXPECT_EQ(DataFrame("abc").encode(), bytes({0x00, 0x03, 'a', 'b', 'c'}));
  // 32766 characters and the command byte make 32767, the largest 15-bit length; with the command
  // bit set the header reads 0xFFFF.
  const QByteArray big = CommandFrame(BinkpCommand::nul, QString(32766, u'x')).encode();
  EXPECT_EQ(big.left(3), bytes({0xFF, 0xFF, 0x00}));
  EXPECT_EQ(big.size(), 2 + 32767);
  const QByteArray data = DataFrame(QByteArray(32767, 'd')).encode();
  EXPECT_EQ(data.left(2), bytes({0x7F, 0xFF}));
  // 300 is 0x012C, so the high byte goes first.
  EXPECT_EQ(DataFrame(QByteArray(300, 'd')).encode().left(2), bytes({0x01, 0x2C}));
}

TEST(BinkpFrame, TooLongFramesFailWithTheirLength) {
  // One character more than the largest command: the reported length again includes the command
  // byte, 32767 + 1.
  EXPECT_EQ(errorOf([] { CommandFrame(BinkpCommand::nul, QString(32767, u'x')).encode(); }),
            "command frame too long: 32768");
  EXPECT_EQ(errorOf([] { DataFrame(QByteArray(32768, 'd')).encode(); }),
            "data frame too long: 32768");
}

TEST(BinkpFrame, ArgumentsAreLatin1UnlessSomeCharacterNeedsUtf8) {
  EXPECT_EQ(CommandFrame(BinkpCommand::nul, QString(QChar(0xE9))).encode(),
            bytes({0x80, 0x02, 0x00, 0xE9}));
  const QString zhe = QStringLiteral("a") + QChar(0x0416);
  const QByteArray encoded = CommandFrame(BinkpCommand::nul, zhe).encode();
  // Skips two header bytes and the command byte. One character outside Latin-1 switches the whole
  // argument to UTF-8.
  EXPECT_EQ(encoded.mid(3), zhe.toUtf8());
  FrameDecoder d;
  const auto frames = d.add(encoded);
  ASSERT_EQ(frames.size(), 1);
  // The decoder reads arguments as Latin-1, one character per byte, so the two-byte letter comes
  // back as two characters and the caller must undo the UTF-8 itself.
  EXPECT_EQ(std::get<CommandFrame>(frames[0]).argument(), QString::fromLatin1(zhe.toUtf8()));
  const auto e9 = FrameDecoder().add(bytes({0x80, 0x02, 0x00, 0xE9}));
  EXPECT_EQ(std::get<CommandFrame>(e9[0]).argument(), QString(QChar(0xE9)));
}

TEST(BinkpFrame, NamesAndTextForms) {
  const char* names[] = {"M_NUL", "M_ADR", "M_PWD", "M_FILE", "M_OK",  "M_EOB",
                         "M_GOT", "M_ERR", "M_BSY", "M_GET",  "M_SKIP"};
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(binkpCommandName(i), names[i]);
  // A number without a name is still printable, which lets unknown commands pass through logs.
  EXPECT_EQ(binkpCommandName(11), "M_11");
  EXPECT_EQ(CommandFrame(BinkpCommand::nul, "SYS LarkwingZireze").toString(),
            "M_NUL SYS LarkwingZireze");
  EXPECT_EQ(CommandFrame(BinkpCommand::eob, "").toString(), "M_EOB ");
  EXPECT_EQ(DataFrame("12345").toString(), "DATA[5]");
}

TEST(BinkpFrameDecoder, IsExactWhateverTheChunking) {
  // Covers short, empty, unknown and largest frames. The second one holds 70000 % 32767 = 4466
  // bytes.
  const QList<BinkpFrame> sent{CommandFrame(BinkpCommand::nul, "SYS x"),
                               DataFrame(QByteArray(70000 % 32767, 'q')),
                               DataFrame(""),
                               CommandFrame(BinkpCommand::eob, ""),
                               CommandFrame(11, "odd"),
                               DataFrame(QByteArray(32767, 'z'))};
  QByteArray wire;
  for (const BinkpFrame& f : sent) wire += std::visit([](const auto& x) { return x.encode(); }, f);
  // Cut the stream in every size from 1 byte (split headers) to all at once (many per chunk).
  for (int step : {1, 2, 3, 7, 1000, 32769, int(wire.size())}) {
    FrameDecoder d;
    QList<BinkpFrame> got;
    for (qsizetype at = 0; at < wire.size(); at += step) {
      got += d.add(wire.mid(at, step));
      // Whole frames must leave the buffer at once: at most one largest frame and the newest chunk
      // may remain.
      EXPECT_LE(d.buffered(), 2 + 32767 + step);
    }
    EXPECT_EQ(got, sent) << "step " << step;
    EXPECT_EQ(d.buffered(), 0);
  }
}

TEST(BinkpFrameDecoder, EmptyArgumentsZeroBytesAndEmptyCommands) {
  auto one = [](QByteArray b) { return FrameDecoder().add(b); };
  EXPECT_EQ(one(bytes({0x00, 0x00})), QList<BinkpFrame>{DataFrame("")});
  EXPECT_EQ(one(bytes({0x80, 0x01, 0x04})), QList<BinkpFrame>{CommandFrame(BinkpCommand::ok, "")});
  // Length 4 covers the command byte, 'a', the zero byte and 'b'; the argument ends at the zero
  // byte and 'b' is dropped.
  EXPECT_EQ(one(bytes({0x80, 0x04, 0x00, 'a', 0x00, 'b'})),
            QList<BinkpFrame>{CommandFrame(BinkpCommand::nul, "a")});
  // A command of length 0 has no room for its number, so it is an error, while a data frame of
  // length 0 is valid.
  EXPECT_EQ(errorOf([&] { one(bytes({0x80, 0x00})); }), "empty command frame");
}

TEST(BinkpCram, HmacMatchesRfc2202Vectors) {
  // RFC 2202 test cases 1 and 2 for HMAC-MD5 and HMAC-SHA1 (keys that are valid text).
  struct Case {
    QString key;
    QByteArray data;
    CramAlgorithm algorithm;
    QString expected;
  } cases[] = {
      {QString(16, QChar(0x0b)), "Hi There", CramAlgorithm::md5,
       "CRAM-MD5-9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", CramAlgorithm::md5,
       "CRAM-MD5-750c783e6ab0b503eaa86e310a5db738"},
      {QString(20, QChar(0x0b)), "Hi There", CramAlgorithm::sha1,
       "CRAM-SHA1-b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", CramAlgorithm::sha1,
       "CRAM-SHA1-effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cramResponse(c.key, CramChallenge{c.algorithm, c.data}), c.expected);
}

TEST(BinkpCram, ChallengeExtraction) {
  // Other options may stand before the challenge, SHA1 is taken when both algorithms are offered,
  // and the hex digits may mix cases.
  auto sha = extractCramChallenge("NDA CRAM-SHA1/MD5-0a0B");
  ASSERT_TRUE(sha);
  EXPECT_EQ(sha->algorithm, CramAlgorithm::sha1);
  EXPECT_EQ(sha->challenge, bytes({0x0a, 0x0b}));
  auto md5 = extractCramChallenge("CRAM-MD5-00ff");
  ASSERT_TRUE(md5);
  EXPECT_EQ(md5->algorithm, CramAlgorithm::md5);
  EXPECT_FALSE(extractCramChallenge("CRAM-MD5-abc"));  // odd digits
  EXPECT_FALSE(extractCramChallenge("CRAM-MD5-zz"));
  EXPECT_FALSE(extractCramChallenge("NR ND"));
}

TEST(BinkpCram, TimeLine) {
  const QDateTime t(QDate(2026, 12, 14), QTime(0, 47, 32), Qt::UTC);
  EXPECT_EQ(binkpTimeArg(t), "Mon, 14 Dec 2026 00:47:32 GMT");
  // A one-digit day, hour, minute or second is padded to two digits.
  EXPECT_EQ(binkpTimeArg(QDateTime(QDate(2027, 1, 3), QTime(9, 5, 7), Qt::UTC)),
            "Sun, 03 Jan 2027 09:05:07 GMT");
}

TEST(BinkpSanitize, SpoolNamesAndUnescaping) {
  // Directories and leading dots go, and ".PART" becomes "_part". A name of 126 + 4 characters is
  // cut to 116 + 4 = 120, keeping its extension. No value means nothing usable was left.
  struct Case {
    QString in;
    std::optional<QString> out;
  } cases[] = {
      {"C:\\dir\\sub\\file.pkt", "file.pkt"},
      {"a/b/../c.tic", "c.tic"},
      {".hidden", "hidden"},
      {"x.PART", "x_part"},
      {QString(126, u'n') + ".pkt", QString(116, u'n') + ".pkt"},
      {"...", std::nullopt},
      {QString(QChar(1)) + QChar(2), std::nullopt},
      {"  spaced.txt ", "spaced.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitizeSpoolFilename(c.in), c.out) << c.in.toStdString();
  EXPECT_EQ(unescapeBinkpName("a\\x41b"), "aAb");
  // An escape needs two hex digits; an incomplete one stays as it was written.
  EXPECT_EQ(unescapeBinkpName("a\\X4"), "a\\X4");
  EXPECT_EQ(unescapeBinkpName("plain"), "plain");
}
