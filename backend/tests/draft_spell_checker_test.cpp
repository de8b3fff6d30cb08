/*
 * Runs the spell checker of a draft against a fake service and virtual time, so pauses, time-outs
 * and the order of answers are under the test's control. FakeSpell flags fixed words per language
 * and records what it was asked; Fixture wires it to a DraftSpellChecker and counts its change
 * signals. The tests follow a text from the edit, which moves or drops the shown underlines at
 * once, through the pause to the check that replaces them. Further tests cover serialSpellCheck(),
 * which queues calls to the service, and the choice of languages and scripts.
 */
#include <QRegularExpression>
#include <algorithm>
#include <deque>
#include <gtest/gtest.h>

#include "backend/spell/draft_spell_checker.h"
#include "core/runtime/async.h"
#include "testing/async_testing.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using testing::VirtualTime;

// A spell service whose languages flag fixed words (every whole occurrence), answering at once
// or, in manual mode, when the test completes the pending call.
struct FakeSpell {
  QHash<QString, QHash<QString, QStringList>> flagged;  // language -> word -> suggestions
  QSet<QString> silent;                                 // languages without an answer
  QStringList asked;                                    // "lang:text" of every call
  bool manual = false;
  // Calls waiting in manual mode, oldest first.
  std::deque<Completer<SpellAnswer>> pending;

  SpellAnswer answer(const QString& language, const QString& text) const {
    // No answer is different from an empty list: nullopt means the service said nothing, an empty
    // list means it found no mistakes.
    if (silent.contains(language)) return std::nullopt;
    SpellSpans spans;
    // Digits, apostrophes and hyphens belong to a word, so "42" and "7-7" can be flagged although
    // they have no letters.
    static const QRegularExpression word(u"[\\p{L}\\p{N}'\\-]+"_s);
    const auto words = flagged.value(language);
    for (auto it = word.globalMatch(text); it.hasNext();) {
      const auto m = it.next();
      if (words.contains(m.captured()))
        spans.append({m.capturedStart(), m.capturedEnd(), words.value(m.captured())});
    }
    return spans;
  }

  QCoro::Task<SpellAnswer> call(QString language, QString text) {
    // Noted before any waiting, so `asked` also counts calls that are still pending.
    asked.append(language + u':' + text);
    if (!manual) co_return answer(language, text);
    // Only `pending` holds the completer, so a call still pending when the fake goes away fails
    // instead of keeping its frames alive.
    pending.emplace_back();
    auto task = pending.back().task();
    co_return co_await task;
  }

  void completeNext() {
    // Taken off the queue before it is completed, because completing it can start the next call at
    // once, and that call appends to `pending` and `asked`.
    auto c = pending.front();
    pending.pop_front();
    // The newest entries of `asked` belong to the pending calls. With 2 asked and 2 pending, 1 is
    // left after the pop, and 2 - 1 - 1 = 0 is the first call. This holds only if manual mode
    // stays on while calls are pending.
    const QString last = asked.at(asked.size() - int(pending.size()) - 1);
    // The split is at the first colon, so the text may contain colons but the language code may
    // not.
    const qsizetype colon = last.indexOf(u':');
    c.complete(answer(last.left(colon), last.mid(colon + 1)));
  }

  SpellCheckFn fn() {
    // The function refers to this fake, which therefore has to outlive whatever holds it.
    return [this](QString language, QString text) { return call(language, text); };
  }
};

using Ranges = QList<std::pair<qsizetype, qsizetype>>;
// Reduces misspellings to their ranges so that a test can compare positions apart from
// suggestions.
Ranges rangesOf(const QList<Misspelling>& ms) {
  Ranges out;
  for (const auto& m : ms) out.append({m.start, m.end});
  return out;
}

// The checker is declared after the clock, the service and the learned words it uses, so it is
// destroyed before them.
struct Fixture {
  VirtualTime time;
  FakeSpell spell;
  QStringList learned;
  std::unique_ptr<DraftSpellChecker> checker;
  int notified = 0;

