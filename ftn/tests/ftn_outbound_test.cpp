// Outbound rendering of queued FTN posts: MSGID serials, bundle and packet names, the packet
// password, the draft-to-message mapping, refusals and queuing into the spool.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/model/attr_word.h"
#include "core/model/wire_identity.h"
#include "core/runtime/errors.h"
#include "ftn/ftn_outbound.h"
#include "ftn/outbound_spool.h"
#include "ftn/pkt_writer.h"
#include "ftn/tests/ftn_test_messages.h"
#include "ftn/zip_archive.h"
#include "testing/await_task.h"
#include "testing/fake_outbound_stores.h"

using namespace lw;
using namespace lw::ftn_test;
using lw::testing::awaitTask;

namespace {
namespace ftn_outbound_test_detail {

// Sunday 7 January 2024, local time.
const QDateTime kSunday(QDate(2024, 1, 7), QTime(10, 11, 12));

// The defaults give a server with both addresses, no password and bare packets. An unset password
// and an empty one are different inputs, hence the optionals. Clearing `identity` or `uplink`
// leaves that address out, which the refusal cases need.
ServerConfig server(std::optional<QString> pkt = std::nullopt,
                    std::optional<QString> session = std::nullopt, bool bundles = false,
                    bool identity = true, bool uplink = true) {
  ServerConfig::Fields f;
  f.id = 7;
  f.name = QStringLiteral("Uplink");
  f.defaultCharset = QStringLiteral("CP866");
  f.pktPassword = pkt;
  f.password = session;
  f.packBundles = bundles;
  if (identity) f.identity = NodeIdentity(addr("2:5020/1042"));
  if (uplink) f.uplink = addr("2:5020/1");
  return ServerConfig(f);
}

Group group(GroupKind kind, const QString& name) {
  Group::Fields f;
  f.id = 3;
  f.serverId = 7;
  f.name = name;
  f.kind = kind;
  return Group(f);
}

// The addressee has an address of its own, 2:5020/77, unlike the uplink 2:5020/1, so a test can
// tell which of the two a netmail went to.
Draft draft(int attrs = 1, QList<DraftFile> files = {}) {
  Draft::Fields f;
  f.serverId = 7;
  f.to = MessageAddressee(QStringLiteral("Anna"), addr("2:5020/77"));
  f.subject = QStringLiteral("Hi");
  f.text = QStringLiteral("Body text");
  f.attrs = attrs;
  f.attachments = files;
  return Draft(f);
}

// Runs the renderer on a fixed clock and fixed serials, so names and ids are known beforehand. A
// serial that turns out to be claimed is used up as well, so one rig has three tries in total;
// takeFirst() must not be called on an empty list. The renderer's callback holds `this`, so a rig
// has to stay where it was built.
struct Rig {
  lw::testing::FakeDupeIndex dupes;
  QStringList serials{"65a1b2c3", "65a1b2c4", "65a1b2c5"};
  FtnOutboundRenderer renderer{dupes, wireUserAgent(), [] { return kSunday; },
                               [this] { return serials.takeFirst(); }};

  OutboundRendering render(const ServerConfig& config, const Group& g, const Draft& d,
                           OutboundRenderOptions options = {}) {
    return awaitTask(renderer.render(config, g, d, options));
  }
};

QList<ZipMember> readZipArchive(const QByteArray& bytes) {
  QList<ZipMember> out;
  ZipArchiveReader reader(bytes, 1 << 20);
  while (std::optional<ZipMember> m = reader.next()) out.append(*m);
  return out;
}

// Returns the message of a StateError. Without an exception it returns a marker that matches no
// expected text, so a missing refusal fails the comparison. Exceptions of other types pass through
// and fail the test.
QString stateErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const StateError& e) {
    return e.message();
  }
  return QStringLiteral("<no error>");
}

}  // namespace ftn_outbound_test_detail
}  // namespace

using namespace ftn_outbound_test_detail;

