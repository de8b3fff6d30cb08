/*
 * Runs the find bar of the composer: it keeps the query's hits and the current one, and ties them
 * to the body field. The controller holds that state and signals each change; ComposeFind answers
 * the signal by handing the hits to the field, and decides when and where to search. Short bodies
 * are searched on the spot, long ones on a worker, with a running number that tells an outdated
 * answer from the awaited one. The last text searched is remembered so that an unchanged body is
 * not searched again. A separate registry lets other code open the find bar of the composer
 * registered last.
 */
#include "backend/compose/compose_find.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <utility>

#include "backend/compose/compose_session.h"

namespace lw {

// ---- ComposeFindController ----------------------------------------------------------------------

std::optional<HitRange> ComposeFindController::currentRange() const {
  if (_current < 0 || _current >= _hits.size()) return std::nullopt;
  return _hits[_current];
}

// Neither searches nor signals: the hits remain those of the former query until queryChanged() is
// called.
void ComposeFindController::setQuery(const QString& query) {
  _query = query;
  _querySelection = {query.size(), query.size()};
}

void ComposeFindController::open(bool replace, const std::optional<QString>& initialQuery) {
  _isOpen = true;
  // Only switches replace mode on; opening plain find while it is on leaves it on.
  if (replace) _replaceMode = true;
  // An empty or multi-line selection is no query, and the former one stays. A query taken over is
  // selected whole, so that typing replaces it.
  if (initialQuery && !initialQuery->isEmpty() && !initialQuery->contains(u'\n')) {
    _query = *initialQuery;
    _querySelection = {0, _query.size()};
  }
  emit changed();
}

void ComposeFindController::update(const QString& body, std::optional<qsizetype> caret,
                                   bool advance) {
  updateHits(substringHitRanges(body, _query), caret, advance);
}

void ComposeFindController::updateHits(QList<HitRange> hits, std::optional<qsizetype> caret,
                                       bool advance) {
  // Must be read before the hits are exchanged, since the index belongs to the old list.
  const auto remembered = currentRange();
  _hits = std::move(hits);
  if (_hits.isEmpty()) {
    _current = -1;
  } else {
    int found = -1;
    // The current hit survives if the very same range is still found. Otherwise, or when
    // advancing, the first hit at or after the caret is taken, wrapping to the first: with hits at
    // 2, 10 and 20, a caret at 13 gives the third and a caret at 25 the first.
    if (!advance && remembered) {
      const auto it = std::find(_hits.cbegin(), _hits.cend(), *remembered);
      if (it != _hits.cend()) found = int(it - _hits.cbegin());
    }
    if (found < 0) {
      const qsizetype reference = caret ? *caret : remembered ? remembered->first : 0;
      found = 0;
      for (int i = 0; i < _hits.size(); ++i) {
        if (_hits[i].first >= reference) {
          found = i;
          break;
        }
      }
    }
    _current = found;
  }
  emit changed();
}

void ComposeFindController::next() {
  if (_hits.isEmpty()) return;
  _current = int((_current + 1) % _hits.size());
  emit changed();
}

void ComposeFindController::previous() {
  if (_hits.isEmpty()) return;
  // The size is added so that the step back from 0 stays positive: with 3 hits (0 + 3 - 1) % 3 =
  // 2.
  _current = int((_current + _hits.size() - 1) % _hits.size());
  emit changed();
}

void ComposeFindController::toggleReplace() {
  _replaceMode = !_replaceMode;
  emit changed();
}

std::optional<std::pair<QString, qsizetype>> ComposeFindController::replaceCurrent(
    const QString& body) const {
  const auto hit = currentRange();
  // The hit may come from a longer body than the one passed in.
  if (!hit || hit->second > body.size()) return std::nullopt;
  QString text = body;
  text.replace(hit->first, hit->second - hit->first, _replacement);
  return std::pair{text, hit->first + _replacement.size()};
}

std::optional<QString> ComposeFindController::replaceAll(const QString& body) const {
  if (_hits.isEmpty()) return std::nullopt;
  QString out;
  qsizetype at = 0;
  for (const auto& [start, end] : _hits) {
    // The hits must be ascending, free of overlap and inside the body, else nothing is replaced.
    // Their offsets count in the old body, hence the new string: "aXbX" with hits 1-2 and 3-4 and
    // "--" becomes "a--b--".
    if (start < at || end > body.size()) return std::nullopt;
    out += QStringView(body).mid(at, start - at);
    out += _replacement;
    at = end;
  }
  out += QStringView(body).mid(at);
  return out;
}

void ComposeFindController::close() {
  // Query and replacement text are kept for the next opening.
  _isOpen = false;
  _replaceMode = false;
  _hits.clear();
  _current = -1;
  emit changed();
}

// ---- ComposeFind ----------------------------------------------------------------------------------

ComposeFind::ComposeFind(ComposeFindController& controller, FindBodyField& body, QObject* parent)
    : QObject(parent), _controller(controller), _body(body) {
  connect(&_controller, &ComposeFindController::changed, this, &ComposeFind::onFindChanged);
}

void ComposeFind::onFindChanged() {
  _body.setHits(_controller.hits(), _controller.current());
  const auto hit = _controller.currentRange();
  // A hit that stays current through an edit was shown already: the view stays where the user
  // types.
  if (hit && hit != _keptInView) _body.revealHit(*hit);
}

void ComposeFind::openFind(bool replace) {
  const auto selection = _body.selection();
  const QString text = _body.text();
  std::optional<QString> initial;
  if (selection && !selection->isCollapsed())
    initial = text.mid(selection->start(), selection->end() - selection->start());
  _controller.open(replace, initial);
  // Starting at the selection's start makes the selected word itself the current hit.
  search(selection ? selection->start() : 0);
  _body.focusQuery();
}

void ComposeFind::refindOnEdit() {
  if (!_controller.isOpen()) return;
  const QString text = _body.text();
  if (text == _lastFindText) return;
  refind(text, substringHitRanges(text, _controller.query()));
}

void ComposeFind::refindOnEdit(const QString& text, QList<HitRange> hits) {
  if (!_controller.isOpen() || text == _lastFindText) return;
  refind(text, std::move(hits));
}

void ComposeFind::refind(const QString& text, QList<HitRange> hits) {
  // Hits following the body are newer than a search of the query still under way.
  ++_searches;
  _searching = false;
  _lastFindText = text;
  const auto selection = _body.selection();
  // Set only around updateHits(), whose signal runs onFindChanged() before it returns. That tells
  // a hit kept through an edit from one newly reached, which is scrolled to.
  _keptInView = _controller.currentRange();
  _controller.updateHits(std::move(hits),
                         selection ? std::optional<qsizetype>(selection->base) : std::nullopt);
  _keptInView.reset();
}

void ComposeFind::queryChanged() {
  search(queryCaret());
}

std::optional<qsizetype> ComposeFind::queryCaret() const {
  if (const auto hit = _controller.currentRange()) return hit->first;
  if (const auto selection = _body.selection()) return selection->base;
  return std::nullopt;
}

// Settles a search still under way at once: the new number voids the worker's answer, and the body
// is searched here instead.
void ComposeFind::finishSearch() {
  if (!_searching) return;
  ++_searches;
  _searching = false;
  const QString text = _body.text();
  _lastFindText = text;
  _controller.update(text, queryCaret());
}

void ComposeFind::search(std::optional<qsizetype> caret) {
  // Taken before any branch, so that an empty query or a short body also outdates a worker's
  // answer.
  const quint64 search = ++_searches;
  const QString query = _controller.query();
  const std::optional<quint64> changes = _body.changeCount();
  if (query.isEmpty()) {
    // Nothing to find: the body need not be read. Whatever body the next hits follow is taken.
    _searching = false;
    _lastFindText = QString();
    _controller.updateHits({}, caret);
    return;
  }
  // Without a change count an answer could not be checked against later edits, so such a field is
  // searched here whatever its length.
  if (!changes || _body.length() < kSearchOnWorkerLength) {
    _searching = false;
    const QString text = _body.text();
    _lastFindText = text;
    _controller.update(text, caret);
    return;
  }
  // Only copies of implicitly shared strings cross to the worker; the field stays here. Until
  // the answer lands the hits shown are not those of the query: whatever body the next hits
  // follow is searched.
  _searching = true;
  _lastFindText = QString();
  QPointer<ComposeFind> self(this);
  // The plain text of an earlier search serves again while the change count is the same; otherwise
  // the worker converts the raw text first.
  const bool read = _bodyRead && _bodyRead->changes == *changes;
  QtConcurrent::run([source = read ? _bodyRead->text : _body.rawText(), read, query] {
    QString text = read ? source : plainTextOfRaw(source);
    QList<HitRange> hits = substringHitRanges(text, query);
    return std::pair{std::move(text), std::move(hits)};
  }).then(this, [self, search, query, changes, caret](std::pair<QString, QList<HitRange>> found) {
    // Kept even if the answer proves outdated: the text belongs to the change count, not to the
    // query, and spares the next keystroke the conversion.
    if (self) self->_bodyRead = BodyRead{found.first, *changes};
    // An answer ready before it was waited for would be taken at once, inside the keystroke: it
    // is always taken in a turn of its own.
    if (!self) return;
    QMetaObject::invokeMethod(
        self,
        [self, search, query, changes, caret, found = std::move(found)]() mutable {
          if (!self || search != self->_searches) return;
          self->_searching = false;
          // An answer for a closed bar, another query or an edited body is dropped. _lastFindText
          // is then still unset, so the next refindOnEdit() does search.
          if (!self->_controller.isOpen() || self->_controller.query() != query ||
              self->_body.changeCount() != changes)
            return;
          self->_lastFindText = std::move(found.first);
          self->_controller.updateHits(std::move(found.second), caret);
        },
        Qt::QueuedConnection);
  });
}

void ComposeFind::replaceCurrent() {
  // A replacement acts on the hits of the query as typed.
  finishSearch();
  const auto replaced = _controller.replaceCurrent(_body.text());
  if (!replaced) return;
  const auto& [text, caret] = *replaced;
  // Recorded before the field changes, so that a refindOnEdit() caused by setValue() finds the
  // text known and does nothing.
  _lastFindText = text;
  _body.setValue(text, {caret, caret});
  // Advancing from behind the inserted text keeps a replacement that contains the query from being
  // hit again: replacing "a" by "aa" moves on to the next "a" after both.
  _controller.update(text, caret, true);
}

void ComposeFind::replaceAll() {
  finishSearch();
  const auto replaced = _controller.replaceAll(_body.text());
  if (!replaced) return;
  _lastFindText = *replaced;
  _body.setValue(*replaced, {replaced->size(), replaced->size()});
  _controller.update(*replaced);
}

void ComposeFind::closeFind() {
  if (!_controller.isOpen()) return;
  // Read before closing, which clears the hits; the hit then becomes the field's selection.
  const auto hit = _controller.currentRange();
  _controller.close();
  if (hit) _body.select({hit->first, hit->second});
  _body.focus();
}

void ComposeFind::bodyChangedByComposer(const QString& text, qsizetype caret) {
  // Recorded even while the bar is closed.
  _lastFindText = text;
  if (_controller.isOpen()) _controller.update(text, caret);
}

// ---- activeComposeFind ----------------------------------------------------------------------------

quint64 ActiveComposeFind::set(ComposeFindOpener opener) {
  _opener = std::move(opener);
  _token = _nextToken++;
  emit changed();
  return _token;
}

void ActiveComposeFind::clear(quint64 token) {
  // A composer that goes away after another has registered holds an old token, and its call leaves
  // the newer opener in place. Token 0 means that nothing is registered.
  if (token == 0 || token != _token) return;
  _opener = {};
  _token = 0;
  emit changed();
}

bool ActiveComposeFind::open(bool replace) const {
  if (!_opener) return false;
  _opener(replace);
  return true;
}

ActiveComposeFind& activeComposeFind() {
  // Never deleted, so it remains usable by code that runs while the process shuts down.
  static ActiveComposeFind* instance = new ActiveComposeFind;
  return *instance;
}

}  // namespace lw
