/*
 * Finds the misspelled ranges of a draft and keeps them in step with typing until the next check.
 * An edit enters through schedule or scheduleEdit, which move the known ranges with the text,
 * announce them and arm a debounce timer; the timer starts run, which asks the languages one after
 * another and hands their answers to combine and then publish. Two counters tie this together:
 * _generation marks the newest run and _edits the newest state of the shown text, and a result
 * that no longer matches both is dropped. A word stays flagged only when the languages that write
 * its script all reject it. The serial wrapper at the end queues calls to the spelling service, so
 * that they normally run one at a time.
 */
#include "backend/spell/draft_spell_checker.h"

#include <QHash>
#include <QMutex>
#include <algorithm>
#include <deque>

#include "core/compose/quote_chain.h"
#include "core/runtime/async.h"
#include "core/runtime/off_thread.h"
#include "core/text/regex.h"
#include "core/text/text.h"

namespace lw {

using namespace Qt::StringLiterals;

namespace {
namespace draft_spell_checker_detail {

// The code point at an index, where either half of a surrogate pair stands for the pair.
char32_t codePointAt(const QString& text, qsizetype i) {
  // The index must lie inside the text. A surrogate without its other half comes back as its own
  // code unit.
  const QChar c = text.at(i);
  if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
    return QChar::surrogateToUcs4(c, text.at(i + 1));
  if (c.isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())
    return QChar::surrogateToUcs4(text.at(i - 1), c);
  return c.unicode();
}

bool isWordChar(char32_t cp) {
  return QChar::isLetter(cp) || QChar::isMark(cp) || QChar::isNumber(cp) || cp == u'\'' ||
         cp == u'\u2019' || cp == u'-';
}

// An index outside the text counts as no word character, so rebaseKept may ask one place before
// the start or at the very end.
bool isWordCharAt(const QString& text, qsizetype i) {
  if (i < 0 || i >= text.size()) return false;
  return isWordChar(codePointAt(text, i));
}

// The first letter of a word as text (a surrogate pair stays whole); empty without one.
QString firstLetter(QStringView word) {
  for (qsizetype i = 0; i < word.size(); ++i) {
    char32_t cp = word.at(i).unicode();
    qsizetype n = 1;
    if (word.at(i).isHighSurrogate() && i + 1 < word.size() && word.at(i + 1).isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(word.at(i), word.at(i + 1));
      n = 2;
    }
    if (QChar::isLetter(cp)) return word.mid(i, n).toString();
    // The loop adds one itself, so a surrogate pair needs one more step here to be passed whole.
    i += n - 1;
  }
  return {};
}

// Built once, on first use. A code that is not in the table falls back to Latin in scriptsOf, so
// Latin languages need no entry unless they use a second script as well.
const QHash<QString, QStringList>& scriptTable() {
  static const QHash<QString, QStringList> table = [] {
    QHash<QString, QStringList> t;
    const auto add = [&t](const QStringList& scripts, const QStringList& codes) {
      for (const auto& code : codes) t.insert(code, scripts);
    };
    add({u"Arabic"_s}, {u"ar"_s, u"ars"_s, u"ckb"_s, u"fa"_s, u"ps"_s, u"ug"_s, u"ur"_s});
    add({u"Arabic"_s, u"Devanagari"_s}, {u"ks"_s, u"sd"_s});
    add({u"Latin"_s, u"Arabic"_s}, {u"ku"_s});
    add({u"Gurmukhi"_s, u"Arabic"_s}, {u"pa"_s});
    add({u"Armenian"_s}, {u"hy"_s});
    add({u"Bengali"_s}, {u"as"_s, u"bn"_s, u"mni"_s});
    add({u"Canadian_Aboriginal"_s}, {u"iu"_s});
    add({u"Cherokee"_s}, {u"chr"_s});
    add({u"Cyrillic"_s},
        {u"av"_s,  u"ba"_s,  u"be"_s,  u"bg"_s,  u"ce"_s,  u"cv"_s,  u"kk"_s, u"kv"_s,
         u"ky"_s,  u"mdf"_s, u"mhr"_s, u"mk"_s,  u"mn"_s,  u"myv"_s, u"os"_s, u"ru"_s,
         u"sah"_s, u"tg"_s,  u"tt"_s,  u"tyv"_s, u"udm"_s, u"uk"_s});
    add({u"Cyrillic"_s, u"Latin"_s}, {u"sr"_s});
    add({u"Latin"_s, u"Cyrillic"_s}, {u"uz"_s});
    add({u"Devanagari"_s}, {u"hi"_s, u"kok"_s, u"mai"_s, u"mr"_s, u"ne"_s, u"sa"_s});
    add({u"Ethiopic"_s}, {u"am"_s, u"ti"_s});
    add({u"Georgian"_s}, {u"ka"_s});
    add({u"Greek"_s}, {u"el"_s});
    add({u"Gujarati"_s}, {u"gu"_s});
    add({u"Han"_s}, {u"yue"_s, u"zh"_s});
    add({u"Hangul"_s}, {u"ko"_s});
    add({u"Hebrew"_s}, {u"he"_s, u"yi"_s});
    add({u"Hiragana"_s, u"Katakana"_s, u"Han"_s}, {u"ja"_s});
    add({u"Kannada"_s}, {u"kn"_s});
    add({u"Khmer"_s}, {u"km"_s});
    add({u"Lao"_s}, {u"lo"_s});
    add({u"Malayalam"_s}, {u"ml"_s});
    add({u"Myanmar"_s}, {u"my"_s});
    add({u"Oriya"_s}, {u"or"_s});
    add({u"Sinhala"_s}, {u"si"_s});
    add({u"Syriac"_s}, {u"syr"_s});
    add({u"Tamil"_s}, {u"ta"_s});
    add({u"Telugu"_s}, {u"te"_s});
    add({u"Thai"_s}, {u"th"_s});
    add({u"Thaana"_s}, {u"dv"_s});
    add({u"Tibetan"_s}, {u"bo"_s, u"dz"_s});
    return t;
  }();
  return table;
}

// The compiled script pattern of a base language, kept for the life of the process.
std::shared_ptr<const EcmaRegex> scriptPattern(const QString& code) {
  static QMutex mutex;
  static QHash<QString, std::shared_ptr<const EcmaRegex>> cache;
  // The lock is held while compiling too, so two threads never compile the same code twice. The
  // shared pointer stays usable after the lock is gone.
  QMutexLocker lock(&mutex);
  if (auto it = cache.constFind(code); it != cache.constEnd()) return it.value();
  // One character class over the scripts: "sr" gives
  // [\p{Script_Extensions=Cyrillic}\p{Script_Extensions=Latin}], which matches a letter of either
  // script.
  QString pattern = u"["_s;
  for (const auto& script : scriptsOf(code)) pattern += u"\\p{Script_Extensions="_s + script + u'}';
  pattern += u']';
  auto compiled = std::make_shared<const EcmaRegex>(pattern);
  cache.insert(code, compiled);
  return compiled;
}

// Sorted by start; a span is kept when it starts at 0 or later, after the last kept one, and is
// not empty.
SpellSpans normalized(SpellSpans spans) {
  // The sort is stable, so of two spans with the same start the one listed first wins. Spans
  // (0,4), (2,6), (4,7) become (0,4), (4,7): the second overlaps the first, while the third only
  // touches it.
  std::stable_sort(spans.begin(), spans.end(),
                   [](const SpellSpan& a, const SpellSpan& b) { return a.start < b.start; });
  SpellSpans kept;
  qsizetype lastEnd = 0;
  for (auto& s : spans) {
    if (s.start < 0 || s.start < lastEnd || s.start >= s.end) continue;
    lastEnd = s.end;
    kept.append(std::move(s));
  }
  return kept;
}

// The first span sharing at least one code unit with start..end, or null. The spans must be sorted
// and disjoint, as normalized leaves them, because the search relies on their ends rising too. For
// 4..7 a span 0..4 is skipped, since its end is not beyond 4.
const SpellSpan* overlapping(const SpellSpans& spans, qsizetype start, qsizetype end) {
  auto it = std::upper_bound(spans.begin(), spans.end(), start,
                             [](qsizetype s, const SpellSpan& span) { return s < span.end; });
  if (it != spans.end() && it->start < end) return &*it;
  return nullptr;
}

}  // namespace draft_spell_checker_detail
}  // namespace

// Builds the text sent to the service. Quoted lines are overwritten with spaces rather than
// removed, so an offset in an answer is also an offset in the draft. For "Hi\n> teh" with the
// second line at depth 1, the line starts are 0 and 3 and the service sees "Hi\n" followed by five
// spaces.
SpellText prepareSpellText(const QString& text, bool quoteAware) {
  SpellText out;
  // A real copy, not a share: while the check holds a shared text, the next edit of the shown text
  // would have to copy it whole.
  out.text = QString(text.constData(), text.size());
  if (!quoteAware) {
    out.asked = out.text;
    return out;
  }
  const QStringList lines = out.text.split(u'\n');
  out.depths = quoteLineDepths(lines);
  out.lineStarts.reserve(lines.size());
  out.asked = out.text;
  qsizetype at = 0;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    out.lineStarts.append(at);
    if (out.depths.value(i) > 0)
      std::fill(out.asked.begin() + at, out.asked.begin() + at + lines[i].size(), u' ');
    // The one extra unit is the line break that split took out.
    at += lines[i].size() + 1;
  }
  return out;
}

