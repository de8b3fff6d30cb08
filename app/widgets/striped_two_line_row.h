// The two-line list row of the spool and drafts screens, as a delegate over a model's roles: an
// icon column (always reserved, so titles line up whether a row has an icon or not), a title line
// and a second line in the dimmed colour, on the theme's alternating stripe colours. Every row has
// the same height, taken from the text size. Selection and focus are drawn through the style.
//
// Roles read (see StripedRow): Qt::DisplayRole the title, kSubtitleRole the second line,
// kIconRole an AppIcon (as int; none when invalid), kMonospaceRole the title in the fixed font,
// kBadgeRole a chip after the title.
//
// StripedRowList is the list view for such rows: uniform heights, extended selection, activation
// through `activated` (Enter, or the desktop's click setting), and a context menu of its actions
// (right click, the Menu key, Shift+F10) at the pointer or, from the keyboard, at the current row.
#pragma once

#include <QListView>
#include <QStyledItemDelegate>

#include "backend/theme/wendrick_theme.h"

namespace lw {

namespace StripedRow {
inline constexpr int kSubtitleRole = Qt::UserRole + 1;
inline constexpr int kIconRole = Qt::UserRole + 2;
inline constexpr int kMonospaceRole = Qt::UserRole + 3;
// A short text drawn as a compact chip 8 px right of the title ("Default"); none when invalid.
inline constexpr int kBadgeRole = Qt::UserRole + 4;
}  // namespace StripedRow

// The second line from its parts: joined with " · ".
QString joinedSubtitle(const QStringList& parts);

class StripedTwoLineRow : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit StripedTwoLineRow(QObject* parent = nullptr);

  // The colours and the text size; the fonts and metrics are worked out again only here.
  void setLook(const WendrickTheme& theme, double textSize);
  const WendrickTheme& theme() const { return _theme; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  int rowHeight() const { return _m.height; }
  // The fonts of the two lines.
  const QFont& titleFont(bool monospace) const { return monospace ? _m.fixedTitle : _m.title; }
  const QFont& subtitleFont() const { return _m.subtitle; }

 private:
  struct Metrics {
    QFont title;
    QFont fixedTitle;
    QFont subtitle;
    int titleHeight = 0;
    int subtitleHeight = 0;
    int pad = 0;
    int icon = 0;
    int height = 0;
    int charWidth = 0;
  };

  WendrickTheme _theme;
  double _textSize = 0;
  Metrics _m;
};

class StripedRowList : public QListView {
  Q_OBJECT

 public:
  explicit StripedRowList(QWidget* parent = nullptr);

  StripedTwoLineRow* rowDelegate() const { return _row; }
  void setLook(const WendrickTheme& theme, double textSize);
  // The selected rows, top first (the current row when nothing is selected).
  QList<int> selectedRows() const;

  void setModel(QAbstractItemModel* model) override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  StripedTwoLineRow* _row;
};

}  // namespace lw
