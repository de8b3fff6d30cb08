// The response framer and tokenizer over captured server responses, literals split at every
// offset, mailbox names in modified UTF-7, and truncated or random input (which must end in an
// ImapProtocolError or an incomplete response, never a crash).
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include "imap/mailbox_name.h"
#include "imap/response.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace response_test {

ImapValue atom(const char* a) {
  return {ImapValue::Kind::atom, a, {}};
}
// Quoted strings and literals both arrive as this kind, so the expected values don't show which
// form was on the wire.
ImapValue str(const QByteArray& s) {
  return {ImapValue::Kind::string, s, {}};
}
// A default-constructed ImapValue is NIL, which must compare unequal to an empty string or an
// empty list.
ImapValue nil() {
  return {};
}
ImapValue list(QList<ImapValue> items) {
  return {ImapValue::Kind::list, {}, std::move(items)};
}

// next() is drained after each chunk because one chunk can complete several responses or none.
// Bytes of an unfinished response wait in the framer for the next feed(); any still left at the
// end are not reported.
QList<QByteArray> frameAll(const QList<QByteArray>& chunks) {
  ImapResponseFramer framer;
  QList<QByteArray> out;
  for (const QByteArray& c : chunks) {
    framer.feed(c);
    while (auto r = framer.next()) out.append(*r);
  }
  return out;
}

TEST(ImapFramer, ALiteralSplitAtEveryOffsetGivesTheSameResponses) {
  // The first literal counts 12 + 5 + 6 = 23 bytes and contains "{3}\r\n", which looks like the
  // start of another literal. The framer has to skip by count, since a search for line ends or
  // braces would split the response in the wrong place.
  const QByteArray wire =
      "* 1 FETCH (UID 7 BODY[HEADER] {23}\r\nSubject: a\r\n{3}\r\nX: y\r\n BODY[TEXT] {5}\r\nhi\r\n!)\r\n"
      "A4 OK Fetch completed.\r\n";
  const QList<QByteArray> whole = frameAll({wire});
  // A fatal check, as the lines below index both responses.
  ASSERT_EQ(whole.size(), 2);
  EXPECT_EQ(whole[1], "A4 OK Fetch completed.\r\n");
  // Starting at 1 and stopping before the size keeps both halves non-empty. The cuts also fall
  // inside "{23}", between CR and LF, and within the literals.
  for (qsizetype cut = 1; cut < wire.size(); ++cut) {
    EXPECT_EQ(frameAll({wire.left(cut), wire.mid(cut)}), whole) << "cut at " << cut;
  }
  // One byte at a time.
  QList<QByteArray> bytes;
  for (char c : wire) bytes.append(QByteArray(1, c));
  EXPECT_EQ(frameAll(bytes), whole);

  const ImapResponse r = parseImapResponse(whole[0]);
  EXPECT_EQ(r.name, "FETCH");
  EXPECT_EQ(r.number, 1);
  // The message number has moved to r.number, so the parenthesized list is the sole value left.
  ASSERT_EQ(r.values.size(), 1);
  EXPECT_EQ(r.values[0],
            list({atom("UID"), atom("7"), atom("BODY[HEADER]"),
                  str("Subject: a\r\n{3}\r\nX: y\r\n"), atom("BODY[TEXT]"), str("hi\r\n!")}));
}

