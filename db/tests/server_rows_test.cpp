// Servers and address-book rows: stored defaults, the identity and push JSON, passwords kept out
// of every text and JSON form, strict enumerations and the lenient read-confirmation text.
#include <gtest/gtest.h>

#include "core/runtime/errors.h"
#include "db/rows/address_book_row.h"
#include "db/rows/servers_row.h"
#include "db/tables.h"
#include "db/tests/row_test_support.h"
#include "testing/qt_printers.h"

using lw::row_testing::OneTable;

namespace server_rows_test_detail {

// Checks how rows of the servers and address-book tables become text, JSON and domain objects. The
// table tests insert a small companion into a OneTable, read it back as a row struct and pass that
// to serverFromRow or addressBookFromRow; where a stored value has to be malformed, force() writes
// the raw column instead. The identity and push converters are also called directly, with no
// table. Failures surface at two stages: a bad enumeration throws while the row is read, bad
// identity JSON only when the row is converted.
lw::ServersCompanion minimalServer() {
  lw::ServersCompanion c;
  c.name = QString("Uplink");
  c.kind = lw::ServerKind::ftn;
  c.host = QString("f1.n5020.z2.example");
  return c;
}

}  // namespace server_rows_test_detail

using namespace server_rows_test_detail;

TEST(ServerRows, InsertWithNameKindHostReadsBackEveryDefault) {
  OneTable t(lw::serversTable());
  EXPECT_EQ(t.insert(minimalServer()), 1);
  const auto row = t.only<lw::ServerRow>();
  lw::ServerRow expected;
  expected.id = 1;
  expected.name = "Uplink";
  expected.kind = lw::ServerKind::ftn;
  expected.description = "";
  expected.active = true;
  expected.host = "f1.n5020.z2.example";
  expected.tlsMode = lw::TlsMode::auto_;
  expected.addressFamily = lw::AddressFamilyPolicy::auto_;
  expected.defaultCharset = "CP866";
  expected.userName = "";
  expected.location = "";
  expected.scheduleMode = lw::ServerScheduleMode::global;
  expected.tosserDialect = lw::TosserDialect::auto_;
  expected.packBundles = true;
  expected.answerPing = false;
  expected.returnReceipts = true;
  expected.readConfirmations = "ask";
  EXPECT_EQ(row, expected) << row.toString().toStdString();  // every optional column NULL
  // Rows that compare equal must hash equal, or lookups in a hashed container would miss them.
  EXPECT_EQ(qHash(row), qHash(expected));
  // A password is left out as a key, not written as null, so a new column raises this count by one
  // unless it is withheld too.
  EXPECT_EQ(row.toJson().size(), 30u) << "33 fields less the three passwords";

  const lw::ServerConfig config = lw::serverFromRow(row);
  EXPECT_EQ(config.identity(), std::nullopt);
  EXPECT_EQ(config.push(), lw::PushConfig());
  EXPECT_EQ(config.readConfirmations(), lw::ReadConfirmationMode::ask);
  EXPECT_EQ(config.uplink(), std::nullopt);
  EXPECT_TRUE(config.active());

  // Without `host`, validation names it; without `kind`, SQLite refuses the NULL.
  auto noHost = minimalServer();
  noHost.host.reset();
  EXPECT_THROW(t.insert(noHost), lw::InvalidDataError);
  auto noKind = minimalServer();
  noKind.kind.reset();
  EXPECT_THROW(t.insert(noKind), lw::SqliteError);
}

