/*
 * Sorts screen findings into known and new ones by comparing them with a list kept in the source
 * tree, and appends all of them to a text report. recordScreenFindings() is the entry point: it
 * loads the list through parseKnownScreenFindings() on first use, asks matches() for each pair and
 * returns the findings without an issue. The loaded list and the flag that the report has been
 * started are function statics, so they last for the process and are shared by its tests.
 */
#include "testing/screen_findings.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <gtest/gtest.h>

#include "testing/screenshots.h"
#include "testing/test_support.h"

namespace lw::testing {

namespace {
namespace screen_findings_detail {

// Names are turned back into kinds by searching this array, so a new kind must be added here as
// well as to the switch; otherwise lines using it are rejected as having no such kind.
constexpr ScreenFindingKind kKinds[] = {
    ScreenFindingKind::height, ScreenFindingKind::outside, ScreenFindingKind::covered,
    ScreenFindingKind::cut,    ScreenFindingKind::unnamed, ScreenFindingKind::icon,
    ScreenFindingKind::alike,
};

// The entries of testing/data/screen_check_known.txt, read on first use.
const QList<KnownScreenFinding>& knownFindings() {
  // The initialiser runs once, so its failures count against the test that happens to be running,
  // and later tests reuse the result. An unreadable file leaves the list empty, which makes every
  // finding new.
  static const QList<KnownScreenFinding> known = [] {
    const QString path = sourceDir() + QStringLiteral("/testing/data/screen_check_known.txt");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
      ADD_FAILURE() << "screen check: cannot read " << path.toStdString();
      return QList<KnownScreenFinding>();
    }
    QStringList errors;
    QList<KnownScreenFinding> out =
        parseKnownScreenFindings(QString::fromUtf8(file.readAll()), &errors);
    for (const QString& error : errors)
      ADD_FAILURE() << "screen check: " << path.toStdString() << ": " << error.toStdString();
    return out;
  }();
  return known;
}

// The report, started afresh by the first write of the process.
void writeReport(const QStringList& lines) {
  static bool started = false;
  QFile file(screenshotDir() + QStringLiteral("/screen-check.txt"));
  const QIODevice::OpenMode mode =
      QIODevice::WriteOnly | QIODevice::Text | (started ? QIODevice::Append : QIODevice::Truncate);
  if (!file.open(mode)) return;
  // Set only after a successful open, so a failed first attempt does not make the next one append
  // to an earlier process's report.
  started = true;
  QTextStream out(&file);
  for (const QString& line : lines) out << line << '\n';
}

}  // namespace screen_findings_detail
}  // namespace

QString screenFindingKindName(ScreenFindingKind kind) {
  switch (kind) {
    case ScreenFindingKind::height:
      return QStringLiteral("height");
    case ScreenFindingKind::outside:
      return QStringLiteral("outside");
    case ScreenFindingKind::covered:
      return QStringLiteral("covered");
    case ScreenFindingKind::cut:
      return QStringLiteral("cut");
    case ScreenFindingKind::unnamed:
      return QStringLiteral("unnamed");
    case ScreenFindingKind::icon:
      return QStringLiteral("icon");
    case ScreenFindingKind::alike:
      return QStringLiteral("alike");
  }
  return QString();
}

std::optional<ScreenFindingKind> screenFindingKindFromName(const QString& name) {
  for (ScreenFindingKind kind : screen_findings_detail::kKinds)
    if (screenFindingKindName(kind) == name) return kind;
  return std::nullopt;
}

QString ScreenFinding::text() const {
  return screen + QStringLiteral(": ") + screenFindingKindName(kind) + u' ' + widget +
         QStringLiteral(": ") + detail;
}

bool KnownScreenFinding::matches(const ScreenFinding& finding) const {
  if (finding.kind != kind || finding.widget != widget) return false;
  // "edit-*" is cut to "edit-", which matches "edit-dark" and "edit-dark@2x" alike, so this case
  // needs no handling of the suffix.
  if (screen.endsWith(u'*')) return finding.screen.startsWith(screen.chopped(1));
  // The shot at twice the pixels is of the same state.
  const QString state =
      finding.screen.endsWith(u"@2x") ? finding.screen.chopped(3) : finding.screen;
  // A finding on "login@2x" is compared as "login", so an entry without a star has to give the
  // name without "@2x".
  return state == screen;
}

QList<KnownScreenFinding> parseKnownScreenFindings(const QString& text, QStringList* errors) {
  static const QRegularExpression space(QStringLiteral("\\s+"));
  static const QRegularExpression issue(QStringLiteral("^#[0-9]+$"));
  QList<KnownScreenFinding> out;
  const QStringList lines = text.split(u'\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString line = lines[i].trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    const QStringList fields = line.split(space);
    const auto fail = [&](const QString& why) {
      errors->append(QStringLiteral("line %1: %2: %3").arg(QString::number(i + 1), why, line));
    };
    // Five fields mean that the note has at least one word.
    if (fields.size() < 5) {
      fail(QStringLiteral("wants <screen> <widget> <kind> #<issue> <what is wrong>"));
      continue;
    }
    KnownScreenFinding known;
    known.screen = fields[0];
    known.widget = fields[1];
    const std::optional<ScreenFindingKind> kind = screenFindingKindFromName(fields[2]);
    known.issue = fields[3];
    // The split also broke up the note; it is put together again with single spaces, whatever
    // spacing the file had.
    known.note = fields.mid(4).join(u' ');
    const bool states = known.screen.endsWith(u'*');
    const QString prefix = states ? known.screen.chopped(1) : known.screen;
    const bool separated = prefix.endsWith(u'-') || prefix.endsWith(u'_');
    // "edit-*" leaves "edit-" and passes. "edit*" has no separator before the star, "-*" leaves a
    // prefix of one character, and "e*t-*" has a second star, so all three are refused. This keeps
    // an entry from covering unrelated screens.
    if (prefix.contains(u'*') || (states && (!separated || prefix.size() < 2)) ||
        prefix.isEmpty()) {
      fail(QStringLiteral("a screen is named, and \"-*\" at its end stands for its states"));
    } else if (known.widget.contains(u'*')) {
      fail(QStringLiteral("a widget is named exactly"));
    } else if (!kind) {
      fail(QStringLiteral("no such kind \"%1\"").arg(fields[2]));
    } else if (!issue.match(known.issue).hasMatch()) {
      fail(QStringLiteral("the issue that mends it is \"#<number>\""));
    } else {
      // The kind is read only here, after the chain has ruled out an empty one. The chain also
      // limits a line to one error, that of the first broken rule.
      known.kind = *kind;
      out.append(known);
    }
  }
  return out;
}

QList<ScreenFinding> recordScreenFindings(const QList<ScreenFinding>& findings) {
  QList<ScreenFinding> unknown;
  QStringList lines;
  for (const ScreenFinding& finding : findings) {
    QString issue;
    // The search does not stop at a match, so when several entries fit, the issue of the last one
    // is reported.
    for (const KnownScreenFinding& known : screen_findings_detail::knownFindings())
      if (known.matches(finding)) issue = known.issue;
    // The parser accepts no entry without an issue number, so an empty text here can only mean
    // that nothing matched.
    if (issue.isEmpty()) unknown.append(finding);
    lines.append(QStringList{finding.screen, screenFindingKindName(finding.kind), finding.widget,
                             finding.detail, issue.isEmpty() ? QStringLiteral("new") : issue}
                     .join(u'\t'));
  }
  // Called even without findings, so that the first call of a process still empties the old
  // report.
  screen_findings_detail::writeReport(lines);
  return unknown;
}

}  // namespace lw::testing
