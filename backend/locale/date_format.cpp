/*
 * Turns times into text by fixed numeric forms, by a user pattern or by the platform locale's own
 * format. A pattern is split into tokens once and rendered from them; the platform form builds a
 * Qt format string instead. Both kinds are kept in one mutex-guarded cache, keyed by pattern,
 * locale and kind. An invalid formatter is cached too, and callers then use the numeric forms,
 * which need no locale.
 */
#include "backend/locale/date_format.h"

#include <QHash>
#include <QLocale>
#include <QMutex>
#include <memory>
#include <vector>

namespace lw {

namespace date_format_detail {

// Pads to two digits but never truncates, so 7 gives "07" and 123 stays "123"; years must be
// reduced before the call.
QString two(int v) {
  return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

enum class Field {
  literal,
  day,
  month,
  monthName,
  year,
  hour24,
  hour12,
  ampm,
  minute,
  second,
  weekday
};

// The width is the length of the letter run and selects padding or short and long names; the text
// is filled for literals only.
struct Token {
  Field field = Field::literal;
  int width = 1;
  QString text;
};

// A prepared formatter: the pattern's tokens in one locale, or none for an invalid pattern or a
// locale without date data.
struct Prepared {
  bool valid = false;
  bool system = false;
  std::vector<Token> tokens;
  QLocale locale;
  QString qtFormat;  // the system form's Qt pattern
};

// "d 'de' MMM" becomes day of width 1, the literal " de " and monthName of width 3. An unknown
// letter, an unclosed quote or too long a run rejects the whole pattern.
std::optional<std::vector<Token>> tokenize(const QString& pattern) {
  std::vector<Token> out;
  // Neighbouring literal pieces are merged, so a run of punctuation and quoted text takes one
  // token.
  auto literal = [&out](const QString& text) {
    if (!out.empty() && out.back().field == Field::literal) {
      out.back().text += text;
    } else {
      out.push_back({Field::literal, 1, text});
    }
  };
  for (qsizetype i = 0; i < pattern.size();) {
    const QChar c = pattern[i];
    if (c == u'\'') {
      // Tested before quoted text, so a doubled quote out here is a quote character and never an
      // empty quoted section.
      if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
        literal(QStringLiteral("'"));
        i += 2;
        continue;
      }
      // Quoted text up to the closing quote; two quotes inside stand for one.
      QString text;
      qsizetype j = i + 1;
      for (;; ++j) {
        // The pattern ended before the closing quote.
        if (j >= pattern.size()) return std::nullopt;
        if (pattern[j] != u'\'') {
          text += pattern[j];
        } else if (j + 1 < pattern.size() && pattern[j + 1] == u'\'') {
          text += u'\'';
          // Skips the second quote of the pair; the loop's own step skips the first.
          ++j;
        } else {
          break;
        }
      }
      literal(text);
      i = j + 1;
      continue;
    }
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (!letter) {
      literal(QString(c));
      ++i;
      continue;
    }
    qsizetype n = 1;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    Field field;
    switch (c.unicode()) {
      case u'd':
        field = Field::day;
        break;
      case u'M':
        // The run length decides between number and name: MM is 03, MMM is a short month name.
        field = n >= 3 ? Field::monthName : Field::month;
        break;
      case u'y':
        field = Field::year;
        break;
      case u'H':
        field = Field::hour24;
        break;
      case u'h':
        field = Field::hour12;
        break;
      case u'a':
        field = Field::ampm;
        break;
      case u'm':
        field = Field::minute;
        break;
      case u's':
        field = Field::second;
        break;
      case u'E':
        field = Field::weekday;
        break;
      default:
        return std::nullopt;
    }
    // No run may exceed four letters, and purely numeric fields other than the year stop at two,
    // so "ddd" and "HHH" are invalid while "yyy" passes and prints like "y".
    if (n > 4 || (field != Field::monthName && field != Field::weekday && field != Field::year &&
                  field != Field::ampm && n > 2)) {
      return std::nullopt;
    }
    out.push_back({field, int(n), {}});
    i += n;
  }
  return out;
}

// QLocale falls back to the C locale for a name it does not know, so C counts as real data only
// when it was asked for or when no name was given.
bool hasDateData(const QLocale& locale, const QString& name) {
  return locale.language() != QLocale::C || name == u"C" || name.isEmpty();
}

QString render(const Prepared& p, const QDateTime& time) {
  const QDate d = time.date();
  const QTime t = time.time();
  QString out;
  for (const Token& k : p.tokens) {
    switch (k.field) {
      case Field::literal:
        out += k.text;
        break;
      case Field::day:
        out += k.width == 2 ? two(d.day()) : QString::number(d.day());
        break;
      case Field::month:
        out += k.width == 2 ? two(d.month()) : QString::number(d.month());
        break;
      case Field::monthName:
        out += p.locale.monthName(d.month(),
                                  k.width == 4 ? QLocale::LongFormat : QLocale::ShortFormat);
        break;
      case Field::year:
        // The remainder takes the sign of the year, so 100 is added to keep it in 0 to 99: 2024
        // gives 24, and -5 gives 95.
        out += k.width == 2   ? two(((d.year() % 100) + 100) % 100)
               : k.width == 4 ? QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'))
                              : QString::number(d.year());
        break;
      case Field::hour24:
        out += k.width == 2 ? two(t.hour()) : QString::number(t.hour());
        break;
      case Field::hour12: {
        // Midnight and noon both show as 12; 13 becomes 1.
        const int h = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
        out += k.width == 2 ? two(h) : QString::number(h);
        break;
      }
      case Field::ampm:
        out += t.hour() < 12 ? p.locale.amText() : p.locale.pmText();
        break;
      case Field::minute:
        out += k.width == 2 ? two(t.minute()) : QString::number(t.minute());
        break;
      case Field::second:
        out += k.width == 2 ? two(t.second()) : QString::number(t.second());
        break;
      case Field::weekday:
        out += p.locale.dayName(d.dayOfWeek(),
                                k.width == 4 ? QLocale::LongFormat : QLocale::ShortFormat);
        break;
    }
  }
  return out;
}

// The cache of prepared formatters; used from the user-interface thread, locked all the same.
struct Cache {
  QMutex mutex;
  QHash<QString, std::shared_ptr<const Prepared>> formatters;
};

Cache& cache() {
  static Cache c;
  return c;
}

constexpr int kCacheLimit = 32;

// The lock is held while build runs, and the mutex is not recursive, so build must not call
// anything that uses this cache. The shared pointer keeps a formatter alive for its caller even if
// another call empties the map.
std::shared_ptr<const Prepared> formatterFor(const QString& pattern, const QString& locale,
                                             bool system, const std::function<Prepared()>& build) {
  // The null separators keep different pairs of pattern and locale from running together into the
  // same key.
  const QString key = pattern + QChar(0) + locale + QChar(0) + (system ? u'1' : u'0');
  QMutexLocker lock(&cache().mutex);
  auto& map = cache().formatters;
  if (auto it = map.constFind(key); it != map.constEnd()) return *it;
  // Empties everything instead of evicting one entry: the 33rd distinct key leaves a map of size
  // 1.
  if (map.size() >= kCacheLimit) map.clear();
  auto prepared = std::make_shared<const Prepared>(build());
  map.insert(key, prepared);
  return prepared;
}

bool blank(const QString& s) {
  return s.trimmed().isEmpty();
}

}  // namespace date_format_detail

using namespace date_format_detail;

QString fullNumericDate(const QDateTime& time) {
  const QDate d = time.date();
  return two(d.day()) + u'.' + two(d.month()) + u'.' + QString::number(d.year()) + u' ' +
         clockTime(time);
}

QString numericDate(const QDateTime& time) {
  const QDate d = time.date();
  return two(d.day()) + u'.' + two(d.month()) + u'.' + two(((d.year() % 100) + 100) % 100) + u' ' +
         two(time.time().hour()) + u':' + two(time.time().minute());
}

QString shortNumericDate(const QDateTime& time) {
  const QDate d = time.date();
  return two(d.day()) + u'.' + two(d.month()) + u' ' + two(time.time().hour()) + u':' +
         two(time.time().minute());
}

QString clockTime(const QDateTime& time) {
  const QTime t = time.time();
  return two(t.hour()) + u':' + two(t.minute()) + u':' + two(t.second());
}

// The fallback must be callable, since an empty std::function throws when invoked. It also handles
// an invalid time, which is checked on each call because the cached formatter knows nothing of the
// time.
QString formatDatePattern(const QString& pattern, const QDateTime& time,
                          const std::function<QString(const QDateTime&)>& fallback,
                          const std::optional<QString>& localeName) {
  const QString name = localeName.value_or(QString());
  const auto prepared = formatterFor(pattern, name, false, [&] {
    Prepared p;
    p.locale = name.isEmpty() ? QLocale() : QLocale(name);
    auto tokens = tokenize(pattern);
    p.valid = tokens.has_value() && hasDateData(p.locale, name);
    if (tokens) p.tokens = std::move(*tokens);
    return p;
  });
  if (!prepared->valid || !time.isValid()) return fallback(time);
  const QString text = render(*prepared, time);
  // A pattern of spaces or an empty one is valid to the tokenizer, so blank output is caught here.
  return blank(text) ? fallback(time) : text;
}

QString systemDateText(const QDateTime& time, const QString& platformLocale, bool withSeconds,
                       bool alwaysUse24HourFormat) {
  // Serves only as the cache key, so each option that changes the format must show in it: 24-hour
  // time with seconds gives "yMd jms/24".
  const QString skeleton = QStringLiteral("yMd ") +
                           (withSeconds ? QStringLiteral("jms") : QStringLiteral("jm")) +
                           (alwaysUse24HourFormat ? QStringLiteral("/24") : QString());
  const auto prepared = formatterFor(skeleton, platformLocale, true, [&] {
    Prepared p;
    p.system = true;
    p.locale = QLocale(platformLocale);
    p.valid = hasDateData(p.locale, platformLocale);
    // The locale's numeric date with the year in full, then its time.
    QString date = p.locale.dateFormat(QLocale::ShortFormat);
    // Widens a two-digit year, "dd/MM/yy" to "dd/MM/yyyy". The second test matters because "yyyy"
    // also contains "yy" and would otherwise become eight letters.
    if (date.contains(QStringLiteral("yy")) && !date.contains(QStringLiteral("yyyy"))) {
      date.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    }
    QString clock;
    if (alwaysUse24HourFormat) {
      clock = withSeconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
    } else {
      clock = p.locale.timeFormat(withSeconds ? QLocale::LongFormat : QLocale::ShortFormat);
      // The long form names the zone; the row keeps to hours, minutes and seconds.
      clock.remove(QStringLiteral(" t")).remove(u't');
      clock = clock.trimmed();
    }
    p.qtFormat = date + u' ' + clock;
    return p;
  });
  auto fallback = [&] { return withSeconds ? fullNumericDate(time) : numericDate(time); };
  if (!prepared->valid || !time.isValid()) return fallback();
  // Rendered by Qt from the format string; the token list stays empty for this kind.
  const QString text = prepared->locale.toString(time, prepared->qtFormat);
  return blank(text) ? fallback() : text;
}

// Takes the same lock as formatterFor, so it must not be called from a build function.
int dateFormatterCacheSize() {
  QMutexLocker lock(&cache().mutex);
  return int(cache().formatters.size());
}

}  // namespace lw
