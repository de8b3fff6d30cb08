// The geometry of the message list's column style: fitting the chosen columns to the list's
// width, the default width of the date column, the positions used while a column is dragged,
// sorting by a header click and the items of the column chooser. Nothing here draws.
//
// x positions are in the coordinates of the header and of a row: the marks column spans 0 to 20,
// the first laid-out column starts at 20.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

#include "backend/desktop/message_columns.h"
#include "backend/reader/reader_rows.h"
#include "backend/reader/reader_types.h"

namespace lw {

inline constexpr double kMarksColumnWidth = 20;
inline constexpr double kColumnsRightMargin = 4;
inline constexpr double kSubjectMinWidth = 160;
inline constexpr double kColumnMinWidth = 40;
inline constexpr double kColumnMaxWidth = 600;
inline constexpr double kListHeaderHeight = 26;
// The grips between columns, and the distance a mouse moves before a header cell drags.
inline constexpr double kColumnGripWidth = 6;
inline constexpr double kColumnDragThreshold = 6;

// The width a column has without a user width (0 for the subject, which takes the rest).
double defaultColumnWidth(MessageColumn column);
// The sort a column's header sorts by: subject, from and date sort; to and score do not.
std::optional<MessageSortMode> columnSortMode(MessageColumn column);
// Date and score are right-aligned.
bool columnRightAligned(MessageColumn column);

// The columns laid out for one list width, in display order, the subject included.
struct ColumnLayout {
  QList<MessageColumn> columns;
  QList<double> widths;

  // The column's width, 0 when it is not laid out.
  double widthOf(MessageColumn column) const;
  bool has(MessageColumn column) const { return columns.contains(column); }
  int indexOf(MessageColumn column) const { return int(columns.indexOf(column)); }
  bool operator==(const ColumnLayout&) const = default;
};

// Fits the column set (`spec`) to a list `width` wide; none when less than the subject's minimum is
// left for the columns (the list then draws cards). Columns that do not fit are removed in the
// order score, to, from, date; the rest shrink in proportion down to their minimum.
std::optional<ColumnLayout> columnLayout(const MessageColumnsSpec& spec, double width);

// The left edge of the column at `index`; for an index equal to the column count, the right
// edge of the last column.
double columnBoundary(const ColumnLayout& layout, int index);
// The number of columns whose centre lies left of x.
int columnDropIndex(const ColumnLayout& layout, double x);
// The order after dropping `column` at the drop index, or none when that changes nothing (the
// column is absent, or dropped onto its own slot or just right of it).
std::optional<QList<MessageColumn>> columnsAfterDrop(const ColumnLayout& layout,
                                                     MessageColumn column, int drop);
// The column under x, or none (the marks column and the margin have none).
std::optional<MessageColumn> columnAt(const ColumnLayout& layout, double x);
// The order after swapping `column` with its neighbour on the left (or right), or none when it
// is not laid out or has no neighbour there.
std::optional<QList<MessageColumn>> columnsAfterMove(const ColumnLayout& layout,
                                                     MessageColumn column, bool left);
// Where the grip of a non-subject column sits (its centre): on the edge towards the subject.
// Dragging it by dx changes the width by `direction × dx`: +1 at right edges, -1 at left edges.
struct ColumnGrip {
  MessageColumn column;
  double centre;
  int direction;
};
QList<ColumnGrip> columnGrips(const ColumnLayout& layout);
// The working width of a grip after a movement, kept to 40..600.
double draggedColumnWidth(double workingWidth, int direction, double dx);
// The width a grip drag starts from: the user width, else the default.
double specifiedColumnWidth(const MessageColumnsSpec& spec, MessageColumn column);

// The sort after clicking a header label: the direction flips when the mode is already current,
// else the mode changes and the direction stays.
MessageSortChoice sortAfterHeaderClick(const MessageSortChoice& current, MessageSortMode clicked);

// The indent of the subject cell of a row at `depth` in a column `columnWidth` wide.
double columnSubjectIndent(int depth, double columnWidth);
// The indent of a card row: depth × 10, but no more than leaves the subject room for its
// minimum beside the score, date (at most half the width) and unread parts.
double cardRowIndent(int depth, double width, double scorePart, double datePart, double unreadPart,
                     double subjectMinimum);

// The date column's default width from the widest measured date text: + 16, at least 120 and
// at most the larger of 120 and 0.35 × the list width.
double clampedDateColumnWidth(double measured, double listWidth);

// The measured date widths by key; emptied before a 17th key is stored.
class DateWidthMemo {
 public:
  static constexpr int kCapacity = 16;
  std::optional<double> lookup(const QString& key) const;
  void store(const QString& key, double width);
  int size() const { return int(_widths.size()); }

 private:
  QHash<QString, double> _widths;
};
// The process's memo.
DateWidthMemo& dateWidthMemo();

// The items of the column chooser opened at header x `x`.
struct ColumnChooserItem {
  enum Kind { moveLeft, moveRight, divider, toggle, reset };
  Kind kind;
  // The column moved or toggled (the column under the click for the moves).
  std::optional<MessageColumn> column;
  bool checked = false;
  // The object name: "column-move-left", "column-move-right", "column-<name>", "column-reset";
  // empty for dividers.
  QString key;
  bool operator==(const ColumnChooserItem&) const = default;
};
QList<ColumnChooserItem> columnChooserItems(const ColumnLayout& layout,
                                            const MessageColumnsSpec& spec, double x);

}  // namespace lw
