/*
 * Computes slot widths, then the number that fits, then the positions for row and menu; each
 * result feeds the next call, so the widths must be in item order.
 */
#include "backend/desktop/toolbar_layout.h"

#include <algorithm>

namespace lw {

double toolbarRowHeight(ToolbarStyle style) {
  return style == ToolbarStyle::iconsAndText ? 48 : 40;
}

double toolbarSlotWidth(const ToolbarItem& item, ToolbarStyle style, double textWidth) {
  if (!item) return kToolbarSeparatorWidth;
  double width = 0;
  switch (style) {
    case ToolbarStyle::iconsAndText:
      width = textWidth + 2 * kToolbarButtonMargin + kToolbarIconSize + kToolbarIconTextGap;
      break;
    case ToolbarStyle::iconsOnly:
      width = 2 * kToolbarButtonMargin + kToolbarIconSize;
      break;
    case ToolbarStyle::textOnly:
      width = textWidth + 2 * kToolbarButtonMargin;
      break;
  }
  if (*item == ShellAction::getMail) width += kToolbarChevronWidth;
  return width;
}

int toolbarFit(const QList<double>& widths, double maxWidth) {
  double sum = 0;
  for (double w : widths) sum += w;
  if (sum <= maxWidth) return int(widths.size());
  // Items that do not all fit share the row with the overflow button: three of 40 in 110 give 36 +
  // 40 = 76, then 116, so only 1 fits.
  double total = kToolbarOverflowWidth;
  for (int i = 0; i < widths.size(); ++i) {
    total += widths[i];
    if (total > maxWidth) return i;
  }
  return int(widths.size());
}

ToolbarSplit splitToolbarItems(const QList<ToolbarItem>& items, int fit) {
  const int count = int(items.size());
  fit = std::clamp(fit, 0, count);
  ToolbarSplit split;
  // Trimming both halves drops a separator at the cut from row and menu alike: for action,
  // separator, action with fit 2, position 0 is shown, 2 overflows and 1 is in neither.
  int shownEnd = fit;
  while (shownEnd > 0 && !items[shownEnd - 1]) --shownEnd;
  for (int i = 0; i < shownEnd; ++i) split.shown.append(i);
  int first = fit;
  int last = count;
  while (first < last && !items[first]) ++first;
  while (last > first && !items[last - 1]) --last;
  for (int i = first; i < last; ++i) split.overflow.append(i);
  return split;
}

QStringList toolbarItemNames(const QList<ToolbarItem>& items) {
  QStringList names;
  names.reserve(items.size());
  for (const ToolbarItem& item : items)
    names.append(item ? shellActionName(*item) : QStringLiteral("|"));
  return names;
}

}  // namespace lw
