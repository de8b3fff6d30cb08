/*
 * Shows one piece of a message body as styled text in a browser widget that is as tall as its
 * content. setRuns() stores the runs with their start positions and fills the document with plain
 * text and link anchors; the layout later asks formatsOf() for the colours of each stretch it lays
 * out. Changes of the document's size lead to fitHeight(), which fixes the widget's height. A
 * clicked anchor carries only a link id, which is looked up in the link table before linkActivated
 * is emitted. presetWidth() has to come before setRuns() for the first screen to be laid out at
 * once.
 */
#include "app/screens/message/body_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/screens/message/body_text_layout.h"
#include "app/theme/app_look.h"
#include "backend/l10n/app_localizations.h"

namespace lw {

namespace {
namespace body_text_view_detail {

constexpr auto kLinkScheme = "lw-link";

// The id behind an internal href: "lw-link:12" gives 12. Another scheme, or a rest that is no
// number, gives 0, which stands for no link.
int linkIdOf(const QString& href) {
  const QString prefix = QLatin1String(kLinkScheme) + u':';
  if (!href.startsWith(prefix)) return 0;
  bool ok = false;
  const int id = href.mid(prefix.size()).toInt(&ok);
  return ok ? id : 0;
}

}  // namespace body_text_view_detail
}  // namespace

QTextCharFormat runFormat(const StyledRun& run, Argb foreground) {
  QTextCharFormat f;
  const RunStyle& s = run.style;
  // Colours fall back in steps: the text takes the run's colour or else the foreground, and the
  // underline takes its own colour, then the run's, then the foreground. Without a background
  // nothing is set, so the ground behind the text shows through.
  f.setForeground(toQColor(s.colour.value_or(foreground)));
  if (s.background) f.setBackground(toQColor(*s.background));
  if (s.weight != 0) f.setFontWeight(s.weight);
  if (s.italic) f.setFontItalic(true);
  if (s.underline) {
    f.setFontUnderline(true);
    f.setUnderlineColor(toQColor(s.decorationColour.value_or(s.colour.value_or(foreground))));
  }
  if (run.isLink()) {
    f.setAnchor(true);
    f.setAnchorHref(QLatin1String(body_text_view_detail::kLinkScheme) + u':' +
                    QString::number(run.linkId));
  }
  return f;
}

BodyTextView::BodyTextView(Wrap wrap, const AppLocalizations& texts, QWidget* parent)
    : QTextBrowser(parent), _texts(texts), _wrap(wrap) {
  // With both ways of opening off, an activated link only raises anchorClicked, which is handled
  // below.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  setUndoRedoEnabled(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(wrap == Wrap::none ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setLineWrapMode(wrap == Wrap::none ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  // Without a margin the text starts at the viewport's edge and the document's height is the
  // text's alone, as fitHeight() expects.
  document()->setDocumentMargin(0);
  document()->setUndoRedoEnabled(false);
  _layout = new BodyTextLayout(document());
  _layout->setWrap(wrap == Wrap::widgetWidth);
  _layout->setFormats([this](int position, int length) { return formatsOf(position, length); });
  document()->setDocumentLayout(_layout);
  // Connected after setDocumentLayout(), because before it documentLayout() would return another
  // object, whose signals end with it.
  connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
          &BodyTextView::fitHeight);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    const QString address = _links.urlOf(body_text_view_detail::linkIdOf(url.toString()));
    // The browser never navigates: the document stays.
    if (!address.isEmpty()) emit linkActivated(address);
  });
}

