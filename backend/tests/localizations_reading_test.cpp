// The texts of the message list and reader, the composer, uploads and UUE, the Geek Code sheet,
// nodelists and the address book: their parameters and plural forms filled in, the wordings that
// must stay identical across languages or refer to each other, and the quoting of each language.
#include <QRegularExpression>
#include <QSet>
#include <functional>
#include <gtest/gtest.h>
#include <string_view>

#include "backend/l10n/app_localizations.h"
#include "backend/l10n/app_localizations_index.h"

namespace lw {
namespace {
namespace localizations_reading_detail {

// The tests bind the result to references and use them across further lookups, so the lookup has
// to return an object that outlives the call.
const AppLocalizations& lang(const char* code) {
  return lookupAppLocalizations(QString::fromLatin1(code));
}
// The order is shared with Spot::texts, which is read with the same index. A language inserted
// here needs its text at the same position in each row, or the rows compare against the wrong
// language.
const char* const codes[] = {"ca", "en", "es", "nl", "ru"};

// One call with fixed arguments and its full expected text per language. The field what is used
// just to label a failure, so it is not checked against the call itself.
struct Spot {
  const char* what;
  std::function<QString(const AppLocalizations&)> call;
  const char* texts[5];  // ca, en, es, nl, ru
};

}  // namespace localizations_reading_detail

using localizations_reading_detail::codes;
using localizations_reading_detail::lang;

// Whole sentences are compared, so word order, punctuation and padding count along with the
// inserted values. The arguments differ within a row, which makes swapped parameters show up:
// messagePosition(3, 10) must not read "10 of 3".
TEST(ReadingComposingTexts, SpotTableAcrossTheFiveLanguages) {
  using L = const AppLocalizations&;
  // Counts go in as numbers because they choose the plural form, while sizes in kilobytes go in as
  // text that is inserted as given. The expected texts show the numbers without digit grouping:
  // 12345 stays "12345" in all five languages.
  const localizations_reading_detail::Spot spots[] = {
      {"messagePosition(3, 10)",
       [](L l) { return l.messagePosition(3, 10); },
       {"3 de 10", "3 of 10", "3 de 10", "3 van 10", "3 из 10"}},
      {"composeFindPosition(12, 345)",
       [](L l) { return l.composeFindPosition(12, 345); },
       {"12 de 345", "12 of 345", "12 de 345", "12 van 345", "12 из 345"}},
      {"messagesHeaderTo(All)",
       [](L l) { return l.messagesHeaderTo("All"); },
       {"Per a: All", "To:   All", "Para:  All", "Aan:   All", "Кому: All"}},
      {"messagesCounter(12, 1234)",
       [](L l) { return l.messagesCounter(12, 1234); },
       {"Llegits 12 · Pendents 1234", "Read 12 · Remaining 1234", "Leídos 12 · Pendientes 1234",
        "Gelezen 12 · Resterend 1234", "Прочитано 12 · Осталось 1234"}},
      {"messagesDeleteManyConfirmTitle(5)",
       [](L l) { return l.messagesDeleteManyConfirmTitle(5); },
       {"Voleu suprimir 5 missatges?", "Delete 5 messages?", "¿Eliminar 5 mensajes?",
        "5 berichten verwijderen?", "Удалить 5 сообщений?"}},
      {"composeFooterSignatureItem(3)",
       [](L l) { return l.composeFooterSignatureItem(3); },
       {"signatura (3 línies)", "signature (3 lines)", "firma (3 líneas)",
        "ondertekening (3 regels)", "подпись (3 строки)"}},
      {"composeAttachmentTooLarge(photo.jpg, 32)",
       [](L l) { return l.composeAttachmentTooLarge("photo.jpg", 32); },
       {"photo.jpg ocupa més de 32 MiB, el límit dels fitxers adjunts",
        "photo.jpg is larger than 32 MiB, the file-attach limit",
        "photo.jpg ocupa más de 32 MiB, el límite de los archivos adjuntos",
        "photo.jpg is groter dan 32 MiB, de limiet voor bijgevoegde bestanden",
        "photo.jpg больше 32 МиБ — это предел для прикреплённых файлов"}},
      {"imageScaleOriginal(4000, 3000, 2048)",
       [](L l) { return l.imageScaleOriginal(4000, 3000, "2048"); },
       {"Original — 4000×3000 (2048 KB)", "Original — 4000×3000 (2048 KB)",
        "Original — 4000×3000 (2048 KB)", "Origineel — 4000×3000 (2048 KB)",
        "Оригинал — 4000×3000 (2048 КБ)"}},
      {"templatesCopyName(Greeting)",
       [](L l) { return l.templatesCopyName("Greeting"); },
       {"Greeting (còpia)", "Greeting (copy)", "Greeting (copia)", "Greeting (kopie)",
        "Greeting (копия)"}},
      {"uuePostInfo(3, 40)",
       [](L l) { return l.uuePostInfo(3, "40"); },
       {"Es codifica en 3 missatges (40 KB en total)", "Encodes to 3 messages (40 KB total)",
        "Se codifica en 3 mensajes (40 KB en total)", "Na codering: 3 berichten (40 KB in totaal)",
        "Кодируется в 3 сообщения (всего 40 КБ)"}},
      {"uueSectionOfTotal(2, 5, pics.zip)",
       [](L l) { return l.uueSectionOfTotal(2, 5, "pics.zip"); },
       {"UUE: secció 2 de 5 de pics.zip", "UUE: section 2 of 5 of pics.zip",
        "UUE: sección 2 de 5 de pics.zip", "UUE: sectie 2 van 5 van pics.zip",
        "UUE: секция 2 из 5 файла pics.zip"}},
      {"nodelistNetworkIssue(45, 2025-02-14, 12345)",
       [](L l) { return l.nodelistNetworkIssue(45, "2025-02-14", 12345); },
       {"Edició 45 · 2025-02-14 · 12345 entrades", "Issue 45 · 2025-02-14 · 12345 entries",
        "Edición 45 · 2025-02-14 · 12345 entradas", "Uitgave 45 · 2025-02-14 · 12345 vermeldingen",
        "Выпуск 45 · 2025-02-14 · записей: 12345"}},
      {"nodelistCardPointOf(7, 2:5020/1042)",
       [](L l) { return l.nodelistCardPointOf(7, "2:5020/1042"); },
       {"Punt 7 de 2:5020/1042", "Point 7 of 2:5020/1042", "Punto 7 de 2:5020/1042",
        "Point 7 van 2:5020/1042", "Поинт 7 ноды 2:5020/1042"}},
      {"addressEditDeleteContactBody(Alex)",
       [](L l) { return l.addressEditDeleteContactBody("Alex"); },
       {"S'eliminarà «Alex».", "“Alex” will be removed.", "Se quitará «Alex».",
        "“Alex” wordt verwijderd.", "«Alex» будет удалён."}},
  };
  for (const auto& spot : spots) {
    for (int i = 0; i < 5; ++i) {
      // Without the trace, a failure would show two strings but not which row and language they
      // came from.
      SCOPED_TRACE(std::string(spot.what) + " " + codes[i]);
      EXPECT_EQ(spot.call(lang(codes[i])), QString::fromUtf8(spot.texts[i]));
    }
  }
}

// English has one form for 1 and another for the rest, so 21 is plural. Russian goes by the last
// digits: 21 takes the form of 1, and 3 takes the form for 2 to 4. The numbers here are chosen on
// both sides of these borders.
TEST(ReadingComposingTexts, PluralFormsOfTheUueAndScoringTexts) {
  const auto& en = lang("en");
  const auto& ru = lang("ru");
  EXPECT_EQ(en.uuePostConfirm(1), "Queue 1 message");
  EXPECT_EQ(en.uuePostConfirm(21), "Queue 21 messages");
  EXPECT_EQ(ru.uuePostConfirm(21), "Поставить в очередь 21 сообщение");
  EXPECT_EQ(ru.uuePostConfirm(3), "Поставить в очередь 3 сообщения");
  // These Russian texts have no many form: 5, 11 and 0 take the other form.
  for (qint64 n : {5, 11, 0}) {
    EXPECT_EQ(ru.uuePostConfirm(n), QStringLiteral("Поставить в очередь %1 сообщений").arg(n));
    EXPECT_EQ(ru.uueRepairedLines(n),
              QStringLiteral("%1 строк восстановлено после повреждения").arg(n));
    EXPECT_EQ(
        ru.scoringMarkNegativeReadBody(n),
        QStringLiteral(
            "В группе %1 непрочитанных сообщений с отрицательной оценкой. Отметить их прочитанными "
            "перед выходом?")
            .arg(n));
  }
  // 22 ends in 2 and is not 12, so it takes the form for 2 to 4, and the verb changes with the
  // noun.
  EXPECT_EQ(ru.uueRepairedLines(22), "22 строки восстановлены после повреждения");
  // For a single message the wording itself differs, not just the noun: the word for "total" is
  // left out, as one message has nothing to add up. It returns with several messages, as in the
  // Russian text for 5.
  EXPECT_EQ(en.uuePostInfo(1, "12"), "Encodes to 1 message (12 KB)");
  EXPECT_EQ(ru.uuePostInfo(1, "12"), "Кодируется в 1 сообщение (12 КБ)");
  EXPECT_EQ(ru.uuePostInfo(5, "70"), "Кодируется в 5 сообщений (всего 70 КБ)");
  // The verb has to agree as well: one message "sends", two messages "send".
  EXPECT_EQ(en.uuePostQueuedSnack(1), "1 message queued — sends on the next mail exchange");
  EXPECT_EQ(en.uuePostQueuedSnack(2), "2 messages queued — send on the next mail exchange");
  // The English form for 1 spells out "One" and shows no digit, whereas 0 takes the plural form
  // and shows its number.
  EXPECT_EQ(en.messagesMarkAllReadBody(1), "One unread message will be marked as read.");
  EXPECT_EQ(en.messagesMarkAllReadBody(0), "0 unread messages will be marked as read.");
  EXPECT_EQ(ru.messagesMarkAllReadBody(11), "Будет отмечено прочитанными 11 сообщений.");
  EXPECT_EQ(en.composeFooterSignatureItem(1), "signature (1 line)");
  // The last digit alone does not decide: 21 takes the form of 1, but 12 takes the form for many
  // although it ends in 2, because 11 to 14 are exceptions in Russian.
  EXPECT_EQ(ru.composeFooterSignatureItem(21), "подпись (21 строка)");
  EXPECT_EQ(ru.composeFooterSignatureItem(12), "подпись (12 строк)");
  EXPECT_EQ(en.composeDeleteOverquotingBody(1),
            "Remove all lines quoted 1 level or deeper? This action cannot be undone.");
  EXPECT_EQ(en.composeDeleteOverquotingBody(2),
            "Remove all lines quoted 2 levels or deeper? This action cannot be undone.");
  for (const char* code : {"es", "nl"}) {
    // Spanish and Dutch word these texts alike for the depths compared, so swapping the digit in
    // the text for 1 must give the text for the other depth. The replacement touches each "1" in
    // the text, so this holds only while the depth is the sole place where that digit occurs.
    EXPECT_EQ(lang(code).composeDeleteOverquotingBody(2),
              lang(code).composeDeleteOverquotingBody(1).replace("1", "2"));
    EXPECT_EQ(lang(code).composeOverquotingAtSendBody(3),
              lang(code).composeOverquotingAtSendBody(1).replace("1", "3"));
  }
  EXPECT_EQ(
      ru.composeOverquotingAtSendBody(5),
      "В сообщении есть строки, процитированные на 5 уровней и глубже. Удалить их перед отправкой?");
}

TEST(ReadingComposingTexts, HeaderLabelsPadTheValueToOneColumn) {
  // Every label of a language ends at the same column, so the values line up in a monospace header;
  // the Russian Geek Code label is one wider, as it is written.
  for (const char* code : codes) {
    SCOPED_TRACE(code);
    const auto& l = lang(code);
    // An empty value leaves the label with its padding, so the length of the text is the column
    // where a value would start. In English "From: " and "To:   " are both 6 characters long.
    const QString labels[] = {l.messagesHeaderArea(""),    l.messagesHeaderAttr(""),
                              l.messagesHeaderDate(""),    l.messagesHeaderFrom(""),
                              l.messagesHeaderSubject(""), l.messagesHeaderTo(""),
                              l.messagesHeaderGeekCode("")};
    // The width is taken from the first label of the language and not fixed for all: English
    // values start after 6 characters, Dutch ones after 7 ("Aan:   ").
    const int width = labels[0].size();
    for (const QString& label : labels) {
      EXPECT_TRUE(label.endsWith(' ')) << label.toStdString();
      // The Geek Code label is recognised by its address in the array, which works because the
      // loop variable is a reference to the element. It must stay at index 6, or this check has to
      // change with it.
      const bool widerGeekLabel = &label == &labels[6] && l.language() == AppLanguage::ru;
      EXPECT_EQ(label.size(), widerGeekLabel ? width + 1 : width) << label.toStdString();
    }
  }
  EXPECT_EQ(lang("en").messagesHeaderFrom("Alex, 2:5020/1042.1"), "From: Alex, 2:5020/1042.1");
  EXPECT_EQ(lang("en").messagesHeaderTo("All"), "To:   All");
}

// Two kinds of sameness are checked: entries whose raw text is identical in all languages, and
// pairs of different entries that must read alike within one language.
TEST(ReadingComposingTexts, WordingsTheSameInEveryLanguage) {
  const QStringList everywhere = {
      "geekCatDilbert", "geekCatDoom", "geekCatEmacs",    "geekCatKibo",
      "geekCatLinux",   "geekCatMac",  "geekCatOracle",   "geekCatOs2",
      "geekCatPerl",    "geekCatPgp",  "geekCatStartrek", "geekCatUnix",
      "geekCatUsenet",  "geekCatVms",  "geekCodeVersion", "nodelistDomainHint"};
  for (const QString& key : everywhere) {
    // A set keeps one copy of equal texts, so a single element means that all languages agree. A
    // key that no longer exists leaves the set empty and fails too, so a renamed entry cannot slip
    // through.
    QSet<QString> texts;
    for (const auto& raw : l10n_index::rawTexts())
      if (raw.key == key) texts.insert(raw.text);
    EXPECT_EQ(texts.size(), 1) << key.toStdString();
  }
  for (const char* code : codes) {
    SCOPED_TRACE(code);
    EXPECT_EQ(lang(code).geekCodeVersion("3.12"), "Geek Code v3.12");
    EXPECT_EQ(lang(code).geekCatMac(), "Macintosh");
    // From here, different entries are compared with each other: a section title with its
    // category, two messages about a saved file, and a screen title with the button that leads to
    // the address book.
    EXPECT_EQ(lang(code).geekSectionComputers(), lang(code).geekCatComputers());
    EXPECT_EQ(lang(code).uueSavedSnack("/tmp/a.zip"), lang(code).inboundSavedSnack("/tmp/a.zip"));
    EXPECT_EQ(lang(code).addressBookTitle(), lang(code).nodelistComposePickAddressBook());
    // The two checks below hold for the other four languages; Russian is left out of them. A check
    // meant for all five has to stand above this line.
    if (lang(code).language() == AppLanguage::ru) continue;
    EXPECT_EQ(lang(code).nodelistSourceUrl(), "URL");
    EXPECT_EQ(lang(code).nodelistHierarchyHub(12), "Hub 12");
  }
}

TEST(ReadingComposingTexts, TextsThatNameAnotherEntryQuoteItsWording) {
  // A hint that points at a menu entry or a settings title uses that entry's own text in every
  // language, so the user finds what the hint names.
  for (const char* code : codes) {
    SCOPED_TRACE(code);
    const auto& l = lang(code);
    // Looking for the entry's text inside the hint leaves each language free to put its own
    // quotation marks around it. If a menu entry is renamed and the hint is not, the user would be
    // sent to a name that is nowhere on screen, and this fails.
    EXPECT_TRUE(l.composeUueTooLarge("300", "200").contains(l.postFileAction()))
        << l.postFileAction().toStdString();
    EXPECT_TRUE(l.composeFileRequestToBoss().contains(l.fileRequestTitle()))
        << l.fileRequestTitle().toStdString();
    EXPECT_TRUE(l.attrFileUpdateRequestHint().contains(l.attrFileRequest()));
    // "Settings → Nodelist" names the settings section, whose title is the nodelist tab's word.
    EXPECT_TRUE(l.nodelistBrowserEmpty().contains(l.nodelistComposePickNodelist()));
    EXPECT_TRUE(l.nodelistBrowserNoIndex().contains(l.nodelistComposePickNodelist()));
  }
  const auto& en = lang("en");
  // The reasons are separate texts joined by the caller and inserted as one value, so each has to
  // read well in the middle of a sentence: in lower case and without a full stop.
  EXPECT_EQ(
      en.nodelistImportRefused(en.nodelistReasonNoZone() + ", " + en.nodelistReasonNoEntries()),
      "This file cannot be installed: no Zone line, no entries.");
  EXPECT_EQ(en.composeFooterSummary(en.composeFooterSignatureItem(2) + " · " +
                                    en.composeFooterTearlineItem() + " · " +
                                    en.composeFooterOriginItem()),
            "Appended when sent: signature (2 lines) · tearline · origin");
  EXPECT_EQ(
      en.composeUueTooLarge("300", "200"),
      "File is 300 KB — too big for one message (200 KB max). Use “Post file…” on the message list to "
      "split it into sections.");
}

// Each Russian text is searched for words that the point community does not use. An entry that
// needs such a word is exempted by its key, and just from that one pattern, so the other patterns
// still apply to it.
TEST(ReadingComposingTexts, RussianTextsUseTheWordsOfRussianPoints) {
  // One word for one thing, as Russian points say it: поинт, нода, эха (or эхоконференция),
  // арефикс, тирлайн and ориджин; "область" only where it means a scope, and the robot's English
  // names only where the user types them.
  struct Word {
    // A pattern without word boundaries matches anywhere in a text, so it covers all endings of a
    // word. The second pattern below lists its endings between boundaries instead, so that longer
    // words containing the same letters are not refused.
    const char* pattern;
    QSet<QString> keysAllowed;
  };
  const Word refused[] = {
      {"[Пп]ойнт", {}},
      {"\\b[Уу]з(ел|ла|лу|лом|ле|лы|лов|лам|лах)\\b", {}},
      {"[Оо]бласт", {"geekCatType", "scoreScopeEmptyError", "scoreScopeHelp"}},
      {"[Aa]rea[Ff]ix", {"serverEditAreafixRobotHint"}},
      {"tearline|origin|tagline", {}},
  };
  int checked = 0;
  for (const auto& raw : l10n_index::rawTexts()) {
    // The texts of all areas are gone through, not just those of the screens tested in this suite.
    if (raw.language != "ru") continue;
    ++checked;
    for (const Word& w : refused) {
      if (w.keysAllowed.contains(raw.key)) continue;
      // The Unicode option is needed for the boundaries: without it \b counts just ASCII letters
      // as word characters, finds no boundary beside a Cyrillic letter, and the pattern would
      // never match, so the check would pass on any text.
      EXPECT_FALSE(raw.text.contains(QRegularExpression(
          QString::fromUtf8(w.pattern), QRegularExpression::UseUnicodePropertiesOption)))
          << raw.key.toStdString() << ": " << raw.text.toStdString();
    }
  }
  // Guards the loop itself: if the language were labelled differently or the index came back
  // short, nothing would be searched and the test would pass without having checked anything.
  EXPECT_GT(checked, 1000);
  const auto& ru = lang("ru");
  EXPECT_EQ(ru.welcomeIdentityPoint(), "Поинт");
  EXPECT_EQ(ru.welcomeIdentityNode(), "Нода");
  EXPECT_EQ(ru.nodelistCardPointOf(12, "2:5020/100"), "Поинт 12 ноды 2:5020/100");
  EXPECT_EQ(ru.groupListMenuAreafixList(), "Арефикс: список эх");
}

TEST(ReadingComposingTexts, EachLanguageQuotesNamesInItsOwnMarks) {
  // English and Dutch put quoted names in curly double quotes, Catalan, Spanish and Russian in
  // guillemets; the straight quotes of a few texts are part of their wording.
  const QSet<QString> areas = {"messages", "compose", "uploads", "nodelists", "address_book"};
  // The raw texts are matched here by key and language, while the area is read from the key index,
  // so the keys of the wanted areas are collected first.
  QSet<QString> keysOfTheseAreas;
  for (const auto& k : l10n_index::keys())
    if (areas.contains(k.area)) keysOfTheseAreas.insert(k.key);
  int curly = 0;
  int guillemets = 0;
  for (const auto& raw : l10n_index::rawTexts()) {
    if (!keysOfTheseAreas.contains(raw.key)) continue;
    SCOPED_TRACE((raw.key + " " + raw.language).toStdString());
    const bool curlyLanguage = raw.language == "en" || raw.language == "nl";
    const bool hasCurly = raw.text.contains(QChar(0x201C)) || raw.text.contains(QChar(0x201D));
    const bool hasGuillemets = raw.text.contains(QChar(0x00AB)) || raw.text.contains(QChar(0x00BB));
    // A text may have no quotation marks at all; what is refused is the other group's kind. In the
    // Dutch text “Alex” is right, and «Alex» would fail.
    EXPECT_FALSE(curlyLanguage ? hasGuillemets : hasCurly);
    // As many opening marks as closing ones, which catches a mark lost in translation or the same
    // mark typed twice. The order of the marks is not checked.
    EXPECT_EQ(raw.text.count(curlyLanguage ? QChar(0x201C) : QChar(0x00AB)),
              raw.text.count(curlyLanguage ? QChar(0x201D) : QChar(0x00BB)));
    // A bool adds 0 or 1, so these count the texts that contain such marks and not the marks
    // themselves.
    curly += hasCurly;
    guillemets += hasGuillemets;
  }
  // Keeps the test from passing on nothing: were the area names or language codes to change, the
  // loop would skip its texts and both counts would stay low.
  EXPECT_GT(curly, 20);
  EXPECT_GT(guillemets, 20);
}

}  // namespace
}  // namespace lw
