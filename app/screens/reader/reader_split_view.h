// The body of the reader pane: the list and the content area arranged by the layout, with the
// draggable divider between them. `auto` takes the stacked split in a window taller than wide
// and the side-by-side one otherwise; a side-by-side split 12 or fewer pixels wide, or a stacked
// one 24 or fewer high, shows the content alone. The split functions clamp every drag; a
// committed drag or a reset (double click: none) is reported, and comes back as the fractions.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "backend/reader/reader_layout.h"
#include "backend/settings/settings_enums.h"

namespace lw {

class SplitDragHandle;

class ReaderSplitView : public QWidget {
  Q_OBJECT

 public:
  explicit ReaderSplitView(QWidget* parent = nullptr);

  // The two parts (the view takes them as children).
  void setParts(QWidget* list, QWidget* content);
  // The accessible name of the divider between the list and the content.
  void setHandleName(const QString& name);
  void setLayoutMode(MessagesLayout layout);
  // In the list-only layout: the content is shown in place of the list.
  void setContentOpen(bool open);
  void setFractions(std::optional<double> horizontal, std::optional<double> vertical);
  // What the stacked band is computed from: the rows, their height with a column layout (none
  // for card rows), the text line and the header height above the rows.
  void setBandInputs(int rowCount, std::optional<double> rowHeight, double textLine,
                     double headerHeight);

  // What is shown now (after the layout resolved `auto` for the current size).
  MessagesLayout shownLayout() const { return _shown; }
  bool listShown() const;
  bool contentShown() const;
  SplitDragHandle* handle() const { return _handle; }
  QWidget* list() const { return _list; }
  QWidget* content() const { return _content; }
  // The fraction of a running drag.
  std::optional<double> dragFraction(SplitAxis axis) const {
    return axis == SplitAxis::horizontal ? _dragH : _dragV;
  }

 signals:
  void fractionChanged(lw::SplitAxis axis, std::optional<double> fraction);
  // The list appeared or went away.
  void shownLayoutChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange();
  void makeHandle(SplitAxis axis);
  void onDelta(double delta);
  void onEnd();
  double bandHeight() const;

  QPointer<QWidget> _list;
  QPointer<QWidget> _content;
  SplitDragHandle* _handle = nullptr;
  MessagesLayout _layout = MessagesLayout::automatic;
  MessagesLayout _shown = MessagesLayout::horizontalSplit;
  bool _contentOpen = false;
  std::optional<double> _fractionH, _fractionV;
  std::optional<double> _dragH, _dragV;
  double _bandAtDragStart = 0;
  int _rowCount = 0;
  std::optional<double> _rowHeight;
  double _textLine = 18;
  double _headerHeight = 0;
  bool _listVisible = true;
  bool _contentVisible = true;
  QString _handleName;
};

}  // namespace lw
