// The reader's measured geometry: the default width of the date column, and whether the desktop
// shell shows a pane it keeps alive.
#pragma once

#include <QDateTime>
#include <QFont>
#include <QString>
#include <functional>

#include "backend/desktop/message_columns.h"
#include "backend/reader/reader_types.h"

class QWidget;

namespace lw {

class DateStamps;

// The date column's width when the user chose none: the widest of the twelve dates "28th of each
// month of 2026 at 23:59:59" in the look's date font (the monospace face at T − 4), + 16, kept to
// 120 .. max(120, 0.35 × listWidth). Measured once per key: `formatterKey` names what the date
// text depends on (pattern, locales, 24-hour flag), the rest of the key is added here.
double dateColumnDefaultWidth(const std::function<QString(const QDateTime&)>& dateText,
                              const QString& formatterKey, ListLook look, double listWidth,
                              double textSize, const QFont& ambient = QFont());

// The date text of the message list's rows: the date settings' message form.
std::function<QString(const QDateTime&)> messageDateText(const DateStamps& stamps);
// The columns a list lays out: `spec` as it stands, or, when the user gave the date column no
// width, the same columns with the default date width of `stamps` in the look's date font (text
// size `textSize`) for a list `listWidth` wide.
MessageColumnsSpec withDefaultDateWidth(const MessageColumnsSpec& spec, const DateStamps& stamps,
                                        ListLook look, double listWidth, double textSize);

// A pane the shell keeps alive but hides carries the flag false; views under it read it.
class PaneVisibility {
 public:
  // Sets the flag on `pane`; hidden panes also leave the focus chain.
  static void set(QWidget* pane, bool visible);
  // The flag of the nearest enclosing pane that carries one; true when none does.
  static bool of(const QWidget* widget);
};

}  // namespace lw
