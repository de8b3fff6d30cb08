/*
 * Orders nodelist issues, turns them into dates and names, and supplies the year a bare day number
 * lacks.
 */
#include "nodelist/nodelist_issue.h"

#include <QDate>
#include <QHashFunctions>
#include <QTimeZone>

namespace lw {

namespace {
namespace nodelist_issue_detail {

QString threeDigits(int n) {
  // Pads without cutting: 5 gives "005", while a number of four digits stays whole.
  return QString::number(n).rightJustified(3, u'0');
}

}  // namespace nodelist_issue_detail
}  // namespace

int NodelistIssue::compareTo(const NodelistIssue& other) const {
  if (year != other.year) return year < other.year ? -1 : 1;
  if (day != other.day) return day < other.day ? -1 : 1;
  return 0;
}

QDateTime NodelistIssue::date() const {
  // Day 366 of a common year rolls over: 2023 gives 1 January 2024.
  return QDateTime(QDate(year, 1, 1).addDays(day - 1), QTime(0, 0), Qt::UTC);
}

QString NodelistIssue::fileName() const {
  return QStringLiteral("nodelist.") + nodelist_issue_detail::threeDigits(day);
}

QString NodelistIssue::toString() const {
  return QString::number(year) + u'.' + nodelist_issue_detail::threeDigits(day);
}

NodelistIssue NodelistIssue::assumeYear(int day, const QDateTime& now) {
  const QDate today = now.toUTC().date();
  const int currentDay = int(QDate(today.year(), 1, 1).daysTo(today)) + 1;
  // On 5 January 2024, day 5 stays in 2024 and day 6 falls in 2023.
  return NodelistIssue(day > currentDay ? today.year() - 1 : today.year(), day);
}

size_t qHash(const NodelistIssue& issue, size_t seed) {
  return qHashMulti(seed, issue.year, issue.day);
}

}  // namespace lw
