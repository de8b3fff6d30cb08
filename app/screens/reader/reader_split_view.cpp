/*
 * Keeps the inputs of the split and turns them into visibility and geometry in one place,
 * arrange(). The setters for parts, layout, fractions and band inputs, and each resize, store what
 * they get and run it. A running drag has its own fraction per axis, which goes before the stored
 * one until the drag ends; then it becomes the stored one and is signalled to the owner. The
 * divider exists for one axis at a time and is built when a split first needs it.
 */
#include "app/screens/reader/reader_split_view.h"

#include <QResizeEvent>
#include <cmath>

#include "app/screens/reader/split_drag_handle.h"
#include "backend/reader/reader_pane_layout.h"

namespace lw {

ReaderSplitView::ReaderSplitView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("reader-split"));
}

void ReaderSplitView::setParts(QWidget* list, QWidget* content) {
  _list = list;
  _content = content;
  // Qt hides a widget when its parent is set, so arrange() has to follow to show the parts again.
  if (list) list->setParent(this);
  if (content) content->setParent(this);
  arrange();
}

void ReaderSplitView::setLayoutMode(MessagesLayout layout) {
  if (layout == _layout) return;
  _layout = layout;
  arrange();
}

void ReaderSplitView::setContentOpen(bool open) {
  if (open == _contentOpen) return;
  _contentOpen = open;
  arrange();
}

void ReaderSplitView::setFractions(std::optional<double> horizontal,
                                   std::optional<double> vertical) {
  _fractionH = horizontal;
  _fractionV = vertical;
  arrange();
}

void ReaderSplitView::setBandInputs(int rowCount, std::optional<double> rowHeight, double textLine,
                                    double headerHeight) {
  _rowCount = rowCount;
  _rowHeight = rowHeight;
  _textLine = textLine;
  _headerHeight = headerHeight;
  arrange();
}

// Answers from the last arrangement and not from QWidget::isVisible(), which is false as long as
// an ancestor is hidden.
bool ReaderSplitView::listShown() const {
  return _list && _listVisible;
}

bool ReaderSplitView::contentShown() const {
  return _content && _contentVisible;
}

void ReaderSplitView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

void ReaderSplitView::setHandleName(const QString& name) {
  _handleName = name;
  if (_handle) _handle->setAccessibleName(name);
}

void ReaderSplitView::makeHandle(SplitAxis axis) {
  // arrange() comes here on every drag step, so the handle of the right axis must be kept: a new
  // one would lose the drag in progress.
  if (_handle && _handle->axis() == axis) return;
  delete _handle;
  _handle = new SplitDragHandle(axis, this);
  _handle->setAccessibleName(_handleName);
  connect(_handle, &SplitDragHandle::dragStarted, this, [this] {
    // The stacked drag needs the list's height from before the first step; without a list the
    // computed band stands in.
    if (_handle->axis() == SplitAxis::vertical)
      _bandAtDragStart = _list ? _list->height() : bandHeight();
  });
  connect(_handle, &SplitDragHandle::dragDelta, this, &ReaderSplitView::onDelta);
  connect(_handle, &SplitDragHandle::dragEnded, this, &ReaderSplitView::onEnd);
  connect(_handle, &SplitDragHandle::dragCancelled, this, [this] {
    // Only the stacked split has a cancel: the stored fraction stays.
    if (_handle->axis() == SplitAxis::vertical) _dragV.reset();
    arrange();
  });
  connect(_handle, &SplitDragHandle::doubleTapped, this, [this] {
    const SplitAxis a = _handle->axis();
    (a == SplitAxis::horizontal ? _dragH : _dragV).reset();
    // The stored fraction is not touched here: the divider takes its default place once the owner
    // answers with setFractions().
    emit fractionChanged(a, std::nullopt);
  });
}

void ReaderSplitView::onDelta(double delta) {
  if (!_handle) return;
  if (_handle->axis() == SplitAxis::horizontal) {
    const double w = width();
    // A delta is only the step since the last report, so it goes with the list width as now shown,
    // which already holds the earlier steps.
    const HorizontalSplitWidths widths = horizontalSplitWidths(_dragH ? _dragH : _fractionH, w);
    _dragH = draggedSplitFraction(_dragH ? _dragH : _fractionH, delta, widths.list, w);
  } else {
    // The band at the drag's start includes the header, which is taken off because the fraction
    // concerns the rows alone.
    _dragV = draggedVerticalListFraction(_dragV ? _dragV : _fractionV, _rowHeight, delta,
                                         _bandAtDragStart - _headerHeight, height(), _textLine);
  }
  arrange();
}

