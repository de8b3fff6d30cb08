// Server set-up without widgets: the wizard's answers as a configuration, the field validators,
// the editor's form model (loading, unsaved edits, field rules, the configuration it saves), the
// terms agreement and the program's identity.
#include <gtest/gtest.h>

#include "backend/l10n/app_localizations.h"
#include "backend/servers/point_setup.h"
#include "backend/servers/server_edit_model.h"
#include "backend/servers/ugc_terms.h"
#include "backend/settings/prefs_store.h"
#include "core/model/wire_identity.h"
#include "core/runtime/errors.h"
#include "testing/async_testing.h"

namespace {

using lw::EditField;
using lw::FtnAddress;
using lw::ServerConfig;
using lw::ServerEditModel;
using lw::ServerKind;

// Follows typed text on its way to a ServerConfig and checks each stage. PointSetup converts the
// wizard's answers in one call, while a ServerEditModel must first be loaded, is then changed
// through its setters, and is finally asked to validate or to build. Building does not validate,
// so the two are checked apart. sampleSetup and storedFtn supply fresh starting data, from which
// the tests change single fields. Validators are made from the English texts returned here, so the
// expected errors are literal strings.
const lw::AppLocalizations& en() {
  return lw::lookupAppLocalizations(QStringLiteral("en"));
}

// Zone and domain may be missing from the text: "9999/10" and "2:9999/10@fsxnet" are both used
// here.
FtnAddress addr(const char* text) {
  return FtnAddress::parse(QString::fromUtf8(text));
}

// Nearly every text is padded or blank on purpose, to show which fields are trimmed, which fall
// back to a default and which are kept exactly as typed.
lw::PointSetup sampleSetup() {
  lw::PointSetup s;
  s.ownAddress = addr("2:9999/10.56");
  s.bossAddress = addr("2:9999/10@fsxnet");
  s.akas = {addr("2:9999/17"), addr("2:9999/18")};
  s.host = QStringLiteral("  binkp.example.org ");
  s.userName = QStringLiteral(" Ann Point ");
  // Blank after trimming, so the name is made from the boss address, giving "Fidonet via
  // 2:9999/10@fsxnet".
  s.serverName = QStringLiteral("   ");
  // Also blank, which makes the configuration fall back to CP866.
  s.charset = QStringLiteral("  ");
  s.password = QStringLiteral("  ");
  s.pktPassword = QString();
  s.areafixPassword = QStringLiteral(" af ");
  return s;
}

// Goes through the fields the wizard never asks about as well, so a changed default shows up here.
TEST(PointSetupTest, ToServerConfigFieldByField) {
  const ServerConfig c = sampleSetup().toServerConfig(en());
  EXPECT_EQ(c.id(), 0);
  EXPECT_EQ(c.name(), QStringLiteral("Fidonet via 2:9999/10@fsxnet"));
  EXPECT_EQ(c.kind(), ServerKind::ftn);
  EXPECT_EQ(c.description(), QString());
  EXPECT_TRUE(c.active());
  EXPECT_EQ(c.host(), QStringLiteral("binkp.example.org"));
  // An unanswered port stays empty in the configuration; no default number is written into it.
  EXPECT_EQ(c.port(), std::nullopt);
  EXPECT_EQ(c.tlsMode(), lw::TlsMode::auto_);
  EXPECT_EQ(c.tlsCertSha256(), std::nullopt);
  EXPECT_EQ(c.addressFamily(), lw::AddressFamilyPolicy::auto_);
  EXPECT_EQ(c.username(), std::nullopt);
  EXPECT_EQ(c.password(), QStringLiteral("  "));  // blanks are a password, never trimmed
  EXPECT_EQ(c.pktPassword(), std::nullopt);       // "" is no password
  EXPECT_EQ(c.areafixPassword(), QStringLiteral(" af "));
  EXPECT_EQ(c.areafixRobot(), std::nullopt);
  ASSERT_TRUE(c.identity());
  EXPECT_EQ(c.identity()->primary(), addr("2:9999/10.56"));
  EXPECT_EQ(c.identity()->akas(), QList<FtnAddress>({addr("2:9999/17"), addr("2:9999/18")}));
  EXPECT_EQ(c.uplink(), addr("2:9999/10@fsxnet"));
  EXPECT_EQ(c.areasUrl(), std::nullopt);
  EXPECT_EQ(c.defaultCharset(), QStringLiteral("CP866"));
  EXPECT_EQ(c.userName(), QStringLiteral("Ann Point"));
  EXPECT_EQ(c.location(), QString());
  EXPECT_EQ(c.templateId(), std::nullopt);
  EXPECT_EQ(c.push(), lw::PushConfig(lw::PushMode::off));
  EXPECT_EQ(c.keepDays(), std::nullopt);
  EXPECT_EQ(c.keepCount(), std::nullopt);
  EXPECT_EQ(c.scheduleMode(), lw::ServerScheduleMode::global);
  EXPECT_EQ(c.scheduleMinutes(), std::nullopt);
  EXPECT_EQ(c.tosserDialect(), lw::TosserDialect::auto_);
  EXPECT_EQ(c.uplinkProductCode(), std::nullopt);
  EXPECT_TRUE(c.packBundles());
  EXPECT_FALSE(c.answerPing());
  EXPECT_TRUE(c.returnReceipts());
  EXPECT_EQ(c.readConfirmations(), lw::ReadConfirmationMode::ask);

  lw::PointSetup named = sampleSetup();
  named.serverName = QStringLiteral(" My hub ");
  // Contrast with the two blanks in the sample: an empty string means no password, while blanks
  // are one.
  named.password = QString();
  named.charset = QStringLiteral(" KOI8-R ");
  named.port = 24555;
  const ServerConfig n = named.toServerConfig(en());
  EXPECT_EQ(n.name(), QStringLiteral("My hub"));
  EXPECT_EQ(n.password(), std::nullopt);
  EXPECT_EQ(n.defaultCharset(), QStringLiteral("KOI8-R"));
  EXPECT_EQ(n.port(), 24555);
}

TEST(PointSetupTest, ValidatorTable) {
  struct Case {
    // Each factory takes the localized texts and returns the actual check, a function from the
    // typed text to an optional error. That is why the loop below makes two calls in a row.
    lw::FieldValidator (*factory)(const lw::AppLocalizations&);
    const char* text;
    const char* error;  // nullptr: accepted
  };
  const char* port = "Port must be 1–65535";
  // Rows worth knowing: the port check trims blanks and accepts a sign and hex, so "0x50" passes
  // as 80, and a number too big for any integer type is an error and does not wrap round. Point 0
  // means the node itself, so "2:9999/10.0" passes as a boss. The AKA list tolerates empty entries
  // and missing zones. Packet passwords are not trimmed: "  abcdef " is 2 + 6 + 1 = 9 characters
  // and fails.
  const Case cases[] = {
      {lw::validateHost, "", "Required"},
      {lw::validateHost, "  ", "Required"},
      {lw::validateHost, "h", nullptr},
      {lw::validatePort, "", nullptr},
      {lw::validatePort, "0", port},
      {lw::validatePort, "65536", port},
      {lw::validatePort, "-1", port},
      {lw::validatePort, "abc", port},
      {lw::validatePort, "2455a", port},
      {lw::validatePort, "0x50", nullptr},
      {lw::validatePort, "+80", nullptr},
      {lw::validatePort, " 65535 ", nullptr},
      {lw::validatePort, "99999999999999999999", port},
      {lw::validateBossAddress, "", "Required"},
      {lw::validateBossAddress, "bogus", "Not an FTN address (e.g. 2:9999/10)"},
      {lw::validateBossAddress, "9999/10", "Include the zone, e.g. 2:9999/10"},
      {lw::validateBossAddress, "2:9999/10.1",
       "That's a point address — enter your boss node, e.g. 2:9999/10"},
      {lw::validateBossAddress, "2:9999/10.0", nullptr},
      {lw::validateOwnAddress, "9999/10", "Include the zone, e.g. 2:9999/10.56"},
      {lw::validateOwnAddress, "x", "Not an FTN address"},
      {lw::validateOwnAddress, "2:9999/10.70000", "Point number must be 65535 or less"},
      {lw::validateOwnAddress, "2:9999/10", nullptr},
      {lw::validateOwnAddress, "2:9999/10.56", nullptr},
      {lw::validateNodeAddress, "9999/17", "Include the zone, e.g. 2:9999/17"},
      {lw::validateNodeAddress, "2:9999/17.1",
       "That's a point address — choose Point and enter the point number"},
      {lw::validateNodeAddress, "2:9999/17.0", nullptr},
      {lw::validatePointNumber, "", "Required"},
      {lw::validatePointNumber, "x", "Enter a number"},
      {lw::validatePointNumber, "0", "Point number must be 1 or more"},
      {lw::validatePointNumber, "1", nullptr},
      {lw::validatePointNumber, "65536", "Point number must be 65535 or less"},
      {lw::validateAkas, "", nullptr},
      {lw::validateAkas, "2:9999/17, ,2:9999/18@fsxnet", nullptr},
      {lw::validateAkas, "9999/17", nullptr},
      {lw::validateAkas, "2:9999/17, bogus ", "Not an FTN address: bogus"},
      {lw::validatePktPassword, "12345678", nullptr},
      {lw::validatePktPassword, "123456789", "At most 8 characters (FTS-0001 packet header)"},
      {lw::validatePktPassword, "  abcdef ", "At most 8 characters (FTS-0001 packet header)"},
  };
  for (const Case& c : cases) {
    const auto got = c.factory(en())(QString::fromUtf8(c.text));
    // A null error in the table becomes an empty optional, which is what a validator returns for
    // accepted text.
    const auto want =
        c.error ? std::optional<QString>(QString::fromUtf8(c.error)) : std::optional<QString>();
    EXPECT_EQ(got, want) << c.text;
  }
  // 8 and 9 UTF-16 units: a character outside the BMP counts twice.
  EXPECT_EQ(lw::validatePktPassword(en())(QString::fromUtf8("123456\xF0\x9F\x98\x80")),
            std::nullopt);
  // Seven digits plus a surrogate pair make 9 units, so this is refused although a reader sees
  // only 8 characters.
  EXPECT_TRUE(lw::validatePktPassword(en())(QString::fromUtf8("1234567\xF0\x9F\x98\x80")));
}

TEST(PointSetupTest, AkasAndUplinkDomain) {
  // Four entries give three addresses: the blank one is skipped, while the repeated 2:9999/17
  // stays, in the order typed.
  EXPECT_EQ(lw::parseAkas(QStringLiteral("2:9999/17, ,2:9999/18@fsxnet,2:9999/17")),
            QList<FtnAddress>({addr("2:9999/17"), addr("2:9999/18@fsxnet"), addr("2:9999/17")}));
  // Where validateAkas returns a message for a bad entry, this function throws, so typed text
  // should pass the validator first.
  EXPECT_THROW(lw::parseAkas(QStringLiteral("2:9999/17,bogus")), lw::FormatError);

  const FtnAddress own = addr("2:9999/10.56");
  // The own address has no domain and shares zone 2 with the uplink, so it takes over "fidonet".
  const FtnAddress got = lw::inheritUplinkDomain(own, addr("2:9999/10@fidonet"));
  EXPECT_EQ(got.format(), QStringLiteral("2:9999/10.56@fidonet"));
  // Zone 1 against zone 2: the domain is not taken over, even though net and node are the same.
  EXPECT_EQ(lw::inheritUplinkDomain(own, addr("1:9999/10@fidonet")).domain(), std::nullopt);
  // A domain already present wins over the uplink's.
  EXPECT_EQ(
      lw::inheritUplinkDomain(addr("2:9999/10.56@fsxnet"), addr("2:9999/10@fidonet")).domain(),
      QStringLiteral("fsxnet"));
  EXPECT_EQ(lw::inheritUplinkDomain(own, std::nullopt).domain(), std::nullopt);
  EXPECT_EQ(lw::inheritUplinkDomain(addr("9999/10.56"), addr("9999/10@othernet")).domain(),
            QStringLiteral("othernet"));  // two absent zones are one zone
}

// A complete stored server for the editor tests. It has a limit in days but none by count, a
// template id of 3 that the template list used later does not contain, and passwords that another
// test searches for word for word. Its id, 7, is the one the models are created with.
ServerConfig storedFtn() {
  ServerConfig::Fields f;
  f.id = 7;
  f.name = QStringLiteral("Hub");
  f.kind = ServerKind::ftn;
  f.active = true;
  f.host = QStringLiteral("hub.example");
  f.port = 24554;
  f.password = QStringLiteral("s3cret-session");
  f.pktPassword = QStringLiteral("pk7");
  f.identity = lw::NodeIdentity(addr("2:9999/10.56"), {addr("2:9999/17"), addr("2:9999/18")});
  f.uplink = addr("2:9999/10");
  // Lower case on purpose: the editor must match it to its own spelling, CP866.
  f.defaultCharset = QStringLiteral("cp866");
  f.areasUrl = QStringLiteral("https://areas.example/list");
  f.keepDays = 30;
  f.returnReceipts = true;
  f.readConfirmations = lw::ReadConfirmationMode::ask;
  f.templateId = 3;
  return ServerConfig(std::move(f));
}

TEST(ServerEditModelTest, TypingBackIsCleanAndAToggleIsDirty) {
  ServerEditModel m(7);
  // A model created with an id waits for its server. Until load is called it is loading and has no
  // edits to lose.
  EXPECT_TRUE(m.loading());
  EXPECT_FALSE(m.edited());
  m.load(storedFtn());
  EXPECT_EQ(m.text(EditField::akas), QStringLiteral("2:9999/17, 2:9999/18"));
  EXPECT_EQ(m.text(EditField::port), QStringLiteral("24554"));
  // Loading changes the spelling from cp866 to CP866, yet the next check finds no edits. The
  // comparison must therefore start from the form as loaded, not from the stored text.
  EXPECT_EQ(m.ftnCharset(), QStringLiteral("CP866"));
  EXPECT_FALSE(m.edited());
  m.setText(EditField::name, QStringLiteral("Hubx"));
  EXPECT_TRUE(m.edited());
  // The edited state comes from comparing values, not from remembering that a setter ran, so
  // typing the old name back clears it.
  m.setText(EditField::name, QStringLiteral("Hub"));
  EXPECT_FALSE(m.edited());
  m.setReturnReceipts(false);
  EXPECT_TRUE(m.edited());
  // Put back first, so that the next check can only be true because of the read confirmations.
  m.setReturnReceipts(true);
  m.setReadConfirmations(lw::ReadConfirmationMode::always);
  EXPECT_TRUE(m.edited());
  // A stored server keeps its kind.
  m.setKind(ServerKind::nntp);
  EXPECT_EQ(m.kind(), ServerKind::ftn);
}

TEST(ServerEditModelTest, CharsetsLoadPerKind) {
  struct Case {
    ServerKind kind;
    const char* stored;
    const char* news;
    const char* ftn;
  };
  // The news and FTN charsets are held separately. An FTN server fills only the FTN one and leaves
  // news at UTF-8. An unknown name such as "martian" falls back to UTF-8 for news and CP866 for
  // FTN. Blanks and case do not matter, so " cp866 " on an NNTP server selects CP866.
  const Case cases[] = {
      {ServerKind::ftn, "cp866", "UTF-8", "CP866"},
      {ServerKind::ftn, "koi8-r", "UTF-8", "KOI8-R"},
      {ServerKind::ftn, "martian", "UTF-8", "CP866"},
      {ServerKind::imap, "martian", "UTF-8", "CP866"},
      {ServerKind::nntp, "martian", "UTF-8", "CP866"},
      {ServerKind::nntp, " cp866 ", "CP866", "CP866"},
  };
  for (const Case& c : cases) {
    // A copy of the fields, so each row starts from the same server and differs only in kind and
    // charset.
    ServerConfig::Fields f = storedFtn().fields();
    f.kind = c.kind;
    f.defaultCharset = QString::fromUtf8(c.stored);
    ServerEditModel m(7);
    m.load(ServerConfig(f));
    EXPECT_EQ(m.newsCharset(), QString::fromUtf8(c.news)) << c.stored;
    EXPECT_EQ(m.ftnCharset(), QString::fromUtf8(c.ftn)) << c.stored;
  }
  // Adding or removing a charset means changing this count as well.
  EXPECT_EQ(ServerEditModel::charsetChoices().size(), 12);
  EXPECT_EQ(ServerEditModel::charsetChoices().front(), QStringLiteral("UTF-8"));
}

TEST(ServerEditModelTest, PinAndNumberRules) {
  // Two digits repeated 32 times give the 64 hex digits of a 32-byte SHA-256 value.
  const QString hex = QStringLiteral("ab").repeated(32);
  QStringList bytes;
  for (int i = 0; i < 32; ++i) bytes.append(QStringLiteral("AB"));
  struct Case {
    QString pin;
    bool ok;
  };
  // Accepted are either case, colons or spaces between the bytes, and a "SHA256Fingerprint="
  // prefix in either case. Refused are 63 digits, 65 digits, and 64 characters of which one is not
  // a hex digit.
  const Case pins[] = {
      {QString(), true},
      {hex, true},
      {hex.toUpper(), true},
      {bytes.join(u':'), true},
      {bytes.join(u' '), true},
      {QStringLiteral("SHA256Fingerprint=") + bytes.join(u':'), true},
      {QStringLiteral("sha256fingerprint=") + hex, true},
      {hex.left(63), false},
      {hex + u'a', false},
      {hex.left(63) + u'g', false},
  };
  ServerEditModel m;
  m.load(std::nullopt);
  m.setKind(ServerKind::nntp);
  const auto pinCheck = m.validatorFor(EditField::certPin, en());
  for (const Case& c : pins) {
    EXPECT_EQ(!pinCheck(c.pin).has_value(), c.ok) << c.pin.toStdString();
    if (!c.ok) {
      EXPECT_EQ(*pinCheck(c.pin),
                QStringLiteral("Not a SHA-256 fingerprint (64 hex digits, separators allowed)"));
    }
  }
  // Normalizing drops the separators and lowers the case, so "AB:AB:..." becomes "abab...". Pins
  // typed in different styles can then be compared as plain strings.
  EXPECT_EQ(ServerEditModel::normalizeCertPin(bytes.join(u':')), hex);

  const auto positive = ServerEditModel::positiveOrEmpty(en());
  const QString invalid = QStringLiteral("Enter a positive number or leave empty");
  // Zero is refused because an empty field is the way to say "no limit".
  EXPECT_EQ(positive(QStringLiteral("0")), invalid);
  EXPECT_EQ(positive(QStringLiteral("-1")), invalid);
  EXPECT_EQ(positive(QStringLiteral("abc")), invalid);
  EXPECT_EQ(positive(QStringLiteral(" 7 ")), std::nullopt);
  EXPECT_EQ(positive(QString()), std::nullopt);
}

TEST(ServerEditModelTest, ShownFieldsAreValidatedForTheKind) {
  ServerEditModel m;
  m.load(std::nullopt);
  m.setText(EditField::ownAddress, QStringLiteral("bogus"));
  m.setText(EditField::port, QStringLiteral("2455a"));
  m.setText(EditField::pktPassword, QStringLiteral("123456789"));
  // Keeps the order in which the errors were reported, so the expectations below also fix the
  // order of the fields.
  auto fields = [](const QList<std::pair<EditField, QString>>& errors) {
    QList<EditField> out;
    for (const auto& e : errors) out.append(e.first);
    return out;
  };
  // A new form starts as FTN. Name and host were never filled in; the port has a letter, the
  // packet password has 9 characters and the own address does not parse. The empty uplink is not
  // reported.
  EXPECT_EQ(fields(m.validate(en())),
            QList<EditField>({EditField::name, EditField::host, EditField::port,
                              EditField::pktPassword, EditField::ownAddress}));
  // The bad FTN texts are still in the model, but the IMAP form does not check them. It asks for a
  // user name and a password instead.
  m.setKind(ServerKind::imap);
  // The port applies to IMAP too, so the bad one has to be cleared first.
  m.setText(EditField::port, QString());
  EXPECT_EQ(fields(m.validate(en())), QList<EditField>({EditField::name, EditField::host,
                                                        EditField::username, EditField::password}));

  ServerEditModel warn;
  warn.load(std::nullopt);
  // With no packet password entered, a session password over 8 characters raises the warning: 9
  // shows it, 8 does not.
  warn.setText(EditField::password, QStringLiteral("123456789"));
  EXPECT_TRUE(warn.showsPktPasswordWarning());
  warn.setText(EditField::password, QStringLiteral("12345678"));
  EXPECT_FALSE(warn.showsPktPasswordWarning());
}

TEST(ServerEditModelTest, SaveMapping) {
  // A new NNTP server: FTN-only fields typed before the switch are not stored.
  ServerEditModel nntp;
  nntp.load(std::nullopt);
  nntp.setText(EditField::name, QStringLiteral(" News "));
  nntp.setText(EditField::host, QStringLiteral(" news.example "));
  nntp.setText(EditField::ownAddress, QStringLiteral("2:9999/10.1"));
  nntp.setText(EditField::uplink, QStringLiteral("2:9999/10"));
  nntp.setText(EditField::pktPassword, QStringLiteral("pk"));
  nntp.setText(EditField::areafixRobot, QStringLiteral("AreaMgr"));
  nntp.setText(EditField::password, QStringLiteral(" pw "));
  // buildConfig does not report bad input: a port that is no number simply becomes empty. Callers
  // have to run validate first if the user is to hear of it.
  nntp.setText(EditField::port, QStringLiteral("abc"));
  nntp.setAnswerPing(true);
  // The kind changes after the FTN fields were typed, so they are still in the model and it is
  // buildConfig that must leave them out.
  nntp.setKind(ServerKind::nntp);
  nntp.setTlsMode(lw::TlsMode::starttls);
  const ServerConfig n = nntp.buildConfig(std::nullopt);
  EXPECT_EQ(n.id(), 0);
  EXPECT_EQ(n.name(), QStringLiteral("News"));
  EXPECT_EQ(n.host(), QStringLiteral("news.example"));
  EXPECT_EQ(n.identity().has_value(), false);
  EXPECT_EQ(n.uplink(), std::nullopt);
  EXPECT_EQ(n.pktPassword(), std::nullopt);
  EXPECT_EQ(n.areafixRobot(), std::nullopt);
  EXPECT_FALSE(n.answerPing());
  // Name and host lost their outer blanks above; the password keeps them, because blanks can be
  // part of it.
  EXPECT_EQ(n.password(), QStringLiteral(" pw "));
  EXPECT_EQ(n.port(), std::nullopt);
  EXPECT_EQ(n.defaultCharset(), QStringLiteral("UTF-8"));
  EXPECT_EQ(n.tlsMode(), lw::TlsMode::starttls);
  EXPECT_EQ(n.push(), lw::PushConfig(lw::PushMode::off));

  // IMAP keeps its stored charset; a new one gets "CP866".
  ServerConfig::Fields imapFields = storedFtn().fields();
  imapFields.kind = ServerKind::imap;
  imapFields.defaultCharset = QStringLiteral("KOI8-R");
  ServerEditModel imap(7);
  imap.load(ServerConfig(imapFields));
  // The IMAP stored charset passes through unchanged, even though CP866 is what a new one would
  // get.
  EXPECT_EQ(imap.buildConfig(std::nullopt).defaultCharset(), QStringLiteral("KOI8-R"));
  ServerEditModel fresh;
  fresh.load(std::nullopt);
  fresh.setKind(ServerKind::imap);
  EXPECT_EQ(fresh.buildConfig(std::nullopt).defaultCharset(), QStringLiteral("CP866"));

  // A stored FTN server: its id, areas URL and identity go back; a vanished template -> null.
  ServerEditModel ftn(7);
  ftn.load(storedFtn());
  // The only template has id 1, while the stored server refers to 3.
  const QList<lw::ComposeTemplate> templates{
      lw::ComposeTemplate(1, "Plain", "", "", "", "", "", true)};
  const ServerConfig f = ftn.buildConfig(templates);
  EXPECT_EQ(f.id(), 7);
  EXPECT_EQ(f.areasUrl(), QStringLiteral("https://areas.example/list"));
  EXPECT_EQ(f.identity()->akas(), QList<FtnAddress>({addr("2:9999/17"), addr("2:9999/18")}));
  // The list is known and lacks 3, so the reference is dropped. Without a list, as in the next
  // line, nothing proves the template gone and 3 must be kept.
  EXPECT_EQ(f.templateId(), std::nullopt);
  EXPECT_EQ(ftn.buildConfig(std::nullopt).templateId(), 3);  // the list has not loaded yet
  // 0 stands for the "App default" entry, chosen because 3 is not among the items.
  EXPECT_EQ(ftn.templateDropdownValue(templates), 0);
  // The first item names the current default template: "Plain" from this list, and "Default" when
  // the list is empty.
  EXPECT_EQ(ftn.templateItems(templates, en()).front().text, QStringLiteral("App default (Plain)"));
  EXPECT_EQ(ftn.templateItems({}, en()).front().text, QStringLiteral("App default (Default)"));

  // A retried save after a later step failed updates the server it inserted.
  fresh.rememberStoredId(12);
  EXPECT_EQ(fresh.buildConfig(std::nullopt).id(), 12);
}

TEST(ServerEditModelTest, ExpiryQuestionOnlyWhenNoLimitWasStored) {
  ServerEditModel fresh;
  fresh.load(std::nullopt);
  // Two conditions must hold: no limit was stored, and the form now has one. An untouched new form
  // meets only the first.
  EXPECT_FALSE(fresh.needsExpiryQuestion());
  fresh.setText(EditField::keepCount, QStringLiteral("500"));
  EXPECT_TRUE(fresh.needsExpiryQuestion());

  ServerEditModel kept(7);
  kept.load(storedFtn());  // keeps 30 days
  kept.setText(EditField::keepCount, QStringLiteral("100"));
  EXPECT_FALSE(kept.needsExpiryQuestion());
  // Taking both limits away needs no question either, since nothing will expire.
  kept.setText(EditField::keepDays, QString());
  kept.setText(EditField::keepCount, QString());
  EXPECT_FALSE(kept.needsExpiryQuestion());

  ServerConfig::Fields none = storedFtn().fields();
  // The sample has no limit by count, so removing the days leaves a stored server without any
  // limit.
  none.keepDays = std::nullopt;
  ServerEditModel unlimited(7);
  unlimited.load(ServerConfig(none));
  unlimited.setText(EditField::keepDays, QStringLiteral("10"));
  EXPECT_TRUE(unlimited.needsExpiryQuestion());
}

TEST(ServerEditModelTest, NoPasswordInTheTextFormOrErrors) {
  ServerEditModel m(7);
  m.load(storedFtn());
  m.setText(EditField::areafixPassword, QStringLiteral("af-secret-99"));
  const QString text = m.describe();
  // Two of these came from the stored server and one was typed after loading, so both routes into
  // the model are covered.
  for (const char* secret : {"s3cret-session", "pk7", "af-secret-99"}) {
    EXPECT_FALSE(text.contains(QString::fromLatin1(secret))) << text.toStdString();
  }
  // The text may still tell that a password exists, just not what it is.
  EXPECT_TRUE(text.contains(QStringLiteral("password: <set>")));
  // At 14 characters it breaks the limit of 8, which forces an error on a password field. The
  // message must not quote the text, unlike the AKA check, which repeats the bad entry.
  m.setText(EditField::pktPassword, QStringLiteral("s3cret-session"));
  for (const auto& e : m.validate(en())) EXPECT_FALSE(e.second.contains(QStringLiteral("s3cret")));
}

TEST(UgcTermsTest, OnlyAgreeStoresTheSetting) {
  lw::PrefsStore prefs;
  int shown = 0;
  // Builds the question as a callback that counts how often it is shown. An empty answer stands
  // for a dialog closed without a choice. The coroutine reads the answer through its lambda, so
  // the lambda has to stay alive until the task is done.
  auto answering = [&](std::optional<bool> answer) {
    return [&shown, answer]() -> QCoro::Task<std::optional<bool>> {
      ++shown;
      co_return answer;
    };
  };
  EXPECT_FALSE(lw::testing::runTask(lw::acceptUgcTermsIfNeeded(prefs, answering(std::nullopt))));
  EXPECT_FALSE(lw::testing::runTask(lw::acceptUgcTermsIfNeeded(prefs, answering(false))));
  EXPECT_FALSE(prefs.ugcTermsAccepted());
  // A refusal leaves no entry at all, not a stored "false", so the question comes up again next
  // time.
  EXPECT_FALSE(prefs.backend().get(QStringLiteral("ugc_terms_accepted")).has_value());
  EXPECT_TRUE(lw::testing::runTask(lw::acceptUgcTermsIfNeeded(prefs, answering(true))));
  EXPECT_TRUE(prefs.ugcTermsAccepted());
  EXPECT_EQ(shown, 3);
  // This callback would answer no, so a true result proves that the stored agreement was used
  // instead.
  EXPECT_TRUE(lw::testing::runTask(lw::acceptUgcTermsIfNeeded(prefs, answering(false))));
  EXPECT_EQ(shown, 3);  // no dialog once agreed
}

TEST(WireIdentityTest, VersionBuildAndIdentityAreOneConstant) {
  EXPECT_EQ(lw::appVersion(), QStringLiteral("0.1.20"));
  EXPECT_EQ(lw::kAppBuild, 102);
  // Joins name, version, build number and platform: 0.1.20 and 102 become "0.1.20+102". A new
  // release means changing these strings together with the two checks above.
  EXPECT_EQ(lw::appWireIdent(), QStringLiteral("LarkwingZireze/0.1.20+102 (Linux)"));
  EXPECT_EQ(lw::wireUserAgent(), lw::appWireIdent());
  // The Via form has a blank in place of the slash and leaves out the platform.
  EXPECT_EQ(lw::wireViaIdent(), QStringLiteral("LarkwingZireze 0.1.20+102"));
}

}  // namespace