TEST(FtnSerial, MonotonicHexSerials) {
  // The serial is the time in whole seconds as hex: 1700000000123 ms is 1700000000 s, which is
  // 6553f100.
  qint64 ms = 1700000000123;
  // The clock is read through a reference, so the test moves time by changing `ms`.
  FtnSerialGenerator gen([&ms] { return ms; });
  EXPECT_EQ(gen.next(), "6553f100");
  EXPECT_EQ(gen.next(), "6553f101");  // same second
  ms -= 3600 * 1000;                  // the clock steps back
  // The serial goes on from the last one rather than following the clock back, which would repeat
  // serials already given out.
  EXPECT_EQ(gen.next(), "6553f102");
  ms = 1700000010000;
  // 1700000010 is 6553f10a, above the last serial 6553f102, so the clock leads again.
  EXPECT_EQ(gen.next(), "6553f10a");

  qint64 early = 5000;
  FtnSerialGenerator padded([&early] { return early; });
  // 5000 ms is 5 seconds, padded with zeros to eight digits.
  EXPECT_EQ(padded.next(), "00000005");
  early = 0x100000007LL * 1000;  // beyond 32 bits: the low 32 bits
  EXPECT_EQ(padded.next(), "00000007");

  const QString a = monotonicFtnSerial();
  const QString b = monotonicFtnSerial();
  EXPECT_EQ(a.size(), 8);
  // One apart, whether the clock stays within the second between the two calls or moves on to the
  // next: the serial grows by one either way.
  EXPECT_EQ(b.toUInt(nullptr, 16), a.toUInt(nullptr, 16) + 1);
}

TEST(FtnSerial, ClaimedSerialsAreSkipped) {
  lw::testing::FakeDupeIndex dupes;
  dupes.hold(7, FtnMsgId("2:5020/1042", "00000010"));
  dupes.hold(7, FtnMsgId("2:5020/1042", "00000011"));
  dupes.hold(8, FtnMsgId("2:5020/1042", "00000012"));  // another server's key
  // The source counts up from 10 hex: 00000010 and 00000011 are held for server 7, so the third
  // try, 00000012, is taken.
  int n = 0x10;
  const FtnMsgId id = awaitTask(freshFtnMsgId(
      dupes, 7, "2:5020/1042", [&n] { return QString::number(n++, 16).rightJustified(8, u'0'); }));
  EXPECT_EQ(id, FtnMsgId("2:5020/1042", "00000012"));
  // Two refused claims and one that succeeded; each try is one claim.
  EXPECT_EQ(dupes.claimCalls(), 3);
}

TEST(FtnArtifact, NamesAndPasswords) {
  const char* days[] = {"mo", "tu", "we", "th", "fr", "sa", "su"};
  // 1 January 2024 is a Monday, so day 1 + i falls on days[i]. The time 23:59 is still that day.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(arcmailBundleName("65a1b2c3", QDateTime(QDate(2024, 1, 1 + i), QTime(23, 59))),
              QString("65a1b2c3.") + days[i] + "0");
  }
  const OutgoingMessage m(netmailFields());
  // A packet password that is not empty wins; an unset or empty one gives way to the session
  // password. The field is eight bytes wide, so SESSIONPW12 is cut to SESSIONP and S is filled up
  // with NULs. The explicit lengths are needed because a QByteArray made from a plain literal ends
  // at its first NUL.
  const struct {
    std::optional<QString> pkt, session;
    QByteArray field;
  } cases[] = {
      {"PKTPASS", "SESSIONPW12", QByteArray("PKTPASS\0", 8)},
      {std::nullopt, "SESSIONPW12", "SESSIONP"},
      {"", "S", QByteArray("S\0\0\0\0\0\0\0", 8)},
      {std::nullopt, std::nullopt, QByteArray(8, '\0')},
  };
  for (const auto& c : cases) {
    const OutboundArtifact a = renderFtnArtifact(m, kSunday, false, "65a1b2c3",
                                                 server(c.pkt, c.session), addr("2:5020/1"));
    EXPECT_EQ(a.name(), "65a1b2c3.pkt");
    // The password field takes bytes 26 to 33 of the packet header.
    EXPECT_EQ(a.bytes().mid(26, 8), c.field);
  }

  const OutboundArtifact bundle =
      renderFtnArtifact(m, kSunday, true, "65a1b2c3", server(), addr("2:5020/1"));
  EXPECT_EQ(bundle.name(), "65a1b2c3.su0");
  const QList<ZipMember> members = readZipArchive(bundle.bytes());
  ASSERT_EQ(members.size(), 1);
  EXPECT_EQ(members[0].name, "65a1b2c3.pkt");
  EXPECT_EQ(members[0].bytes, writePacket(m.from(), {m}, {}, addr("2:5020/1")));
  // The member carries the render time. ZIP's DOS time counts seconds in steps of two, and the 12
  // here fits that.
  EXPECT_EQ(members[0].time, (NaiveDateTime{2024, 1, 7, 10, 11, 12}));
}