// ---- DraftSpellChecker ------------------------------------------------------------------------

DraftSpellChecker::DraftSpellChecker(SpellCheckFn check, QStringList languages,
                                     const QStringList& learnedWords,
                                     std::function<void(const QString&)> learnCallback,
                                     TimerService& timers, bool quoteAware, QObject* parent)
    : QObject(parent),
      _check(std::move(check)),
      _languages(std::move(languages)),
      _quoteAware(quoteAware),
      _learnCallback(std::move(learnCallback)),
      _timers(timers) {
  // Ignored words are held in lower case, and combine and ignore lower the word before comparing,
  // so letter case never matters.
  for (const auto& w : learnedWords) _ignored.insert(lowerCase(w));
}

// A suspended run and a timer callback hold their own share of _alive and look at it before
// touching the object, so they can outlast it.
DraftSpellChecker::~DraftSpellChecker() {
  *_alive = false;
  cancelTimer();
}

void DraftSpellChecker::cancelTimer() {
  // Zero means no timer. The id is zeroed as it is read, so a second call does nothing.
  if (_timer) _timers.cancel(std::exchange(_timer, 0));
}

// The whole-text way in: it compares the new text with the shown one to find the edit. An
// unchanged text keeps its ranges but still restarts the debounce.
void DraftSpellChecker::schedule(const QString& text) {
  if (_disposed) return;
  cancelTimer();
  if (text != _shownText) {
    // Going back to the last checked text, for instance by undoing a letter, restores its exact
    // result; moving the current ranges could not bring back those the edit had dropped.
    QList<Misspelling> ranges =
        text == _checkedText ? _checkedMisspellings : _rebase(_shownText, text, _misspellings);
    _shownText = text;
    if (!showRanges(std::move(ranges))) return;
  }
  arm();
}

