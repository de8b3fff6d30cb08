#include "backend/reader/reader_list_reads.h"

#include <algorithm>
#include <cassert>

#include "backend/reader/read_outcome.h"
#include "core/runtime/async.h"
#include "core/search/search_text.h"

namespace lw {

ReaderListReads::ReaderListReads(qint64 groupId, Readers readers, Pane pane)
    : _groupId(groupId), _readers(std::move(readers)), _pane(std::move(pane)) {}

ReaderListReads::~ReaderListReads() = default;

void ReaderListReads::restart() {
  _keys = GroupRowKeys();
  _keysChanged.reset();
  ++_generation;
  assertInvariants();
}

void ReaderListReads::takeKeys(const GroupRowKeys& keys) {
  if (_keysChanged && keys.changedIds)
    _keysChanged->append(*keys.changedIds);
  else
    _keysChanged.reset();
  if (!keys.changedIds) ++_generation;
  _keys = keys;
  assertInvariants();
}

bool ReaderListReads::textsRepairedOtherwise() {
  ++_filterTextsEpoch;
  if (!_filterOf) return false;
  _filterOf->second = staleGeneration;
  _filterReading.reset();
  assertInvariants();
  return true;
}

bool ReaderListReads::holdsWhole(bool blockedSenders, bool showRead,
                                 std::optional<qint64> selectedId) const {
  // Blocked senders the key rows do not leave out (texts shown repaired) are judged over the
  // whole list of summaries.
  if (_blockedHeld && blockedSenders) return true;
  // Unread-only lists keep the rows that turned read in their key rows, but while the pane holds
  // such rows itself (the whole list keeps them).
  if (!showRead && _ghostsHeld) return true;
  // A message shown though its list does not hold it (opened from outside) keeps the whole list
  // while it is selected.
  return _heldForPin && selectedId == _heldForPin;
}

bool ReaderListReads::letGoOfPin(std::optional<qint64> selectedId) {
  if (!_keptFor || selectedId == _keptFor) return false;
  _keptFor.reset();
  _letGoAt = _generation;
  assertInvariants();
  _pane.keepListed({});
  return true;
}

ReaderListReads::Step ReaderListReads::plan(const BuildFacts& facts) {
  if (_readFailedAt == _generation) return Step::wait;
  const KeyRows keys = KeyRows::of(_keys);
  const qsizetype at = facts.selectedId ? keys.indexOf(*facts.selectedId) : -1;
  // A message kept listed for a pin is let go once the selection moves on.
  letGoOfPin(facts.selectedId);
  if (at < 0 && facts.selectedId && facts.pinnedId == facts.selectedId) {
    const qint64 pinned = *facts.selectedId;
    const SummaryLookup looked = facts.lookup(pinned);
    if (!looked.loading || looked.summary) {
      // Any message may be listed in a view; an ordinary group's own alone.
      const bool storeKeeps = facts.groupKnown;
      const bool qualifies = looked.summary &&
                             (facts.viewGroup || looked.summary->groupId() == _groupId) &&
                             (facts.retargeted || !facts.scoringOn ||
                              looked.summary->state().score() > ReaderSelection::hideScore);
      if (storeKeeps && qualifies && _keptFor != pinned) {
        // The key rows of an ordinary group, or of a view, list the pinned message once asked
        // to; the list stays as it was until they do (I6).
        _keptFor = pinned;
        _keptAskedAt = _generation;
        assertInvariants();
        _pane.keepListed({pinned});
        return Step::wait;
      }
      if (_keptFor == pinned && _keptAskedAt == _generation) return Step::wait;
      if (!storeKeeps) {
        // Key rows read before the group's record is known list no such message: the whole list
        // is held while it is selected.
        _heldForPin = pinned;
        assertInvariants();
        return Step::holdWhole;
      }
    }
  }
  // The entry row is chosen among the unread rows by their times. For rows without them the
  // store names the candidates; among a quick filter's matches the times of the unread rows are
  // read first.
  if (at < 0 && _keys.chrono.isEmpty()) {
    if (facts.filterText.isEmpty()) {
      if (_entryFoundOf != std::pair(_generation, facts.stored)) {
        if (!_entryReading) {
          _entryReading = true;
          assertInvariants();
          detach(readEntryFound(facts.stored, _generation), QStringLiteral("reader entry"));
        }
        return Step::wait;
      }
    } else if (_entryTimesOf != _generation) {
      if (!_entryReading) {
        QList<qint64> unread;
        for (qsizetype i = 0; i < keys.size(); ++i)
          if (keys.unreadAt(i)) unread.append(keys.idAt(i));
        _entryReading = true;
        assertInvariants();
        detach(readEntryTimes(std::move(unread), _generation), QStringLiteral("reader entry"));
      }
      return Step::wait;
    }
  }
  // The quick filter's ids, read again for another text and after new or deleted messages; the
  // list stays as it was until they are there.
  if (!facts.filterText.isEmpty()) {
    const std::pair<QString, quint64> wanted(facts.filterText, _generation);
    // (A read that showed its first matches and was then taken over is made again.)
    if ((_filterOf != wanted || _filterPartial) && _filterReading != wanted) {
      _filterReading = wanted;
      assertInvariants();
      detach(readFilterIds(facts.filterText, _generation), QStringLiteral("reader quick filter"));
    }
    if (!_filterOf || _filterOf->first != facts.filterText) return Step::wait;
  }
  if (!_keys.blockedOut && facts.blockedSenders) {
    // Key rows that list blocked senders (a view's, or with repaired texts): the whole list
    // leaves them out.
    _blockedHeld = true;
    assertInvariants();
    return Step::holdWhole;
  }
  if (!facts.showRead && !_keys.keepsTurnedRead) {
    // Key rows that drop the rows turning read: the whole list keeps them.
    _ghostsHeld = true;
    assertInvariants();
    return Step::holdWhole;
  }
  return Step::build;
}

KeyedListInput ReaderListReads::keyedInput(
    const QString& filterText,
    std::function<std::pair<StoredReadingPosition, GroupEntryAnchor>()> entrySettings) const {
  KeyedListInput in;
  if (!filterText.isEmpty()) in.filterIds = _filterIds;
  in.anchor = [this, entrySettings = std::move(entrySettings)](
                  const KeyRows& rows, const std::optional<QList<qint32>>& matched) {
    const auto [stored, anchor] = entrySettings();
    if (_keys.chrono.isEmpty() && !matched) {
      // The store's candidates, as far as these rows list them.
      const auto listed = [&rows](const std::optional<qint64>& id) {
        return id && rows.indexOf(*id) >= 0 ? id : std::nullopt;
      };
      const EntryCandidates found{listed(_entryFound.earliest), listed(_entryFound.latest),
                                  listed(_entryFound.firstNew)};
      return entryAnchorIdAmong(rows, found, stored, anchor);
    }
    // The rows are the key rows, or fewer (those that turned read left out): the times of the
    // others are found by id.
    QHash<qint64, qint64> chronoById;
    if (!_keys.chrono.isEmpty() && rows.size() != _keys.rows.size()) {
      chronoById.reserve(_keys.rows.size());
      for (qsizetype i = 0; i < _keys.rows.size(); ++i)
        chronoById.insert(_keys.rows.at(i).item, _keys.chrono.at(i));
    }
    const auto chronoOfRow = [this, &rows, &chronoById](qsizetype i) {
      if (_keys.chrono.isEmpty()) return _entryTimes.value(rows.idAt(i));
      return chronoById.isEmpty() ? _keys.chrono.at(i) : chronoById.value(rows.idAt(i));
    };
    if (!matched) return entryAnchorIdOf(rows, rows, chronoOfRow, stored, anchor);
    const IndexedRows<KeyRows> shown{rows, *matched};
    return entryAnchorIdOf(
        shown, shown, [&](qsizetype i) { return chronoOfRow((*matched)[i]); }, stored, anchor);
  };
  in.keys = KeyRows::of(_keys);
  in.hiddenUnread = _keys.hiddenUnread;
  in.changedIds = _keysChanged;
  in.keepsTurnedRead = _keys.keepsTurnedRead;
  return in;
}

void ReaderListReads::built() {
  _keysChanged = QList<qint64>{};
  assertInvariants();
}

void ReaderListReads::failRead(std::exception_ptr error, quint64 generation) {
  _readFailedAt = generation;
  assertInvariants();
  _pane.failed(std::move(error), generation);
}

QCoro::Task<> ReaderListReads::readEntryTimes(QList<qint64> ids, quint64 generation) {
  std::weak_ptr<bool> alive = _alive;
  QHash<qint64, qint64> times;
  times.reserve(ids.size());
  constexpr qsizetype chunk = 2000;
  for (qsizetype from = 0; from < ids.size(); from += chunk) {
    QCoro::Task<ReadOutcome<QList<MessageSummary>>> reading =
        settled(_readers.summaries(ids.mid(from, chunk)));
    const ReadOutcome<QList<MessageSummary>> read = co_await std::move(reading);
    if (alive.expired()) co_return;
    if (read.failed()) {
      _entryReading = false;
      failRead(read.error, generation);
      co_return;
    }
    for (const MessageSummary& m : *read.value) times.insert(m.id(), chronoMillis(m));
  }
  _entryReading = false;
  // I1: the times of rows of an older generation are dropped.
  if (generation == _generation) {
    _entryTimes = std::move(times);
    _entryTimesOf = generation;
  }
  assertInvariants();
  _pane.rebuild();
}

QCoro::Task<> ReaderListReads::readEntryFound(StoredReadingPosition stored, quint64 generation) {
  std::weak_ptr<bool> alive = _alive;
  QCoro::Task<ReadOutcome<EntryCandidates>> reading = settled(_readers.entryCandidates(stored));
  const ReadOutcome<EntryCandidates> found = co_await std::move(reading);
  if (alive.expired()) co_return;
  _entryReading = false;
  if (found.failed()) {
    failRead(found.error, generation);
    co_return;
  }
  // I1: the candidates of an older generation are dropped.
  if (generation == _generation) {
    _entryFound = *found.value;
    _entryFoundOf = std::pair(generation, stored);
  }
  assertInvariants();
  _pane.rebuild();
}

QCoro::Task<> ReaderListReads::readFilterIds(QString text, quint64 generation) {
  std::weak_ptr<bool> alive = _alive;
  // A read made later (another text, other rows, texts repaired otherwise) takes over (I5).
  const quint64 serial = ++_filterSerial;
  // (Functions, not lambdas, in the coroutine's frame: a lambda's type has no linkage.)
  const std::function<bool()> superseded = [this, alive, serial] {
    return alive.expired() || _filterSerial != serial;
  };
  // The ids, exact for the key rows before `partialUpTo` (none: for all of them).
  const std::function<void(QSet<qint64>, std::optional<qsizetype>)> take =
      [this, text, generation](QSet<qint64> ids, std::optional<qsizetype> partialUpTo) {
        if (!partialUpTo && _filterReading == std::pair(text, generation)) _filterReading.reset();
        _filterIds = std::move(ids);
        _filterOf = std::pair(text, generation);
        _filterUpTo = partialUpTo.value_or(std::numeric_limits<qsizetype>::max());
        _filterPartial = partialUpTo.has_value();
        assertInvariants();
        _pane.rebuild();
      };
  QCoro::Task<ReadOutcome<std::optional<QSet<qint64>>>> reading =
      settled(_pane.judgesShown() ? judgeShown(text, generation, take, superseded)
                                  : storeFilterIds(text, superseded));
  ReadOutcome<std::optional<QSet<qint64>>> found = co_await std::move(reading);
  if (alive.expired()) co_return;
  if (found.failed()) {
    failRead(found.error, generation);
    co_return;
  }
  if (*found.value) take(std::move(**found.value), std::nullopt);
}

QCoro::Task<std::optional<QSet<qint64>>> ReaderListReads::judgeShown(
    QString text, quint64 generation,
    std::function<void(QSet<qint64>, std::optional<qsizetype>)> show,
    std::function<bool()> superseded) {
  std::weak_ptr<bool> alive = _alive;
  // A view's rows come from many groups, and texts shown repaired are not the stored ones: the
  // summaries are judged as the list shows them, a chunk at a time in the rows' order (among the
  // last text's matches where they are known, when this text narrows it). The first matches are
  // shown as soon as they fill the screen; the rest (and the counts) follow.
  QSet<qint64> ids;
  const SearchMatcher matcher(text);
  const bool narrowed = _filterIds && _filterOf && _filterOf->second == generation &&
                        matcher.narrows(SearchMatcher(_filterOf->first));
  const qsizetype knownUpTo = narrowed ? _filterUpTo : 0;
  const QList<ThreadRow<qint64>> rows = _keys.rows;
  QList<qint64> candidates;
  QList<qsizetype> candidateAt;
  for (qsizetype i = 0; i < rows.size(); ++i)
    if (i >= knownUpTo || _filterIds->contains(rows[i].item)) {
      candidates.append(rows[i].item);
      candidateAt.append(i);
    }
  // The first matches fill the screen once the selected row is among the rows judged and a
  // screen's rows and more match after it (above it the rows are all judged). Without a
  // selection there the entry row is chosen among all the matches: the list waits for them.
  constexpr qsizetype screenOfRows = 100;
  const std::function<bool(qsizetype)> screenFilled = [this, &rows, &ids](qsizetype upTo) {
    const std::optional<qint64> selected = _pane.selectedId();
    if (!selected) return false;
    qsizetype at = 0;
    while (at < upTo && rows[at].item != *selected) ++at;
    qsizetype after = 0;
    for (qsizetype i = at + 1; i < upTo && after < screenOfRows; ++i)
      if (ids.contains(rows[i].item)) ++after;
    return after >= screenOfRows;
  };
  // The texts of the rows are kept for the key rows and texts repaired as now (I7): read once, in
  // chunks that are small until the first rows are shown, so they come soon; a text typed after
  // them judges them in memory.
  const std::pair<quint64, quint64> textsOf(generation, _filterTextsEpoch);
  if (_filterTextsOf != textsOf) {
    _filterTexts.clear();
    _filterTextsOf = textsOf;
  }
  assertInvariants();
  QuickFilterTexts::Judge judge(_filterTexts, matcher);
  constexpr qsizetype firstChunk = 500;
  constexpr qsizetype chunk = 2000;
  bool shown = false;
  for (qsizetype from = 0; from < candidates.size();) {
    const qsizetype n = std::min(shown ? chunk : firstChunk, candidates.size() - from);
    QList<qint64> unread;
    for (qsizetype i = from; i < from + n; ++i)
      if (!_filterTexts.contains(candidates[i])) unread.append(candidates[i]);
    if (!unread.isEmpty()) {
      if (!shown && from > 0 && screenFilled(candidateAt[from])) {
        shown = true;
        show(ids, candidateAt[from]);
      }
      QCoro::Task<QList<MessageSummary>> reading = _readers.filterTexts(std::move(unread));
      const QList<MessageSummary> read = co_await std::move(reading);
      if (alive.expired()) co_return std::nullopt;
      // Kept for the next text even when a later read took this one over.
      if (_filterTextsOf == textsOf)
        for (const MessageSummary& m : read) _filterTexts.add(m);
      if (superseded()) co_return std::nullopt;
    }
    for (qsizetype i = from; i < from + n; ++i)
      if (_filterTexts.contains(candidates[i]) && judge.matches(candidates[i]))
        ids.insert(candidates[i]);
    from += n;
  }
  co_return ids;
}

QCoro::Task<std::optional<QSet<qint64>>> ReaderListReads::storeFilterIds(
    QString text, std::function<bool()> superseded) {
  QCoro::Task<QSet<qint64>> reading = _readers.filterIds(text);
  QSet<qint64> ids = co_await std::move(reading);
  if (superseded()) co_return std::nullopt;
  // The store matched the texts as stored: a message whose charset toggle shows it repaired is
  // judged as shown.
  const QList<qint64> toggled = _pane.toggledIds();
  if (!toggled.isEmpty()) {
    QCoro::Task<QList<MessageSummary>> summaries = _readers.summaries(toggled);
    const QList<MessageSummary> shown = co_await std::move(summaries);
    if (superseded()) co_return std::nullopt;
    const SearchMatcher matcher(text);
    for (const MessageSummary& m : shown) {
      if (m.groupId() != _groupId) continue;
      if (matcher.matchesTokens(m) || matcher.matchesLegacy(m))
        ids.insert(m.id());
      else
        ids.remove(m.id());
    }
  }
  co_return ids;
}

void ReaderListReads::assertInvariants() const {
  // I1
  assert(!_entryTimesOf || *_entryTimesOf <= _generation);
  assert(!_entryFoundOf || _entryFoundOf->first <= _generation);
  assert(!_readFailedAt || *_readFailedAt <= _generation);
  assert(!_filterOf || _filterOf->second <= _generation || _filterOf->second == staleGeneration);
  // I2
  assert(_entryTimesOf || _entryTimes.isEmpty());
  assert(_entryFoundOf || _entryFound == EntryCandidates());
  // I3
  assert(_filterIds.has_value() == _filterOf.has_value());
  // I4
  assert(_filterPartial == (_filterUpTo != std::numeric_limits<qsizetype>::max()));
  assert(!_filterPartial || _filterIds);
  // I5
  assert(!_filterReading ||
         (!_filterReading->first.isEmpty() && _filterReading->second <= _generation));
  // I6
  assert(!_keptFor || _keptAskedAt <= _generation);
  assert(!_letGoAt || *_letGoAt <= _generation);
  // I7
  assert(_filterTextsOf || _filterTexts.size() == 0);
  assert(!_filterTextsOf || _filterTextsOf->second <= _filterTextsEpoch);
}

}  // namespace lw
