// Cyrillic mojibake repair: UTF-8 shown through an 8-bit code page, gateway losses, and the
// order in which the UTF-8 passes and the swap pass run.
#include <gtest/gtest.h>

#include "core/charset/charset_registry.h"
#include "core/charset/charset_tables.h"
#include "core/charset/mojibake_repair.h"
#include "core/text/utf8.h"

using namespace lw;

namespace {
namespace mojibake_repair_test_detail {

const CharsetCodecRegistry& registry() {
  static const CharsetCodecRegistry r = CharsetCodecRegistry::standard();
  return r;
}

QString u8(const char* s) {
  return QString::fromUtf8(s);
}

// Readable failure output.
std::string show(const QString& s) {
  return s.toStdString();
}
std::string show(const QStringList& l) {
  return l.join(u" | ").toStdString();
}

// The UTF-8 bytes of `text` shown through a code page.
QString utf8Shown(const QString& text, const char* codePage) {
  return registry().lookup(QString::fromLatin1(codePage))->decode(encodeUtf8(text));
}

QString shownAs(const QString& text, const char* writtenIn, const char* shownThrough) {
  const QByteArray bytes = registry().lookup(QString::fromLatin1(writtenIn))->encode(text);
  return registry().lookup(QString::fromLatin1(shownThrough))->decode(bytes);
}

// The KOI8-R character of a byte.
QChar koi(int byte) {
  return QChar(static_cast<char16_t>(koi8rHigh()[static_cast<size_t>(byte - 0x80)]));
}

const QString& sentence() {
  static const QString s = u8("Сегодня мы получили новое сообщение от нашего старого друга");
  return s;
}

TEST(MojibakeRepair, Utf8ReadingsWithTheirNotes) {
  struct Case {
    const char* what;
    QString text;
    QString repaired;
    QStringList notes;
  };
  const Case cases[] = {
      {"CP1251", u8("РџСЂРёРІРµС‚"), u8("Привет"), {u8("CP1251>UTF-8")}},
      {"KOI8-R", utf8Shown(sentence(), "KOI8-R"), sentence(), {u8("KOI8-R>UTF-8")}},
      {"CP866", utf8Shown(sentence(), "CP866"), sentence(), {u8("CP866>UTF-8")}},
      // новое has the same bytes in CP866 and CP437: CP866 reads it first, CP437 the rest.
      {"CP437", utf8Shown(sentence(), "CP437"), sentence(), {u8("CP866>UTF-8"), u8("CP437>UTF-8")}},
      {"CP1252", u8("cafÃ©"), u8("café"), {u8("CP1252>UTF-8")}},
      {"ISO-8859-1 C1 bytes",
       utf8Shown(u8("Привет"), "ISO-8859-1"),
       u8("Привет"),
       {u8("CP1252>UTF-8")}},
      {"emoji", utf8Shown(u8("ok 😀 ok"), "CP1252"), u8("ok 😀 ok"), {u8("CP1252>UTF-8")}},
      {"two lines, two code pages",
       u8("Тема: ") + utf8Shown(u8("Привет"), "CP1251") + u8("\r\n") +
           utf8Shown(sentence(), "CP866"),
       u8("Тема: Привет\r\n") + sentence(),
       {u8("CP866>UTF-8"), u8("CP1251>UTF-8")}},
      {"twice through CP1251",
       utf8Shown(utf8Shown(u8("Привет, друг! Как дела?"), "CP1251"), "CP1251"),
       u8("Привет, друг! Как дела?"),
       {u8("CP1251>UTF-8"), u8("CP1251>UTF-8")}},
  };
  for (const Case& c : cases) {
    const MojibakeRepair r = repairMojibake(c.text);
    EXPECT_EQ(show(r.text), show(c.repaired)) << c.what;
    EXPECT_EQ(show(r.notes), show(c.notes)) << c.what;
    EXPECT_TRUE(r.changed()) << c.what;
  }
}

TEST(MojibakeRepair, TextLeftAsGiven) {
  const QString cases[] = {
      u8("plain ASCII, nothing to do"),
      sentence(),
      u8("Привет — мир, ёлка! №5 «ок»"),
      u8("РёРё"),  // would read as ии, but ё and Р are ordinary letters: not looked at
      u8("x\u00C3y \u00D0z"),      // lone high code units are never read
      u8("РџСЂРёРІРµС and more"),  // cut in the middle of a line: no shortened reading
  };
  for (const QString& text : cases) {
    const MojibakeRepair r = repairMojibake(text);
    EXPECT_EQ(show(r.text), show(text));
    EXPECT_TRUE(r.notes.isEmpty()) << r.notes.join(u',').toStdString();
    EXPECT_FALSE(r.changed());
    EXPECT_EQ(r.text.constData(), text.constData()) << "the very text given";
  }
}

TEST(MojibakeRepair, CapitalYoSendsTheLineOn) {
  const MojibakeRepair r = repairMojibake(u8("РЁРё"));
  EXPECT_EQ(show(r.text), show(u8("Ши")));
  EXPECT_EQ(r.notes, QStringList{u8("CP1251>UTF-8")});
}

TEST(MojibakeRepair, LineCutInItsLastByte) {
  struct Case {
    QString text;
    QString repaired;
  };
  const Case cases[] = {
      {u8("РџСЂРёРІРµС"), u8("Приве")},
      {u8("РџСЂРёРІРµС  \r"), u8("Приве  \r")},
      {u8("x РёР№Р"), u8("x ий")},
      // The shortened reading й of the last run is weak, so that run stays.
      {u8("РёРё Р№Р"), u8("ии Р№Р")},
  };
  for (const Case& c : cases) {
    const MojibakeRepair r = repairMojibake(c.text);
    EXPECT_EQ(show(r.text), show(c.repaired));
    EXPECT_EQ(r.notes, QStringList{u8("CP1251>UTF-8")});
  }
}

TEST(MojibakeRepair, GatewayLossesInKoi8Readings) {
  // UTF-8 shown as KOI8-R, where a gateway wrote an unconvertible character as "?", "No" or "(C)".
  const QString privet = utf8Shown(u8("Привет"), "KOI8-R");
  ASSERT_EQ(privet[0], u'п');
  QString lostQuestion = privet;
  lostQuestion[1] = u'?';
  const QString spasibo = utf8Shown(u8("Спасибо, друг"), "KOI8-R");
  QString copyright = spasibo;
  copyright.replace(koi(0xBF), u8("(C)"));
  QString numero = spasibo;
  numero.replace(koi(0xBF), u8("No"));
  struct Case {
    const char* what;
    QString text;
    QString repaired;
  };
  const Case cases[] = {
      {"?", lostQuestion + u8(" мир"), u8("\uFFFDривет мир")},
      {"(C)", copyright, u8("Спасибо, друг")},
      {"No", numero, u8("Спасибо, друг")},
  };
  for (const Case& c : cases) {
    const MojibakeRepair r = repairMojibake(c.text);
    EXPECT_EQ(show(r.text), show(c.repaired)) << c.what;
    EXPECT_EQ(show(r.notes), show(QStringList{u8("KOI8-R>UTF-8")})) << c.what;
  }
}

TEST(MojibakeRepair, GatewayCombinations) {
  const QString lead = u8("п");  // KOI8-R 0xD0
  const QString Yi = u8("Ї");    // 0x93 or 0xB7
  const QString Ye = u8("Є");    // 0xB4, 0x94 or 0x99
  struct Case {
    const char* what;
    QString text;
    std::optional<QString> reading;
  };
  const Case cases[] = {
      // д Г has a lower-case letter before a capital: the next combination changes the first
      // position (Д Г), not the second (д з).
      {"first position fastest", lead + Ye + lead + Yi, u8("ДГ")},
      // Every combination shows lower before upper: the first one is kept.
      {"first decoding kept", lead + koi(0xB0) + lead + Yi + lead + koi(0x94), u8("аГД")},
      {"64 combinations", (lead + Yi).repeated(6), u8("ГГГГГГ")},
      {"81 combinations", (lead + Ye).repeated(4), std::nullopt},
      {"54 combinations", (lead + Ye).repeated(3) + lead + Yi, u8("ДДДГ")},
      {"lost byte after a lead", lead + QChar(0xE000) + lead + koi(0xB0), u8("\uFFFDа")},
      {"lost byte without a lead", QChar(0xE000) + lead + koi(0xB0), std::nullopt},
      {"no candidate", lead + u8("Ж"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mojibake_repair::readGatewayKoi8(c.text, 0, c.text.size()), c.reading) << c.what;
  }
}

TEST(MojibakeRepair, SecondUtf8PassOnlyAfterASwap) {
  // The swap restores the sentence and turns the last word into UTF-8 shown as CP866, which the
  // second UTF-8 pass then reads.
  const QString word = utf8Shown(u8("Привет"), "CP866");
  const QString line = shownAs(sentence() + u' ' + word, "CP866", "CP1251");
  const MojibakeRepair r = repairMojibake(line);
  EXPECT_EQ(show(r.text), show(sentence() + u8(" Привет")));
  EXPECT_EQ(r.notes, (QStringList{u8("CP1251>CP866"), u8("CP866>UTF-8")}));

  // An emoji four times through CP866 beside a sentence once through CP866: three attempts leave
  // the emoji one layer deep (ЁЯША), and as the swap pass changes nothing the UTF-8 passes do not
  // run again for the fourth layer.
  QString emoji = u8("😀");
  for (int i = 0; i < 4; ++i) emoji = utf8Shown(emoji, "CP866");
  const MojibakeRepair four = repairMojibake(utf8Shown(sentence(), "CP866") + u' ' + emoji);
  EXPECT_EQ(show(four.text), show(sentence() + u8(" ЁЯША")));
  EXPECT_EQ(show(four.notes), show(QStringList(3, u8("CP866>UTF-8"))));
  EXPECT_EQ(show(repairMojibake(u8("ЁЯША")).text), "😀");
}

TEST(MojibakeRepair, SwapDamageAndLineBreaks) {
  const QString damaged = shownAs(sentence(), "KOI8-R", "CP1251");
  const MojibakeRepair r = repairMojibake(damaged + u8("\r\n\r\n") + damaged + u8("\r"));
  EXPECT_EQ(show(r.text), show(sentence() + u8("\r\n\r\n") + sentence() + u8("\r")));
  EXPECT_EQ(r.notes, QStringList{u8("CP1251>KOI8-R")});
}

}  // namespace mojibake_repair_test_detail
}  // namespace