  void make(QStringList languages, bool quoteAware = true, QStringList learnedWords = {}) {
    checker = std::make_unique<DraftSpellChecker>(
        spell.fn(), languages, learnedWords, [this](const QString& w) { learned.append(w); }, time,
        quoteAware);
    // Connected after construction, so `notified` counts from the first change a test causes.
    QObject::connect(checker.get(), &DraftSpellChecker::changed, [this] { ++notified; });
  }
  // Starts a check directly, without the pause that schedule() waits for, and drives it to its
  // end.
  void run(const QString& text) { testing::runTask(checker->run(text)); }
};

// One edit with the underlines before and after it. Ranges are half-open and count UTF-16 units,
// as QString does.
struct RebaseCase {
  const char* what;
  QString oldText, newText;
  Ranges in, out;
};

QList<RebaseCase> rebaseCases() {
  // Both letters take two UTF-16 units and share the first one. Comparing "ab" plus one with "ab"
  // plus the other unit by unit finds the difference at 3, one past the end of "ab" at 2. The edit
  // has to be widened to the whole letter to be seen as touching the word.
  const QString boldA = QString::fromUcs4(U"\U0001D400"), boldB = QString::fromUcs4(U"\U0001D401");
  // An edit that puts a letter against the word drops its underline, while a space there does not.
  // An edit further in front shifts it by the change in length: inserting "bb " moves {2, 5} by 3
  // to {5, 8}.
  return {
      {"typing inside the word drops it", u"teh cat"_s, u"tseh cat"_s, {{0, 3}}, {}},
      {"typing after the following space keeps it",
       u"teh cat"_s,
       u"teh xcat"_s,
       {{0, 3}},
       {{0, 3}}},
      {"a letter right after drops it", u"teh cat"_s, u"tehs cat"_s, {{0, 3}}, {}},
      {"a letter right before drops it", u"a teh"_s, u"a xteh"_s, {{2, 5}}, {}},
      {"a space before shifts it", u"a teh"_s, u"a  teh"_s, {{2, 5}}, {{3, 6}}},
      {"an earlier insertion shifts it", u"a teh b"_s, u"bb a teh b"_s, {{2, 5}}, {{5, 8}}},
      {"a deletion before shifts it back", u"xx teh"_s, u"x teh"_s, {{3, 6}}, {{2, 5}}},
      {"a surrogate letter replaced after the word drops it",
       u"ab"_s + boldA,
       u"ab"_s + boldB,
       {{0, 2}},
       {}},
      {"a surrogate letter replaced before the word drops it",
       boldA + u"ab"_s,
       boldB + u"ab"_s,
       {{2, 4}},
       {}},
      {"an emoji replaced far away keeps it",
       u"teh \U0001F600"_s,
       u"teh \U0001F601"_s,
       {{0, 3}},
       {{0, 3}}},
  };
}

// The spans are taken by value so that the coroutine's frame owns them for as long as the task
// lives.
QCoro::Task<SpellAnswer> answerWith(SpellSpans spans) {
  co_return spans;
}

TEST(DraftSpellChecker, RebaseAfterEdits) {
  for (const auto& c : rebaseCases()) {
    QList<Misspelling> in;
    // Every range carries a suggestion, so the test also sees that rebasing keeps it.
    for (const auto& [s, e] : c.in) in.append({s, e, {u"the"_s}});
    const auto out = DraftSpellChecker::_rebase(c.oldText, c.newText, in);
    EXPECT_EQ(rangesOf(out), c.out) << c.what;
    for (const auto& m : out) EXPECT_EQ(m.suggestions, QStringList{u"the"_s}) << c.what;
  }
}

