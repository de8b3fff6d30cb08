// The read-only rich text of one piece of a message body: a QTextBrowser whose document is built
// from the body's styled runs (links, hits, stylecodes, quote and pipe colours as character
// formats), sized to its document so that the message view scrolls, not the text. Links carry
// the id of their target; a click, Enter on a focused link or the context menu's "Open link"
// hands the address on, "Copy link address" copies it.
//
// Wrapping follows the widget width, or is off (the reflowed view and preformatted text break
// their own lines and scroll sideways).
//
// The document holds the plain text and the link anchors; the run formats are given to each
// paragraph when the layout (BodyTextLayout) lays it out, and only paragraphs on screen or
// measured are laid out. The widget's height is the layout's estimate until then.
#pragma once

#include <QFont>
#include <QList>
#include <QTextBrowser>
#include <QTextCharFormat>
#include <QTextLayout>
#include <functional>
#include <optional>
#include <utility>

#include "core/render/body/styled_run.h"

class QMimeData;

namespace lw {

class AppLocalizations;
class BodyTextLayout;

class BodyTextView : public QTextBrowser {
  Q_OBJECT

 public:
  enum class Wrap { widgetWidth, none };
  BodyTextView(Wrap wrap, const AppLocalizations& texts, QWidget* parent = nullptr);

  // Replaces the document: the runs in `font` and `foreground`; a link run's id is looked up in
  // `links`. Image runs are skipped (the views place pictures themselves).
  void setRuns(StyledRuns runs, const QFont& font, Argb foreground, LinkTable links);
  // The width the view will stand at, known before it is shown (0: not known). Given before
  // setRuns(), the text is laid out at it from the start, and the first screen of it exactly.
  void presetWidth(int width);
  // The format a run gives the character at a document position (its colours, weight, slant,
  // underline and link); the default format past the end.
  QTextCharFormat formatAt(int position) const;
  // The first painted hit as document positions, or none.
  std::optional<std::pair<int, int>> firstHit() const { return _firstHit; }
  // The first box of the first hit in this widget's coordinates, every paragraph above it laid
  // out; empty without a hit.
  QRect firstHitRect() const;
  // The address of a link target of the current document; empty for none.
  QString urlOf(int linkId) const { return _links.urlOf(linkId); }
  // The address of the link at a viewport position; empty when there is none.
  QString linkAt(const QPoint& viewportPos) const;
  // What a copy of the selection [a, b) puts on the clipboard, in place of the shown text; an
  // absent answer keeps the shown text.
  using CopyText = std::function<std::optional<QString>(int a, int b, const QString& shown)>;
  void setCopyText(CopyText copy) { _copy = std::move(copy); }

  bool hasHeightForWidth() const override { return false; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // A link was activated (click, Enter, "Open link").
  void linkActivated(const QString& url);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  QMimeData* createMimeDataFromSelection() const override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitHeight();
  QList<QTextLayout::FormatRange> formatsOf(int position, int length) const;
  int runIndexAt(int position) const;

  const AppLocalizations& _texts;
  Wrap _wrap;
  BodyTextLayout* _layout;
  LinkTable _links;
  // The shown runs (images and empty runs left out) and where each starts in the document.
  StyledRuns _runs;
  QList<int> _runStarts;
  Argb _foreground = 0xFF000000;
  std::optional<std::pair<int, int>> _firstHit;
  CopyText _copy;
  int _height = 0;
  int _presetWidth = 0;
  bool _filling = false;
};

// The text format of a run over the view's foreground.
QTextCharFormat runFormat(const StyledRun& run, Argb foreground);

}  // namespace lw
