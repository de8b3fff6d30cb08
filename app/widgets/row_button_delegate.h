// The base of a list row with one button at its trailing edge (the server list's edit button,
// the address book's lookup button): the button's square, vertically centred and a margin in
// from the trailing edge; the pointer on it (press, release and double click on the button are
// the button's, so the row is neither activated nor opened; the release reports buttonClicked);
// its icon in the row's text colour; and the row's focus frame drawn through the style.
//
//   class MyRow : public RowButtonDelegate {
//     bool hasButton(const QModelIndex& i) const override { return i.data(kHasIt).toBool(); }
//   };
//   row->setButtonSize(side, margin);   // whenever the text size changes
#pragma once

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include "app/widgets/app_icons.h"

namespace lw {

class RowButtonDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit RowButtonDelegate(QObject* parent = nullptr);

  // The button's square inside a row's rectangle.
  QRect buttonRect(const QRect& row) const;
  int buttonSide() const { return _side; }
  // Whether the last click on the row was the button's; asking forgets it. A row opened on
  // `clicked` asks first, since the view reports a click the button took as well.
  bool takeButtonClick(const QModelIndex& index);

 signals:
  void buttonClicked(const QModelIndex& index);

 protected:
  // Whether the row shows the button; every row does unless a subclass says otherwise.
  virtual bool hasButton(const QModelIndex& index) const;
  void setButtonSize(int side, int margin);
  // The icon inside the button of the row, `inset` in from its edges, in `tint` (a symbolic
  // icon; coloured ones keep their colours).
  void paintButtonIcon(QPainter* painter, const QRect& row, AppIcon icon, const QColor& tint,
                       int inset = 0) const;
  // The focus frame of a row that has the focus, over `background`.
  static void paintFocusFrame(QPainter* painter, const QStyleOptionViewItem& option,
                              const QColor& background);

  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  int _side = 22;
  int _margin = 8;
  QPersistentModelIndex _buttonClicked;
};

}  // namespace lw
