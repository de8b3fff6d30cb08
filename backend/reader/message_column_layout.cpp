/*
 * Fits a column set into a list width, giving parallel lists of columns and widths, and answers
 * where edges, drops and grips fall by summing those widths from x = 20. columnLayout produces the
 * ColumnLayout that the hit, drop, move and grip functions read; none of them alters it, so a new
 * order or width shows only after another layout from a changed spec. Orders returned for a drop
 * or move hold laid-out columns alone. The only state kept between calls is the memo of date
 * widths.
 */
#include "backend/reader/message_column_layout.h"

#include <algorithm>
#include <cmath>

#include "core/runtime/enum_names.h"

namespace lw {

double defaultColumnWidth(MessageColumn column) {
  switch (column) {
    case MessageColumn::from:
      return 200;
    case MessageColumn::to:
      return 160;
    case MessageColumn::date:
      return 120;
    case MessageColumn::score:
      return 56;
    case MessageColumn::subject:
      break;
  }
  return 0;
}

std::optional<MessageSortMode> columnSortMode(MessageColumn column) {
  switch (column) {
    case MessageColumn::subject:
      return MessageSortMode::subject;
    case MessageColumn::from:
      return MessageSortMode::from;
    case MessageColumn::date:
      return MessageSortMode::date;
    case MessageColumn::to:
    case MessageColumn::score:
      break;
  }
  return std::nullopt;
}

bool columnRightAligned(MessageColumn column) {
  return column == MessageColumn::date || column == MessageColumn::score;
}

double ColumnLayout::widthOf(MessageColumn column) const {
  const qsizetype i = columns.indexOf(column);
  return i < 0 ? 0 : widths[i];
}

std::optional<ColumnLayout> columnLayout(const MessageColumnsSpec& spec, double width) {
  const double x = width - kMarksColumnWidth - kColumnsRightMargin;
  // The finite check is needed for NaN, which would pass the comparison. With a margin of 24 and a
  // subject of 160, a list narrower than 184 gets no layout.
  if (!std::isfinite(x) || x < kSubjectMinWidth) return std::nullopt;
  QList<MessageColumn> fixed = spec.fixed();
  QHash<MessageColumn, double> assigned;
  for (;;) {
    QList<double> w;
    double sum = 0;
    for (MessageColumn c : fixed) {
      w.append(spec.widths().value(c, defaultColumnWidth(c)));
      sum += w.last();
    }
    const double spare = x - kSubjectMinWidth;
    if (sum <= spare) {
      for (qsizetype i = 0; i < fixed.size(); ++i) assigned.insert(fixed[i], w[i]);
      assigned.insert(MessageColumn::subject, x - sum);
      break;
    }
    const double minimum = kColumnMinWidth * double(fixed.size());
    // Even at minimum width the columns do not fit, so one goes and the loop starts over, since
    // the remaining ones may fit unshrunk. At width 300, spare is 116: four columns need 160 and
    // three need 120, so score and to go if all four were chosen. With no columns left the sum is
    // 0 and fits, which ends the loop.
    if (spare < minimum) {
      bool removed = false;
      for (MessageColumn c :
           {MessageColumn::score, MessageColumn::to, MessageColumn::from, MessageColumn::date}) {
        if (fixed.removeOne(c)) {
          removed = true;
          break;
        }
      }
      if (removed) continue;
    }
    // Only the part of a width above 40 shrinks. At width 532 with all four defaults, spare is 348
    // and the sum 536, so the factor is 188 / 376 = 0.5: from gets 120, to 100, date 80 and score
    // 48, leaving the subject 160.
    const double factor = sum > minimum ? (spare - minimum) / (sum - minimum) : 0;
    double shrunk = 0;
    for (qsizetype i = 0; i < fixed.size(); ++i) {
      const double v = kColumnMinWidth + std::max(0.0, w[i] - kColumnMinWidth) * factor;
      assigned.insert(fixed[i], v);
      shrunk += v;
    }
    assigned.insert(MessageColumn::subject, x - shrunk);
    break;
  }
  ColumnLayout layout;
  // Walks the spec's display order, because the hash has none; a column removed by the fitting has
  // no entry and is skipped.
  for (MessageColumn c : spec.order()) {
    auto it = assigned.constFind(c);
    if (it == assigned.cend()) continue;
    layout.columns.append(c);
    layout.widths.append(*it);
  }
  return layout;
}

double columnBoundary(const ColumnLayout& layout, int index) {
  double x = kMarksColumnWidth;
  for (int i = 0; i < index && i < layout.widths.size(); ++i) x += layout.widths[i];
  return x;
}

int columnDropIndex(const ColumnLayout& layout, double x) {
  int n = 0;
  double left = kMarksColumnWidth;
  for (double w : layout.widths) {
    if (left + w / 2 < x) ++n;
    left += w;
  }
  return n;
}

std::optional<QList<MessageColumn>> columnsAfterDrop(const ColumnLayout& layout,
                                                     MessageColumn column, int drop) {
  const int i = layout.indexOf(column);
  if (i < 0 || drop == i || drop == i + 1) return std::nullopt;
  QList<MessageColumn> order = layout.columns;
  order.removeAt(i);
  // The drop index counts slots while the column is still in place, so removing it shifts the
  // slots to its right down by one. Moving the first of four columns to drop index 3 inserts it at
  // 2, making it third.
  const int at = std::clamp(i < drop ? drop - 1 : drop, 0, int(order.size()));
  order.insert(at, column);
  return order;
}

std::optional<MessageColumn> columnAt(const ColumnLayout& layout, double x) {
  double left = kMarksColumnWidth;
  for (qsizetype i = 0; i < layout.columns.size(); ++i) {
    // The right edge is excluded, so an x exactly on a boundary belongs to the column on its
    // right.
    if (left <= x && x < left + layout.widths[i]) return layout.columns[i];
    left += layout.widths[i];
  }
  return std::nullopt;
}

std::optional<QList<MessageColumn>> columnsAfterMove(const ColumnLayout& layout,
                                                     MessageColumn column, bool left) {
  const int i = layout.indexOf(column);
  if (i < 0) return std::nullopt;
  const int j = left ? i - 1 : i + 1;
  if (j < 0 || j >= layout.columns.size()) return std::nullopt;
  QList<MessageColumn> order = layout.columns;
  order.swapItemsAt(i, j);
  return order;
}

QList<ColumnGrip> columnGrips(const ColumnLayout& layout) {
  QList<ColumnGrip> grips;
  const int subject = layout.indexOf(MessageColumn::subject);
  for (int i = 0; i < layout.columns.size(); ++i) {
    if (i == subject) continue;
    // The subject absorbs width changes, so a column to its right grows when its left edge moves
    // left, hence direction -1. Without a subject, each grip sits on a right edge.
    const bool rightOfSubject = subject >= 0 && i > subject;
    grips.append({layout.columns[i],
                  rightOfSubject ? columnBoundary(layout, i) : columnBoundary(layout, i + 1),
                  rightOfSubject ? -1 : 1});
  }
  return grips;
}

double draggedColumnWidth(double workingWidth, int direction, double dx) {
  return std::clamp(workingWidth + direction * dx, kColumnMinWidth, kColumnMaxWidth);
}

// Gives the width columnLayout starts from before shrinking, so it can exceed the width on screen.
double specifiedColumnWidth(const MessageColumnsSpec& spec, MessageColumn column) {
  return spec.widths().value(column, defaultColumnWidth(column));
}

MessageSortChoice sortAfterHeaderClick(const MessageSortChoice& current, MessageSortMode clicked) {
  MessageSortChoice next = current;
  if (current.mode == clicked) {
    next.descending = !current.descending;
  } else {
    next.mode = clicked;
  }
  return next;
}

double columnSubjectIndent(int depth, double columnWidth) {
  // Keeps at least 76 of the column free of indent where it is that wide: in a column of 160,
  // depth 9 is indented 84, not 90.
  return std::min(depth * 10.0, std::max(0.0, columnWidth - 72 - 4));
}

double cardRowIndent(int depth, double width, double scorePart, double datePart, double unreadPart,
                     double subjectMinimum) {
  const double date = std::min(datePart, width / 2);
  const double room = std::max(0.0, width - (scorePart + date + unreadPart + subjectMinimum) - 4);
  return std::min(depth * 10.0, room);
}

double clampedDateColumnWidth(double measured, double listWidth) {
  // The lower limit of 120 here also keeps the bounds in order for std::clamp, as 0.35 × 300 is
  // only 105.
  const double upper = std::max(120.0, 0.35 * listWidth);
  return std::clamp(measured + 16, 120.0, upper);
}

std::optional<double> DateWidthMemo::lookup(const QString& key) const {
  auto it = _widths.constFind(key);
  if (it == _widths.cend()) return std::nullopt;
  return *it;
}

void DateWidthMemo::store(const QString& key, double width) {
  // Replacing the width of a known key must not empty a full memo, hence the contains check.
  if (!_widths.contains(key) && _widths.size() >= kCapacity) _widths.clear();
  _widths.insert(key, width);
}

DateWidthMemo& dateWidthMemo() {
  static DateWidthMemo memo;
  return memo;
}

QList<ColumnChooserItem> columnChooserItems(const ColumnLayout& layout,
                                            const MessageColumnsSpec& spec, double x) {
  QList<ColumnChooserItem> items;
  if (const std::optional<MessageColumn> under = columnAt(layout, x)) {
    const int p = layout.indexOf(*under);
    if (p > 0) {
      items.append({ColumnChooserItem::moveLeft, under, false, QStringLiteral("column-move-left")});
    }
    if (p != layout.columns.size() - 1) {
      items.append(
          {ColumnChooserItem::moveRight, under, false, QStringLiteral("column-move-right")});
    }
    // With two or more columns at least one move item was added above, so the divider always has
    // something to separate.
    if (layout.columns.size() >= 2) items.append({ColumnChooserItem::divider, {}, false, {}});
  }
  for (MessageColumn c : spec.order()) {
    if (c == MessageColumn::subject) continue;
    // The check mark follows the spec, not the layout: a chosen column stays checked even when the
    // list is too narrow to show it.
    items.append(
        {ColumnChooserItem::toggle, c, spec.shows(c), QStringLiteral("column-") + enumName(c)});
  }
  items.append({ColumnChooserItem::divider, {}, false, {}});
  items.append({ColumnChooserItem::reset, {}, false, QStringLiteral("column-reset")});
  return items;
}

}  // namespace lw