void ReaderSplitView::onEnd() {
  if (!_handle) return;
  const SplitAxis a = _handle->axis();
  std::optional<double>& drag = a == SplitAxis::horizontal ? _dragH : _dragV;
  // A press and release without movement never set a drag fraction, so a plain click reports
  // nothing.
  if (!drag) return;
  // The drag is emptied before the signal, so an owner that calls setFractions() from its slot
  // sees its own value arranged.
  const std::optional<double> committed = std::exchange(drag, std::nullopt);
  // Shown at the committed place until the owner hands the fraction back.
  (a == SplitAxis::horizontal ? _fractionH : _fractionV) = committed;
  emit fractionChanged(a, committed);
  arrange();
}

// The height of the list with its header. When the band fits, it is capped at what the rows need:
// 3 card rows with a text line of 18 take 3 * (2 * 18 + 10) = 138, plus the header.
double ReaderSplitView::bandHeight() const {
  const VerticalListBand band =
      verticalListBand(_dragV ? _dragV : _fractionV, _rowCount, _rowHeight, height(), _textLine);
  double h = band.band + _headerHeight;
  if (band.fits) {
    const double rowsNeed = _rowCount * _rowHeight.value_or(2 * _textLine + 10) + _headerHeight;
    h = std::min(h, rowsNeed);
  }
  return h;
}

void ReaderSplitView::arrange() {
  // Kept for the comparison at the end, which decides whether shownLayoutChanged() is due.
  const MessagesLayout before = _shown;
  const bool listBefore = _listVisible;
  const double w = width(), h = height();
  _shown = resolvedLayout(_layout, w, h);
  // A resize can turn the stacked split into another layout; its unfinished drag must not come
  // back with it later.
  if (_shown != MessagesLayout::verticalSplit) _dragV.reset();
  bool showList = false, showContent = true, showHandle = false;
  switch (_shown) {
    case MessagesLayout::contentOnly:
    case MessagesLayout::automatic:
      break;
    case MessagesLayout::listOnly:
      showList = !_contentOpen;
      showContent = _contentOpen;
      break;
    case MessagesLayout::horizontalSplit:
      // The list and the divider come and go together, since a divider without a list would split
      // nothing.
      showList = showHandle = !splitShowsContentOnly(SplitAxis::horizontal, w, h);
      break;
    case MessagesLayout::verticalSplit:
      showList = showHandle = !splitShowsContentOnly(SplitAxis::vertical, w, h);
      break;
  }
  if (showHandle)
    makeHandle(_shown == MessagesLayout::horizontalSplit ? SplitAxis::horizontal
                                                         : SplitAxis::vertical);
  // A handle just made is still hidden, as Qt does not show children added to a visible parent, so
  // this also shows it the first time.
  if (_handle) _handle->setVisible(showHandle);
  _listVisible = showList;
  _contentVisible = showContent;
  if (_list) _list->setVisible(showList);
  if (_content) _content->setVisible(showContent);
  if (!showHandle) {
    if (showList && _list) _list->setGeometry(0, 0, int(w), int(h));
    if (showContent && _content) _content->setGeometry(0, 0, int(w), int(h));
  } else if (_shown == MessagesLayout::horizontalSplit) {
    // With a width of 1000 and a list of 333.4, the list gets 333, the 12 pixel divider starts
    // there, and the content takes 655 from 345. Rounding once and deriving the rest leaves no
    // gap.
    const int listW = int(std::round(horizontalSplitWidths(_dragH ? _dragH : _fractionH, w).list));
    const int hw = int(kSplitHandleWidth);
    if (_list) _list->setGeometry(0, 0, listW, int(h));
    _handle->setGeometry(listW, 0, hw, int(h));
    if (_content) _content->setGeometry(listW + hw, 0, std::max(0, int(w) - listW - hw), int(h));
  } else {
    // In a height of 600, a band of 200 puts the 24 pixel divider at 200 and the content at 224
    // with 376 left; the content's height never goes below zero.
    const int band = int(std::round(bandHeight()));
    const int hh = int(kSplitHandleHeight);
    if (_list) _list->setGeometry(0, 0, int(w), band);
    _handle->setGeometry(0, band, int(w), hh);
    if (_content) _content->setGeometry(0, band + hh, int(w), std::max(0, int(h) - band - hh));
  }
  // Sent last, so that slots read the finished visibility and geometry.
  if (before != _shown || listBefore != _listVisible) emit shownLayoutChanged();
}

}  // namespace lw