TEST(FtnOutboundRenderer, EchomailPost) {
  Rig rig;
  // The first serial is already held, so the post has to move on to 65a1b2c4. The bundle, the
  // packet inside it and the MSGID must all follow.
  rig.dupes.hold(7, FtnMsgId("2:5020/1042", "65a1b2c3"));
  // The draft has each attribute bit set, so the zero checked below shows that echomail takes none
  // of them over.
  const OutboundRendering r =
      rig.render(server({}, {}, true), group(GroupKind::echo, "RU.TEST"), draft(0xFFFF));
  ASSERT_TRUE(r.msgId());
  EXPECT_EQ(*r.msgId(), FtnMsgId("2:5020/1042", "65a1b2c4"));
  EXPECT_EQ(r.artifact().name(), "65a1b2c4.su0");
  const QList<ZipMember> members = readZipArchive(r.artifact().bytes());
  ASSERT_EQ(members.size(), 1);
  EXPECT_EQ(members[0].name, "65a1b2c4.pkt");
  const PackedParts p = splitSinglePacket(members[0].bytes);
  EXPECT_EQ(word(p.fixed, 10), 0);  // echomail attribute word
  EXPECT_EQ(p.subject, "Hi");
  EXPECT_EQ(p.fromName, "Sysop");
  // The AREA line has to come first and without a leading \x01, since this is what marks the
  // message as echomail.
  EXPECT_TRUE(p.text.startsWith("AREA:RU.TEST\r\x01MSGID: 2:5020/1042 65a1b2c4\r"));
  // The order is fixed: tearline, origin, SEEN-BY, PATH. In "5020/1 1042" the second address
  // leaves out its net because it is the same as the first one's.
  const QByteArray tail = "--- " + wireUserAgent().toLatin1() +
                          "\r * Origin: Sysop (2:5020/1042)\rSEEN-BY: 5020/1 1042\r"
                          "\x01PATH: 5020/1042\r";
  EXPECT_TRUE(p.text.endsWith(tail)) << p.text.toStdString();
  EXPECT_TRUE(p.text.contains("\x01PID: " + wireUserAgent().toLatin1() + "\r"));
#ifdef Q_OS_LINUX
  EXPECT_EQ(wireUserAgent(), "LarkwingZireze/0.1.20+102 (Linux)");
#endif
  EXPECT_TRUE(p.text.contains("\x01TZUTC: "));
  ASSERT_TRUE(r.localCopy());
  // The local copy of an echo post goes into the group it was posted to, while that of a netmail,
  // tested below, goes to the sent messages.
  EXPECT_EQ(r.localCopy()->target(), LocalCopyTarget::postedGroup);
  EXPECT_EQ(r.localCopy()->message().area(), "RU.TEST");
}

TEST(FtnOutboundRenderer, NetmailPost) {
  Rig rig;
  const QList<DraftFile> files{DraftFile("a.txt", "x/a.txt", 1), DraftFile("b.zip", "x/b.zip", 2)};
  // Received, Local and Sent describe the message on this system, so they should not reach the
  // wire.
  const int attrs = AttrWord::kPrivate | AttrWord::kReceived | AttrWord::kLocal | AttrWord::kSent;
  const OutboundRendering r =
      rig.render(server(), group(GroupKind::netmail, "NETMAIL"), draft(attrs, files));
  EXPECT_EQ(r.artifact().name(), "65a1b2c3.pkt");
  const PackedParts p = splitSinglePacket(r.artifact().bytes());
  // Private stays from the draft, and FileAttached is added because the draft has files.
  EXPECT_EQ(word(p.fixed, 10), AttrWord::kPrivate | AttrWord::kFileAttached);
  // Word 4 of the packed message is the destination node: 77, the addressee's, not the uplink's 1.
  EXPECT_EQ(word(p.fixed, 4), 77);
  // With files attached, the subject field carries their names in place of the draft's "Hi".
  EXPECT_EQ(p.subject, "a.txt b.zip");
  // INTL names the destination first and the sender second.
  EXPECT_TRUE(p.text.startsWith("\x01INTL 2:5020/77 2:5020/1042\r"));
  EXPECT_TRUE(p.text.contains("\x01Via 2:5020/1042 @"));
  ASSERT_TRUE(r.localCopy());
  EXPECT_EQ(r.localCopy()->target(), LocalCopyTarget::sent);
  // The local copy is marked Sent and Local, and the draft's Received bit is gone.
  EXPECT_EQ(r.localCopy()->message().attrs(),
            AttrWord::kPrivate | AttrWord::kFileAttached | AttrWord::kSent | AttrWord::kLocal);

  // The same draft in an echo area: no files, attribute word 0, the draft's subject.
  const PackedParts echo =
      splitSinglePacket(readZipArchive(rig.render(server({}, {}, true), group(GroupKind::echo, "A"),
                                                  draft(attrs, files))
                                           .artifact()
                                           .bytes())[0]
                            .bytes);
  EXPECT_EQ(word(echo.fixed, 10), 0);
  EXPECT_EQ(echo.subject, "Hi");

  // Netmail keeps KillSent and the wire drops it; no local copy. No address: to the uplink.
  Draft::Fields noAddress = draft(AttrWord::kKillSent | 0xFFFF).fields();
  // An addressee with a name alone; the INTL line below shows the uplink 2:5020/1 filled in.
  noAddress.to = MessageAddressee(QStringLiteral("Sysop"));
  const OutboundRendering killed =
      rig.render(server(), group(GroupKind::netmail, "NETMAIL"), Draft(noAddress));
  EXPECT_FALSE(killed.localCopy());
  const PackedParts k = splitSinglePacket(killed.artifact().bytes());
  // 0xFFFF without 0x05EC is 0xFA13: bits 2, 3, 5, 6, 7, 8 and 10 are dropped on the wire.
  EXPECT_EQ(word(k.fixed, 10), 0xFA13);
  EXPECT_TRUE(k.text.startsWith("\x01INTL 2:5020/1 2:5020/1042\r"));
}

