// The catalogue of interface texts: lookup by locale, plural choice, parameters, and the texts
// themselves checked against the committed list of fixed wordings.
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/l10n/app_localizations.h"
#include "backend/l10n/app_localizations_index.h"
#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "testing/test_support.h"

// Readable failures for text comparisons.
#ifndef LW_TEST_PRINTS_QSTRING
#define LW_TEST_PRINTS_QSTRING
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the global
// namespace beside QString and not inside lw. The macro guard lets another header that uses the
// same macro supply the printer without a second definition. toStdString gives UTF-8, so Cyrillic
// and accented texts stay readable in a failure report.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
#endif

namespace lw {
namespace {

// This accessor and the four below it return a reference to a catalogue owned by the library. The
// table all5 stores the addresses, so a catalogue has to live as long as the tests run.
const AppLocalizations& ca() {
  return lookupAppLocalizations(QStringLiteral("ca"));
}
const AppLocalizations& en() {
  return lookupAppLocalizations(QStringLiteral("en"));
}
const AppLocalizations& es() {
  return lookupAppLocalizations(QStringLiteral("es"));
}
const AppLocalizations& nl() {
  return lookupAppLocalizations(QStringLiteral("nl"));
}
const AppLocalizations& ru() {
  return lookupAppLocalizations(QStringLiteral("ru"));
}
// The order ca, en, es, nl, ru is a contract: the tests that hold five expected texts per row
// index this table by the same position. The lookups run during static initialisation, so a
// language that stopped being supported would throw there and end the program instead of failing
// one test.
const AppLocalizations* all5[] = {&ca(), &en(), &es(), &nl(), &ru()};

// Builds the full expected error text. The argument is the locale as the message shows it, which
// can differ from the locale that was asked for.
QString unsupportedMessage(const QString& shown) {
  return QStringLiteral(
             "AppLocalizations.delegate failed to load unsupported locale \"%1\". This is "
             "likely an issue with the localizations generation tool.")
      .arg(shown);
}

// Each row pairs a requested locale with the name of the catalogue that must answer. Underscore
// and hyphen separate alike, letter case is ignored ("EN" finds en), and trailing parts are
// dropped, as in "ca_ES_valencia" giving ca.
TEST(AppLocalizationsLookup, FindsTheLanguageWhateverTheCountryOrScript) {
  const struct {
    const char* locale;
    const char* localeName;
  } cases[] = {{"ca_ES", "ca"},    {"en_US", "en"},          {"en_GB", "en"}, {"es_419", "es"},
               {"es-419", "es"},   {"nl_BE", "nl"},          {"ru_RU", "ru"}, {"ru", "ru"},
               {"sr_Latn_RS", ""}, {"ca_ES_valencia", "ca"}, {"EN", "en"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const QString locale = QString::fromLatin1(c.locale);
    // An empty expected name marks an unsupported language. The row stops here because the lookup
    // below would throw for it.
    if (!*c.localeName) {
      EXPECT_FALSE(AppLocalizations::delegate().isSupported(locale));
      continue;
    }
    EXPECT_TRUE(AppLocalizations::delegate().isSupported(locale));
    EXPECT_EQ(lookupAppLocalizations(locale).localeName(), QString::fromLatin1(c.localeName));
    // Addresses are compared, not contents: the delegate must hand out the very same catalogue
    // object as the lookup, not an equal copy.
    EXPECT_EQ(&AppLocalizations::delegate().load(locale), &lookupAppLocalizations(locale));
  }
  // The lookup also accepts a QLocale, and the country is ignored there too: Dutch in Belgium
  // gives nl.
  EXPECT_EQ(lookupAppLocalizations(QLocale(QLocale::Dutch, QLocale::Belgium)).localeName(), "nl");
  // The comparison covers the order as well as the content, so a new language has to be added at
  // its place in this list.
  EXPECT_EQ(supportedAppLocales(), QStringList({"ca", "en", "es", "nl", "ru"}));
  EXPECT_FALSE(AppLocalizations::delegate().shouldReload(AppLocalizations::delegate()));
}

// The message shows the locale after clean-up, not as given: "iw_IL" appears as "he_IL", with the
// old language code replaced and the country kept, and "mo-MD" becomes "ro_MD" with an underscore.
// The three-letter "cat" is neither shortened to "ca" nor matched to it, and an empty locale fails
// like an unknown one.
TEST(AppLocalizationsLookup, UnsupportedLanguagesFailWithTheCanonicalLocaleInTheMessage) {
  // Deprecated codes are replaced first; none of them becomes a supported language.
  const struct {
    const char* locale;
    const char* shown;
  } cases[] = {{"de", "de"}, {"de_DE", "de_DE"}, {"iw_IL", "he_IL"}, {"in", "id"},   {"ji", "yi"},
               {"jw", "jv"}, {"mo-MD", "ro_MD"}, {"tlw", "weo"},     {"cat", "cat"}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const QString locale = QString::fromLatin1(c.locale);
    EXPECT_FALSE(AppLocalizations::delegate().isSupported(locale));
    try {
      lookupAppLocalizations(locale);
      // Reached when the lookup returns normally. Without this line a lookup that stopped throwing
      // would let the row pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(), unsupportedMessage(QString::fromLatin1(c.shown)));
    }
  }
  // Pins the size of the replacement table, so adding or removing a deprecated code requires
  // changing this number too.
  EXPECT_EQ(deprecatedLanguageCodeCount(), 78);
}

// The Russian rows cover the rule's edges: the last digit decides, so 21 and 101 are one and 22 is
// few, but endings 11 to 14 are many, so 111 and 112 do not follow their last digit. English
// compares the whole number, which makes 21 other. Catalan and Spanish give many to whole
// millions, while 1000001 falls back to other.
TEST(AppLocalizationsPlurals, CldrCategoriesOfIntegers) {
  using C = PluralCategory;
  const struct {
    AppLanguage language;
    qint64 n;
    C expected;
  } cases[] = {
      {AppLanguage::en, 1, C::one},        {AppLanguage::en, 0, C::other},
      {AppLanguage::en, 21, C::other},     {AppLanguage::nl, 1, C::one},
      {AppLanguage::nl, 2, C::other},      {AppLanguage::ca, 1000000, C::many},
      {AppLanguage::es, 2000000, C::many}, {AppLanguage::es, 1000001, C::other},
      {AppLanguage::ca, 0, C::other},      {AppLanguage::ru, 1, C::one},
      {AppLanguage::ru, 21, C::one},       {AppLanguage::ru, 101, C::one},
      {AppLanguage::ru, 2, C::few},        {AppLanguage::ru, 4, C::few},
      {AppLanguage::ru, 22, C::few},       {AppLanguage::ru, 0, C::many},
      {AppLanguage::ru, 5, C::many},       {AppLanguage::ru, 11, C::many},
      {AppLanguage::ru, 12, C::many},      {AppLanguage::ru, 14, C::many},
      {AppLanguage::ru, 111, C::many},     {AppLanguage::ru, 112, C::many},
  };
  for (const auto& c : cases) {
    // The loop runs many rows through one assertion, so the trace adds the language code and the
    // number that tell the rows apart.
    SCOPED_TRACE(::testing::Message() << appLanguageCode(c.language).toStdString() << " " << c.n);
    EXPECT_EQ(cldrPluralCategory(c.language, c.n), c.expected);
  }
}

// Runs the categories through real texts. The noun changes while the rest of the sentence stays,
// so each loop groups the counts that share one ending: 1 and 21, then 2 to 4 and 22, then the
// remaining ones including the exceptions 11 to 14.
TEST(AppLocalizationsPlurals, RussianCountsTakeOneFewOrMany) {
  for (qint64 n : {1, 21})
    EXPECT_EQ(ru().multiSelectionTitle(n), QStringLiteral("Выбрано %1 сообщение").arg(n));
  for (qint64 n : {2, 3, 4, 22})
    EXPECT_EQ(ru().multiSelectionTitle(n), QStringLiteral("Выбрано %1 сообщения").arg(n));
  for (qint64 n : {5, 11, 12, 13, 14, 25, 111})
    EXPECT_EQ(ru().multiSelectionTitle(n), QStringLiteral("Выбрано %1 сообщений").arg(n));
  EXPECT_EQ(ru().keepAliveServers(2), "2 сервера");
  EXPECT_EQ(ru().keepAliveServers(5), "5 серверов");
  EXPECT_EQ(ru().keepAliveServers(11), "11 серверов");
  EXPECT_EQ(ru().keepAliveServers(21), "21 сервер");
  EXPECT_EQ(ru().keepAliveServers(0), "0 серверов");
  EXPECT_EQ(en().multiSelectionTitle(1), "1 message selected");
  // 21 is the telling value here: Russian treats it like 1, while English must use the plural.
  for (qint64 n : {0, 2, 21})
    EXPECT_EQ(en().multiSelectionTitle(n), QStringLiteral("%1 messages selected").arg(n));
  EXPECT_EQ(en().syncCompleteReceived(0), "Mail exchange complete — 0 received");
  // A text for one must still show the digit in each language and not spell it out. The space
  // after the 1 rules out a longer number such as 10, and Russian needs its own prefix because its
  // sentence starts with the verb.
  for (const AppLocalizations* l : all5)
    EXPECT_TRUE(l->multiSelectionTitle(1).startsWith(l->language() == AppLanguage::ru ? "Выбрано 1 "
                                                                                      : "1 "))
        << l->localeName().toStdString();
}

// cldrPluralCategory answers many for these numbers in both languages, yet the finished text must
// read like the ordinary plural. The test holds the fallback in place: a category without a
// wording of its own must not give an empty or singular text.
TEST(AppLocalizationsPlurals, AMillionTakesTheOtherFormInCatalanAndSpanish) {
  EXPECT_EQ(ca().keepAliveServers(1000000), "1000000 servidors");
  EXPECT_EQ(es().keepAliveServers(1000000), "1000000 servidores");
  EXPECT_EQ(es().keepAliveServers(1), "1 servidor");
  EXPECT_EQ(ca().syncCompleteReceived(2000000), "Intercanvi de correu completat — 2000000 rebuts");
}

// Counts in running text take the language's singular for one ("1 dia", never "1 dies"); the
// Russian texts name the count after a colon and the English ones keep their given wording.
TEST(AppLocalizationsPlurals, CountsOfOneTakeTheSingular) {
  EXPECT_EQ(ca().retentionKeepDaysValue(1), "1 dia");
  EXPECT_EQ(ca().retentionKeepDaysValue(2), "2 dies");
  EXPECT_EQ(es().retentionKeepDaysValue(1), QString::fromUtf8("1 día"));
  EXPECT_EQ(nl().retentionKeepDaysValue(1), "1 dag");
  EXPECT_EQ(ru().retentionKeepDaysValue(1), QString::fromUtf8("Дней: 1"));
  EXPECT_EQ(ca().retentionKeepCountValue(1), "1 missatge");
  // The first count chooses the noun form and the second is merely printed: (1, 0) gives "1
  // mensaje (0 sin leer)", and the Catalan line below reverses the case with 2 and 1.
  EXPECT_EQ(es().groupSettingsPurgeDone(1, 0), "Se ha purgado 1 mensaje (0 sin leer)");
  EXPECT_EQ(ca().groupSettingsPurgeDone(2, 1), "S'han purgat 2 missatges (1 sense llegir)");
  EXPECT_EQ(ca().composeStatusChars(1), QString::fromUtf8("1 caràcter"));
  EXPECT_EQ(es().templateUsersDrafts(1), "1 borrador");
  EXPECT_EQ(nl().nodelistProblemsSkipped(1), "1 regel overgeslagen");
  EXPECT_EQ(ca().settingsSpellLearnedCount(1),
            QString::fromUtf8("1 paraula afegida al diccionari"));
}

// A zero wording takes precedence over the category, which matters in Russian, where 0 would
// otherwise count as many. The values 10 and 100 check that a number merely ending in 0 does not
// pick up the zero wording.
TEST(AppLocalizationsPlurals, TheZeroFormOnlyForExactlyZero) {
  // Listed in the order of all5, because the loop below pairs both arrays by index.
  const char* zero[] = {"Cap missatge emmagatzemat ha canviat", "No stored messages changed",
                        "Ningún mensaje almacenado ha cambiado",
                        "Geen opgeslagen berichten gewijzigd", "Оценки сообщений не изменились"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(all5[i]->scoreRuleRescored(0), QString::fromUtf8(zero[i]));
  EXPECT_EQ(en().scoreRuleRescored(1), "1 stored message rescored");
  EXPECT_EQ(en().scoreRuleRescored(2), "2 stored messages rescored");
  EXPECT_EQ(ru().scoreRuleRescored(10), "Переоценено 10 сообщений");
  EXPECT_EQ(ru().scoreRuleRescored(11), "Переоценено 11 сообщений");
  EXPECT_EQ(ru().scoreRuleRescored(22), "Переоценено 22 сообщения");
  EXPECT_EQ(ru().scoreRuleSavedRescored(0), "Правило сохранено — оценки сообщений не изменились");
  EXPECT_EQ(ru().scoreRuleSavedRescored(100), "Правило сохранено — переоценено 100 сообщений");
  // A key without a zero form gives 0 its category's form.
  EXPECT_EQ(en().keepAliveServers(0), "0 servers");
}

// The sentence joins a messages phrase and an echoes phrase, each picked by its own count, so (1,
// 3) combines "One unread message" with "3 echoes". The mixed pairs matter most: they would fail
// if one count decided both phrases.
TEST(AppLocalizationsPlurals, TwoCountsEachChooseTheirOwnPhrase) {
  EXPECT_EQ(en().groupListMarkAllEchoesBody(1, 1),
            "One unread message in one echo will be marked as read.");
  EXPECT_EQ(en().groupListMarkAllEchoesBody(5, 2),
            "5 unread messages in 2 echoes will be marked as read.");
  EXPECT_EQ(en().groupListMarkAllEchoesBody(1, 3),
            "One unread message in 3 echoes will be marked as read.");
  // 21 is one in Russian for both counts. The participle agrees as well: "прочитанным" here, but
  // "прочитанными" with 3 or 5 messages, so it has to belong to the phrase chosen by the first
  // count.
  EXPECT_EQ(ru().groupListMarkAllEchoesBody(21, 21),
            "Будет отмечено прочитанным 21 сообщение в 21 эхе.");
  // The echoes phrase has no few form: 3 takes its other form.
  EXPECT_EQ(ru().groupListMarkAllEchoesBody(3, 3),
            "Будет отмечено прочитанными 3 сообщения в 3 эхах.");
  EXPECT_EQ(ru().groupListMarkAllEchoesBody(5, 11),
            "Будет отмечено прочитанными 5 сообщений в 11 эхах.");
  EXPECT_EQ(ca().groupListMarkAllEchoesBody(1, 1),
            "Es marcarà com a llegit un missatge no llegit d'una àrea.");
  EXPECT_EQ(es().groupListMarkAllEchoesBody(4, 2),
            "Hay 4 mensajes sin leer en 2 áreas; se marcará todo como leído.");
  EXPECT_EQ(nl().groupListMarkAllEchoesBody(1, 2),
            "Je markeert één ongelezen bericht in 2 echo's als gelezen.");
}

// The first number, the byte count, picks the wording, and the last one is the field's limit and
// is merely inserted. English keeps "bytes" even for 1, so its text has a single form.
TEST(AppLocalizationsPlurals, SubjectOverflowPluralisesOnBytesOnlyInRussian) {
  EXPECT_EQ(en().composeSubjectOverflow(80, "CP866", 71),
            "Subject too long to send: 80 bytes in CP866 — the FTN field holds 71");
  EXPECT_EQ(en().composeSubjectOverflow(1, "CP866", 71),
            "Subject too long to send: 1 bytes in CP866 — the FTN field holds 71");
  EXPECT_EQ(
      nl().composeSubjectOverflow(72, "UTF-8", 71),
      "Onderwerp te lang om te verzenden: 72 bytes in UTF-8 — het FTN-veld kan maximaal 71 bytes bevatten");
  // Each phrase holds the number together with its noun, because both change from row to row: 72
  // ends in 2 and takes "байта", while 111 is one of the exceptions and takes "байтов".
  const struct {
    qint64 bytes;
    const char* phrase;
  } ruCases[] = {
      {80, "80 байтов"}, {1, "1 байт"}, {21, "21 байт"}, {72, "72 байта"}, {111, "111 байтов"}};
  for (const auto& c : ruCases) {
    EXPECT_EQ(ru().composeSubjectOverflow(c.bytes, "CP866", 71),
              QStringLiteral(
                  "Тема слишком длинная для отправки: %1 в кодировке CP866 — поле FTN вмещает 71")
                  .arg(QString::fromUtf8(c.phrase)));
  }
}

// Numbers go in without separators and texts go in untouched. The swapped placeholder names in the
// loop check that inserted text is not scanned again: replacing one name after the other in the
// growing string would substitute inside an argument that was already inserted.
TEST(AppLocalizationsParameters, IntegersArePlainDigitsAndTextsGoInUnchanged) {
  EXPECT_EQ(en().freshBadge(3), " (+3)");
  EXPECT_EQ(en().outboxSizeBytes(1048576), "1048576 B");
  // The plus sign belongs to the wording and the minus comes from the number, so a negative count
  // shows both.
  EXPECT_EQ(en().freshBadge(-5), " (+-5)");
  for (const AppLocalizations* l : all5) {
    SCOPED_TRACE(l->localeName().toStdString());
    EXPECT_TRUE(l->multiSelectionUnread(12345).contains("12345"));
    // 9876543210 does not fit in 32 bits, so a narrowing anywhere between the call and the text
    // would change the digits. The unit after the space differs by language and is left out of the
    // check.
    EXPECT_TRUE(l->outboxSizeBytes(9876543210LL).startsWith("9876543210 "));
    EXPECT_TRUE(l->backupImportConfirmBody("0.1.20", 102, "1 Jan 2026", "x").contains("102"));
    // A text argument that looks like a placeholder stays as it is.
    EXPECT_EQ(l->syncFailureWithPhase("{phase}", "{failure}"), "{phase} ({failure})");
  }
  EXPECT_EQ(en().columnMoveLeft("Subject"), "Move “Subject” left");
  EXPECT_EQ(ca().columnMoveRight("De"), "Mou «De» a la dreta");
  // The result of one catalogue call serves as the argument of another. The failure goes first and
  // the phase second, inside the parentheses.
  EXPECT_EQ(en().syncFailureWithPhase(en().syncFailureRemoteBusy(), en().syncPhaseHandshake()),
            "The node is busy — try again later (handshake)");
  // The suffixes bring their own leading comma and space, so callers append them directly. Adding
  // a separator here would double it.
  EXPECT_EQ(en().syncCompleteReceived(2) + en().syncCompleteRefreshedSuffix(1) +
                en().syncCompleteWarningsSuffix(3),
            "Mail exchange complete — 2 received, 1 refreshed, 3 warnings");
  EXPECT_EQ(
      en().backupImportConfirmBody("0.1.20", 102, "Dec 15, 2026", en().backupImportWithPasswords()),
      "Larkwing 0.1.20 (build 102), created Dec 15, 2026, with passwords.\n\n"
      "ALL current data — servers, mail, drafts, settings — will be replaced.");
}

// Grouping follows the language: a comma in English, a dot in Dutch and Catalan, a no-break space
// in Russian. 999 shows that nothing is inserted below a thousand, and the last line shows that
// another count of the same size stays ungrouped.
TEST(AppLocalizationsParameters, OnlyTheCharacterCountGroupsItsDigits) {
  EXPECT_EQ(en().composeStatusChars(12345), "12,345 characters");
  EXPECT_EQ(en().composeStatusChars(999), "999 characters");
  // The no-break space is spelled out as a code point because in the source it would look the same
  // as an ordinary space.
  EXPECT_EQ(ru().composeStatusChars(12345), QStringLiteral("Символов: 12") + QChar(0x00A0) + "345");
  EXPECT_EQ(nl().composeStatusChars(1234567), "1.234.567 tekens");
  EXPECT_EQ(ca().composeStatusChars(12345), "12.345 caràcters");
  EXPECT_EQ(en().keepAliveServers(12345), "12345 servers");
}

// --- the texts as data ---

Json givenTexts() {
  // Read from the source tree, so the list under version control is the one that counts, whatever
  // directory the tests run from.
  QFile file(lw::testing::sourceDir() + "/backend/tests/data/given_texts.json");
  // EXPECT is used because the ASSERT macros return without a value and cannot be used in a
  // function that returns something. After a failed open the parse still runs, on empty input.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  return parseJsonUtf8(file.readAll());
}

// Gives nullptr for an unknown key, so callers assert on the result before using it. The pointer
// refers into the index's own list and copies nothing.
const l10n_index::KeyInfo* keyInfo(const QString& key) {
  for (const auto& k : l10n_index::keys())
    if (k.key == key) return &k;
  return nullptr;
}

// Returns one entry per form, in index order, and an empty list when the key has no text in that
// language. The sameAs comparison pairs two such lists by position and so depends on that order.
QList<l10n_index::RawText> rawTextsOf(const QString& key, const QString& language) {
  QList<l10n_index::RawText> out;
  for (const auto& t : l10n_index::rawTexts())
    if (t.key == key && t.language == language) out.append(t);
  return out;
}

// Builds arguments that keep the result predictable. A parameter is written as "name" or
// "name:type": "n:int" gets the number 7, and any other gets its own placeholder, so "phase" is
// filled with "{phase}" and the raw text comes back unchanged at that spot.
QVariantList sampleArgs(const l10n_index::KeyInfo& info) {
  QVariantList args;
  for (const QString& p : info.params) {
    const QString name = p.section(':', 0, 0);
    if (p.endsWith(":int"))
      args.append(QVariant::fromValue<qint64>(7));
    else
      args.append("{" + name + "}");
  }
  return args;
}

// Ties the catalogue to the committed list in both directions, then calls every listed key in all
// five languages to prove that the member can be reached by name and yields a visible text.
TEST(AppLocalizationsTexts, EveryKeyOfTheFinishedAreasHasATextInFiveLanguages) {
  const Json given = givenTexts();
  // With no areas the loop below would run zero times and the test would pass without checking
  // anything.
  ASSERT_FALSE(given["areas"].empty());
  for (const auto& [area, keys] : given["areas"].items()) {
    SCOPED_TRACE(area);
    const QStringList expected = jsonToStringList(keys);
    QStringList have;
    for (const auto& k : l10n_index::keys())
      if (k.area == QString::fromStdString(area)) have.append(k.key);
    // Compared as sets, so order is irrelevant, but a key missing from the area and a key absent
    // from the list both fail.
    EXPECT_EQ(QSet<QString>(have.begin(), have.end()),
              QSet<QString>(expected.begin(), expected.end()));
    for (const QString& key : expected) {
      SCOPED_TRACE(key.toStdString());
      const auto* info = keyInfo(key);
      // Has to abort the test, since the pointer is dereferenced a few lines further down.
      ASSERT_NE(info, nullptr);
      for (const AppLocalizations* l : all5) {
        const std::optional<QString> text = l10n_index::call(*l, key, sampleArgs(*info));
        // An empty optional means the call produced no text for this key and these arguments. The
        // check must stop the test before the value is read.
        ASSERT_TRUE(text.has_value());
        EXPECT_FALSE(text->trimmed().isEmpty()) << l->localeName().toStdString();
      }
    }
  }
}

// Works in three passes over the committed list: single wordings with the set of forms per
// language, keys that borrow the texts of another key, and texts that are identical everywhere. A
// deliberate change of wording therefore needs the list changed as well.
TEST(AppLocalizationsTexts, TheFixedWordingsAreExact) {
  const Json given = givenTexts();
  QHash<QString, QSet<QString>> formsGiven;  // key/language -> forms
  for (const Json& t : given["texts"]) {
    const QString key = jsonToString(t["key"]);
    const QString language = jsonToString(t["language"]);
    const QString form = jsonToString(t["form"]);
    const QString text = jsonToString(t["text"]);
    SCOPED_TRACE((key + " " + language + " " + form).toStdString());
    // The comparison below runs for a matching form alone, so without this flag a wording absent
    // from the catalogue would pass silently.
    bool found = false;
    for (const auto& raw : rawTextsOf(key, language)) {
      if (raw.form != form) continue;
      found = true;
      EXPECT_EQ(raw.text, text);
    }
    EXPECT_TRUE(found);
    if (!form.isEmpty()) formsGiven[key + "/" + language].insert(form);
    // A plain English text also comes out of its member as written.
    const auto* info = keyInfo(key);
    // Keys with plural counts are skipped because their result depends on the number. For the rest
    // the expected text repeats what sampleArgs passes in: with "n:int", "A {n}" must come out as
    // "A 7", while text placeholders stay as written. The single digit 7 also keeps digit grouping
    // out of the result.
    if (form.isEmpty() && language == "en" && info && info->pluralCounts.isEmpty()) {
      QString expected = text;
      for (const QString& p : info->params)
        if (p.endsWith(":int")) expected.replace("{" + p.section(':', 0, 0) + "}", "7");
      EXPECT_EQ(l10n_index::call(en(), key, sampleArgs(*info)), expected);
    }
  }
  // Where the forms of a language are given, the catalogue has exactly those (a "(other)" is no form).
  for (auto it = formsGiven.cbegin(); it != formsGiven.cend(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    QSet<QString> have;
    // Splits the combined "key/language" name again: section 0 is the key and section 1 the
    // language, which works as long as keys contain no slash.
    for (const auto& raw : rawTextsOf(it.key().section('/', 0, 0), it.key().section('/', 1, 1)))
      have.insert(raw.form);
    // Equality of sets also catches an extra form in the catalogue, which the pass over single
    // texts cannot see.
    EXPECT_EQ(have, it.value());
  }
  for (const Json& s : given["sameAs"]) {
    const QString key = jsonToString(s["key"]);
    const QString target = jsonToString(s["sameAs"]);
    SCOPED_TRACE(key.toStdString());
    ASSERT_NE(keyInfo(key), nullptr);
    EXPECT_EQ(keyInfo(key)->sameAs, target);
    for (const QString& language : supportedAppLocales()) {
      const auto a = rawTextsOf(key, language);
      const auto b = rawTextsOf(target, language);
      // The sizes must agree before the loop indexes both lists with the same position.
      ASSERT_EQ(a.size(), b.size());
      for (int i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].text, b[i].text);
    }
  }
  // Some texts read the same in every language.
  for (const QString& key : jsonToStringList(given["sameInAllLanguages"])) {
    // Equal texts collapse into one element, so a final size of 1 means that all languages agree.
    QSet<QString> texts;
    for (const QString& language : supportedAppLocales()) {
      // Needed because value(0) on an empty list yields a default entry: if the key had no texts
      // at all, five empty strings would collapse into one and the check below would pass.
      ASSERT_FALSE(rawTextsOf(key, language).isEmpty()) << key.toStdString();
      texts.insert(rawTextsOf(key, language).value(0).text);
    }
    EXPECT_EQ(texts.size(), 1) << key.toStdString();
  }
}

// Checks the typography of each raw text first and collects its placeholders on the way, then
// compares them with the declared parameters of each key. Placeholders are pooled over all forms
// of a language, so a singular form may leave out the number as long as another form has it.
TEST(AppLocalizationsTexts, LintOverAllCatalogues) {
  // The first capture is the bare name, so "{n}" and "{n:plural}" both count as a use of n.
  static const QRegularExpression placeholder(
      QStringLiteral("\\{([A-Za-z][A-Za-z0-9]*)(:plural)?\\}"));
  QHash<QString, QHash<QString, QSet<QString>>> used;  // key -> language -> placeholders
  for (const auto& raw : l10n_index::rawTexts()) {
    SCOPED_TRACE((raw.key + " " + raw.language + " " + raw.form).toStdString());
    EXPECT_FALSE(raw.text.contains("...")) << "use the one-character ellipsis";
    // The header labels of a message are padded to one width: spaces between "Label:" and the value.
    static const QRegularExpression labelPadding(QStringLiteral("^[^ ]+: +\\{value\\}$"));
    // Double spaces are allowed when the whole text is a one-word label, a colon, padding and the
    // value. Anything else around them makes the check fail.
    EXPECT_TRUE(labelPadding.match(raw.text).hasMatch() || !raw.text.contains("  "))
        << "double space";
    EXPECT_FALSE(raw.text.contains(" -- ")) << "use the em dash";
    // Indexing creates the entry even when the text has no placeholder, so the presence of a
    // language later proves that it has at least one text for the key.
    auto& set = used[raw.key][raw.language];
    for (auto m = placeholder.globalMatch(raw.text); m.hasNext();) set.insert(m.next().captured(1));
  }
  for (const auto& info : l10n_index::keys()) {
    SCOPED_TRACE(info.key.toStdString());
    QSet<QString> declared;
    for (const QString& p : info.params) declared.insert(p.section(':', 0, 0));
    for (const QString& language : supportedAppLocales()) {
      // Must come before the indexing below, which would create an empty set for a missing
      // language, and that would equal the declared set of a key without parameters.
      ASSERT_TRUE(used[info.key].contains(language)) << language.toStdString();
      EXPECT_EQ(used[info.key][language], declared) << language.toStdString();
    }
  }
  // The constant in the generated header and the index have to describe the same number of keys.
  EXPECT_EQ(l10n_index::keys().size(), appLocalizationsKeyCount);
}

// --- the generator refuses faulty catalogues, so a fault stops the build ---

TEST(AppLocalizationsGenerator, FaultyCataloguesStopTheBuild) {
  // The test runs the real generator script, so a machine without Node fails here and does not
  // skip the test.
  const QString node = lw::testing::findProgram("node");
  ASSERT_FALSE(node.isEmpty());
  const QString generator = lw::testing::sourceDir() + "/tools/generate_localizations.mjs";
  // The five texts of a correct key, without its parameters: each row that uses them must declare
  // n as an integer, since all five texts mention it.
  const QString good =
      R"("ca": "A {n}", "en": "A {n}", "es": "A {n}", "nl": "A {n}", "ru": "A {n}")";
  const struct {
    const char* name;
    // Holds the inside of the "keys" object as raw JSON text. That makes the duplicate-key row
    // possible, because a JSON object built in memory would keep a name just once.
    QString keys;
    // Part of the expected error output. An empty string marks the row that must succeed, which
    // shows that the failures come from the faults and not from the way the test calls the script.
    const char* message;
  } cases[] = {
      {"valid", R"("syncOne": {"params": {"n": "int"}, )" + good + "}", ""},
      {"missing language", R"("syncOne": {"ca": "a", "en": "a", "es": "a", "nl": "a"})",
       "[ru]: missing"},
      {"unknown parameter",
       R"("syncOne": {"ca": "a", "en": "{x}", "es": "a", "nl": "a", "ru": "a"})",
       "unknown parameter {x}"},
      {"unused parameter", R"("syncOne": {"params": {"n": "int", "m": "text"}, )" + good + "}",
       "parameter {m} appears in no text"},
      {"duplicate key",
       R"("syncOne": {)" + good +
           R"(, "params": {"n": "int"}}, "syncOne": {"params": {"n": "int"}, )" + good + "}",
       "duplicate name \"syncOne\""},
      {"ascii ellipsis",
       R"("syncOne": {"ca": "a…", "en": "a...", "es": "a…", "nl": "a…", "ru": "a…"})", "\"...\""},
      {"few in English",
       R"("syncOne": {"params": {"n": "int"}, "plural": "n", "ca": {"one": "{n}", "other": "{n}"}, "en": {"one": "{n}", "few": "{n}", "other": "{n}"}, "es": {"one": "{n}", "other": "{n}"}, "nl": {"one": "{n}", "other": "{n}"}, "ru": {"one": "{n}", "other": "{n}"}})",
       "form \"few\" does not exist"},
      {"no other form",
       R"("syncOne": {"params": {"n": "int"}, "plural": "n", "ca": {"one": "{n}"}, "en": {"one": "{n}", "other": "{n}"}, "es": {"one": "{n}", "other": "{n}"}, "nl": {"one": "{n}", "other": "{n}"}, "ru": {"one": "{n}", "other": "{n}"}})",
       "need \"other\""},
      {"zero in one language",
       R"("syncOne": {"params": {"n": "int"}, "plural": "n", "ca": {"one": "{n}", "other": "{n}"}, "en": {"zero": "none", "one": "{n}", "other": "{n}"}, "es": {"one": "{n}", "other": "{n}"}, "nl": {"one": "{n}", "other": "{n}"}, "ru": {"one": "{n}", "other": "{n}"}})",
       "a zero form of n in en only"},
      {"same as nothing", R"("syncOne": {"sameAs": "syncTwo"})", "names no key with texts"},
      {"wrong area", R"("menuOne": {"ca": "a", "en": "a", "es": "a", "nl": "a", "ru": "a"})",
       "the first word is none of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per row, so a header written by the valid row cannot satisfy or spoil the
    // existence checks of a later one.
    QTemporaryDir dir;
    QFile file(dir.filePath("sync.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((R"({"area": "sync", "prefixes": ["sync"], "keys": {)" + c.keys + "}}").toUtf8());
    // Closing flushes the buffered text to disk before another process reads it.
    file.close();
    QProcess run;
    run.start(node, {generator, "--out", dir.filePath("out"), file.fileName()});
    // Returns false after 30 seconds and also when the program could not be started, so both cases
    // stop the test here.
    ASSERT_TRUE(run.waitForFinished(30000));
    const QString errors = QString::fromUtf8(run.readAllStandardError());
    if (!*c.message) {
      EXPECT_EQ(run.exitCode(), 0) << errors.toStdString();
      EXPECT_TRUE(QFile::exists(dir.filePath("out/app_localizations.h")));
    } else {
      // Node also exits with 1 on an uncaught exception, so the message check on the next line is
      // what ties the failure to the intended fault.
      EXPECT_EQ(run.exitCode(), 1);
      EXPECT_TRUE(errors.contains(QString::fromUtf8(c.message))) << errors.toStdString();
      // A refused catalogue must leave no header behind, or a build could go on with it.
      EXPECT_FALSE(QFile::exists(dir.filePath("out/app_localizations.h")));
    }
  }
}

}  // namespace
}  // namespace lw

namespace lw {
namespace {

// A spot check across the areas: one call per language with its arguments filled in.
TEST(AppLocalizationsTexts, SpotTableAcrossFiveLanguages) {
  const struct {
    const char* key;
    // Integers are passed as qint64, like the ones from sampleArgs. Values such as "1.5" or
    // "1000000" are passed as text and appear exactly as given.
    QVariantList args;
    const char* texts[5];  // ca, en, es, nl, ru
  } cases[] = {
      {"desktopWindowTitle",
       {"NETMAIL", qint64(0), "Larkwing"},
       {"NETMAIL (0) — Larkwing", "NETMAIL (0) — Larkwing", "NETMAIL (0) — Larkwing",
        "NETMAIL (0) — Larkwing", "NETMAIL (0) — Larkwing"}},
      {"themeColorQuote",
       {qint64(1)},
       {"Color de cita 1", "Quote color 1", "Color de cita 1", "Citaatkleur 1", "Цвет цитаты 1"}},
      {"onboardingPointNumberMax",
       {qint64(65535)},
       {"El número de point ha de ser 65535 o menys", "Point number must be 65535 or less",
        "El número de point debe ser 65535 o menor", "Het pointnummer mag hoogstens 65535 zijn",
        "Номер поинта должен быть не больше 65535"}},
      {"welcomePortLabel",
       {qint64(24554)},
       {"Port (en blanc = 24554)", "Port (blank = 24554)", "Puerto (en blanco = 24554)",
        "Poort (leeg = 24554)", "Порт (пусто — 24554)"}},
      {"updateUpToDate",
       {"0.1.20"},
       {"Teniu la versió més recent (0.1.20)", "You have the latest version (0.1.20)",
        "Tienes la versión más reciente (0.1.20)", "Je hebt de nieuwste versie (0.1.20)",
        "У вас последняя версия (0.1.20)"}},
      {"aboutVersion",
       {"0.1.20", qint64(102)},
       {"Versió 0.1.20 (compilació 102)", "Version 0.1.20 (build 102)",
        "Versión 0.1.20 (compilación 102)", "Versie 0.1.20 (build 102)",
        "Версия 0.1.20 (сборка 102)"}},
      {"settingsCompactDbDone",
       {"1.5"},
       {"Base de dades compactada — s'han recuperat 1.5 MB",
        "Database compacted — 1.5 MB reclaimed",
        "Base de datos compactada — se han recuperado 1.5 MB",
        "Database gecomprimeerd — 1.5 MB vrijgemaakt", "База данных сжата — освобождено 1.5 МБ"}},
      {"notificationNewMailBodyGroups",
       {qint64(1), "NETMAIL (1)"},
       {"1 missatge nou: NETMAIL (1)", "1 new message: NETMAIL (1)", "1 mensaje nuevo: NETMAIL (1)",
        "1 nieuw bericht: NETMAIL (1)", "1 новое сообщение: NETMAIL (1)"}},
      {"settingsBackgroundLastRun",
       {"15 Dec 06:10", qint64(5)},
       {"Últim intercanvi en segon pla 15 Dec 06:10: 5 missatges rebuts",
        "Last background exchange 15 Dec 06:10: 5 messages received",
        "Último intercambio en segundo plano 15 Dec 06:10: 5 mensajes recibidos",
        "Laatste uitwisseling op de achtergrond 15 Dec 06:10: 5 berichten ontvangen",
        "Последний фоновый обмен 15 Dec 06:10: получено 5 сообщений"}},
      {"badmailRetossDone",
       {qint64(1), qint64(0)},
       {"1 missatge tornat a processar — encara en quarantena: 0",
        "Re-tossed 1 message — 0 left quarantined",
        "Reprocesado 1 mensaje — siguen en cuarentena: 0",
        "1 bericht opnieuw getost — nog in quarantaine: 0",
        "Переразложено 1 сообщение — осталось в карантине: 0"}},
      {"groupUnsentBadge", {qint64(3)}, {" ↑3", " ↑3", " ↑3", " ↑3", " ↑3"}},
      {"serverEditDeleteDialogBody",
       {"Fido"},
       {"S'eliminaran «Fido» i tots els seus grups i missatges.",
        "“Fido” and all its groups and messages will be removed.",
        "Se eliminarán «Fido» y todos sus grupos y mensajes.",
        "“Fido” en alle groepen en berichten ervan worden verwijderd.",
        "Сервер «Fido» и все его группы и сообщения будут удалены."}},
      {"areafixNoMatches",
       {"RU.*"},
       {"Cap àrea coincideix amb «RU.*»", "No areas match \"RU.*\"",
        "Ningún área coincide con «RU.*»", "Geen gebieden komen overeen met “RU.*”",
        "Нет эх, подходящих под «RU.*»"}},
      {"rescanCountInvalid",
       {"1000000"},
       {"Introduïu un número de l'1 al 1000000", "Enter a number from 1 to 1000000",
        "Introduce un número del 1 al 1000000", "Vul een getal van 1 tot 1000000 in",
        "Введите число от 1 до 1000000"}},
      {"groupListDeleteDialogBodyMany",
       {qint64(2), "RU.TEST, SU.GENERAL"},
       {"Aquestes 2 àrees d'eco, tots els seus missatges i els esborranys no enviats que hi hagi se suprimiran d'aquest "
        "dispositiu:\n\nRU.TEST, SU.GENERAL",
        "These 2 echo areas, all of their messages, and any unsent drafts in them will be deleted from this device:\n\n"
        "RU.TEST, SU.GENERAL",
        "Estas 2 áreas de eco, todos sus mensajes y los borradores sin enviar que contengan se eliminarán de este "
        "dispositivo:\n\nRU.TEST, SU.GENERAL",
        "Deze 2 echo's, alle berichten erin en eventuele niet-verzonden concepten worden van dit apparaat verwijderd:\n\n"
        "RU.TEST, SU.GENERAL",
        "Эти эхоконференции (2), все их сообщения и неотправленные черновики в них будут удалены с этого устройства:\n\n"
        "RU.TEST, SU.GENERAL"}},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(::testing::Message() << c.key << " " << all5[i]->localeName().toStdString());
      // The call returns an optional, so a key that cannot be called compares unequal and fails
      // here with its name in the trace.
      EXPECT_EQ(l10n_index::call(*all5[i], QString::fromLatin1(c.key), c.args),
                QString::fromUtf8(c.texts[i]));
    }
  }
  // Russian forms of a key whose other form carries the wording for many.
  EXPECT_EQ(ru().settingsBackgroundLastRun("t", 2),
            "Последний фоновый обмен t: получено 2 сообщения");
  // 21 takes the singular noun, next to 2 with the few form above and 5 with the many form in the
  // table.
  EXPECT_EQ(ru().settingsBackgroundLastRun("t", 21),
            "Последний фоновый обмен t: получено 21 сообщение");
  EXPECT_EQ(ru().notificationNewMailBodyGroups(11, "g"), "11 новых сообщений: g");
  // The table row has 1 as the first count, so this adds the English plural of the same key.
  EXPECT_EQ(en().badmailRetossDone(2, 0), "Re-tossed 2 messages — 0 left quarantined");
}

}  // namespace
}  // namespace lw
