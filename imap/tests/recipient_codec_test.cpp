// The recipient codec: echo folders and their addresses in both layouts, netmail addresses, the
// two local-part rules and the stored sub-board codes.
#include <gtest/gtest.h>

#include "core/runtime/json.h"
#include "imap/recipient_codec.h"
#include "testing/qt_printers.h"

namespace lw {
namespace {
namespace recipient_codec_test {

TEST(RecipientCodec, EchoRecipients) {
  const ImapFolderLayout echoes = ImapFolderLayout::defaultLayout();
  // "Echoes/" is itself the start of "Echoes/fido.", so for some paths both namespaces match and
  // their order in the list decides.
  const ImapFolderLayout two({ImapDialect::larkwing,
                              {ImapNamespace("Echoes/", "/"), ImapNamespace("Echoes/fido.", ".")},
                              std::nullopt});
  struct Case {
    // A reference, not a copy: the layouts are locals declared ahead of the table and so outlive
    // its rows.
    const ImapFolderLayout& layout;
    QString path;
    std::optional<QString> address;
  };
  // "=2F" is decoded after the first separator but not before it: "A=2FB" becomes "A/B", while
  // "fi=2Fdo" stays as written. A real "A/B" therefore yields the same address as "A=2FB", and
  // malformed escapes such as "=ZZ" or a cut "=2" pass through unchanged.
  const Case cases[] = {
      {echoes, "Echoes/fidonet/RU.GENERAL", "fidonet.RU.GENERAL@echo.ftn"},
      {echoes, "Echoes/fidonet/A=2FB", "fidonet.A/B@echo.ftn"},
      {echoes, "Echoes/fidonet/A/B", "fidonet.A/B@echo.ftn"},
      {echoes, "Echoes/fidonet/A=ZZ=2", "fidonet.A=ZZ=2@echo.ftn"},
      {echoes, "Echoes/fi=2Fdo/X", "fi=2Fdo.X@echo.ftn"},
      {echoes, "Echoes/fidonet", std::nullopt},
      {echoes, "Echoes/fidonet/", std::nullopt},
      {echoes, "Echoes//RU.GENERAL", std::nullopt},
      {echoes, "INBOX", std::nullopt},
      {echoes, "Other/fidonet/X", std::nullopt},
      // The first namespace that matches decides, though the second would give another address.
      {two, "Echoes/fidonet.X", std::nullopt},
      {two, "Echoes/fidonet/X", "fidonet.X@echo.ftn"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(echoRecipient(c.path, c.layout), c.address) << c.path.toStdString();
    // The two functions must agree: a folder counts as an echo exactly when an address can be
    // built for it.
    EXPECT_EQ(isEchoFolder(c.path, c.layout), c.address.has_value()) << c.path.toStdString();
  }
}

TEST(RecipientCodec, SynchronetEchoFolders) {
  const ImapFolderLayout sbbs = ImapFolderLayout::detectedSynchronet();
  struct Case {
    QString path;
    bool echo;
  };
  // One segment is enough here, unlike in the default layout. INBOX is excluded in any letter
  // case, and an empty segment, a blank name or a control character, 0x7f included, disqualifies
  // the path.
  const Case cases[] = {
      {"Main|General", true},
      {"FidoNet|RU.GENERAL", true},
      {"Solo", true},
      {"INBOX", false},
      {"inbox", false},
      {"InBoX", false},
      {"", false},
      {"   ", false},
      {"|Main", false},
      {"Main|", false},
      {"Main||General", false},
      {"Main|Gen\teral", false},
      {QString("Main|Gen") + QChar(0x7f), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isEchoFolder(c.path, sbbs), c.echo) << c.path.toStdString();
}

TEST(RecipientCodec, NetmailRecipients) {
  struct Case {
    std::optional<FtnAddress> address;
    QString name;
    std::optional<QString> larkwing;
    std::optional<QString> synchronet;
  };
  // The host runs from point to zone, so 1:2/3.4 becomes p4.f3.n2.z1. A point that is 0 or absent
  // is left out. The first form uses the address's own domain, or fidonet when it has none, while
  // the Synchronet form ends in fidonet even for fsxnet. Without a zone there is no address.
  const Case cases[] = {
      {FtnAddress(1, 2, 3, 4), "John Smith", "John.Smith@p4.f3.n2.z1.fidonet.ftn",
       "John.Smith@p4.f3.n2.z1.fidonet"},
      {FtnAddress(2, 5020, 1042, 0, "fidonet"), "Sysop", "Sysop@f1042.n5020.z2.fidonet.ftn",
       "Sysop@f1042.n5020.z2.fidonet"},
      {FtnAddress(21, 1, 100, std::nullopt, "fsxnet"), "Avon", "Avon@f100.n1.z21.fsxnet.ftn",
       "Avon@f100.n1.z21.fidonet"},
      {FtnAddress(std::nullopt, 5020, 1042), "Sysop", std::nullopt, std::nullopt},
      {std::nullopt, "Sysop", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(netmailRecipient(c.address, c.name), c.larkwing);
    EXPECT_EQ(synchronetNetmailRecipient(c.address, c.name), c.synchronet);
  }
}

TEST(RecipientCodec, LocalParts) {
  struct Case {
    QString name;
    QString larkwing;
    QString synchronet;
  };
  // Runs of blanks become one dot, repeated dots collapse, and dots at either end go. The
  // Synchronet rule also turns characters such as the apostrophe and "+" into dots: "a+b{c}|~"
  // ends in a run that becomes one dot and is then trimmed, leaving "a.b.c". A name with nothing
  // left falls back to "user" or "_", and 64 characters is the limit.
  const Case cases[] = {
      {"John Smith", "John.Smith", "John.Smith"},
      {"  John \t  Smith ", "John.Smith", "John.Smith"},
      {"O'Brien", "O'Brien", "O.Brien"},
      {QString::fromUtf8("Иван Петров"), "user", "_"},
      {QString::fromUtf8("Иван"), "user", "_"},
      {"\"<>\"", "user", "_"},
      {"a..b.", "a.b", "a.b"},
      {".Sysop.", "Sysop", "Sysop"},
      {QString(70, u'x'), QString(64, u'x'), QString(64, u'x')},
      {"a+b{c}|~", "a+b{c}|~", "a.b.c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(localPart(c.name), c.larkwing) << c.name.toStdString();
    EXPECT_EQ(synchronetLocalPart(c.name), c.synchronet) << c.name.toStdString();
  }
}

TEST(RecipientCodec, SubCodes) {
  const QString longest(64, u'A');
  EXPECT_EQ(synchronetEchoRecipient("FIDO_RU-GEN.1", "bbs.example"),
            "sub:FIDO_RU-GEN.1@bbs.example");
  // The rejected codes are one character over the limit of 64, or hold a blank or a bar, or are
  // empty.
  for (const QString& bad :
       {QString(65, u'A'), QString("FIDO GEN"), QString("FIDO|GEN"), QString()})
    EXPECT_EQ(synchronetEchoRecipient(bad, "bbs.example"), std::nullopt) << bad.toStdString();
  EXPECT_TRUE(synchronetEchoRecipient(longest, "h"));

  // The two-argument arg() fills both places in one pass: "Long" gets 65 characters and "Max" gets
  // 64.
  const Json data = parseJson(
      QStringLiteral(
          "{\"imapSubCodes\":{\"Main|General\":\"MAIN-GEN\",\"Long\":\"%1\",\"Blank\":\"A B\","
          "\"Bar\":\"A|B\",\"Number\":7,\"Max\":\"%2\"}}")
          .arg(QString(65, u'A'), longest));
  // Unusable values are dropped one by one without losing their neighbours. The rule applies to
  // the code, not to the folder name, so the bar in the key "Main|General" is fine.
  EXPECT_EQ(imapSubCodes(data),
            (QMap<QString, QString>{{"Main|General", "MAIN-GEN"}, {"Max", longest}}));
  // A missing map, or one of the wrong JSON type, reads as empty instead of throwing.
  EXPECT_TRUE(imapSubCodes(Json::object()).isEmpty());
  EXPECT_TRUE(imapSubCodes(parseJson(u"{\"imapSubCodes\":[\"A\"]}")).isEmpty());
}

}  // namespace recipient_codec_test
}  // namespace
}  // namespace lw