// An edit told by its place moves the underlines as comparing the whole texts does, also when it
// is reported wider than it is (a whole line of which only a part changed); the shown text is
// the edited one.
TEST(DraftSpellChecker, AnEditInOnePlaceRebasesLikeTheWholeText) {
  for (const auto& c : rebaseCases()) {
    const qsizetype shorter = std::min(c.oldText.size(), c.newText.size());
    qsizetype prefix = 0;
    while (prefix < shorter && c.oldText[prefix] == c.newText[prefix]) ++prefix;
    qsizetype suffix = 0;
    // Bounded by what the prefix left, so that no unit is counted twice. For "a teh" to "a  teh"
    // the prefix is 2 and the suffix stops at 3, which gives one space inserted at 2 and nothing
    // removed; without the bound the old space would also count as suffix.
    while (suffix < shorter - prefix &&
           c.oldText[c.oldText.size() - 1 - suffix] == c.newText[c.newText.size() - 1 - suffix])
      ++suffix;
    const struct {
      const char* form;
      qsizetype position, removed;
      QString inserted;
    } edits[] = {
        {"exact", prefix, c.oldText.size() - prefix - suffix,
         c.newText.mid(prefix, c.newText.size() - prefix - suffix)},
        {"whole", 0, c.oldText.size(), c.newText},
    };
    for (const auto& edit : edits) {
      SpellSpans spans;
      for (const auto& [start, end] : c.in) spans.append({start, end, {u"the"_s}});
      VirtualTime time;
      // The time never advances here, so no new check follows the edit and the ranges seen
      // afterwards come from the rebase alone.
      DraftSpellChecker checker([spans](QString, QString) { return answerWith(spans); }, {u"en"_s},
                                {}, {}, time, false);
      testing::runTask(checker.run(c.oldText));
      ASSERT_EQ(rangesOf(checker.misspellings()), c.in) << c.what;
      EXPECT_TRUE(checker.scheduleEdit(edit.position, edit.removed, edit.inserted))
          << c.what << ", " << edit.form;
      EXPECT_EQ(checker.shownText(), c.newText) << c.what << ", " << edit.form;
      EXPECT_EQ(rangesOf(checker.misspellings()), c.out) << c.what << ", " << edit.form;
      // Removing a unit at the very end of the text reaches beyond it, so the edit is refused.
      EXPECT_FALSE(checker.scheduleEdit(c.newText.size(), 1, u"x"_s)) << "past the end";
    }
  }
}

TEST(DraftSpellChecker, OnlyAPauseChecksAndUndoShowsTheCheckedResult) {
  Fixture f;
  f.spell.flagged[u"en"_s] = {{u"teh"_s, {u"the"_s}}};
  f.make({u"en"_s});
  f.checker->schedule(u"teh c"_s);
  f.time.advance(300ms);
  f.checker->schedule(u"teh ca"_s);
  // 699 ms after the first schedule() and 399 ms after the second there is still no call: each
  // edit starts the 400 ms pause anew.
  f.time.advance(399ms);
  EXPECT_TRUE(f.spell.asked.isEmpty());
  f.time.advance(1ms);
  EXPECT_EQ(f.spell.asked, QStringList{u"en:teh ca"_s});
  EXPECT_EQ(rangesOf(f.checker->misspellings()), (Ranges{{0, 3}}));
  EXPECT_EQ(f.checker->misspellings()[0].suggestions, QStringList{u"the"_s});

  // An edit inside the word drops the underline at once; undoing it shows the checked result
  // again without asking the service.
  f.checker->schedule(u"tseh ca"_s);
  EXPECT_TRUE(f.checker->misspellings().isEmpty());
  f.checker->schedule(u"teh ca"_s);
  EXPECT_EQ(rangesOf(f.checker->misspellings()), (Ranges{{0, 3}}));
  // Longer than the pause, yet still one call, because the result for this text is already known.
  f.time.advance(1s);
  EXPECT_EQ(f.spell.asked.size(), 1);
}

TEST(DraftSpellChecker, SupersededAndDisposedResultsAreDropped) {
  Fixture f;
  f.spell.manual = true;
  f.spell.flagged[u"en"_s] = {{u"teh"_s, {}}, {u"wrold"_s, {}}};
  f.make({u"en"_s});
  detach(f.checker->run(u"teh"_s), u"test"_s);
  detach(f.checker->run(u"wrold"_s), u"test"_s);
  // Both calls are in flight: a newer run does not wait for the older one.
  ASSERT_EQ(f.spell.pending.size(), 2u);
  f.spell.completeNext();  // the superseded "teh"
  EXPECT_EQ(f.notified, 0);
  EXPECT_TRUE(f.checker->misspellings().isEmpty());
  f.spell.completeNext();
  EXPECT_EQ(f.notified, 1);
  EXPECT_EQ(rangesOf(f.checker->misspellings()), (Ranges{{0, 5}}));

  detach(f.checker->run(u"teh wrold"_s), u"test"_s);
  f.checker->dispose();
  f.spell.completeNext();
  // Had the late answer been used, the ranges would be {0, 3} and {4, 9}; the result from before
  // dispose() stays.
  EXPECT_EQ(f.notified, 1);
  EXPECT_EQ(rangesOf(f.checker->misspellings()), (Ranges{{0, 5}}));
}

