/*
 * Builds the bundle name: base "00010002" on a Wednesday gives "00010002.we0", while an invalid
 * date, whose day is 0, falls back to "mo".
 */
#include "ftn/arcmail.h"

namespace lw {

QString arcmailBundleName(const QString& base, const QDateTime& time) {
  static const char* const kDays[] = {"mo", "tu", "we", "th", "fr", "sa", "su"};
  const int day = time.date().dayOfWeek();  // 1 = Monday
  const QString letters =
      day >= 1 && day <= 7 ? QString::fromLatin1(kDays[day - 1]) : QStringLiteral("mo");
  return base + u'.' + letters + u'0';
}

}  // namespace lw
