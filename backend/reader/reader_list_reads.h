// What the reader pane reads besides its list while the list is held as key rows, and when it
// reads it again: the entry row's candidates or times, the quick filter's ids, and the pinned
// message the key rows are asked to keep listed. The pane hands each value of the key rows here,
// asks plan() before every build whether it can build, must wait for a read, or must hold the
// list whole instead, and builds its keyed input with keyedInput(). No widget: the reads and what
// they tell the pane are functions it passes in.
//
// States. The key rows carry a generation: restart() (a list followed anew) and every value
// whose rows may all differ (no changedIds) start a new one; a value that changed flags alone
// keeps it. Per generation:
//   entry:   none → reading (plan() started the store's candidates for the stored reading
//            position, or the chrono times of the unread rows under a quick filter) → known for
//            (generation, position) or (generation); a failed read → failed.
//   filter:  none → reading (text, generation) → partial (the first matches, shown while the
//            later rows are judged) → known (text, generation). A newer read (another text,
//            another generation, texts repaired otherwise) takes over: the older one stops
//            before it takes anything. Texts repaired otherwise mark the known ids stale (their
//            generation becomes staleGeneration), so the next plan() reads them again while the
//            list shows the last ones.
//   failed:  an entry or filter read of this generation failed: plan() waits (the pane shows
//            the error, whose Retry follows the list anew and so starts a new generation).
//   pin:     none → asked (the key rows were asked to keep the selected pinned message listed;
//            plan() waits for one value of a later generation) → let go once the selection
//            moves on (the ask is withdrawn; letGoPending() until a value of a later generation)
//            → none.
// Whole-list reasons (once set, for the pane's life; holdsWhole() says when they apply): the key
// rows listed blocked senders, dropped the rows that turned read of an unread-only list, or
// could not list a pinned message (its group's record not known yet).
//
// Invariants (assertInvariants() checks them after every change):
//   I1. A result for an older generation is dropped: the kept entry results, the quick
//       filter's ids and the failure are of the current generation or an earlier one, never of a
//       later one, and a read that finishes after its generation ended keeps nothing.
//   I2. An entry result is kept with its key: no times without _entryTimesOf, no candidates
//       without _entryFoundOf.
//   I3. The quick filter's ids and their (text, generation) are kept together.
//   I4. Ids are partial exactly while they are exact up to a row short of the end: _filterPartial
//       == (_filterUpTo != all), and partial ids exist.
//   I5. At most one filter read counts: the one numbered _filterSerial; a read under way is for
//       a text that is not empty.
//   I6. A message kept listed was asked for in this generation or an earlier one; one let go was
//       withdrawn in this generation or an earlier one.
//   I7. The texts kept for the chunked filter belong to _filterTextsOf (none without it), of
//       the current repair epoch or an earlier one.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

#include "backend/reader/key_rows.h"
#include "backend/reader/message_providers.h"
#include "backend/reader/quick_filter_texts.h"
#include "backend/reader/reader_positions.h"
#include "backend/reader/reader_selection.h"
#include "core/model/message_types.h"

namespace lw {

class ReaderListReads {
 public:
  // The reads: summaries (for the unread rows' times and the texts the store matched otherwise
  // than shown), the texts the chunked quick filter judges, the ids the store's quick filter
  // keeps for a text, and the entry candidates for a stored reading position.
  struct Readers {
    std::function<QCoro::Task<QList<MessageSummary>>(QList<qint64>)> summaries;
    std::function<QCoro::Task<QList<MessageSummary>>(QList<qint64>)> filterTexts;
    std::function<QCoro::Task<QSet<qint64>>(QString)> filterIds;
    std::function<QCoro::Task<EntryCandidates>(StoredReadingPosition)> entryCandidates;
  };
  // What the reads tell the pane and ask of it.
  struct Pane {
    // A read ended: the list is built again (at the end of the turn).
    std::function<void()> rebuild;
    // A read of this generation failed: shown as a failed read of the list.
    std::function<void(std::exception_ptr, quint64 generation)> failed;
    // The key rows are to list these messages whatever they hold (none: let go).
    std::function<void(QList<qint64>)> keepListed;
    // The quick filter judges the summaries as the list shows them (a view's rows, or texts
    // shown repaired), not the store's texts; asked when its read starts.
    std::function<bool()> judgesShown;
    // The messages whose charset toggle shows them repaired (asked after the store's ids came).
    std::function<QList<qint64>()> toggledIds;
    std::function<std::optional<qint64>()> selectedId;
  };

  // What one build knows besides the key rows.
  struct BuildFacts {
    std::optional<qint64> selectedId;
    std::optional<qint64> pinnedId;
    bool retargeted = false;
    // The group's record is known, and it is a view (starred, filter, personal).
    bool groupKnown = false;
    bool viewGroup = false;
    bool scoringOn = true;
    bool showRead = true;
    // Some sender is blocked.
    bool blockedSenders = false;
    // The quick filter's text, trimmed (empty: none).
    QString filterText;
    StoredReadingPosition stored;
    std::function<SummaryLookup(qint64)> lookup;
  };
  enum class Step {
    build,      // keyedInput() has what the build needs
    wait,       // the list stays as it is until a read or a value of the key rows comes
    holdWhole,  // the list is to be held as whole summaries (holdsWhole() now says so)
  };
  // The generation that marks the quick filter's ids as stale (texts repaired otherwise).
  static constexpr quint64 staleGeneration = std::numeric_limits<quint64>::max();