TEST(DraftSpellChecker, CombinesLanguagesByScript) {
  Fixture f;
  // en flags every Cyrillic word it sees; ru flags Latin words and its own typo.
  f.spell.flagged[u"en"_s] = {
      {u"teh"_s, {u"the"_s, u"ten"_s}}, {u"привет"_s, {}}, {u"мирр"_s, {u"mirror"_s}}};
  f.spell.flagged[u"ru"_s] = {{u"teh"_s, {u"тех"_s}}, {u"мирр"_s, {u"мир"_s}}};
  // A word is judged by the languages that write its script. "привет" at 4 to 10 is flagged by en
  // alone, which does not write Cyrillic, so it passes. "мирр" takes its suggestion from ru and
  // not from en.
  f.make({u"en"_s, u"ru"_s});
  f.run(u"teh привет мирр"_s);
  ASSERT_EQ(rangesOf(f.checker->misspellings()), (Ranges{{0, 3}, {11, 15}}));
  EXPECT_EQ(f.checker->misspellings()[0].suggestions, (QStringList{u"the"_s, u"ten"_s}));
  EXPECT_EQ(f.checker->misspellings()[1].suggestions, QStringList{u"мир"_s});

  Fixture g;
  g.spell.flagged[u"en"_s] = {{u"teh"_s, {u"the"_s, u"ten"_s}}, {u"Strasse"_s, {u"Stress"_s}}};
  g.spell.flagged[u"de"_s] = {{u"teh"_s, {u"ten"_s, u"den"_s}}};
  // Both languages write Latin, so a word is wrong only when both flag it: "Strasse" is accepted
  // because de knows it. The suggestions for "teh" are joined in the order of the languages, with
  // "ten" kept once.
  g.make({u"en"_s, u"de"_s});
  g.run(u"teh Strasse"_s);
  ASSERT_EQ(rangesOf(g.checker->misspellings()), (Ranges{{0, 3}}));
  EXPECT_EQ(g.checker->misspellings()[0].suggestions, (QStringList{u"the"_s, u"ten"_s, u"den"_s}));
}

TEST(DraftSpellChecker, LetterlessSpansAreJudgedByEveryLanguage) {
  Fixture f;
  f.spell.flagged[u"en"_s] = {{u"42"_s, {}}, {u"7-7"_s, {}}};
  f.spell.flagged[u"ru"_s] = {{u"7-7"_s, {}}};
  f.make({u"en"_s, u"ru"_s});
  // Without letters no script decides, so all languages have to agree: "42" is flagged by en alone
  // and passes, "7-7" by both.
  f.run(u"42 7-7"_s);
  EXPECT_EQ(rangesOf(f.checker->misspellings()), (Ranges{{3, 6}}));
}

TEST(DraftSpellChecker, QuotedBodyLinesAreSkippedButNotInTheSubject) {
  Fixture body;
  body.spell.flagged[u"en"_s] = {{u"teh"_s, {}}};
  body.make({u"en"_s});
  // The quoted line takes units 0 to 4 and the two line breaks 5 and 6, so the own word starts at
  // 7. Blanking at equal length lets the service's positions be used unchanged.
  body.run(u"> teh\n\nteh"_s);
  EXPECT_EQ(rangesOf(body.checker->misspellings()), (Ranges{{7, 10}}));
  // The quoted line reaches the service blanked, at the same length.
  EXPECT_EQ(body.spell.asked, QStringList{u"en:     \n\nteh"_s});

  Fixture subject;
  subject.spell.flagged[u"en"_s] = {{u"teh"_s, {}}};
  // With quote awareness off, the same "> teh" is checked as ordinary text.
  subject.make({u"en"_s}, false);
  subject.run(u"> teh"_s);
  EXPECT_EQ(rangesOf(subject.checker->misspellings()), (Ranges{{2, 5}}));
}