// The cheap way in for one reported edit, without the whole text. It returns false, with nothing
// changed, when the reported range does not fit the shown text; the caller then has to supply the
// whole text. After dispose it returns true, as there is nothing left to do.
bool DraftSpellChecker::scheduleEdit(qsizetype position, qsizetype removed, QStringView inserted) {
  if (_disposed) return true;
  const qsizetype oldLength = _shownText.size();
  // Subtracting on the right avoids an overflow of position + removed; a removal longer than the
  // text makes the right side negative and fails as well.
  if (position < 0 || removed < 0 || position > oldLength - removed) return false;
  cancelTimer();
  // What really changed inside the reported range: an edit may report text that stays.
  const qsizetype common = std::min(removed, inserted.size());
  // Shown "the cat", reported as 7 units at 0 replaced by "the cart": head is 6, tail is 1, and
  // only the "r" is inserted at 6. Ranges before the change survive although the report covered
  // them.
  qsizetype head = 0;
  while (head < common && _shownText.at(position + head) == inserted.at(head)) ++head;
  // The tail may only use what the head left over, so the two never claim the same unit: "aa" cut
  // to "a" gives head 1 and tail 0.
  qsizetype tail = 0;
  while (tail < common - head &&
         _shownText.at(position + removed - 1 - tail) == inserted.at(inserted.size() - 1 - tail))
    ++tail;
  // The report changed nothing, so the ranges stay and no signal is sent; only the debounce starts
  // again.
  if (head == removed && head == inserted.size()) {
    arm();
    return true;
  }
  // A surrogate pair is kept or changed whole, as _rebase does.
  qsizetype prefix = position + head;
  if (prefix != 0 && prefix != oldLength && _shownText.at(prefix - 1).isHighSurrogate() &&
      _shownText.at(prefix).isLowSurrogate())
    --prefix;
  // Both bounds are positions in the old text, and the surrogate tests read the old text, so this
  // has to come before the replace below.
  qsizetype suffixStart = position + removed - tail;
  if (suffixStart != oldLength && suffixStart != 0 && _shownText.at(suffixStart).isLowSurrogate() &&
      _shownText.at(suffixStart - 1).isHighSurrogate())
    ++suffixStart;
  const qsizetype delta = inserted.size() - removed;
  const QStringView changed = inserted.mid(head, inserted.size() - head - tail);
  _shownText.replace(position + head, removed - head - tail, changed.data(), changed.size());
  // The cheap tests come first: length, then shared storage, and only then the full comparison.
  const bool checked =
      _shownText.size() == _checkedText.size() &&
      (_shownText.constData() == _checkedText.constData() || _shownText == _checkedText);
  if (!showRanges(checked ? _checkedMisspellings
                          : rebaseKept(_shownText, prefix, suffixStart, delta, _misspellings)))
    return true;
  arm();
  return true;
}

