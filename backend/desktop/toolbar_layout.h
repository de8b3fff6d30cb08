// How the desktop toolbar lays out its buttons, without a widget: the width of each slot from
// its measured label, how many slots fit beside the overflow button, and which items the row
// and the overflow menu show. The toolbar widget measures the labels and places the buttons.
//
//   widths << toolbarSlotWidth(item, style, textWidth);   // per item, in order
//   const ToolbarSplit split = splitToolbarItems(items, toolbarFit(widths, available));
#pragma once

#include <QList>

#include "backend/desktop/desktop_shell_prefs.h"
#include "backend/desktop/shell_actions.h"

namespace lw {

// Logical pixels of the toolbar row.
inline constexpr double kToolbarSeparatorWidth = 9;
inline constexpr double kToolbarButtonHeight = 36;
inline constexpr double kToolbarIconSize = 20;
inline constexpr double kToolbarButtonMargin = 10;
inline constexpr double kToolbarIconTextGap = 6;
inline constexpr double kToolbarChevronWidth = 24;
inline constexpr double kToolbarOverflowWidth = 36;
inline constexpr double kToolbarEndGap = 4;

// 48 for icons with text, 40 for the other styles.
double toolbarRowHeight(ToolbarStyle style);

// The width of one slot: a separator is 9; otherwise the label's width (ignored for iconsOnly)
// plus 46 with icon and text, 40 for the icon alone, the text plus 20 without icon; getMail adds
// 24 for its chevron.
double toolbarSlotWidth(const ToolbarItem& item, ToolbarStyle style, double textWidth);

// How many items, from the first, fit into `maxWidth`: all when their sum is at most the width;
// otherwise the items that fit after 36 reserved for the overflow button (the index of the first
// item whose addition exceeds the width; 0 when not even the first fits).
int toolbarFit(const QList<double>& widths, double maxWidth);

// Item positions shown in the row and listed in the overflow menu.
struct ToolbarSplit {
  // The first `fit` positions less the separators at their end.
  QList<int> shown;
  // The positions from `fit` on less the separators at their start and end.
  QList<int> overflow;
  bool operator==(const ToolbarSplit&) const = default;
};
ToolbarSplit splitToolbarItems(const QList<ToolbarItem>& items, int fit);

// The texts that store a toolbar list: each action by its name, a separator as "|".
QStringList toolbarItemNames(const QList<ToolbarItem>& items);

}  // namespace lw