// A long body is prepared for its check on a worker thread; what it shows must not change.
TEST(DraftSpellChecker, ALongBodyIsCheckedAndRebasedLikeAShortOne) {
  // Each block has two quoted lines and one own line, all with the flagged word, so a wrongly
  // skipped or wrongly checked line shows up in the ranges.
  const QString block = u"> teh in a quote\n> teh again\n\nteh of mine\n\n"_s;
  QString text;
  while (text.size() <= DraftSpellChecker::offThreadLength) text += block;
  // The expected underlines: the first 3 units of every own line, found by its full wording so
  // that the quoted lines do not match.
  const auto own = [](const QString& in) {
    Ranges out;
    for (qsizetype at = in.indexOf(u"teh of mine"_s); at >= 0;
         at = in.indexOf(u"teh of mine"_s, at + 1))
      out.append({at, at + 3});
    return out;
  };
  Fixture f;
  f.spell.flagged[u"en"_s] = {{u"teh"_s, {}}};
  f.make({u"en"_s});
  f.run(text);
  EXPECT_EQ(rangesOf(f.checker->misspellings()), own(text));
  QString blanked = text;
  blanked.replace(u"> teh in a quote"_s, QString(16, u' '));
  blanked.replace(u"> teh again"_s, QString(11, u' '));
  EXPECT_EQ(f.spell.asked, QStringList{u"en:"_s + blanked});

  // Typing inside a quoted line moves every later underline at once.
  QString edited = text;
  // Two units into the first "quote", in a line without underlines. None is dropped, and each
  // moves by one, the first from 30 to 31.
  const qsizetype inQuote = text.indexOf(u"quote"_s) + 2;
  edited.insert(inQuote, u'x');
  ASSERT_TRUE(f.checker->scheduleEdit(inQuote, 0, u"x"_s));
  EXPECT_EQ(f.checker->shownText(), edited);
  EXPECT_EQ(rangesOf(f.checker->misspellings()), own(edited));

  // The quote mark of the next line taken away: after the pause its word counts as own text.
  const qsizetype mark = edited.indexOf(u"> teh again"_s);
  edited.replace(mark, 1, u"-"_s);
  ASSERT_TRUE(f.checker->scheduleEdit(mark, 1, u"-"_s));
  // Read after the edit, so that a change signalled by the edit itself cannot end the wait below.
  const int before = f.notified;
  f.time.advance(DraftSpellChecker::defaultDebounce);
  // The worker thread runs in real time, so advancing the virtual clock starts the check but does
  // not finish it.
  ASSERT_TRUE(testing::spinUntil([&] { return f.notified > before; }));
  Ranges expected = own(edited);
  // The changed line is in the first block, ahead of every own line, so its range comes first. The
  // word follows the mark and a space, hence mark + 2.
  expected.prepend({mark + 2, mark + 5});
  EXPECT_EQ(rangesOf(f.checker->misspellings()), expected);
  EXPECT_EQ(f.checker->shownText(), edited);
  // The quote mark put back: the line is quoted again, and the next check drops its underline.
  edited.replace(mark, 1, u">"_s);
  ASSERT_TRUE(f.checker->scheduleEdit(mark, 1, u">"_s));
  const int again = f.notified;
  f.time.advance(DraftSpellChecker::defaultDebounce);
  ASSERT_TRUE(testing::spinUntil([&] { return f.notified > again; }));
  EXPECT_EQ(rangesOf(f.checker->misspellings()), own(edited));
  // One call for the first run and one for each of the two pauses. The inserted "x" had no pause
  // of its own and was checked together with the next edit.
  EXPECT_EQ(f.spell.asked.size(), 3);
}