TEST(ServerRows, EnumerationsAreStrictAndReadConfirmationsLenient) {
  OneTable t(lw::serversTable());
  t.insert(minimalServer());
  struct Case {
    const char* stored;
    lw::ReadConfirmationMode mode;
  };
  // Matching is by exact case: "always" is accepted, while "Always", the empty text and an unknown
  // word all fall back to ask instead of failing.
  for (const Case& c :
       {Case{"always", lw::ReadConfirmationMode::always},
        Case{"never", lw::ReadConfirmationMode::never},
        Case{"Always", lw::ReadConfirmationMode::ask}, Case{"", lw::ReadConfirmationMode::ask},
        Case{"sometimes", lw::ReadConfirmationMode::ask}}) {
    t.force("read_confirmations", c.stored);
    EXPECT_EQ(lw::serverFromRow(t.only<lw::ServerRow>()).readConfirmations(), c.mode) << c.stored;
  }
  // The column areafix_dialect backs the field tosserDialect; the two names differ, so a search
  // for one will not find the other.
  t.force("areafix_dialect", "hpt");
  EXPECT_EQ(t.only<lw::ServerRow>().tosserDialect, lw::TosserDialect::hpt);
  for (const char* column :
       {"kind", "tls_mode", "address_family", "schedule_mode", "areafix_dialect"}) {
    // A fresh table for each column keeps the bad value of an earlier pass from causing the throw
    // that is expected here.
    OneTable bad(lw::serversTable());
    bad.insert(minimalServer());
    bad.force(column, "Auto");
    // The error comes from reading the row itself, before any conversion to ServerConfig, so one
    // bad enumeration makes the read of the whole list fail.
    EXPECT_THROW(bad.rows<lw::ServerRow>(), lw::RowReadError) << column;
  }
}

TEST(ServerRows, UplinkTextParsesOrIsNone) {
  // serverFromRow needs only the struct, so a default row with one field set is enough and no
  // table is involved.
  lw::ServerRow row;
  row.uplink = QString("  9:999/999 ");
  EXPECT_EQ(lw::serverFromRow(row).uplink()->format(), "9:999/999");
  // The text has a zone and net but no node, so it is not an address; the uplink becomes none and
  // the rest of the row still converts.
  row.uplink = QString("9:999");
  EXPECT_EQ(lw::serverFromRow(row).uplink(), std::nullopt);
}

TEST(ServerRows, IdentityJson) {
  // Reading: a bad AKA is dropped, a bad primary means no identity.
  const auto identity = lw::identityFromJson(
      QString(R"({"primary":"9:999/999.1","akas":["9:999/999.2","nonsense"]})"));
  // ASSERT rather than EXPECT, because the lines below dereference the optional.
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->primary().format(), "9:999/999.1");
  ASSERT_EQ(identity->akas().size(), 1);
  EXPECT_EQ(identity->akas()[0].format(), "9:999/999.2");
  // A valid AKA is not promoted to stand in for the unreadable primary.
  EXPECT_EQ(lw::identityFromJson(QString(R"({"primary":"nonsense","akas":["9:999/999.2"]})")),
            std::nullopt);
  EXPECT_EQ(lw::identityFromJson(QString(R"({"primary":"2:5020/1"})"))->akas().size(), 0);
  EXPECT_EQ(lw::identityFromJson(std::nullopt), std::nullopt);

  struct Bad {
    const char* json;
    bool format;  // a format error rather than a type error
  };
  // JSON that parses but has the wrong shape is a type error, and that includes a missing primary.
  // Only text that does not parse, such as the cut-off last case, is a format error. An AKA that
  // is the number 7 throws, while the string "nonsense" above was merely dropped.
  for (const Bad& b :
       {Bad{R"({"akas":[]})", false}, Bad{R"(["2:5020/1"])", false},
        Bad{R"({"primary":5020})", false},
        Bad{R"({"primary":"2:5020/1","akas":"2:5020/2"})", false},
        Bad{R"({"primary":"2:5020/1","akas":[7]})", false}, Bad{R"({"primary":)", true}}) {
    try {
      lw::identityFromJson(QString(b.json));
      // Reached only when nothing was thrown; it records the failure and lets the loop go on to
      // the next case.
      ADD_FAILURE() << b.json;
    } catch (const lw::FormatError&) {
      EXPECT_TRUE(b.format) << b.json;
    } catch (const lw::TypeError&) {
      EXPECT_FALSE(b.format) << b.json;
    }
  }

  // Writing: the source text (trimmed) when there is one, else the printed form.
  const lw::NodeIdentity written(
      *lw::FtnAddress::tryParse("  9:999/999.1  "),
      {lw::FtnAddress(9, 999, 999, 2), *lw::FtnAddress::tryParse("1:23/45.0")});
  // The primary loses its surrounding blanks, "1:23/45.0" keeps the ".0" it was parsed with, and
  // the address built from numbers has no source text and prints as 9:999/999.2.
  EXPECT_EQ(lw::identityToJson(written),
            QString(R"({"primary":"9:999/999.1","akas":["9:999/999.2","1:23/45.0"]})"));
  EXPECT_EQ(lw::identityToJson(lw::NodeIdentity(lw::FtnAddress(2, 5020, 1))),
            QString(R"({"primary":"2:5020/1","akas":[]})"));
  EXPECT_EQ(lw::identityToJson(std::nullopt), std::nullopt);

  // Through a stored row.
  lw::ServerRow row;
  row.identityJson = lw::identityToJson(written);
  EXPECT_EQ(lw::serverFromRow(row).identity()->akas().size(), 2);
  row.identityJson = QString("{]");
  // Unlike a bad uplink text, malformed identity JSON is not read as none: the error leaves
  // serverFromRow and the row yields no config.
  EXPECT_THROW(lw::serverFromRow(row), lw::FormatError);
}

