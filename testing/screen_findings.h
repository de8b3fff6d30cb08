// What the screen check of the widget tests finds on a screenshot state, the known findings that
// an issue is to mend, and the report of them all.
//
// The known findings are listed one by one in testing/data/screen_check_known.txt:
//
//   # <screen> <widget> <kind> #<issue> <what is wrong>
//   server-edit-new-* loginField height #124 the login field is laid out with zero height
//
// <screen> is a screenshot name, which covers its 2x shot too; a "-*" (or "_*") at its end, and a
// "*" nowhere else, stands for the rest of the name, so that one line covers the light, dark,
// Russian and 2x states of one screen. <widget> and <kind> are exact: nothing is waived for every
// screen, every widget or every finding of a kind.
//
// Every finding, known or not, is written to <build>/screenshots/screen-check.txt, one per line
// (screen, kind, widget, numbers, the issue of a known one); each test process starts the file
// afresh.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace lw::testing {

enum class ScreenFindingKind {
  height,   // an input, button or label lower than its minimum size hint or one line of its font
  outside,  // a widget not inside its window
  covered,  // a control overlapped by a sibling stacked above it
  cut,      // a label's text wider or taller than the label, where it does not elide by design
  unnamed,  // a focusable widget without an accessible name
  icon,     // an icon name that resolves to no icon
  alike,    // a choice control that draws its selected and unselected states alike
};

// "height", "outside", …: the kind's word in the known-findings file and the report.
QString screenFindingKindName(ScreenFindingKind kind);
std::optional<ScreenFindingKind> screenFindingKindFromName(const QString& name);

struct ScreenFinding {
  QString screen;  // the screenshot's name
  QString widget;  // the object name, else the class and its path from a named ancestor
  ScreenFindingKind kind = ScreenFindingKind::height;
  QString detail;  // the numbers: heights, rectangles, text widths, the icon name
  // "<screen>: <kind> <widget>: <detail>".
  QString text() const;
  bool operator==(const ScreenFinding&) const = default;
};

// One line of the known-findings file.
struct KnownScreenFinding {
  QString screen;  // a screenshot name, or a prefix of one followed by "*"
  QString widget;
  ScreenFindingKind kind = ScreenFindingKind::height;
  QString issue;  // "#124"
  QString note;
  bool matches(const ScreenFinding& finding) const;
};

// The entries of a known-findings file's text; blank lines and lines starting with "#" are
// skipped. A line that does not follow the rules is left out and described in `errors`.
QList<KnownScreenFinding> parseKnownScreenFindings(const QString& text, QStringList* errors);

// Writes `findings` to the report, each known one with its issue, and returns those that the
// known-findings file does not list. The file is read once per process; a malformed line fails
// the test running at the time.
QList<ScreenFinding> recordScreenFindings(const QList<ScreenFinding>& findings);

}  // namespace lw::testing
