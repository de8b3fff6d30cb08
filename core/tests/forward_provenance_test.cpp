// Forward provenance: building, reading back, value limits and the kludge lines.
#include <QHash>
#include <gtest/gtest.h>

#include "core/compose/forward_provenance.h"
#include "core/text/utf8.h"

using namespace lw;

namespace {

// The line break inside "Max\r\nMustermann" is there so that tests can see names being cleaned:
// build() must hand back "Max Mustermann". Tests vary the sender address, while the recipient
// defaults to 2:9999/10 and the subject and message id stay fixed.
ForwardSource forwardSource(std::optional<FtnAddress> from,
                            std::optional<FtnAddress> to = FtnAddress(2, 9999, 10)) {
  return ForwardSource{
      "Max\r\nMustermann", from, "John", to, "Subject", QStringLiteral("2:9999/48 5a2b3c4d")};
}

// The lambda holds its own copy of the hash, so the lookup stays usable after a temporary passed
// in by the caller is gone. A missing name and an empty value both give nullopt, but a value of
// blanks is passed on as it stands.
KludgeLookup kludgeLookup(const QHash<QString, QString>& kludges) {
  return [kludges](const QString& name) -> std::optional<QString> {
    const QString v = kludges.value(name);
    if (v.isEmpty()) return std::nullopt;
    return v;
  };
}

}  // namespace

// The netmail result is built first because the last part of the test feeds it back in as the
// earlier provenance.
TEST(ForwardProvenance, BuildFromTheForwardedMessage) {
  // The local address has point 1, which must not leak into the sender: 5020/1 takes zone 2 and
  // the domain from here and becomes 2:5020/1@fidonet, without ".1".
  const FtnAddress local(2, 9999, 48, 1, QStringLiteral("fidonet"));
  // Netmail: FWDDEST, no FWDAREA; the sender's zone and domain come from the local address.
  const auto net = ForwardProvenance::build(
      true, local, std::nullopt, forwardSource(FtnAddress(std::nullopt, 5020, 1)), "AREA", false);
  // A fatal check, since the lines below dereference the optional.
  ASSERT_TRUE(net);
  EXPECT_EQ(net->orig(), "2:5020/1@fidonet");
  EXPECT_EQ(net->dest(), "2:9999/10@fidonet");
  EXPECT_EQ(net->from(), "Max Mustermann");
  EXPECT_EQ(net->area(), "");
  EXPECT_EQ(net->msgId(), "2:9999/48 5a2b3c4d");
  using Pairs = QList<QPair<QString, QString>>;
  // The list comparison also fixes the order of the lines. An empty field gives no pair at all,
  // which is why FWDAREA is absent rather than blank.
  EXPECT_EQ(net->lines(), (Pairs{{"FWDFROM", "Max Mustermann"},
                                 {"FWDORIG", "2:5020/1@fidonet"},
                                 {"FWDTO", "John"},
                                 {"FWDDEST", "2:9999/10@fidonet"},
                                 {"FWDSUBJ", "Subject"},
                                 {"FWDMSGID", "2:9999/48 5a2b3c4d"}}));
  // Echomail to an areafix robot: FWDAREA, no FWDDEST, no FWDSUBJ.
  const auto echo = ForwardProvenance::build(false, local, std::nullopt,
                                             forwardSource(FtnAddress(1, 2, 3)), "FIDO.TEST", true);
  ASSERT_TRUE(echo);
  // This sender has a zone of its own, so zone 1 stays and just the domain is filled in from the
  // local address.
  EXPECT_EQ(echo->orig(), "1:2/3@fidonet");
  EXPECT_EQ(echo->dest(), "");
  // The subject goes when the first argument is false and the last is true. With the first
  // argument true it survives, as the rebuilt netmail below shows.
  EXPECT_EQ(echo->subject(), "");
  EXPECT_EQ(echo->area(), "FIDO.TEST");
  // No routable sender: no provenance.
  EXPECT_FALSE(ForwardProvenance::build(true, local, std::nullopt,
                                        forwardSource(FtnAddress(0, 2, 3)), "", false));
  EXPECT_FALSE(ForwardProvenance::build(true, local, std::nullopt,
                                        forwardSource(FtnAddress(1, 0, 3)), "", false));
  EXPECT_FALSE(
      ForwardProvenance::build(true, local, std::nullopt, forwardSource(std::nullopt), "", false));
  // With no local address there is nothing to supply the missing zone, so the same kind of sender
  // that worked above is refused.
  EXPECT_FALSE(ForwardProvenance::build(true, std::nullopt, std::nullopt,
                                        forwardSource(FtnAddress(std::nullopt, 2, 3)), "", false));
  // A forward of a forward keeps the first provenance.
  const auto again =
      ForwardProvenance::build(true, local, *net, forwardSource(FtnAddress(3, 3, 3)), "", true);
  // The new sender 3:3/3 is ignored completely; the result equals the earlier provenance, subject
  // included, although the last argument is true.
  EXPECT_EQ(again, net);
  // Kept provenance still follows the rule for the current target: here the subject is removed
  // while the first sender stays.
  const auto noSubject =
      ForwardProvenance::build(false, local, *net, forwardSource(FtnAddress(3, 3, 3)), "", true);
  ASSERT_TRUE(noSubject);
  EXPECT_EQ(noSubject->subject(), "");
  EXPECT_EQ(noSubject->orig(), net->orig());
}

