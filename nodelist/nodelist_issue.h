// The identity of one nodelist issue: its year and its day of the year.
#pragma once

#include <QDateTime>
#include <QString>
#include <compare>

namespace lw {

// Compared by value; ordered by year, then day.
struct NodelistIssue {
  int year = 0;
  int day = 0;  // 1 to 366

  NodelistIssue() = default;
  NodelistIssue(int year, int day) : year(year), day(day) {}

  int compareTo(const NodelistIssue& other) const;
  bool isAfter(const NodelistIssue& other) const { return compareTo(other) > 0; }
  // Midnight UTC of 1 January of the year plus day - 1 days.
  QDateTime date() const;
  // "nodelist.005".
  QString fileName() const;
  // "2024.005".
  QString toString() const;

  // The issue of a day number without a year: the previous year when the day lies after the
  // current day of the year of `now` (taken in UTC), else the current year.
  static NodelistIssue assumeYear(int day, const QDateTime& now);

  bool operator==(const NodelistIssue& other) const = default;
  auto operator<=>(const NodelistIssue& other) const = default;
};
size_t qHash(const NodelistIssue& issue, size_t seed = 0);

}  // namespace lw
