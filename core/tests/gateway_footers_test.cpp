// FTN footers from gateway headers, gateway Message-IDs, Unicode kludges over cut fields, and the
// header values and charset of outgoing replies.
#include <gtest/gtest.h>

#include "core/render/gateway_footers.h"

namespace {
namespace gateway_footers_test_detail {

using namespace lw;

// Written as u8("..."), this is a function call; u8 directly before the quote would be the
// language's literal prefix and would not give a QString.
QString u8(const char* s) {
  return QString::fromUtf8(s);
}
std::string show(const QString& s) {
  return s.toStdString();
}
// The quotation marks keep an optional holding an empty string, shown as «», apart from "none".
// The comparisons rely on that difference.
std::string show(const std::optional<QString>& s) {
  return s ? "«" + s->toStdString() + "»" : "none";
}

TEST(GatewayFooters, FooterFromHeaders) {
  struct Case {
    std::optional<QString> origin, tearline;
    const char* originLine;  // nullptr: none
    const char* tearlineLine;
  };
  // Plain values get their prefix, while an origin that already has one is trimmed and not
  // prefixed twice. "(none)" gives the bare "---". Four dashes are not a tearline prefix, so "----
  // cut" is treated as ordinary text and prefixed. Blank values give no line.
  const Case cases[] = {
      {u8("Some BBS (1:2/3)"), u8("(none)"), " * Origin: Some BBS (1:2/3)", "---"},
      {u8("  * Origin: BBS (1:2/3) "), u8("--- GoldED+"), " * Origin: BBS (1:2/3)", "--- GoldED+"},
      {u8("* Origin: BBS (1:2/3)"), u8("Editor 1.0"), " * Origin: BBS (1:2/3)", "--- Editor 1.0"},
      {std::nullopt, u8("---Editor"), nullptr, "---Editor"},  // preformatted by the tearline
      {std::nullopt, u8("---- cut"), nullptr, "--- ---- cut"},
      {u8("BBS"), u8("--- x"), " * Origin: BBS", "--- --- x"},  // origin decides: not preformatted
      {u8("   "), u8(""), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const GatewayFooter f = GatewayFooter::fromHeaders(std::nullopt, c.origin, c.tearline);
    EXPECT_EQ(show(f.originLine()),
              show(c.originLine ? std::optional(u8(c.originLine)) : std::nullopt));
    EXPECT_EQ(show(f.tearlineLine()),
              show(c.tearlineLine ? std::optional(u8(c.tearlineLine)) : std::nullopt));
    EXPECT_FALSE(f.multipart());
  }
  // The content type is recognised despite the leading space and the capitals. Being multipart
  // does not discard the tearline and origin; it matters later, in appendTo().
  const GatewayFooter f = GatewayFooter::fromHeaders(u8(" Multipart/Mixed; boundary=x"),
                                                     u8("BBS (1:2/3)"), u8("Editor 1.0"));
  EXPECT_TRUE(f.multipart());
  EXPECT_EQ(show(f.tearline()), show(std::optional(u8("Editor 1.0"))));
  EXPECT_EQ(show(f.origin()), show(std::optional(u8("BBS (1:2/3)"))));
  // "(none)" is stored as a present but empty tearline, which prints as "---". A missing header
  // would give no tearline line.
  EXPECT_EQ(show(GatewayFooter::fromHeaders({}, {}, u8("(none)")).tearline()),
            show(std::optional(QString())));
}

TEST(GatewayFooters, AppendTo) {
  const GatewayFooter f = GatewayFooter::fromHeaders(std::nullopt, u8("BBS (1:2/3)"), u8("Ed 1"));
  struct Case {
    const char* body;
    const char* out;
  };
  // The footer uses the body's own CRLF or LF, and a missing final line break is added first. A
  // tearline or origin among the last two lines, ignoring trailing blank ones, stops the append.
  // In the row with lone CRs the tearline is third from the end, so the footer is added, with LF
  // breaks.
  const Case cases[] = {
      {"Hello\n", "Hello\n--- Ed 1\n * Origin: BBS (1:2/3)\n"},
      {"Hello", "Hello\n--- Ed 1\n * Origin: BBS (1:2/3)\n"},
      {"Hello\r\nworld", "Hello\r\nworld\r\n--- Ed 1\r\n * Origin: BBS (1:2/3)\r\n"},
      {"", "--- Ed 1\n * Origin: BBS (1:2/3)\n"},
      {"Hi\n * Origin: Other (1:2/4)\n\n", "Hi\n * Origin: Other (1:2/4)\n\n"},  // no duplicate
      {"Hi\n--- x\nSEEN-BY\n", "Hi\n--- x\nSEEN-BY\n"},                          // second to last
      {"Hi\r--- x\rA\rB", "Hi\r--- x\rA\rB\n--- Ed 1\n * Origin: BBS (1:2/3)\n"},
      {"Hi\n---- cut\n", "Hi\n---- cut\n--- Ed 1\n * Origin: BBS (1:2/3)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(f.appendTo(u8(c.body))), c.out) << c.body;
  const GatewayFooter multi =
      GatewayFooter::fromHeaders(u8("multipart/alternative"), u8("BBS (1:2/3)"), u8("Ed 1"));
  // A multipart body comes back unchanged, as text after its last part would lie outside the
  // parts.
  EXPECT_EQ(show(multi.appendTo(u8("Hello\n"))), "Hello\n");
  // With nothing to append, the body does not even get a final line break.
  EXPECT_EQ(show(GatewayFooter::fromHeaders({}, {}, {}).appendTo(u8("Hello"))), "Hello");
}

TEST(GatewayFooters, GatewayMessageIds) {
  struct Case {
    const char* id;
    const char* origin;  // nullptr: none
    const char* serial;
  };
  // The last underscore separates the serial, so "a_b_c" gives "a_b" and "c". In the origin =3A
  // and =2F turn into ":" and "/", making 1:2/3.4. A host after "@" is dropped, and an empty
  // origin or serial is refused.
  const Case fidogate[] = {
      {"<MSGID_1=3A2=2F3.4_0123abcd>", "1:2/3.4", "0123abcd"},
      {" <MSGID_1=3A2=2F3.4_0123abcd@gate.example.org> ", "1:2/3.4", "0123abcd"},
      {"<MSGID_a_b_c>", "a_b", "c"},
      {"<NOMSGID_abc=3A>", "NOMSGID", "abc=3A"},  // not unescaped
      {"<NOMSGID_>", nullptr, nullptr},
      {"<MSGID__x>", nullptr, nullptr},
      {"<MSGID_x_>", nullptr, nullptr},
      {"<MSGID_x>", nullptr, nullptr},
      {"<abc@host>", nullptr, nullptr},
  };
  for (const Case& c : fidogate) {
    const auto m = decodeFidogateMessageId(u8(c.id));
    // Has to be fatal: if the decoder accepted an id that should be refused, the checks below
    // would build a string from a null pointer.
    ASSERT_EQ(m.has_value(), c.origin != nullptr) << c.id;
    if (!m) continue;
    EXPECT_EQ(show(m->origin()), c.origin) << c.id;
    EXPECT_EQ(show(m->serial()), c.serial) << c.id;
  }
  // The serial must be exactly eight hex digits, so the rows with seven and nine are refused, and
  // its letter case is kept. The angle brackets are optional, and the part before "#" has to look
  // like an address: "1:2" lacks the node.
  const Case taurus[] = {
      {"<1:2/3.4#0123ABCD>", "1:2/3.4", "0123ABCD"},
      {"2:5020/1042@fidonet#deadBEEF", "2:5020/1042@fidonet", "deadBEEF"},
      {"<1:2/3#0123ABC>", nullptr, nullptr},
      {"<1:2/3#0123ABCDE>", nullptr, nullptr},
      {"<1:2#0123ABCD>", nullptr, nullptr},
  };
  for (const Case& c : taurus) {
    const auto m = decodeTaurusMessageId(u8(c.id));
    ASSERT_EQ(m.has_value(), c.origin != nullptr) << c.id;
    if (!m) continue;
    EXPECT_EQ(show(m->origin()), c.origin) << c.id;
    EXPECT_EQ(show(m->serial()), c.serial) << c.id;
  }
  // Bare means without angle brackets; blanks around the id do not matter.
  EXPECT_TRUE(isBareTaurusMessageId(u8(" 1:2/3.4#0123ABCD ")));
  EXPECT_FALSE(isBareTaurusMessageId(u8("<1:2/3.4#0123ABCD>")));
  // An escape needs two hex digits after "=". Here =3D becomes "=" and =41 becomes "A", while
  // "=2=" and "=zz" do not qualify and stay as written.
  EXPECT_EQ(show(fidogateUnescape(u8("a=3Db=2=zz=41"))), "a=b=2=zzA");
}

TEST(GatewayFooters, UnicodeKludgeOverCutField) {
  const QString name = u8("Иван Петрович Сидоров-Кузнецов");  // the kludge's full text
  struct Case {
    const char* what;
    UcsField field;
    bool utf8;
    QString header;
    int bytes;
    std::optional<QString> kludge;
    QString expected;
  };
  // The kludge replaces the header when three things hold: the message is UTF-8, the byte count
  // suggests a cut field, and the kludge begins with the header text. The rows accept 32 to 36
  // bytes for names and 68 for a subject, but not 31, 37 or 67. The byte count is a separate
  // argument, so short texts can stand for cut ones. A trailing U+FFFD, left by a cut letter, is
  // ignored in the comparison: "Иван П" still begins the full name.
  const Case cases[] = {
      {"not UTF-8", UcsField::from, false, u8("Иван П\uFFFD"), 35, name, u8("Иван П\uFFFD")},
      {"no kludge", UcsField::from, true, u8("Иван П\uFFFD"), 35, std::nullopt, u8("Иван П\uFFFD")},
      {"cut at the end", UcsField::from, true, u8("Иван П\uFFFD"), 35, name, name},
      {"window low end", UcsField::to, true, u8("Иван"), 32, name, name},
      {"below the window", UcsField::to, true, u8("Иван"), 31, name, u8("Иван")},
      {"window high end", UcsField::from, true, u8("Иван"), 36, name, name},
      {"above the window", UcsField::from, true, u8("Иван"), 37, name, u8("Иван")},
      {"subject window", UcsField::subject, true, u8("Re: тема"), 68, u8("Re: тема длинная"),
       u8("Re: тема длинная")},
      {"subject too short", UcsField::subject, true, u8("Re: тема"), 67, u8("Re: тема длинная"),
       u8("Re: тема")},
      {"kludge cleaned", UcsField::from, true, u8("Иван \t"), 35, u8(" \tИван\x01Петров\t "),
       u8("Иван Петров")},
      {"kludge does not continue the field", UcsField::from, true, u8("Пётр"), 35, name,
       u8("Пётр")},
      {"kludge blank", UcsField::from, true, u8("Иван"), 35, u8(" \t "), u8("Иван")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(show(ucsFieldValue(c.field, c.utf8, c.header, c.bytes, c.kludge)), show(c.expected))
        << c.what;
  EXPECT_EQ(show(ucsKludge(UcsField::subject)), "UCSSUBJ");
  EXPECT_EQ(enumText(UcsField::to), u8("UcsField.to"));
}

TEST(GatewayFooters, OutboundHeaderValues) {
  EXPECT_EQ(show(rfc2822Date(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9), Qt::UTC))),
            "Tue, 05 Mar 2024 07:08:09 +0000");
  // The day is padded to two digits but a year below 1000 is not padded to four.
  EXPECT_EQ(show(rfc2822Date(QDateTime(QDate(999, 12, 31), QTime(23, 0, 0), Qt::UTC))),
            "Tue, 31 Dec 999 23:00:00 +0000");

  // Line breaks, angle brackets, quotes and backslashes become spaces, and runs of spaces shrink
  // to one. A line break left in would end the header line early.
  EXPECT_EQ(show(cleanHeaderValue(u8(" a\r\nb<c>\"\\d "))), "a b c d");
  const QString cyr = QString(500, QChar(u'Ж'));
  // The limit is 900 bytes of UTF-8, not a number of characters: 450 Cyrillic letters at two bytes
  // each fill it exactly.
  EXPECT_EQ(cleanHeaderValue(cyr), cyr.left(450));
  const QString latin = QString(300, QChar(u'x'));
  EXPECT_EQ(cleanHeaderValue(latin), latin);  // 300 units: as is
  EXPECT_EQ(cleanHeaderValue(QString(1000, QChar(u'x'))).size(), 900);
  // 2 × 449 = 898 bytes, then a pair that needs 4: cut before it, never between its halves.
  const QString pair = u8("😀");
  const QString mixed = QString(449, QChar(u'Ж')) + pair + pair;
  EXPECT_EQ(cleanHeaderValue(mixed), mixed.left(449));
  const QString mixed2 = QString(448, QChar(u'Ж')) + u8("é") + pair + u8("x");  // 898, +4 > 900
  // Here the pair fits and so does one "x", which lands exactly on the limit; the second "x" is
  // cut.
  EXPECT_EQ(cleanHeaderValue(QString(447, QChar(u'Ж')) + u8("x") + pair + u8("xx")),
            QString(447, QChar(u'Ж')) + u8("x") + pair + u8("x"));  // 895 + 4 + 1 = 900
  // The 449 units kept are the 448 letters and the "é". The final "x" would still fit at 899
  // bytes, but cutting stops at the first character that does not, so nothing after the pair is
  // taken.
  EXPECT_EQ(cleanHeaderValue(mixed2), mixed2.left(449));

  const auto parentWith = [](std::optional<QString> id) {
    MessageSummary::Fields f;
    f.envelope.nntpMessageId = std::move(id);
    return MessageSummary(f);
  };
  // The summaries are named variables because parentRfcId() takes a pointer, and the address of a
  // temporary cannot be taken.
  const MessageSummary bare = parentWith(u8("abc@host"));
  const MessageSummary wrapped = parentWith(u8(" <abc @host>"));
  const MessageSummary none = parentWith(std::nullopt);
  const MessageSummary blank = parentWith(u8("  "));
  // The limit of 250 counts the angle brackets: 1 + 248 + 1 fits. One more character gives no id
  // at all, since a shortened id would refer to another message.
  const MessageSummary at250 = parentWith(u8("<") + QString(248, QChar(u'a')) + u8(">"));
  const MessageSummary at251 = parentWith(u8("<") + QString(249, QChar(u'a')) + u8(">"));
  // Missing brackets are added, and blanks are removed even inside the id, so both spellings give
  // the same result.
  EXPECT_EQ(parentRfcId(&bare), u8("<abc@host>"));
  EXPECT_EQ(parentRfcId(&wrapped), u8("<abc@host>"));
  EXPECT_EQ(parentRfcId(&none), std::nullopt);
  EXPECT_EQ(parentRfcId(&blank), std::nullopt);
  EXPECT_EQ(parentRfcId(nullptr), std::nullopt);
  EXPECT_EQ(parentRfcId(&at250)->size(), 250);
  EXPECT_EQ(parentRfcId(&at251), std::nullopt);
}

TEST(GatewayFooters, ReplyCharset) {
  // With no CHRS value the extras stay an empty optional, so the body has no kludges and the
  // evidence has to come from the headers.
  const auto bodyWith = [](std::optional<QString> chrs, QStringList headers) {
    std::optional<FtnMessageExtras> extras;
    if (chrs) {
      FtnMessageExtras::Fields f;
      f.kludges = {FtnKludge{u8("CHRS"), QStringList{*chrs}}};
      extras = FtnMessageExtras(f);
    }
    return MessageBody(1, EncodedText(), extras, std::move(headers));
  };
  struct Case {
    const char* what;
    MessageBody body;
    std::optional<QString> evidence;
  };
  // A CHRS kludge settles the matter even when its charset is unknown: "FOO 2" gives no evidence
  // and does not fall back to the Content-Type. Without a kludge the first Content-Type counts,
  // and FTN charset headers can veto it. IBM866 agrees with cp866 because both names mean CP866,
  // while a different charset leaves no evidence. An empty FTN header is skipped and the next one
  // is checked.
  const Case cases[] = {
      {"CHRS kludge", bodyWith(u8("CP866 2"), {u8("Content-Type: text/plain; charset=koi8-r")}),
       u8("CP866")},
      {"unknown CHRS", bodyWith(u8("FOO 2"), {u8("Content-Type: text/plain; charset=koi8-r")}),
       std::nullopt},
      {"Content-Type",
       bodyWith(std::nullopt,
                {u8("Subject: x"), u8(" content-TYPE : text/plain; charset=\"koi8r\"")}),
       u8("KOI8-R")},
      {"first Content-Type only",
       bodyWith(std::nullopt,
                {u8("Content-Type: text/plain"), u8("Content-Type: text/plain; charset=koi8-r")}),
       std::nullopt},
      {"unknown charset", bodyWith(std::nullopt, {u8("Content-Type: text/plain; charset=x-foo")}),
       std::nullopt},
      {"FTN charset agrees",
       bodyWith(std::nullopt,
                {u8("Content-Type: text/plain; charset=cp866"), u8("X-FTN-CHRS: IBM866 2")}),
       u8("CP866")},
      {"FTN charset differs",
       bodyWith(std::nullopt,
                {u8("Content-Type: text/plain; charset=cp866"), u8("X-FTN-CHRS: KOI8-R 2")}),
       std::nullopt},
      {"JAM kludge differs",
       bodyWith(std::nullopt, {u8("Content-Type: text/plain; charset=cp866"),
                               u8("X-JAM-FTSKLUDGE: chrs: CP1251 2")}),
       std::nullopt},
      {"JAM kludge of another kind",
       bodyWith(std::nullopt, {u8("Content-Type: text/plain; charset=cp866"),
                               u8("X-JAM-FTSKLUDGE: TZUTC: 0300")}),
       u8("CP866")},
      {"empty FTN charset skipped",
       bodyWith(std::nullopt, {u8("Content-Type: text/plain; charset=cp866"), u8("X-FTN-CHRS:  "),
                               u8("X-FTN-CHRS: KOI8-R")}),
       std::nullopt},
      {"no headers", bodyWith(std::nullopt, {}), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(show(replyCharsetEvidence(&c.body)), show(c.evidence)) << c.what;
  EXPECT_EQ(replyCharsetEvidence(nullptr), std::nullopt);

  struct Request {
    bool follow;
    std::optional<QString> evidence;
    bool sendUtf8;
    const char* charset;
    bool policy;
    std::optional<QString> preferred;
  };
  // With follow set, the evidence replaces the default CP866 unless it is UTF-8 or ASCII, and
  // sendUtf8 overrides it with UTF-8. The policy flag is false where evidence exists and sendUtf8
  // is off. Without follow the charset stays CP866 even with sendUtf8 on, and the evidence becomes
  // just a preference, except for ASCII, which gives none.
  const Request requests[] = {
      {true, u8("KOI8-R"), true, "UTF-8", true, std::nullopt},
      {true, u8("KOI8-R"), false, "KOI8-R", false, std::nullopt},
      {true, u8("UTF-8"), false, "CP866", false, std::nullopt},
      {true, u8("ASCII"), false, "CP866", false, std::nullopt},
      {true, std::nullopt, false, "CP866", true, std::nullopt},
      {false, u8("KOI8-R"), true, "CP866", true, u8("KOI8-R")},
      {false, u8("UTF-8"), false, "CP866", true, u8("UTF-8")},
      {false, u8("ASCII"), false, "CP866", true, std::nullopt},
      {false, std::nullopt, false, "CP866", true, std::nullopt},
  };
  for (const Request& r : requests) {
    // CP866 is passed as the default charset, so a row expecting it means that the evidence was
    // not used as the charset.
    const CharsetRequest q = replyCharsetRequest(u8("CP866"), r.follow, r.evidence, r.sendUtf8);
    EXPECT_EQ(show(q.charset), r.charset);
    EXPECT_EQ(q.utf8IsPolicy, r.policy);
    EXPECT_EQ(q.preferred, r.preferred);
  }

  MessageSummary::Fields f;
  f.envelope.msgId = FtnMsgId(u8("2:5020/1.2"), u8("0123abcd"));
  const MessageSummary withId(f);
  const MessageSummary withoutId{MessageSummary::Fields{}};
  // The reply id repeats the address and serial of the parent's message id. A parent without one,
  // or no parent at all, gives no reply id.
  EXPECT_EQ(ftnReplyIdOf(&withId), FtnReplyId(u8("2:5020/1.2"), u8("0123abcd")));
  EXPECT_EQ(ftnReplyIdOf(&withoutId), std::nullopt);
  EXPECT_EQ(ftnReplyIdOf(nullptr), std::nullopt);
}

}  // namespace gateway_footers_test_detail
}  // namespace