// Installs the ranges and announces them. Counting up _edits makes a check still under way
// obsolete. A slot on the signal may itself edit, clear, start a run or dispose; false then tells
// the caller that its own state is out of date and that it must not arm the timer.
bool DraftSpellChecker::showRanges(QList<Misspelling> ranges) {
  const bool hadRanges = !_misspellings.isEmpty();
  _misspellings = std::move(ranges);
  const quint64 edits = ++_edits, generation = _generation;
  if (hadRanges || !_misspellings.isEmpty()) emit changed();
  return !_disposed && _edits == edits && _generation == generation;
}

// Starts the debounce afresh, so a check begins only after a pause in the edits. A text that
// already has its result needs no timer.
void DraftSpellChecker::arm() {
  cancelTimer();
  if (_shownText.size() == _checkedText.size() &&
      (_shownText.constData() == _checkedText.constData() || _shownText == _checkedText))
    return;
  auto alive = _alive;
  _timer = _timers.startSingleShot(defaultDebounce, [this, alive] {
    if (!*alive) return;
    _timer = 0;
    detach(run(_shownText), u"spell check"_s);
  });
}

// One check from start to finish. Starting it makes any earlier run obsolete. After each wait the
// alive flag is tested before any member is read, because the checker may have been destroyed in
// the meantime.
QCoro::Task<> DraftSpellChecker::run(QString text) {
  if (_disposed) co_return;
  auto alive = _alive;
  const quint64 generation = ++_generation;
  const quint64 edits = _edits;
  // A check of the shown text itself holds it no longer than it takes to copy it: an edit of a
  // text still shared copies it whole on the window's thread.
  const bool ofShown = text.constData() == _shownText.constData();
  // With no language to ask or nothing to check, the result is known at once: no misspellings, and
  // the text counts as checked.
  if (_languages.isEmpty() || text.isEmpty()) {
    std::optional<QString> shown;
    if (!ofShown) shown = text;
    QString checked(text.constData(), text.size());
    QList<Misspelling> none;
    publish(generation, edits, std::move(checked), std::move(shown), std::move(none));
    co_return;
  }
  SpellText prepared;
  if (text.size() < offThreadLength) {
    prepared = prepareSpellText(text, _quoteAware);
  } else {
    // Splitting a long text into lines and reading every line's quote chain takes tens of
    // milliseconds: a worker does it.
    // A named function: a lambda made inside the co_await expression is destroyed twice by
    // this compiler.
    std::function<SpellText()> prepare = [given = text, quoteAware = _quoteAware] {
      return prepareSpellText(given, quoteAware);
    };
    prepared = co_await offThread<SpellText>(std::move(prepare));
    if (!*alive || _disposed || _generation != generation) co_return;
  }
  std::optional<QString> shown;
  if (!ofShown) shown = text;
  // Gives up this run's share of the text before the long waits, so that an edit of the shown text
  // need not copy it.
  text = QString();
  // Copies that live in the coroutine: the loop goes on using them across waits, during which the
  // checker and its members may disappear.
  const QStringList languages = _languages;
  const SpellCheckFn check = _check;
  QList<std::pair<QString, SpellSpans>> answers;
  for (const auto& language : languages) {
    SpellAnswer answer;
    // A language that fails is reported and skipped, and one without an answer is skipped too. It
    // then has no say in combine, so the others decide alone.
    try {
      answer = co_await check(language, prepared.asked);
    } catch (...) {
      reportUncaught(u"spell check ("_s + language + u')', std::current_exception());
    }
    if (!*alive || _disposed || _generation != generation) co_return;
    if (answer) answers.append({language, std::move(*answer)});
  }
  // Typing went on meanwhile: the answers are for a text no longer shown, and going through
  // them would hold up the keystrokes for nothing.
  if (_edits != edits) co_return;
  // With no answer at all, the underlines on show stay as they are. The checked text is forgotten,
  // so arm does not take this text as done and the next schedule of it leads to a new check.
  if (answers.isEmpty()) {
    _checkedText.clear();
    _checkedMisspellings.clear();
    co_return;
  }
  QList<Misspelling> result = combine(prepared, answers);
  publish(generation, edits, std::move(prepared.text), std::move(shown), std::move(result));
}

