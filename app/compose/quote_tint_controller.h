// The composer body's painter: a syntax highlighter on the body document that colours every line
// by its quote depth and underlines misspelt words with a red wave, and the extra selections that
// paint the find hits, the current hit over them.
//
// The line colours are computed block by block: each block's state says whether it was an empty
// line, a counted quote line or another line, so an edit re-colours only the blocks whose depth
// changes. The overlays (hits, current hit, misspellings) change only on a real change, so that
// the same results reported after every edit neither repaint nor notify.
#pragma once

#include <QList>
#include <QPointer>
#include <QSyntaxHighlighter>
#include <QTextEdit>
#include <optional>

#include "backend/compose/quote_tint.h"

class QPlainTextEdit;
class QTimer;

namespace lw {

class QuoteTintController : public QSyntaxHighlighter {
  Q_OBJECT
 public:
  explicit QuoteTintController(QTextDocument* document);
  ~QuoteTintController() override;

  // The theme's colours: the base colour of unquoted lines, the shades by quote depth (none:
  // the default shades) and the two hit paints. Repaints when something changed.
  void setColours(Argb base, QList<Argb> shades, std::optional<HitPaint> hitPaint,
                  std::optional<HitPaint> currentHitPaint);
  Argb baseColour() const { return _base; }
  const QList<Argb>& shades() const { return _shades; }

  // The find hits and the index of the current one (-1 for none).
  void setHits(const QList<HitRange>& hits, int current);
  void setMisspellings(const QList<HitRange>& ranges);
  const QuoteTintOverlays& overlays() const { return _overlays; }

  // The hits as extra selections of the editor, the current hit last (painted over the rest).
  QList<QTextEdit::ExtraSelection> hitSelections() const;
  // The same for the hits that reach into [from, to), and the current hit wherever it is.
  QList<QTextEdit::ExtraSelection> hitSelections(qsizetype from, qsizetype to) const;
  // Keeps the editor's extra selections in step with the hits on its screen, after every scroll:
  // every extra selection is a cursor the document moves on each edit and the editor walks on
  // each paint, so a long text full of hits would cost each keystroke the whole list.
  void bindEditor(QPlainTextEdit* editor);
  // Scrolls the bound editor to the top line `line`, one step of a longer scroll unless `last`.
  // A step that passes a screen or more shows no hits: none would be seen, and each selection
  // handed on or dropped costs the editor the search for its place from the top line. They are
  // dropped before such a step, while their lines are still on the screen.
  void scrollEditorTo(int line, bool last);

  // The format of a misspelt piece: a wavy underline in the misspelling colour.
  static QTextCharFormat misspellingFormat(QTextCharFormat base = {});

 signals:
  // The hits or the misspellings changed.
  void changed();

 protected:
  void highlightBlock(const QString& text) override;

 private:
  void updateEditor();
  // Moves the underlined words with an edit of the document, until they are checked again.
  void shiftMisspellings(int position, int removed, int added);
  bool eventFilter(QObject* watched, QEvent* event) override;

  Argb _base = 0xFF000000;
  QList<Argb> _shades;
  std::optional<HitPaint> _hitPaint;
  std::optional<HitPaint> _currentHitPaint;
  QuoteTintOverlays _overlays;
  QPointer<QPlainTextEdit> _editor;
  QMetaObject::Connection _edits;
  int _revision = 0;
  // What the editor was last handed: the range of the text it showed, and the hits of then.
  struct Handed {
    qsizetype from = 0, to = 0;
    quint64 hits = 0;
    bool operator==(const Handed&) const = default;
  };
  std::optional<Handed> _handed;
  // A step of a scroll passing a screen or more is under way.
  bool _passing = false;
  // Shows the hits after such steps when no last step follows (a scroll given up).
  QTimer* _passed = nullptr;
  quint64 _hitsRevision = 0;
};

}  // namespace lw
