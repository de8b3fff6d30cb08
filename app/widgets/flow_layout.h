// A layout that lines its items up in rows and starts a new row when the next item no longer fits
// the width (Qt has none). Its height follows its width, so a scroll area or a column gives it the
// rows it needs. Items in a row are centred vertically.
#pragma once

#include <QLayout>
#include <QList>

namespace lw {

class FlowLayout : public QLayout {
 public:
  // `spacing` between items of a row, `rowSpacing` between rows.
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 8, int rowSpacing = 4);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(_items.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items in `rect` (only measures when `apply` is false); returns the height used.
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> _items;
  int _spacing;
  int _rowSpacing;
};

}  // namespace lw