  ReaderListReads(qint64 groupId, Readers readers, Pane pane);
  ~ReaderListReads();
  ReaderListReads(const ReaderListReads&) = delete;
  ReaderListReads& operator=(const ReaderListReads&) = delete;

  // The list is followed anew: no key rows yet, a new generation.
  void restart();
  // A value of the key rows: the flag changes since the last build are united (none once a
  // value's rows may all differ, which also starts a new generation).
  void takeKeys(const GroupRowKeys& keys);
  // The texts shown repaired changed: the quick filter's ids are read again (true: a build is
  // due), the rows of the last ones shown meanwhile.
  bool textsRepairedOtherwise();

  // Whether the list is held whole for a reason the key rows gave (see the state comment).
  bool holdsWhole(bool blockedSenders, bool showRead, std::optional<qint64> selectedId) const;
  // What the build does now; starts the reads it waits for (at most one of each kind under way).
  Step plan(const BuildFacts& facts);
  // The keyed input of a build plan() let through, but for what the pane fills (folded, group,
  // lookup, scoring, sort, show-read); `entrySettings` is asked when the entry row is chosen.
  KeyedListInput keyedInput(
      const QString& filterText,
      std::function<std::pair<StoredReadingPosition, GroupEntryAnchor>()> entrySettings) const;
  // A build resolved: the next one sees these rows unless other values come.
  void built();

  quint64 generation() const { return _generation; }
  const GroupRowKeys& keys() const { return _keys; }
  bool entryReading() const { return _entryReading; }
  // Whether a failure of `generation` still stands (no newer generation, no newer failure).
  bool failedStill(quint64 generation) const {
    return _readFailedAt == generation && _generation == generation;
  }
  // The ids shown are the first matches while the later rows are judged.
  bool filterPartial() const { return _filterPartial; }
  // The message the key rows were asked to keep listed, or none.
  const std::optional<qint64>& keptListed() const { return _keptFor; }
  // Withdraws the ask to keep a pinned message listed once `selectedId` is another (the
  // selection moved on); true when it did. The list is then watched anew, and letGoPending()
  // until its rows come (a later generation): a read mark of the message now selected waits for
  // them, so that the new watch hears of it as a row turned read, which an unread-only list
  // keeps listed (written before, the row would not be listed at all).
  bool letGoOfPin(std::optional<qint64> selectedId);
  bool letGoPending() const { return _letGoAt && *_letGoAt == _generation; }

 private:
  QCoro::Task<> readEntryTimes(QList<qint64> ids, quint64 generation);
  QCoro::Task<> readEntryFound(StoredReadingPosition stored, quint64 generation);
  QCoro::Task<> readFilterIds(QString text, quint64 generation);
  // The quick filter's ids, none once `superseded`: judged over the summaries as shown, a chunk
  // at a time (`show` takes the first matches while the later rows are judged), or the store's.
  QCoro::Task<std::optional<QSet<qint64>>> judgeShown(
      QString text, quint64 generation,
      std::function<void(QSet<qint64>, std::optional<qsizetype>)> show,
      std::function<bool()> superseded);
  QCoro::Task<std::optional<QSet<qint64>>> storeFilterIds(QString text,
                                                          std::function<bool()> superseded);
  void failRead(std::exception_ptr error, quint64 generation);
  void assertInvariants() const;

  const qint64 _groupId;
  const Readers _readers;
  const Pane _pane;
  GroupRowKeys _keys;
  // The flag changes since the last build (none: the rows may all differ).
  std::optional<QList<qint64>> _keysChanged;
  quint64 _generation = 0;
  // The entry row of key rows without chrono times: the chrono times of the unread rows (with a
  // quick filter) and for which generation, the store's candidates (without one) for which
  // generation and reading position, and whether either read runs.
  QHash<qint64, qint64> _entryTimes;
  std::optional<quint64> _entryTimesOf;
  EntryCandidates _entryFound;
  std::optional<std::pair<quint64, StoredReadingPosition>> _entryFoundOf;
  bool _entryReading = false;
  // The generation for which such a read (or the quick filter's) failed.
  std::optional<quint64> _readFailedAt;
  // The quick filter: the ids for a text and generation, and the read under way.
  std::optional<QSet<qint64>> _filterIds;
  std::optional<std::pair<QString, quint64>> _filterOf;
  std::optional<std::pair<QString, quint64>> _filterReading;
  // The ids are exact for this many key rows (in their order): all of them unless partial.
  qsizetype _filterUpTo = std::numeric_limits<qsizetype>::max();
  bool _filterPartial = false;
  // Each read's number: a read that is not the last one made stops.
  quint64 _filterSerial = 0;
  // The texts the chunked quick filter judged, for which generation and repair epoch (the epoch
  // counts the changes of the texts shown repaired).
  QuickFilterTexts _filterTexts;
  std::optional<std::pair<quint64, quint64>> _filterTextsOf;
  quint64 _filterTextsEpoch = 0;
  // The pinned message the key rows were asked to keep listed, and the generation then.
  std::optional<qint64> _keptFor;
  quint64 _keptAskedAt = 0;
  // The generation in which the last ask was withdrawn.
  std::optional<quint64> _letGoAt;
  // Whole-list reasons: a pinned message the key rows do not list (while it is selected), key
  // rows with blocked senders listed (while any is blocked), key rows of an unread-only list
  // without the rows that turned read.
  std::optional<qint64> _heldForPin;
  bool _blockedHeld = false;
  bool _ghostsHeld = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace lw