TEST(FtnOutboundRenderer, ReplyReferenceAndCharsetRequest) {
  Rig rig;
  Draft::Fields d = draft().fields();
  // Cyrillic letters need an 8-bit charset, so the CHRS line shows which one was chosen.
  d.text = QString::fromUtf16(u"Ответ");
  MessageSummary::Fields parent;
  parent.envelope.msgId = FtnMsgId("2:5020/9", "abcd0001");
  OutboundRenderOptions options;
  options.replyParent = MessageSummary(parent);
  // Differs from the server's CP866, so the result shows where the charset came from.
  options.replyParentCharset = QStringLiteral("CP1251");

  // Netmail follows the parent's charset and answers its MSGID.
  const QByteArray net =
      splitSinglePacket(
          rig.render(server(), group(GroupKind::netmail, "NETMAIL"), Draft(d), options)
              .artifact()
              .bytes())
          .text;
  EXPECT_TRUE(net.contains("\x01REPLY: 2:5020/9 abcd0001\r"));
  EXPECT_TRUE(
      net.contains("\x01"
                   "CHRS: CP1251 2\r"));

  // The draft's own reply MSGID wins; echomail keeps the group's charset without a parent.
  d.replyMsgId = FtnReplyId("2:5020/8", "00000002");
  Group::Fields koi = group(GroupKind::echo, "RU.KOI").fields();
  koi.charsetOverride = QStringLiteral("KOI8-R");
  const QByteArray echo =
      splitSinglePacket(
          readZipArchive(
              rig.render(server({}, {}, true), Group(koi), Draft(d)).artifact().bytes())[0]
              .bytes)
          .text;
  EXPECT_TRUE(echo.contains("\x01REPLY: 2:5020/8 00000002\r"));
  EXPECT_TRUE(
      echo.contains("\x01"
                    "CHRS: KOI8-R 2\r"));

  // A blank override is no override: the server's default charset applies.
  koi.charsetOverride = QStringLiteral("  ");
  ServerConfig::Fields cp1251 = server({}, {}, true).fields();
  // Neither the CP866 of the other tests nor the group's former KOI8-R, so a wrong fallback would
  // show in the CHRS line.
  cp1251.defaultCharset = QStringLiteral("CP1251");
  const QByteArray blank =
      splitSinglePacket(
          readZipArchive(
              rig.render(ServerConfig(cp1251), Group(koi), Draft(d)).artifact().bytes())[0]
              .bytes)
          .text;
  EXPECT_TRUE(
      blank.contains("\x01"
                     "CHRS: CP1251 2\r"));
}

