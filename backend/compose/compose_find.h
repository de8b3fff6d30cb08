// Find and replace in the draft body: the state of one search (ComposeFindController), the
// composer's find operations over its body field (ComposeFind), and the process-wide opener
// through which the desktop shell reaches the most recently opened composer (activeComposeFind).
//
// States of ComposeFindController: closed (no hits, current -1) and open, with or without the
// replace row. open() moves closed -> open and never turns the replace row off; toggleReplace()
// flips the row; close() returns to closed. update(), next() and previous() act in both.
// Invariants:
//   1. hits are sorted, non-overlapping UTF-16 ranges of the body text last given to update().
//   2. current is -1 exactly when hits are empty; otherwise a valid index.
//   3. The query and the replacement survive closing for the life of the controller.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "core/search/search_text.h"

namespace lw {

class ComposeFindController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  bool isOpen() const { return _isOpen; }
  bool replaceMode() const { return _replaceMode; }
  const QString& query() const { return _query; }
  const QString& replacement() const { return _replacement; }
  // The selection of the query field (start, end); open() with a query selects all of it.
  std::pair<qsizetype, qsizetype> querySelection() const { return _querySelection; }
  const QList<HitRange>& hits() const { return _hits; }
  int current() const { return _current; }
  std::optional<HitRange> currentRange() const;

  // The query and replacement fields' texts, as the bar edits them (no notification: the bar
  // calls the screen's query-changed action, which updates).
  void setQuery(const QString& query);
  void setReplacement(const QString& replacement) { _replacement = replacement; }

  void open(bool replace, const std::optional<QString>& initialQuery = std::nullopt);
  void update(const QString& body, std::optional<qsizetype> caret = std::nullopt,
              bool advance = false);
  // The same with the hits of the query in the body already found (on a worker).
  void updateHits(QList<HitRange> hits, std::optional<qsizetype> caret = std::nullopt,
                  bool advance = false);
  void next();
  void previous();
  void toggleReplace();
  // The body with the current hit replaced and the caret after the replacement; none without
  // a current hit.
  std::optional<std::pair<QString, qsizetype>> replaceCurrent(const QString& body) const;
  // The body with every hit replaced; none without hits.
  std::optional<QString> replaceAll(const QString& body) const;
  void close();

 signals:
  void changed();

 private:
  bool _isOpen = false;
  bool _replaceMode = false;
  QString _query;
  QString _replacement;
  std::pair<qsizetype, qsizetype> _querySelection{0, 0};
  QList<HitRange> _hits;
  int _current = -1;
};

// The selection of a text field: base (anchor) and extent; start and end ordered.
struct FieldSelection {
  qsizetype base = 0;
  qsizetype extent = 0;
  qsizetype start() const { return std::min(base, extent); }
  qsizetype end() const { return std::max(base, extent); }
  bool isCollapsed() const { return base == extent; }
};

// What the find operations need of the body field; the compose screen binds it to its editor.
class FindBodyField {
 public:
  virtual ~FindBodyField() = default;
  virtual QString text() const = 0;
  // None when the field has no valid selection.
  virtual std::optional<FieldSelection> selection() const = 0;
  // Sets the text (an ordinary, undoable edit) and the selection.
  virtual void setValue(const QString& text, FieldSelection selection) = 0;
  virtual void select(FieldSelection selection) = 0;
  virtual void focus() = 0;
  // Paints the hits (the body's text controller).
  virtual void setHits(const QList<HitRange>& hits, int current) = 0;
  // Scrolls the current hit into view (after the frame).
  virtual void revealHit(HitRange hit) = 0;
  // Focuses the bar's query field and selects its text (after the next frame).
  virtual void focusQuery() = 0;
  // For a search on a worker: the text's length, the text as the field's document holds it (its
  // line separators not yet "\n"), and a count that grows with every change of the document.
  // A field that keeps no count (none) is always searched at once.
  virtual qsizetype length() const { return text().size(); }
  virtual QString rawText() const { return text(); }
  virtual std::optional<quint64> changeCount() const { return std::nullopt; }
};

// The compose screen's find operations over one controller and the body field.
class ComposeFind : public QObject {
  Q_OBJECT
 public:
  ComposeFind(ComposeFindController& controller, FindBodyField& body, QObject* parent = nullptr);

  void openFind(bool replace = false);
  // Listener of the body text.
  void refindOnEdit();
  // refindOnEdit for `text` with the hits of the query in it found elsewhere (`text` is the
  // body's text as it stands).
  void refindOnEdit(const QString& text, QList<HitRange> hits);
  // The bar's query-changed action. A long body is searched on a worker: the hits are shown when
  // they arrive, and an answer for a query or a body changed meanwhile is dropped (the pause after
  // a body edit finds the hits of the body as it then stands).
  void queryChanged();
  // Whether a search of the query on a worker is under way.
  bool searching() const { return _searching; }
  // The body length from which the query is searched on a worker.
  static constexpr qsizetype kSearchOnWorkerLength = 16 * 1024;
  void replaceCurrent();
  void replaceAll();
  void closeFind();
  // A change of the body made by the composer itself: recorded first so the edit listener does
  // not search it again; with the bar open the hits follow at once, from the caret.
  void bodyChangedByComposer(const QString& text, qsizetype caret);

  const QString& lastFindText() const { return _lastFindText; }

 private:
  void onFindChanged();
  // Takes the hits of the body text `text` (the last-find text from now on) from the caret on.
  void refind(const QString& text, QList<HitRange> hits);
  // Finds the query in the body and takes the hits from `caret` on: at once for a short body, on
  // a worker for a long one.
  void search(std::optional<qsizetype> caret);
  // Where the hits of a changed query are taken from: the current hit, else the selection.
  std::optional<qsizetype> queryCaret() const;
  // A search under way is done now, on this thread (before a replacement).
  void finishSearch();

  ComposeFindController& _controller;
  FindBodyField& _body;
  QString _lastFindText;
  // While hits follow an edit: the current hit before it, which is not revealed again.
  std::optional<HitRange> _keptInView;
  // The number of the newest search; an answer of an older one is dropped.
  quint64 _searches = 0;
  bool _searching = false;
  // The body's text as a worker read it, and the field's change count then: reading a long body
  // out of its document walks all its lines, so the next query searches this copy while the body
  // is unchanged.
  struct BodyRead {
    QString text;
    quint64 changes = 0;
  };
  std::optional<BodyRead> _bodyRead;
};

// The request to open find in the composer that holds the focus.
struct ComposeFindIntent {
  bool replace = false;
};

// The opener of find in a composer: opens the bar, with the replace row when asked.
using ComposeFindOpener = std::function<void(bool replace)>;

// A process-wide value holding the find opener of the most recently opened composer.
class ActiveComposeFind : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Stores an opener and returns its owner's token (never 0).
  quint64 set(ComposeFindOpener opener);
  // Clears the value only when it still holds the opener of this token.
  void clear(quint64 token);
  bool isSet() const { return bool(_opener); }
  // Calls the opener, when there is one; false otherwise.
  bool open(bool replace = false) const;

 signals:
  void changed();

 private:
  ComposeFindOpener _opener;
  quint64 _token = 0;
  quint64 _nextToken = 1;
};

ActiveComposeFind& activeComposeFind();

}  // namespace lw