// The last gate before a result becomes visible. The result is stored twice: _misspellings moves
// with later edits, while _checkedMisspellings stays tied to the checked text for a return to it.
void DraftSpellChecker::publish(quint64 generation, quint64 edits, QString checked,
                                std::optional<QString> shown, QList<Misspelling> result) {
  if (_disposed || generation != _generation || edits != _edits) return;
  _checkedText = std::move(checked);
  if (shown) _shownText = std::move(*shown);
  _checkedMisspellings = result;
  _misspellings = std::move(result);
  emit changed();
}

// Forgets text and results. Raising both counters makes a run still waiting for an answer drop it
// instead of bringing the old ranges back.
void DraftSpellChecker::clear() {
  cancelTimer();
  ++_generation;
  _checkedText.clear();
  _checkedMisspellings.clear();
  _shownText.clear();
  _misspellings.clear();
  ++_edits;
  if (!_disposed) emit changed();
}

// The ranges belong to the shown text, so any other text gets nothing. Both ends count as inside:
// for a word at 0..3, offset 3, just behind its last letter, still finds it.
std::optional<Misspelling> DraftSpellChecker::at(qsizetype offset, const QString& text) const {
  if (text != _shownText) return std::nullopt;
  for (const auto& m : _misspellings) {
    if (m.start <= offset && m.end >= offset && m.end <= _shownText.size()) return m;
  }
  return std::nullopt;
}

void DraftSpellChecker::ignore(const QString& word) {
  const QString lower = lowerCase(word);
  _ignored.insert(lower);
  const auto drop = [&lower](QList<Misspelling>& ranges, const QString& text) {
    ranges.removeIf([&](const Misspelling& m) {
      return m.end <= text.size() &&
             lowerCase(QStringView(text).mid(m.start, m.end - m.start)) == lower;
    });
  };
  // Both lists are filtered, each against its own text; otherwise returning to the checked text
  // would show the ignored word again.
  drop(_misspellings, _shownText);
  drop(_checkedMisspellings, _checkedText);
  if (!_disposed) emit changed();
}

void DraftSpellChecker::learn(const QString& word) {
  // The stored word is trimmed, so the ignored one is too: otherwise " teh" would be stored as
  // "teh" and stay underlined.
  const QString trimmed = trimText(word);
  ignore(trimmed);
  if (_learnCallback) _learnCallback(trimmed);
}

// Ends the work without destroying the object: the pending timer goes, receivers are disconnected,
// and a run still waiting stops at its next test of the flag.
void DraftSpellChecker::dispose() {
  _disposed = true;
  cancelTimer();
  disconnect(this, nullptr, nullptr, nullptr);
}

// Finds the edit between two texts as one changed stretch, by their common start and end. "teh
// cat" to "teh big cat" gives prefix 4, suffix 3 and a shift of 4, so a range 4..7 moves to 8..11.
QList<Misspelling> DraftSpellChecker::_rebase(const QString& oldText, const QString& newText,
                                              const QList<Misspelling>& ranges) {
  if (ranges.isEmpty() || oldText == newText) return ranges;
  const qsizetype oldLength = oldText.size(), newLength = newText.size();
  const qsizetype shorter = std::min(oldLength, newLength);
  qsizetype prefix = 0;
  while (prefix < shorter && oldText.at(prefix) == newText.at(prefix)) ++prefix;
  if (prefix != 0 && prefix != oldLength && oldText.at(prefix - 1).isHighSurrogate() &&
      oldText.at(prefix).isLowSurrogate())
    --prefix;
  qsizetype suffix = 0;
  // The suffix stops where the prefix ends, so repeated letters are not counted for both.
  while (suffix < shorter - prefix &&
         oldText.at(oldLength - 1 - suffix) == newText.at(newLength - 1 - suffix))
    ++suffix;
  if (suffix != 0 && suffix != oldLength) {
    const qsizetype at = oldLength - suffix;
    if (at > 0 && oldText.at(at).isLowSurrogate() && oldText.at(at - 1).isHighSurrogate()) --suffix;
  }
  return rebaseKept(newText, prefix, oldLength - suffix, newLength - oldLength, ranges);
}