TEST(ImapTokenizer, CapturedResponses) {
  struct Case {
    const char* wire;
    ImapResponse::Kind kind;
    const char* name;
    const char* code;
    const char* codeData;
    QString text;
    QList<ImapValue> values;
  };
  // The rows fix these rules: names are upper-cased ("bye" gives BYE), a bracketed code is split
  // into its name and data, and the text starts after the blank that follows it.
  // BODY[HEADER.FIELDS (...)] stays one atom despite its blank and parentheses. The literal {9}
  // counts bytes, not characters, as the two accented letters take two each. Its C string is
  // broken before the "e" because a hex escape would otherwise swallow that letter.
  const Case cases[] = {
      {"* NAMESPACE ((\"\" \"/\")) NIL ((\"Echoes/\" \"/\"))\r\n",
       ImapResponse::Kind::untagged,
       "NAMESPACE",
       "",
       "",
       "",
       {list({list({str(""), str("/")})}), nil(), list({list({str("Echoes/"), str("/")})})}},
      // No blank between the namespaces of one group (Courier-IMAP, dovecot with two public
      // namespaces), extension data after a namespace, and multipart body parts.
      {"* NAMESPACE ((\"INBOX.\" \".\")) NIL ((\"#shared.\" \".\")(\"shared.\" \".\"))\r\n",
       ImapResponse::Kind::untagged,
       "NAMESPACE",
       "",
       "",
       "",
       {list({list({str("INBOX."), str(".")})}), nil(),
        list({list({str("#shared."), str(".")}), list({str("shared."), str(".")})})}},
      {"* NAMESPACE ((\"\" \"/\")(\"Archive/\" \"/\")) NIL ((\"Echoes/\" \"/\" \"X-PARAM\" "
       "(\"FLAG1\" \"FLAG2\")))\r\n",
       ImapResponse::Kind::untagged,
       "NAMESPACE",
       "",
       "",
       "",
       {list({list({str(""), str("/")}), list({str("Archive/"), str("/")})}), nil(),
        list({list(
            {str("Echoes/"), str("/"), str("X-PARAM"), list({str("FLAG1"), str("FLAG2")})})})}},
      {"* 1 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\")(\"TEXT\" \"HTML\") \"ALTERNATIVE\"))\r\n",
       ImapResponse::Kind::untagged,
       "FETCH",
       "",
       "",
       "",
       {list(
           {atom("BODYSTRUCTURE"), list({list({str("TEXT"), str("PLAIN")}),
                                         list({str("TEXT"), str("HTML")}), str("ALTERNATIVE")})})}},
      {"* OK [UIDVALIDITY 1797449280] UIDs valid\r\n",
       ImapResponse::Kind::untagged,
       "OK",
       "UIDVALIDITY",
       "1797449280",
       "UIDs valid",
       {}},
      {"A7 OK [READ-ONLY] Examine completed (0.008 + 0.000 secs).\r\n",
       ImapResponse::Kind::tagged,
       "OK",
       "READ-ONLY",
       "",
       "Examine completed (0.008 + 0.000 secs).",
       {}},
      {"A7 OK\r\n", ImapResponse::Kind::tagged, "OK", "", "", "", {}},
      {"* LIST (\\Noselect \\HasChildren) \"/\" Echoes\r\n",
       ImapResponse::Kind::untagged,
       "LIST",
       "",
       "",
       "",
       {list({atom("\\Noselect"), atom("\\HasChildren")}), str("/"), atom("Echoes")}},
      {"* LIST () \".\" \"My \\\"quoted\\\" box\"\r\n",
       ImapResponse::Kind::untagged,
       "LIST",
       "",
       "",
       "",
       {list({}), str("."), str("My \"quoted\" box")}},
      {"* LIST () NIL {9}\r\nGr\xc3\xbc\xc3\x9f"
       "e 1\r\n",
       ImapResponse::Kind::untagged,
       "LIST",
       "",
       "",
       "",
       {list({}), nil(),
        str("Gr\xc3\xbc\xc3\x9f"
            "e 1")}},
      {"* 3 FETCH (UID 12 FLAGS (\\Seen \\Flagged))\r\n",
       ImapResponse::Kind::untagged,
       "FETCH",
       "",
       "",
       "",
       {list({atom("UID"), atom("12"), atom("FLAGS"), list({atom("\\Seen"), atom("\\Flagged")})})}},
      {"* 2 FETCH (UID 5 BODY[HEADER.FIELDS (MESSAGE-ID X-FTN-MSGID)] NIL)\r\n",
       ImapResponse::Kind::untagged,
       "FETCH",
       "",
       "",
       "",
       {list(
           {atom("UID"), atom("5"), atom("BODY[HEADER.FIELDS (MESSAGE-ID X-FTN-MSGID)]"), nil()})}},
      {"* CAPABILITY IMAP4rev1 LITERAL+ NAMESPACE\r\n",
       ImapResponse::Kind::untagged,
       "CAPABILITY",
       "",
       "",
       "",
       {atom("IMAP4rev1"), atom("LITERAL+"), atom("NAMESPACE")}},
      {"* bye shutting down\r\n", ImapResponse::Kind::untagged, "BYE", "", "", "shutting down", {}},
      {"+ go ahead\r\n", ImapResponse::Kind::continuation, "", "", "", "go ahead", {}},
      {"A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n",
       ImapResponse::Kind::tagged,
       "NO",
       "AUTHENTICATIONFAILED",
       "",
       "Authentication failed.",
       {}},
  };
  for (const Case& c : cases) {
    // Adds the wire text to each failure below, which would otherwise not tell the rows apart.
    SCOPED_TRACE(c.wire);
    const ImapResponse r = parseImapResponse(c.wire);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.codeData, c.codeData);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.values, c.values);
  }
}