TEST(DraftSpellChecker, LookupIgnoreLearnAndEmptyChecks) {
  Fixture f;
  f.spell.flagged[u"en"_s] = {{u"teh"_s, {}}, {u"Teh"_s, {}}, {u"TEH"_s, {}}, {u"wrold"_s, {}}};
  // "WROLD" is learned from the start and also covers "wrold", so learned words are compared
  // without regard to case.
  f.make({u"en"_s}, true, {u"WROLD"_s});
  const QString text = u"Teh teh TEH wrold"_s;
  f.run(text);
  EXPECT_EQ(rangesOf(f.checker->misspellings()), (Ranges{{0, 3}, {4, 7}, {8, 11}}));
  EXPECT_EQ(f.checker->at(3, text)->start, 0);  // the end itself still hits
  EXPECT_EQ(f.checker->at(0, text)->start, 0);
  // Position 12 is the start of "wrold", which is learned and so has no underline to hit.
  EXPECT_FALSE(f.checker->at(12, text));
  // A lookup with a text other than the shown one finds nothing, since the ranges would not fit
  // it.
  EXPECT_FALSE(f.checker->at(1, u"other"_s));

  // Learning one spelling clears all three at once, without another check. The callback gets the
  // word trimmed but with its case kept.
  f.checker->learn(u"  Teh "_s);
  EXPECT_TRUE(f.checker->misspellings().isEmpty());
  EXPECT_EQ(f.learned, QStringList{u"Teh"_s});

  // An empty text, or no languages, publishes an empty list.
  const int before = f.notified;
  f.run(QString());
  EXPECT_EQ(f.notified, before + 1);
  Fixture none;
  none.make({});
  none.run(u"teh"_s);
  // The change is signalled even though no service call was made.
  EXPECT_EQ(none.notified, 1);
  EXPECT_TRUE(none.spell.asked.isEmpty());
}

TEST(DraftSpellChecker, NoAnswerKeepsTheShownRanges) {
  Fixture f;
  f.spell.flagged[u"en"_s] = {{u"teh"_s, {}}};
  f.make({u"en"_s});
  f.run(u"teh"_s);
  f.spell.silent.insert(u"en"_s);
  f.checker->schedule(u"x teh"_s);
  f.time.advance(400ms);
  EXPECT_EQ(f.spell.asked.size(), 2);
  // Without an answer the underline moved by the edit, from {0, 3} to {2, 5}, remains.
  EXPECT_EQ(rangesOf(f.checker->misspellings()), (Ranges{{2, 5}}));
  // The checked text is forgotten: going back to "teh" is checked again.
  f.checker->schedule(u"teh"_s);
  EXPECT_EQ(rangesOf(f.checker->misspellings()), (Ranges{{0, 3}}));
  f.time.advance(400ms);
  // Unlike an undo after a successful check, this return to an earlier text costs a third call.
  EXPECT_EQ(f.spell.asked.size(), 3);
}

TEST(SerialSpellCheck, OneCallAtATimeWithTimeOuts) {
  VirtualTime time;
  FakeSpell service;
  service.manual = true;
  const SpellCheckFn check = serialSpellCheck(service.fn(), time);
  // The outer optional tells whether the call has finished, the inner one whether it brought an
  // answer.
  std::optional<SpellAnswer> first, second;
  const auto collect = [](QCoro::Task<SpellAnswer> task,
                          std::optional<SpellAnswer>* out) -> QCoro::Task<> {
    *out = co_await std::move(task);
  };
  detach(collect(check(u"en"_s, u"a"_s), &first), u"test"_s);
  detach(collect(check(u"en"_s, u"b"_s), &second), u"test"_s);
  EXPECT_EQ(service.asked, QStringList{u"en:a"_s});  // the second waits for the first
  service.completeNext();
  ASSERT_TRUE(first && *first);
  // Completing the first call started the second at once, with no timer in between.
  EXPECT_EQ(service.asked.size(), 2);

  // A call that never returns: its caller gets no answer after 10 s, and the next call starts
  // 30 s after that at the latest.
  service.completeNext();
  std::optional<SpellAnswer> hung, after;
  detach(collect(check(u"en"_s, u"hang"_s), &hung), u"test"_s);
  detach(collect(check(u"en"_s, u"next"_s), &after), u"test"_s);
  // 10 s are measured to the millisecond: the caller is still waiting at 9999 ms and has its empty
  // answer at 10000 ms.
  time.advance(9999ms);
  EXPECT_FALSE(hung);
  time.advance(1ms);
  ASSERT_TRUE(hung);
  EXPECT_FALSE(*hung);
  time.advance(29999ms);
  // The hung call still occupies the service, so "next" waits although the earlier caller has
  // already been answered. It starts at 40 s in all.
  EXPECT_EQ(service.asked.size(), 3);
  time.advance(1ms);
  EXPECT_EQ(service.asked.size(), 4);
  EXPECT_EQ(service.asked.last(), u"en:next"_s);
}