TEST(FtnOutboundRenderer, Refusals) {
  const ForwardProvenance fwd("A", "2:5020/9", "", "", "", "", "");
  Draft::Fields replying = draft().fields();
  replying.replyMsgId = FtnReplyId("2:5020/9", "00000001");
  Draft::Fields replyingById = draft().fields();
  // A reply can be given by MSGID or by the id of a stored message; either one rules out a
  // forward.
  replyingById.replyTo = 42;
  Draft::Fields longSubject = draft().fields();
  // One byte over the limit: 71 bytes and the closing NUL fill the 72-byte field.
  longSubject.subject = QString(72, u's');
  // `claims` tells how far the rendering got. Missing addresses and a forward with a reply are
  // refused before a serial is claimed; the subject's length is checked after one claim.
  const struct {
    ServerConfig config;
    Draft d;
    std::optional<ForwardProvenance> forward;
    QString error;
    int claims;
  } cases[] = {
      {server({}, {}, false, false), draft(), std::nullopt,
       "Server Uplink has no FTN identity/uplink", 0},
      {server({}, {}, false, true, false), draft(), std::nullopt,
       "Server Uplink has no FTN identity/uplink", 0},
      {server(), Draft(replying), fwd, "a forward cannot also carry a REPLY reference", 0},
      {server(), Draft(replyingById), fwd, "a forward cannot also carry a REPLY reference", 0},
      {server(), Draft(longSubject), std::nullopt,
       QString::fromUtf16(u"subject is 72 bytes in ASCII; the FTS-0001 Subject field holds at "
                          u"most 71 wire bytes (not characters) \u2014 shorten it"),
       1},
  };
  // A new rig for each case starts the claim count at zero.
  for (const auto& c : cases) {
    Rig rig;
    OutboundRenderOptions options;
    options.forward = c.forward;
    EXPECT_EQ(stateErrorOf([&] {
                rig.render(c.config, group(GroupKind::netmail, "NETMAIL"), c.d, options);
              }),
              c.error);
    EXPECT_EQ(rig.dupes.claimCalls(), c.claims) << c.error.toStdString();
  }
}

TEST(OutboundSpool, QueuesOnceAndRefusesACollision) {
  QTemporaryDir root;
  const IoSpoolFiles files(root.path());
  lw::testing::FakeSpoolRepository spool;
  const QDateTime time(QDate(2024, 1, 7), QTime(10, 0));
  const OutboundArtifact a("65a1b2c3.pkt", "bytes");
  EXPECT_EQ(spoolServerDirName(7), "server_7");

  const qint64 id = awaitTask(spoolOutboundArtifact(a, files, time, 7, spool));
  EXPECT_EQ(id, 1);
  QFile written(root.path() + "/server_7/65a1b2c3.pkt");
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), "bytes");
  // 0x0077 covers the read, write and execute bits of group and others. The masks below leave out
  // Qt's separate bits for the current user, which depend on who runs the test.
  const auto groupOrOther = QFileDevice::Permissions(0x0077);
  const auto rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  EXPECT_EQ(written.permissions() & (groupOrOther | rw | QFileDevice::ExeOwner), rw);
  // The directory needs the owner's execute bit as well, as it cannot be entered without it.
  EXPECT_EQ(
      QFile::permissions(root.path() + "/server_7") & (groupOrOther | rw | QFileDevice::ExeOwner),
      rw | QFileDevice::ExeOwner);
  ASSERT_EQ(spool.rows().size(), 1);
  const SpoolEntry& e = spool.rows()[0];
  EXPECT_EQ(e.direction(), SpoolDirection::outbound);
  EXPECT_EQ(e.filename(), "65a1b2c3.pkt");
  EXPECT_EQ(e.sizeBytes(), 5);
  EXPECT_EQ(e.receivedAt(), time);
  EXPECT_EQ(e.status(), SpoolStatus::received);
  // An entry made for an outbound file leaves these three optional fields unset.
  EXPECT_FALSE(e.kind() || e.wireName() || e.groupId());

  EXPECT_EQ(stateErrorOf([&] { awaitTask(spoolOutboundArtifact(a, files, time, 7, spool)); }),
            "outbound spool collision: 65a1b2c3.pkt already queued");
  // The refused second call added no row, so the spool still lists the file once.
  EXPECT_EQ(spool.rows().size(), 1);
  // The same name is free for server 8, since each server has its own directory. The id 2 shows
  // that the refused call used up none.
  EXPECT_EQ(awaitTask(spoolOutboundArtifact(a, files, time, 8, spool)), 2);  // other server
  // The artifact's name has to be a bare file name: one that leads out of the server's directory
  // is an ArgumentError, not a StateError as for a collision.
  EXPECT_THROW(
      awaitTask(spoolOutboundArtifact(OutboundArtifact("../x.pkt", "b"), files, time, 7, spool)),
      ArgumentError);
}