// Keeps ranges before the change, shifts those after it by delta and drops those it touches,
// leaving them to the next check. prefix and suffixStart are positions in the old text.
QList<Misspelling> DraftSpellChecker::rebaseKept(const QString& newText, qsizetype prefix,
                                                 qsizetype suffixStart, qsizetype delta,
                                                 const QList<Misspelling>& ranges) {
  QList<Misspelling> out;
  for (const auto& r : ranges) {
    // A range ending right at the change survives only if no word character now follows. After
    // "teh" at 0..3, typing a space keeps the range, while typing "n" drops it because the word
    // has become longer. The start of a range is judged the same way by the character before it.
    if (r.end < prefix ||
        (r.end == prefix && !draft_spell_checker_detail::isWordCharAt(newText, prefix))) {
      out.append(r);
    } else if (r.start > suffixStart ||
               (r.start == suffixStart &&
                !draft_spell_checker_detail::isWordCharAt(newText, r.start + delta - 1))) {
      out.append(Misspelling{r.start + delta, r.end + delta, r.suggestions});
    }
  }
  return out;
}

QList<Misspelling> DraftSpellChecker::_intersect(
    const QString& text, const QList<std::pair<QString, SpellSpans>>& answers) const {
  if (answers.isEmpty()) return {};
  return combine(prepareSpellText(text, _quoteAware), answers);
}

// Merges the answers of the languages into one list, sorted and without overlaps. The order of the
// answers matters: the first language responsible for a word creates its record, and its
// suggestions come first.
QList<Misspelling> DraftSpellChecker::combine(
    const SpellText& prepared, const QList<std::pair<QString, SpellSpans>>& answers) const {
  if (answers.isEmpty()) return {};
  const QString& text = prepared.text;
  const QList<qsizetype>& lineStarts = prepared.lineStarts;
  const QList<int>& depths = prepared.depths;
  QList<SpellSpans> spans;
  QList<std::shared_ptr<const EcmaRegex>> patterns;
  for (const auto& [language, answer] : answers) {
    // overlapping searches these lists by halves, so they must be sorted and disjoint first.
    spans.append(draft_spell_checker_detail::normalized(answer));
    patterns.append(draft_spell_checker_detail::scriptPattern(baseLanguage(language)));
  }
  struct Record {
    int language;
    Misspelling misspelling;
  };
  QList<Record> records;
  for (int k = 0; k < spans.size(); ++k) {
    for (const auto& span : spans[k]) {
      // An answer may reach past the text; such a span is dropped before any text is cut out by
      // it.
      if (span.end > text.size()) continue;
      if (_quoteAware) {
        const auto it = std::upper_bound(lineStarts.begin(), lineStarts.end(), span.start);
        const qsizetype line = (it - lineStarts.begin()) - 1;
        if (depths.value(line) > 0) continue;
      }
      const QString word = text.mid(span.start, span.end - span.start);
      if (_ignored.contains(lowerCase(word))) continue;
      const QString letter = draft_spell_checker_detail::firstLetter(word);
      QList<int> responsible;
      // A language is responsible when it writes the script of the word's first letter. With
      // English and Russian, a Cyrillic word is left to Russian alone; a span without a letter,
      // such as "42", concerns every language that answered.
      for (int j = 0; j < spans.size(); ++j) {
        if (letter.isEmpty() || patterns[j]->test(letter)) responsible.append(j);
      }
      // Only the first responsible language records a word, which prevents duplicates. If that
      // language did not flag it, it knows the word and no record is made.
      if (responsible.isEmpty() || responsible.first() != k) continue;
      QStringList suggestions = span.suggestions;
      bool known = false;
      // The other responsible languages must have flagged something overlapping. One that did not
      // knows the word, and that is enough to clear it.
      for (int r = 1; r < responsible.size(); ++r) {
        const SpellSpan* other =
            draft_spell_checker_detail::overlapping(spans[responsible[r]], span.start, span.end);
        if (!other) {
          known = true;
          break;
        }
        suggestions += other->suggestions;
      }
      if (known) continue;
      suggestions.removeDuplicates();
      records.append({k, Misspelling{span.start, span.end, suggestions}});
    }
  }
  // Records were collected language by language, so they are put in text order here; at the same
  // start the earlier language goes first and wins the overlap test below.
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    return a.misspelling.start != b.misspelling.start ? a.misspelling.start < b.misspelling.start
                                                      : a.language < b.language;
  });
  QList<Misspelling> result;
  qsizetype lastEnd = 0;
  for (auto& record : records) {
    if (record.misspelling.start < lastEnd) continue;
    lastEnd = record.misspelling.end;
    result.append(std::move(record.misspelling));
  }
  return result;
}