// These go straight to the parser, not through the framer. That matters for the {10} literal: only
// six bytes follow, and a framer would wait for the rest instead of passing the response on.
TEST(ImapTokenizer, MalformedResponsesAreProtocolErrors) {
  const char* const cases[] = {
      "* LIST (\\Noselect \"/\" x\r\n",               // unterminated list
      "* LIST () \"/ x\r\n",                          // unterminated quoted string
      "* 1 FETCH (BODY[TEXT] {10}\r\nabc)\r\n",       // literal shorter than announced
      "* OK [UIDNEXT 4\r\n",                          // unterminated code
      "*\r\n",                                        // nothing after the star
      "A1\r\n",                                       // tag without a status
      "* 1 FETCH (UID 1) junk)\r\n",                  // data after the response
      "* NAMESPACE ((\"\" \"/\")\"x\") NIL NIL\r\n",  // a string straight after a list
      "* LIST (\\Noselect)\"/\" x\r\n",               // the same at the top level
  };
  for (const char* wire : cases) {
    EXPECT_THROW(parseImapResponse(wire), ImapProtocolError) << wire;
  }
}

// A log of the failure shows what the server sent where the reply stopped making sense.
TEST(ImapTokenizer, AProtocolErrorNamesTheBytesAroundTheFault) {
  // A try block instead of EXPECT_THROW, because the message is compared too; the failure after
  // the call catches a parse that returns normally.
  try {
    parseImapResponse("* NAMESPACE ((\"\" \"/\")\"x\") NIL NIL\r\n");
    ADD_FAILURE() << "no error";
  } catch (const ImapProtocolError& e) {
    // Offset 21 is the quote that opens "x", counted from 0 at the star. The excerpt starts 12
    // bytes earlier, inside NAMESPACE, and shows the closing CR and LF as two dots.
    EXPECT_EQ(e.message(),
              QStringLiteral("malformed IMAP response: expected a blank or ')' at offset 21 (near "
                             "\"CE ((\"\" \"/\")\"x\") NIL NIL..\")"));
  }
}

TEST(ImapTokenizer, TruncatedAndRandomInputNeverCrashes) {
  const QByteArray captured =
      "* 1 FETCH (UID 7 FLAGS (\\Seen) BODY[HEADER] {12}\r\nSubject: a\r\n BODY[TEXT] {2}\r\nhi)\r\n";
  for (qsizetype n = 0; n < captured.size(); ++n) {
    // The added line end lets a response cut in mid-line leave the framer and reach the parser.
    // Where the cut falls inside a literal, the framer may still hold it as incomplete, which is
    // also a valid result.
    const QByteArray cut = captured.left(n) + "\r\n";
    try {
      ImapResponseFramer framer;
      framer.feed(cut);
      while (auto r = framer.next()) parseImapResponse(*r);
    } catch (const ImapProtocolError&) {}
  }
  // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  QRandomGenerator random(88);
  // Mostly characters with a meaning in the syntax, so that random text often forms lists, quotes
  // and literal counts, plus two bytes outside ASCII.
  const QByteArray alphabet = "() {}\"\\[]<>*+0123456789ABCNIL\r\n \x80\xff";
  for (int round = 0; round < 3000; ++round) {
    QByteArray bytes;
    // The upper bound is exclusive: lengths run from 1 to 79.
    const int length = random.bounded(1, 80);
    for (int i = 0; i < length; ++i) bytes += alphabet[random.bounded(int(alphabet.size()))];
    try {
      ImapResponseFramer framer;
      framer.feed(bytes);
      while (auto r = framer.next()) parseImapResponse(*r);
    } catch (const ImapProtocolError&) {}
  }
  SUCCEED();
}