// The two cleaners treat excess differently. displayValue() shortens to 200 UTF-8 bytes, while
// identValue() refuses the value, since a shortened identifier would name something else.
TEST(ForwardProvenance, ValueLimits) {
  // The outer blanks are trimmed and the run of CR, LF and tab becomes one space.
  EXPECT_EQ(ForwardProvenance::displayValue(" a\r\n\tb "), "a b");
  EXPECT_EQ(ForwardProvenance::displayValue(QString(300, 'x')), QString(200, 'x'));
  // Cyrillic letters take two bytes: 150 of them are cut to 100, never inside a letter.
  const QString cyr = QString(150, QChar(0x0416));
  // The leading "x" shifts the letters by one byte so that the limit falls inside a letter: 1 + 99
  // * 2 = 199 bytes fit, and one more letter would make 201.
  const QString cut = ForwardProvenance::displayValue("x" + cyr);
  EXPECT_EQ(cut, "x" + QString(99, QChar(0x0416)));
  EXPECT_LE(encodeUtf8(cut).size(), 200);
  EXPECT_EQ(ForwardProvenance::identValue("  1:2/3  "), "1:2/3");
  // A blank identifier is an engaged optional holding an empty string, which is not the same as
  // the nullopt given for a refused one.
  EXPECT_EQ(ForwardProvenance::identValue("  "), "");
  // A control character makes the identifier invalid; it is not stripped as blanks are.
  EXPECT_FALSE(ForwardProvenance::identValue("1:2/3\x01"));
  EXPECT_FALSE(ForwardProvenance::identValue(QString(201, 'a')));
  EXPECT_EQ(ForwardProvenance::identValue(QString(200, 'a')), QString(200, 'a'));
}

TEST(ForwardProvenance, ReadBack) {
  // Upper-casing stands for charset decoding and leaves a visible mark: "max" must come back as
  // "MAX", which proves that the sender's name went through the decoder.
  const auto decodeUpper = [](const QString& s) { return s.toUpper(); };
  // The 201-character FWDMSGID is over the limit. It is read as empty and does not spoil the other
  // fields, whereas an unusable FWDORIG makes the whole read fail, as the cases below show.
  const auto p = ForwardProvenance::read(kludgeLookup({{"FWDORIG", " 1:2/3 "},
                                                       {"FWDFROM", "max"},
                                                       {"FWDMSGID", QString(201, 'm')},
                                                       {"FWDDEST", "1:2/4"}}),
                                         decodeUpper);
  ASSERT_TRUE(p);
  // The constructor takes plain strings, so their order matters: sender name first, origin second,
  // destination fourth and message id last.
  EXPECT_EQ(*p, ForwardProvenance("MAX", "1:2/3", "", "1:2/4", "", "", ""));
  EXPECT_EQ(p->origAddress(), FtnAddress(1, 2, 3));
  EXPECT_EQ(p->toString(), "ForwardProvenance(FWDFROM MAX, FWDORIG 1:2/3, FWDDEST 1:2/4)");
  EXPECT_FALSE(ForwardProvenance::read(kludgeLookup({{"FWDORIG", "1:2/3\x02"}, {"FWDFROM", "max"}}),
                                       decodeUpper));
  EXPECT_FALSE(ForwardProvenance::read(kludgeLookup({{"FWDFROM", "max"}}), decodeUpper));
  // A default-constructed lookup has to be accepted and counts as having no kludges.
  EXPECT_FALSE(ForwardProvenance::read(KludgeLookup(), decodeUpper));
  EXPECT_EQ(ForwardProvenance("", "1:2/3", "", "", "", "", "").lines(),
            (QList<QPair<QString, QString>>{{"FWDORIG", "1:2/3"}}));

  EXPECT_TRUE(ForwardProvenance::isForwarded(kludgeLookup({{"FWDORIG", "1:2/3"}})));
  // The helper passes blanks through, because isEmpty() is false for them, so it is isForwarded()
  // that must see the value as empty.
  EXPECT_FALSE(ForwardProvenance::isForwarded(kludgeLookup({{"FWDORIG", "   "}})));
  EXPECT_FALSE(ForwardProvenance::isForwarded(kludgeLookup({})));
  EXPECT_FALSE(ForwardProvenance::isForwarded(KludgeLookup()));
}