// ---- Languages --------------------------------------------------------------------------------

QString baseLanguage(const QString& tag) {
  // Cuts at the first hyphen or underscore: "pt-BR" and "pt_BR" both give "pt".
  const qsizetype cut = tag.indexOf(QRegularExpression(u"[-_]"_s));
  return lowerCase(cut < 0 ? QStringView(tag) : QStringView(tag).left(cut));
}

// Maps withdrawn language codes to the ones now in use; any other code comes back unchanged.
QString currentLanguageCode(const QString& code) {
  static const QHash<QString, QString> current = {
      {u"iw"_s, u"he"_s}, {u"in"_s, u"id"_s}, {u"ji"_s, u"yi"_s},
      {u"jw"_s, u"jv"_s}, {u"mo"_s, u"ro"_s},
  };
  return current.value(code, code);
}

// The user's languages in order of preference with the application's last, each once.
// "de_DE.UTF-8@euro" is cut to "de_DE" and then to "de".
QStringList ownLanguages(const QStringList& preferredLocales, const QString& appLanguage) {
  QStringList out;
  QStringList tags = preferredLocales;
  tags.append(appLanguage);
  for (QString tag : tags) {
    // Platform locale names may carry an encoding or a modifier ("de_DE.UTF-8@euro").
    tag = tag.section(u'.', 0, 0).section(u'@', 0, 0);
    const QString code = baseLanguage(currentLanguageCode(baseLanguage(tag)));
    // Drops locale names that are no language: "C" becomes the single letter "c", and "POSIX"
    // becomes "posix".
    if (code.size() < 2 || code == u"posix"_s) continue;
    if (!std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'a' && c <= u'z'; }))
      continue;
    if (!out.contains(code)) out.append(code);
  }
  return out;
}

QStringList enabledSpellLanguages(const std::optional<QSet<QString>>& available,
                                  const std::optional<QStringList>& chosen,
                                  const QStringList& preferredLocales, const QString& appLanguage) {
  // A choice replaces the derived list even when it is empty, which leaves no language to check.
  // Without a known set of available languages nothing is filtered out.
  QStringList languages = chosen ? *chosen : ownLanguages(preferredLocales, appLanguage);
  if (available)
    languages.removeIf([&](const QString& code) { return !available->contains(code); });
  return languages;
}

QStringList scriptsOf(const QString& code) {
  return draft_spell_checker_detail::scriptTable().value(code, QStringList{u"Latin"_s});
}

bool languageWritesLetter(const QString& language, const QString& letter) {
  // The region is ignored: "sr-RS" uses the pattern of "sr", so it accepts Cyrillic and Latin
  // letters.
  return draft_spell_checker_detail::scriptPattern(baseLanguage(language))->test(letter);
}

// ---- Serial calls -----------------------------------------------------------------------------

namespace {
namespace draft_spell_checker_detail {

// Who may call the service next: the running call holds the turn, the rest wait in order.
struct SerialQueue {
  bool busy = false;
  std::deque<Completer<>> waiters;
  // Set when the queue owns its timers: a call still running after every holder of the check
  // function is gone keeps them alive through the queue.
  std::shared_ptr<TimerService> ownedTimers;