void BodyTextView::setRuns(StyledRuns runs, const QFont& font, Argb foreground, LinkTable links) {
  _links = std::move(links);
  _firstHit.reset();
  _runs = std::move(runs);
  // Dropped before positions are counted: _runs and _runStarts must match index for index, and
  // without empty runs the starts strictly rise, which the search in runIndexAt() relies on.
  _runs.removeIf([](const StyledRun& r) { return r.isImage() || r.text.isEmpty(); });
  _runStarts.clear();
  _runStarts.reserve(_runs.size());
  _foreground = foreground;
  int position = 0;
  for (const StyledRun& run : std::as_const(_runs)) {
    // Only the first hit is kept, as start and end. After a run of 2 characters, a hit of 3 gives
    // {2, 5}. A line feed becomes a paragraph break, which also takes one position, so these
    // offsets hold in the document.
    if (run.hit && !_firstHit) _firstHit = std::pair{position, position + int(run.text.size())};
    _runStarts.append(position);
    position += int(run.text.size());
  }
  QString text;
  text.reserve(position);
  for (const StyledRun& run : std::as_const(_runs)) text += run.text;
  QTextDocument* doc = document();
  // One fit after the whole document, not one per change.
  _filling = true;
  doc->clear();
  doc->setDefaultFont(font);
  setFont(font);
  QTextCursor cursor(doc);
  // One change for the document's listeners, not one per link.
  cursor.beginEditBlock();
  cursor.insertText(text);
  // The anchors stay in the document: the browser finds links under the pointer and walks them
  // with the keyboard through the document's formats.
  for (qsizetype i = 0; i < _runs.size(); ++i) {
    if (!_runs[i].isLink()) continue;
    cursor.setPosition(_runStarts[i]);
    cursor.setPosition(_runStarts[i] + int(_runs[i].text.size()), QTextCursor::KeepAnchor);
    QTextCharFormat anchor;
    anchor.setAnchor(true);
    anchor.setAnchorHref(QLatin1String(body_text_view_detail::kLinkScheme) + u':' +
                         QString::number(_runs[i].linkId));
    cursor.setCharFormat(anchor);
  }
  cursor.endEditBlock();
  _layout->invalidate();
  // At a known width the first screen is laid out now: the height the view is first shown at is
  // its real one, so the message is laid out and painted once.
  if (_presetWidth > 0) {
    // The screen's height bounds how much text can be visible at first; 1080 serves when the
    // widget has no screen.
    const QScreen* shown = screen();
    _layout->layOutTop(shown ? shown->availableGeometry().height() : 1080);
  }
  // Cleared before the call, since fitHeight() returns at once while the flag is set.
  _filling = false;
  fitHeight();
}

void BodyTextView::presetWidth(int width) {
  // A width of zero or less changes nothing, so an earlier preset stays in force.
  if (width <= 0) return;
  _presetWidth = width;
  // The widget's pending size and the page width the browser gives its document at that size
  // (its viewport's width: no frame, no vertical scroll bar), so that showing it lays nothing out
  // at a default width.
  resize(width, std::max(1, _height));
  document()->setPageSize(QSizeF(width, -1));
}

// The last run that starts at or before the position. With starts 0, 4 and 9, position 4 gives 1
// and position 20 gives 2, so callers must check the run's end themselves. Without runs the answer
// is -1.
int BodyTextView::runIndexAt(int position) const {
  const auto it = std::upper_bound(_runStarts.begin(), _runStarts.end(), position);
  return int(it - _runStarts.begin()) - 1;
}

// The ranges are relative to `position`, as a text layout wants them. With runs at 0 to 4 and 4 to
// 9, asking for 4 characters from 3 gives the range 0 with length 1 and the range 1 with length 3.
QList<QTextLayout::FormatRange> BodyTextView::formatsOf(int position, int length) const {
  QList<QTextLayout::FormatRange> out;
  if (length <= 0 || _runs.isEmpty()) return out;
  const int end = position + length;
  for (qsizetype i = std::max(0, runIndexAt(position)); i < _runs.size() && _runStarts[i] < end;
       ++i) {
    const int a = std::max(_runStarts[i], position);
    const int b = std::min(_runStarts[i] + int(_runs[i].text.size()), end);
    // The last run may end before `position`, which leaves nothing to format.
    if (b <= a) continue;
    QTextLayout::FormatRange r;
    r.start = a - position;
    r.length = b - a;
    r.format = runFormat(_runs[i], _foreground);
    out.append(r);
  }
  return out;
}

