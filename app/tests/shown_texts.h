// What a screen says, for the tests of a change of language: every text it shows or names
// (labels, button texts, tool tips, accessible names and descriptions, placeholders, window
// titles, its actions' texts, and the texts of its lists' rows), keyed by where it sits. Two
// screens built alike give the same keys, so a screen relabelled in a new language can be
// compared with one opened in that language.
//
//   EXPECT_EQ(shownTexts(relabelled), shownTexts(freshInRussian));
#pragma once

#include <QMap>
#include <QString>

class QWidget;

namespace lw::testing {

// The texts below `root` (itself included), by the object names (or class names) down from it,
// counted among siblings of that name, then the property ("|name", "|tip", "|text", …); a row
// of a list adds "@<row>:<role>". Objects deleted later are dropped first.
QMap<QString, QString> shownTexts(QWidget* root);

// The keys whose texts differ between the two, or that only one has, one a line.
QString textDifferences(const QMap<QString, QString>& got, const QMap<QString, QString>& want);

}  // namespace lw::testing