TEST(ServerRows, PushJsonNullMeansOff) {
  EXPECT_EQ(lw::pushConfigFromJson(std::nullopt), lw::PushConfig(lw::PushMode::off));
  // The default config is written as NULL, not as an object with mode off, so reading and writing
  // agree on what NULL means.
  EXPECT_EQ(lw::pushConfigToJson(lw::PushConfig()), std::nullopt);

  // A mode that names no value reads as off; a topic set keeps the object written in full.
  const auto unknownMode =
      lw::pushConfigFromJson(QString(R"({"mode":"pager","ntfyTopic":"mine"})"));
  EXPECT_EQ(unknownMode, lw::PushConfig(lw::PushMode::off, std::nullopt, QString("mine")));
  // Values that are not set are omitted from the object, which is why no ntfyServerUrl key
  // appears.
  EXPECT_EQ(lw::pushConfigToJson(unknownMode), QString(R"({"mode":"off","ntfyTopic":"mine"})"));
  EXPECT_EQ(lw::pushConfigFromJson(QString(R"({"ntfyServerUrl":null})")), lw::PushConfig());

  const lw::PushConfig full(lw::PushMode::unifiedPush, QString("https://ntfy.example"),
                            QString("t"), QString("https://push.example/r"));
  const auto text = lw::pushConfigToJson(full);
  // The comparison is on exact text, so the order of the keys is part of what is checked.
  EXPECT_EQ(text, QString(R"({"mode":"unifiedPush","ntfyServerUrl":"https://ntfy.example",)"
                          R"("ntfyTopic":"t","registrationEndpoint":"https://push.example/r"})"));
  EXPECT_EQ(lw::pushConfigFromJson(text), full);
  // Leniency covers only an unknown mode name; a topic that is not a string is still an error.
  EXPECT_THROW(lw::pushConfigFromJson(QString(R"({"mode":"firebase","ntfyTopic":3})")),
               lw::TypeError);
  EXPECT_THROW(lw::pushConfigFromJson(QString("[]")), lw::TypeError);
}

TEST(ServerRows, PasswordsNeverInTextOrJsonButStillStoredAndRead) {
  OneTable servers(lw::serversTable());
  auto server = minimalServer();
  // All the passwords share the prefix "s3cret", so the single search in the loop below catches a
  // leak of any of them.
  server.password = QString("s3cret-session");
  server.pktPassword = QString("s3cret-pkt");
  server.areafixPassword = QString("s3cret-areafix");
  servers.insert(server);
  const auto row = servers.only<lw::ServerRow>();
  EXPECT_EQ(lw::serverFromRow(row).pktPassword(), QString("s3cret-pkt"));

  OneTable book(lw::addressBookEntriesTable());
  lw::AddressBookEntriesCompanion entry;
  entry.name = QString("Sysop");
  entry.routeFlavor = lw::RouteFlavor::crash;
  entry.sessionPassword = QString("s3cret-node");
  book.insert(entry);
  const auto contact = book.only<lw::AddressBookRow>();
  EXPECT_EQ(lw::addressBookFromRow(contact).sessionPassword(), QString("s3cret-node"));

  for (const QString& text :
       {row.toString(), lw::writeJson(row.toJson()), server.toString(), contact.toString(),
        lw::writeJson(contact.toJson()), entry.toString()}) {
    EXPECT_FALSE(text.contains("s3cret")) << text.toStdString();
    // Leaving off the first letter matches both "password" and "Password", so field names such as
    // pktPassword must not show up either.
    EXPECT_FALSE(text.contains("assword")) << text.toStdString();
  }
  EXPECT_TRUE(contact.toString().startsWith("AddressBookRow(id: 1, name: Sysop, category: null"));
  EXPECT_TRUE(
      contact.toString().endsWith("routeFlavor: RouteFlavor.crash, collectedFromTraffic: false)"));
  // The enumeration is written as plain "crash" here but as "RouteFlavor.crash" in toString().
  EXPECT_EQ(lw::writeJson(contact.toJson()),
            R"({"id":1,"name":"Sysop","category":null,"ftnAddress":null,"email":null,)"
            R"("binkpHost":null,"routeFlavor":"crash","collectedFromTraffic":false})");
}

TEST(ServerRows, CopyWithReplacesOnlyGivenEntries) {
  auto server = minimalServer();
  server.uplink = QString("2:5020/1");
  server.uplinkProductCode = qint64(0x1234);
  EXPECT_EQ(server.copyWith({}), server);
  lw::ServersCompanion dropCode;
  // The outer optional says whether the entry is given, the inner one whether its value is NULL. A
  // given NULL overwrites 0x1234, whereas the absent uplink leaves the original in place.
  dropCode.uplinkProductCode = std::optional<qint64>();  // present, NULL
  const auto copy = server.copyWith(dropCode);
  EXPECT_EQ(copy.uplink, server.uplink);
  ASSERT_TRUE(copy.uplinkProductCode.has_value());
  EXPECT_EQ(*copy.uplinkProductCode, std::nullopt);
  EXPECT_TRUE(copy.toString().contains("uplinkProductCode: null"));
  // Name, kind, host, uplink and uplinkProductCode: the entry holding NULL counts, because it is
  // still written.
  EXPECT_EQ(copy.columnMap().size(), 5);
}

TEST(AddressBookRows, ConvertsWithLenientAddressAndStrictFlavor) {
  OneTable book(lw::addressBookEntriesTable());
  lw::AddressBookEntriesCompanion entry;
  entry.name = QString("Ann");
  entry.routeFlavor = lw::RouteFlavor::normal;
  book.insert(entry);
  struct Case {
    lw::SqlValue stored;
    std::optional<QString> source;
  };
  // Unreadable text gives no address instead of an error. The readable one is trimmed but keeps
  // its ".0".
  for (const Case& c :
       {Case{nullptr, std::nullopt}, Case{"", std::nullopt}, Case{"not an address", std::nullopt},
        Case{" 2:5020/1.0 ", QString("2:5020/1.0")}}) {
    book.force("ftn_address", c.stored);
    const auto address = lw::addressBookFromRow(book.only<lw::AddressBookRow>()).ftnAddress();
    // No address and an address without source text both come out as nullopt here.
    EXPECT_EQ(address ? address->sourceText() : std::nullopt, c.source)
        << c.stored.display().toStdString();
  }
  book.force("route_flavor", "Crash");
  EXPECT_THROW(book.rows<lw::AddressBookRow>(), lw::RowReadError);
}