QTextCharFormat BodyTextView::formatAt(int position) const {
  const int i = runIndexAt(position);
  if (i < 0 || position >= _runStarts[i] + int(_runs[i].text.size())) return {};
  return runFormat(_runs[i], _foreground);
}

QRect BodyTextView::firstHitRect() const {
  if (!_firstHit) return {};
  // Exact positions down to the hit; the height follows at once.
  _layout->layOutThrough(document()->findBlock(_firstHit->first).blockNumber());
  // Laying out down to the hit can change the height, so this const query may resize the widget.
  const_cast<BodyTextView*>(this)->fitHeight();
  QTextCursor c(document());
  c.setPosition(_firstHit->first);
  QRect r = cursorRect(c);
  QTextCursor end(document());
  end.setPosition(_firstHit->second);
  const QRect e = cursorRect(end);
  // On one line the rectangle grows from the cursor's width to the end of the hit. If the hit ends
  // on another line, the cursor rectangle at its start is kept.
  if (e.top() == r.top()) r.setRight(std::max(r.right(), e.left()));
  return r.translated(viewport()->pos());
}

QString BodyTextView::linkAt(const QPoint& viewportPos) const {
  return _links.urlOf(body_text_view_detail::linkIdOf(anchorAt(viewportPos)));
}

QSize BodyTextView::sizeHint() const {
  return QSize(QTextBrowser::sizeHint().width(), _height);
}

QSize BodyTextView::minimumSizeHint() const {
  return QSize(0, _height);
}

void BodyTextView::resizeEvent(QResizeEvent* event) {
  // The base class goes first, so that the height is measured with the viewport and the wrapping
  // at the new width.
  QTextBrowser::resizeEvent(event);
  fitHeight();
}

void BodyTextView::fitHeight() {
  if (_filling) return;
  const QSizeF size = document()->documentLayout()->documentSize();
  int height = int(std::ceil(size.height())) + 2 * frameWidth();
  // A sideways scroll bar takes its height from the viewport, so it is added to keep the last line
  // visible. The half pixel stops a rounding difference from counting as overflow.
  if (_wrap == Wrap::none && size.width() > viewport()->width() + 0.5)
    height += horizontalScrollBar()->sizeHint().height();
  // This ends the recursion: setFixedHeight() leads to resizeEvent() and back here. _height is
  // stored before that call, so the nested one finds nothing to change.
  if (height == _height) return;
  _height = height;
  setFixedHeight(height);
  updateGeometry();
}

void BodyTextView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu(event->pos());
  const QString url = linkAt(viewport()->mapFrom(this, event->pos()));
  if (!url.isEmpty()) {
    // Inserting each entry before the same action keeps them in order at the top; with a null
    // action they are appended.
    QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    auto* open = new QAction(_texts.messagesOpenLink(), menu);
    auto* copy = new QAction(_texts.messagesCopyLink(), menu);
    // The address is captured by value, so it holds even if the document is replaced while the
    // menu is open.
    connect(open, &QAction::triggered, this, [this, url] { emit linkActivated(url); });
    connect(copy, &QAction::triggered, this, [url] { QApplication::clipboard()->setText(url); });
    menu->insertAction(first, open);
    menu->insertAction(first, copy);
    menu->insertSeparator(first);
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// Only plain text goes on the clipboard, so the internal link hrefs never leave the view. The
// caller owns the returned data.
QMimeData* BodyTextView::createMimeDataFromSelection() const {
  const QTextCursor c = textCursor();
  QString shown = c.selectedText();
  // A selection marks its breaks with Unicode separators, which other programs may not show as
  // line ends.
  shown.replace(QChar::ParagraphSeparator, u'\n');
  shown.replace(QChar::LineSeparator, u'\n');
  std::optional<QString> text;
  if (_copy && c.hasSelection()) text = _copy(c.selectionStart(), c.selectionEnd(), shown);
  auto* data = new QMimeData;
  data->setText(text.value_or(shown));
  return data;
}

}  // namespace lw