// Only the name is recovered: the message number is skipped and the name upper-cased, while the
// reason goes into `unreadable`. A tagged response or one that has no name after the star gives no
// result.
TEST(ImapTokenizer, AnUnreadableUntaggedResponseKeepsItsName) {
  EXPECT_EQ(unreadableImapResponse("* NAMESPACE ((\"\" \"/\")\r\n", "cut")->name, "NAMESPACE");
  EXPECT_EQ(unreadableImapResponse("* 3 fetch (UID\r\n", "cut")->name, "FETCH");
  EXPECT_EQ(unreadableImapResponse("* 3 fetch (UID\r\n", "cut")->unreadable, "cut");
  EXPECT_FALSE(unreadableImapResponse("A1 OK [x\r\n", "cut"));
  EXPECT_FALSE(unreadableImapResponse("* (x\r\n", "cut"));
}

TEST(ImapFramer, AHugeLiteralLengthIsAProtocolError) {
  ImapResponseFramer framer;
  // 99999999999 doesn't fit in 32 bits. feed() must accept the bytes and next() must throw at
  // once, without waiting for a body of that length.
  framer.feed("* 1 FETCH (BODY[TEXT] {99999999999}\r\n");
  EXPECT_THROW(framer.next(), ImapProtocolError);
}

TEST(MailboxName, ModifiedUtf7BothWays) {
  struct Case {
    QString name;
    QByteArray wire;
  };
  // Text outside printable ASCII is written as UTF-16 in base64 between "&" and "-": U+00FC is the
  // bytes 00 FC, hence "APw". The digit 63 is "," instead of "/", as in "&U,BTFw-", so it can't be
  // mistaken for a hierarchy separator. A plain "&" becomes "&-".
  const Case cases[] = {
      {"INBOX", "INBOX"},
      {"Echoes/FIDO.TEST", "Echoes/FIDO.TEST"},
      {"Tom & Jerry", "Tom &- Jerry"},
      {QString::fromUtf8("Entw\xc3\xbcrfe"), "Entw&APw-rfe"},
      {QString::fromUtf8("\xd0\x9f\xd0\xbe\xd1\x87\xd1\x82\xd0\xb0"), "&BB8EPgRHBEIEMA-"},
      {QString::fromUtf8(
           "~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"),
       "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeMailboxName(c.name), c.wire) << c.name.toStdString();
    EXPECT_EQ(decodeMailboxName(c.wire), c.name) << c.wire.toStdString();
  }
  EXPECT_EQ(decodeMailboxName("bad&*-x"), "bad&*-x");  // malformed runs stay as they stand
}

TEST(MailboxName, QuotingEscapesQuotesAndBackslashes) {
  // The backslash has to be escaped as well as the quote, or the reader would take it as the start
  // of an escape.
  EXPECT_EQ(quoteImapString("My \"box\" \\ 1"), "\"My \\\"box\\\" \\\\ 1\"");
  // Line breaks and 8-bit bytes have no place in a quoted string, so such text needs another form,
  // such as a literal.
  EXPECT_TRUE(quotable("plain 7-bit text"));
  EXPECT_FALSE(quotable("line\r\nbreak"));
  EXPECT_FALSE(quotable("gr\xc3\xbc\xc3\x9f"));
}

}  // namespace response_test
}  // namespace
}  // namespace lw
