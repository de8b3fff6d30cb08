// Cost of the Cyrillic mojibake repair: 20,000 mixed subjects, one 64 KB Cyrillic body, and the
// worst case, one long line of non-ASCII characters, at 16K and 256K code units (linear when the time per
// code unit stays the same). Prints one line per figure; each time is the best of several runs.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "core/charset/charset_registry.h"
#include "core/charset/mojibake_repair.h"
#include "core/text/utf8.h"

using namespace lw;

namespace {

constexpr int kRuns = 5;
volatile qsizetype gSink = 0;

const CharsetCodecRegistry& registry() {
  static const CharsetCodecRegistry r = CharsetCodecRegistry::standard();
  return r;
}

QString shownAs(const QString& text, const char* writtenIn, const char* shownThrough) {
  const QByteArray bytes = QString::fromLatin1(writtenIn) == u"UTF-8"
                               ? encodeUtf8(text)
                               : registry().lookup(QString::fromLatin1(writtenIn))->encode(text);
  return registry().lookup(QString::fromLatin1(shownThrough))->decode(bytes);
}

template <typename F>
double bestSeconds(F&& f) {
  return lw::bench::bestSeconds(kRuns, f);
}

// Subjects as a point sees them: ASCII, sound Russian, and the usual kinds of damage.
std::vector<QString> mixedSubjects(int count) {
  const QStringList russian = {
      QString::fromUtf8("Re: Настройка поинта и почтовых программ"),
      QString::fromUtf8("Новости сети за неделю"),
      QString::fromUtf8("Вопрос про кодировки в эхе"),
      QString::fromUtf8("Привет всем!"),
  };
  const QStringList ascii = {QStringLiteral("Re: binkp session log"),
                             QStringLiteral("Weekly nodelist diff")};
  struct Damage {
    const char* writtenIn;
    const char* shownThrough;
  };
  const Damage damage[] = {{"UTF-8", "CP1251"}, {"UTF-8", "KOI8-R"},  {"UTF-8", "CP866"},
                           {"CP866", "CP1251"}, {"KOI8-R", "CP1251"}, {"CP1251", "CP866"}};
  std::vector<QString> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const QString n = QStringLiteral(" #%1").arg(i);
    switch (i % 4) {
      case 0:
        out.push_back(ascii[i / 4 % ascii.size()] + n);
        break;
      case 1:
        out.push_back(russian[i / 4 % russian.size()] + n);
        break;
      default: {
        const Damage& d = damage[i / 2 % std::size(damage)];
        out.push_back(shownAs(russian[i / 3 % russian.size()] + n, d.writtenIn, d.shownThrough));
      }
    }
  }
  return out;
}

// About 64 KB (UTF-16 code units) of Russian prose written in KOI8-R and shown as CP1251, with a
// quoted UTF-8 line shown as CP1251 every fifth line.
QString damagedBody() {
  const QString line = QString::fromUtf8(
      "Сегодня мы получили новое сообщение от нашего старого друга, он пишет о погоде.");
  const QString quoted = QString::fromUtf8(" > Спасибо за ответ, всё работает как надо.");
  QString body;
  for (int i = 0; body.size() < 65536; ++i)
    body += (i % 5 == 4 ? shownAs(quoted, "UTF-8", "CP1251") : shownAs(line, "KOI8-R", "CP1251")) +
            u'\n';
  return body;
}

// One line of `units` non-ASCII characters in words of seven, the damage of CP866 shown as
// CP1251 and of UTF-8 shown as KOI8-R taking turns.
QString longHighLine(qsizetype units) {
  const QString a = shownAs(QString::fromUtf8("сообщение"), "CP866", "CP1251");
  const QString b = shownAs(QString::fromUtf8("пр"), "UTF-8", "KOI8-R");
  QString line;
  while (line.size() < units) line += a + b.left(1) + u' ' + b;
  line.truncate(units);
  return line;
}

double perUnitNs(const QString& text) {
  const double s = bestSeconds([&] { gSink = gSink + repairMojibake(text).text.size(); });
  return s * 1e9 / static_cast<double>(text.size());
}

}  // namespace

int main() {
  const std::vector<QString> subjects = mixedSubjects(20000);
  int changed = 0;
  for (const QString& s : subjects) changed += repairMojibake(s).changed() ? 1 : 0;
  const double subjectSeconds = bestSeconds([&] {
    for (const QString& s : subjects) gSink = gSink + repairMojibake(s).text.size();
  });
  std::printf("20000 mixed subjects: %.1f ms (%.2f us per subject, %d repaired)\n",
              subjectSeconds * 1e3, subjectSeconds * 1e6 / 20000.0, changed);

  const QString body = damagedBody();
  const MojibakeRepair repaired = repairMojibake(body);
  const double bodySeconds = bestSeconds([&] { gSink = gSink + repairMojibake(body).text.size(); });
  std::printf("64 KB Cyrillic body (%lld units, notes %s): %.2f ms\n",
              static_cast<long long>(body.size()), qPrintable(repaired.notes.join(u',')),
              bodySeconds * 1e3);

  const double small = perUnitNs(longHighLine(16384));
  const double large = perUnitNs(longHighLine(262144));
  std::printf(
      "long line of non-ASCII characters: %.0f ns/unit at 16K units, %.0f ns/unit at 256K "
      "(ratio %.2f, 1.00 is linear)\n",
      small, large, large / small);
  return 0;
}