// The overloads over a stored message and its kludges, and the REPLY value.
TEST(ForwardProvenance, OverTheCoreValues) {
  const FtnAddress local(2, 9999, 48, 1, QStringLiteral("fidonet"));
  // These fields repeat the values of forwardSource(), so that both overloads of build() get the
  // same input and must agree.
  MessageSummary::Fields f;
  f.envelope.from = MessageAddressee("Max\r\nMustermann", FtnAddress(std::nullopt, 5020, 1));
  f.envelope.to = MessageAddressee("John", FtnAddress(2, 9999, 10));
  f.envelope.subject = "Subject";
  f.envelope.msgId = FtnMsgId("2:9999/48", "5a2b3c4d");
  const MessageSummary message(f);
  const ForwardSource source = forwardSource(FtnAddress(std::nullopt, 5020, 1));
  for (bool isEcho : {false, true}) {
    EXPECT_EQ(ForwardProvenance::build(true, local, std::nullopt, message, "AREA", isEcho),
              ForwardProvenance::build(true, local, std::nullopt, source, "AREA", isEcho));
  }
  // An addressee made from a name alone has no address, so there is no origin to record.
  f.envelope.msgId.reset();
  f.envelope.from = MessageAddressee("Max");
  EXPECT_FALSE(ForwardProvenance::build(true, local, std::nullopt, MessageSummary(f), "", false));

  // The result is wrapped in an optional because that is the type these overloads take; an empty
  // optional is tested separately.
  const auto extras = [](QList<FtnKludge> kludges) {
    return std::optional<FtnMessageExtras>(FtnMessageExtras({.kludges = std::move(kludges)}));
  };
  const auto decodeUpper = [](const QString& s) { return s.toUpper(); };
  // A stored kludge can carry several values. The first FWDORIG counts, trimmed to "1:2/3", and
  // "9:9/9" is ignored.
  const auto read = ForwardProvenance::read(
      extras(
          {{"FWDFROM", {"max"}}, {"FWDORIG", {" 1:2/3 ", "9:9/9"}}, {"FWDMSGID", {"1:2/3 abc"}}}),
      decodeUpper);
  EXPECT_EQ(read, ForwardProvenance("MAX", "1:2/3", "", "", "", "", "1:2/3 abc"));
  // The reply id comes from splitting the message id at the space: "1:2/3 abc" gives the address
  // "1:2/3" and the serial "abc".
  EXPECT_EQ(read->replyId(), FtnReplyId("1:2/3", "abc"));
  EXPECT_FALSE(ForwardProvenance::read(std::optional<FtnMessageExtras>(), decodeUpper));
  EXPECT_FALSE(ForwardProvenance::read(extras({{"FWDFROM", {"max"}}}), decodeUpper));

  EXPECT_TRUE(ForwardProvenance::isForwarded(extras({{"FWDORIG", {"1:2/3"}}})));
  EXPECT_FALSE(ForwardProvenance::isForwarded(extras({{"FWDORIG", {" \t "}}})));
  EXPECT_FALSE(ForwardProvenance::isForwarded(extras({})));
  EXPECT_FALSE(ForwardProvenance::isForwarded(std::optional<FtnMessageExtras>()));

  // Without a message id, or with one that has no space to split at, there is no reply id.
  EXPECT_FALSE(ForwardProvenance("", "1:2/3", "", "", "", "", "").replyId());
  EXPECT_FALSE(ForwardProvenance("", "1:2/3", "", "", "", "", "nospace").replyId());
}