  // Hands the turn to the longest waiting call. busy stays true during the handover, so a new call
  // arriving in between has to queue instead of slipping in.
  void release() {
    if (waiters.empty()) {
      busy = false;
      return;
    }
    Completer<> next = waiters.front();
    waiters.pop_front();
    next.complete();
  }
};

// The state of one call, shared by the caller's side, the service's side and the timers. The turn
// is passed on once the caller is settled and the service has finished, or when the hang timer
// runs out.
struct SerialCall {
  Completer<SpellAnswer> caller;
  bool callerSettled = false;
  bool serviceFinished = false;
  bool released = false;
  TimerId hangTimer = 0;
};

void releaseTurn(const std::shared_ptr<SerialCall>& call, const std::shared_ptr<SerialQueue>& queue,
                 TimerService* timers) {
  // The end of the service and the hang timer can both lead here; a second release for the same
  // call would let two waiting calls run at once.
  if (call->released) return;
  call->released = true;
  if (call->hangTimer) timers->cancel(std::exchange(call->hangTimer, 0));
  queue->release();
}

QCoro::Task<> callService(SpellCheckFn service, QString language, QString text,
                          std::shared_ptr<SerialCall> call, std::shared_ptr<SerialQueue> queue,
                          TimerService* timers) {
  try {
    SpellAnswer answer = co_await service(language, text);
    call->caller.complete(std::move(answer));
  } catch (...) {
    call->caller.fail(std::current_exception());
  }
  // Whichever side finishes last passes the turn on. If the caller is not settled yet, serialCall
  // sees this flag and does it instead.
  call->serviceFinished = true;
  if (call->callerSettled) releaseTurn(call, queue, timers);
}

QCoro::Task<SpellAnswer> serialCall(std::shared_ptr<SerialQueue> queue, SpellCheckFn service,
                                    TimerService* timers, QString language, QString text) {
  // A call that had to wait finds busy still set by release, so only a call that finds the queue
  // free sets it.
  if (queue->busy) {
    Completer<> turn;
    queue->waiters.push_back(turn);
    co_await turn.task();
  } else {
    queue->busy = true;
  }
  auto call = std::make_shared<SerialCall>();
  // The time limit starts only once the turn is won, so waiting in the queue does not count. When
  // it runs out the caller gets an empty answer, which run skips like any missing one.
  const TimerId timeout =
      timers->startSingleShot(spellCheckTimeout, [call] { call->caller.complete(SpellAnswer{}); });
  detach(callService(service, language, text, call, queue, timers), u"spell service"_s);
  SpellAnswer answer;
  std::exception_ptr failure;
  try {
    answer = co_await call->caller.task();
  } catch (...) {
    failure = std::current_exception();
  }
  timers->cancel(timeout);
  call->callerSettled = true;
  if (call->serviceFinished) {
    releaseTurn(call, queue, timers);
  } else if (!call->released) {
    // The caller has its answer but the service is still running, so the turn is held for up to
    // three more time limits, to avoid calling a busy service again. After that the next call goes
    // ahead even if this one never returns.
    call->hangTimer = timers->startSingleShot(3 * spellCheckTimeout, [call, queue, timers] {
      call->hangTimer = 0;
      releaseTurn(call, queue, timers);
    });
  }
  // The failure is passed on only after the turn has been settled; thrown earlier, it would leave
  // the queue blocked.
  if (failure) std::rethrow_exception(failure);
  co_return answer;
}

}  // namespace draft_spell_checker_detail
}  // namespace

// Copies of the returned function share one queue. The timers are held by plain pointer here, so
// they must outlive the function and any call still running.
SpellCheckFn serialSpellCheck(SpellCheckFn serviceCheck, TimerService& timers) {
  auto queue = std::make_shared<draft_spell_checker_detail::SerialQueue>();
  TimerService* t = &timers;
  return [queue, service = std::move(serviceCheck), t](QString language, QString text) {
    return draft_spell_checker_detail::serialCall(queue, service, t, std::move(language),
                                                  std::move(text));
  };
}

SpellCheckFn serialSpellCheck(SpellCheckFn serviceCheck, std::shared_ptr<TimerService> timers) {
  auto queue = std::make_shared<draft_spell_checker_detail::SerialQueue>();
  // The pointer is taken before the move below empties the parameter.
  TimerService* t = timers.get();
  queue->ownedTimers = std::move(timers);
  return [queue, service = std::move(serviceCheck), t](QString language, QString text) {
    return draft_spell_checker_detail::serialCall(queue, service, t, std::move(language),
                                                  std::move(text));
  };
}

}  // namespace lw