// A call still running when every holder of the function is gone finishes on timers the queue
// keeps (a composer closed while the dictionary answers).
TEST(SerialSpellCheck, ACallOutlivingItsFunctionStillHasItsTimers) {
  FakeSpell service;
  service.manual = true;
  auto time = std::make_shared<VirtualTime>();
  // Watches the clock without keeping it alive, to show who else does.
  std::weak_ptr<VirtualTime> watched = time;
  std::optional<SpellAnswer> answer;
  {
    SpellCheckFn check = serialSpellCheck(service.fn(), std::shared_ptr<TimerService>(time));
    // The test gives up its own pointer, so from here on the clock lives through the function and
    // its running call.
    time.reset();
    const auto collect = [](QCoro::Task<SpellAnswer> task,
                            std::optional<SpellAnswer>* out) -> QCoro::Task<> {
      *out = co_await std::move(task);
    };
    detach(collect(check(u"en"_s, u"a"_s), &answer), u"test"_s);
  }
  EXPECT_FALSE(watched.expired()) << "the running call holds the timers";
  service.completeNext();
  ASSERT_TRUE(answer && *answer);
  // Once the call has ended nothing holds the timers any longer, so the queue does not leak them.
  EXPECT_TRUE(watched.expired());
}

TEST(SerialSpellCheck, AFailureReachesTheCallerAndFreesTheService) {
  VirtualTime time;
  int calls = 0;
  // The lambda has no co_await or co_return, so it is a plain function that throws at the call
  // itself, before a task exists.
  const SpellCheckFn failing = [&calls](QString, QString) -> QCoro::Task<SpellAnswer> {
    ++calls;
    throw std::runtime_error("broken dictionary");
  };
  const SpellCheckFn check = serialSpellCheck(failing, time);
  EXPECT_THROW(testing::runTask(check(u"en"_s, u"a"_s)), std::runtime_error);
  EXPECT_THROW(testing::runTask(check(u"en"_s, u"b"_s)), std::runtime_error);
  // The second call reached the service too, so the first failure did not leave the queue blocked.
  EXPECT_EQ(calls, 2);
}

TEST(SpellLanguages, OwnAndEnabledLanguages) {
  EXPECT_EQ(baseLanguage(u"en_GB"_s), u"en"_s);
  EXPECT_EQ(baseLanguage(u"PT-br"_s), u"pt"_s);
  // Codes are reduced to their base language and the old "iw" becomes "he". "POSIX", "C" and "x1"
  // are dropped, the second "en" is a duplicate, and the separately passed "ru" comes last.
  EXPECT_EQ(ownLanguages({u"iw-IL"_s, u"en_US.UTF-8"_s, u"POSIX"_s, u"C"_s, u"de-DE"_s, u"en"_s,
                          u"zh-Hans-CN"_s, u"x1"_s},
                         u"ru"_s),
            (QStringList{u"he"_s, u"en"_s, u"de"_s, u"zh"_s, u"ru"_s}));
  EXPECT_EQ(ownLanguages({}, u"in"_s), QStringList{u"id"_s});
  // An explicit choice wins: "de" is among the system's languages but is not added. The result has
  // a fixed order, which a QSet itself does not give.
  EXPECT_EQ(enabledSpellLanguages(QSet<QString>{u"en"_s, u"ru"_s}, std::nullopt,
                                  {u"de-DE"_s, u"en-US"_s}, u"ru"_s),
            (QStringList{u"en"_s, u"ru"_s}));
  // With no choice made, the given list is used in its own order, and "en" is not added to it.
  EXPECT_EQ(enabledSpellLanguages(std::nullopt, QStringList{u"nl"_s, u"fr"_s}, {}, u"en"_s),
            (QStringList{u"nl"_s, u"fr"_s}));
  EXPECT_EQ(scriptsOf(u"sr"_s), (QStringList{u"Cyrillic"_s, u"Latin"_s}));
  // A code without a known script falls back to Latin.
  EXPECT_EQ(scriptsOf(u"xx"_s), QStringList{u"Latin"_s});
  EXPECT_TRUE(languageWritesLetter(u"ja"_s, u"カ"_s));
  EXPECT_TRUE(languageWritesLetter(u"sr"_s, u"ж"_s));
  EXPECT_FALSE(languageWritesLetter(u"en"_s, u"ж"_s));
}

}  // namespace
}  // namespace lw
