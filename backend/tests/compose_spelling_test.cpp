/*
 * Checks the composer's spelling from the underlined ranges and the context menu down to the
 * services that list languages and run checks. Screen plays the compose window: the spelling
 * object reads body and subject through callbacks and hands back the ranges to underline. Time is
 * virtual, so a result appears once the clock is flushed or advanced, and tests fill in the text
 * before calling start(). The later tests use services that hold back their answers, which makes
 * sharing and queueing visible.
 */
#include <QRegularExpression>
#include <deque>
#include <gtest/gtest.h>

#include "backend/l10n/app_localizations.h"
#include "backend/spell/compose_spelling.h"
#include "backend/spell/spell_providers.h"
#include "backend/spell/spell_services.h"
#include "testing/async_testing.h"
#include "testing/virtual_time.h"

namespace lw {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Ranges = QList<HitRange>;
using Kind = SpellMenuItem::Kind;

// English flags a few typos with many suggestions; every word is answered at once.
QCoro::Task<SpellAnswer> fakeCheck(QString language, QString text) {
  // "teh" has seven suggestions on purpose, more than the five the menu shows.
  static const QHash<QString, QStringList> typos = {
      {u"teh"_s, {u"the"_s, u"ten"_s, u"tea"_s, u"tech"_s, u"eh"_s, u"heh"_s, u"Leh"_s}},
      {u"wrold"_s, {u"world"_s}},
  };
  SpellSpans spans;
  static const QRegularExpression word(u"\\p{L}+"_s);
  for (auto it = word.globalMatch(text); it.hasNext();) {
    const auto m = it.next();
    // Looked up in lower case, so "TEH" is flagged as well. Each span runs from the first letter
    // to just past the last: "teh" at the start of a text is 0 to 3.
    if (typos.contains(m.captured().toLower()))
      spans.append({m.capturedStart(), m.capturedEnd(), typos.value(m.captured().toLower())});
  }
  co_return spans;
}

// The callbacks capture this, so a Screen must stay where it was built. The spelling object is
// declared after the clock, the store and the texts it works on, and is therefore destroyed before
// them.
struct Screen {
  testing::VirtualTime time;
  MemoryLearnedWordStore store;
  QString body, subject;
  Ranges bodyRanges, subjectRanges;
  bool attachments = false;
  std::unique_ptr<ComposeSpelling> spelling;
  const AppLocalizations& en = lookupAppLocalizations(u"en"_s);

  explicit Screen(bool spellOn = true, QStringList learned = {}) : store(std::move(learned)) {
    // The setter drops the caret position it is given; the test that needs it listens through the
    // body-replaced hook.
    SpellField bodyField{[this] { return body; }, [this](const QString& t, qsizetype) { body = t; },
                         [this](const Ranges& r) { bodyRanges = r; }};
    SpellField subjectField{[this] { return subject; },
                            [this](const QString& t, qsizetype) { subject = t; },
                            [this](const Ranges& r) { subjectRanges = r; }};
    spelling = std::make_unique<ComposeSpelling>(fakeCheck, time, store, spellOn, bodyField,
                                                 subjectField, [this] { return attachments; });
  }
  // Only English is offered as available. The flush at the end lets the first check finish, so the
  // ranges can be compared right after this call.
  void start() {
    auto available = []() -> QCoro::Task<std::optional<QSet<QString>>> {
      co_return QSet<QString>{u"en"_s};
    };
    testing::runTask(spelling->start(available(), std::nullopt, {u"en-US"_s}, u"en"_s));
    time.flush();
  }
  QList<Kind> kinds(const QList<SpellMenuItem>& items) {
    QList<Kind> out;
    for (const auto& i : items) out.append(i.kind);
    return out;
  }
};

TEST(SpellMenu, SuggestionsThenIgnoreAndLearnThenTheStandardItems) {
  Screen s;
  s.body = u"teh wrold"_s;
  s.start();
  EXPECT_EQ(s.bodyRanges, (Ranges{{0, 3}, {4, 9}}));
  const auto items = s.spelling->contextMenu(ComposeSpelling::Field::body, true, 3, s.en);
  // Five suggestions, Ignore and Learn, and four standard items make eleven, so index 10 further
  // down is the last one.
  ASSERT_EQ(items.size(), 5 + 2 + 4);
  QStringList labels;
  for (int i = 0; i < 7; ++i) labels.append(items[i].label);
  EXPECT_EQ(labels, (QStringList{u"the"_s, u"ten"_s, u"tea"_s, u"tech"_s, u"eh"_s,
                                 u"Ignore “teh”"_s, u"Add “teh” to dictionary"_s}));
  EXPECT_EQ(s.kinds(items).mid(5), (QList<Kind>{Kind::ignore, Kind::learn, Kind::standard,
                                                Kind::standard, Kind::standard, Kind::standard}));
  EXPECT_EQ(items[10].edit, StandardEditAction::selectAll);

  // Right after the last letter still finds the word; without a valid selection, or with
  // spelling off, only the standard items.
  EXPECT_EQ(s.spelling->contextMenu(ComposeSpelling::Field::body, true, 9, s.en).size(), 7);
  EXPECT_EQ(s.spelling->contextMenu(ComposeSpelling::Field::body, false, 1, s.en).size(), 4);
  // Switching off clears the underlines at once, without a flush.
  s.spelling->toggleSpell();
  EXPECT_TRUE(s.bodyRanges.isEmpty());
  EXPECT_EQ(s.spelling->contextMenu(ComposeSpelling::Field::body, true, 1, s.en).size(), 4);
}

TEST(SpellMenu, ChoosingASuggestionReplacesTheRangeAndChecksAtOnce) {
  Screen s;
  s.body = u"a teh wrold"_s;
  s.start();
  QString replacedText;
  qsizetype replacedCaret = -1;
  s.spelling->setBodyReplacedHook([&](const QString& t, qsizetype c) {
    replacedText = t;
    replacedCaret = c;
  });
  const auto items = s.spelling->contextMenu(ComposeSpelling::Field::body, true, 2, s.en);
  s.spelling->activate(ComposeSpelling::Field::body, items[0]);
  // The clock is flushed but not advanced, so the new check must already be due.
  s.time.flush();
  EXPECT_EQ(s.body, u"a the wrold"_s);
  EXPECT_EQ(replacedText, s.body);
  // The caret goes behind the replacement: it starts at 2 and "the" has three letters, giving 5.
  EXPECT_EQ(replacedCaret, 5);
  EXPECT_EQ(s.bodyRanges, (Ranges{{6, 11}}));  // without waiting for the pause
}

TEST(SpellMenu, IgnoreStaysInItsFieldAndLearningReachesBothAndPersists) {
  Screen s;
  s.body = u"teh wrold"_s;
  s.subject = u"teh wrold"_s;
  s.start();
  EXPECT_EQ(s.subjectRanges, (Ranges{{0, 3}, {4, 9}}));
  auto menu = s.spelling->contextMenu(ComposeSpelling::Field::subject, true, 5, s.en);
  // Counted from the end, since the number of suggestions varies: the four standard items come
  // last, Learn sits at size - 5 and Ignore at size - 6.
  s.spelling->activate(ComposeSpelling::Field::subject, menu[menu.size() - 6]);  // Ignore
  EXPECT_EQ(s.subjectRanges, (Ranges{{0, 3}}));
  EXPECT_EQ(s.bodyRanges, (Ranges{{0, 3}, {4, 9}}));

  menu = s.spelling->contextMenu(ComposeSpelling::Field::body, true, 0, s.en);
  ASSERT_EQ(menu[menu.size() - 5].kind, Kind::learn);
  s.spelling->activate(ComposeSpelling::Field::body, menu[menu.size() - 5]);
  EXPECT_EQ(s.bodyRanges, (Ranges{{4, 9}}));
  EXPECT_TRUE(s.subjectRanges.isEmpty());  // learnt in the body, gone from the subject
  EXPECT_EQ(s.store.spellLearnedWords(), QStringList{u"teh"_s});
  // Neither the blanks nor the capitals make this a new word, so the store keeps its single entry.
  s.spelling->learnWord(u" TEH "_s);
  EXPECT_EQ(s.store.spellLearnedWords(), QStringList{u"teh"_s});

  // A new composer starts with the word learnt.
  Screen next(true, s.store.spellLearnedWords());
  next.body = u"teh"_s;
  next.start();
  EXPECT_TRUE(next.bodyRanges.isEmpty());
}

TEST(SpellMenu, AttachmentsKeepTheSubjectUnderlineFree) {
  Screen s;
  s.subject = u"teh"_s;
  s.attachments = true;
  s.start();
  EXPECT_TRUE(s.subjectRanges.isEmpty());
  s.subject = u"teh.zip"_s;
  s.spelling->respellSubjectOnEdit();
  // A full second is longer than the pause after typing, so the empty result means the subject was
  // skipped and not that the check is still waiting.
  s.time.advance(1s);
  EXPECT_TRUE(s.subjectRanges.isEmpty());
  EXPECT_EQ(s.spelling->contextMenu(ComposeSpelling::Field::subject, true, 1, s.en).size(), 4);
  s.attachments = false;
  s.subject = u"teh"_s;
  s.spelling->respellSubjectOnEdit();
  // 400 ms is enough for the check after an edit to run.
  s.time.advance(400ms);
  EXPECT_EQ(s.subjectRanges, (Ranges{{0, 3}}));
}

TEST(SpellMenu, LanguageLabels) {
  EXPECT_EQ(languageLabel(u"ru"_s), u"Русский"_s);
  EXPECT_EQ(languageLabel(u"nb"_s), u"Norsk bokmål"_s);
  // A code without a known label is shown as it is.
  EXPECT_EQ(languageLabel(u"gsw"_s), u"gsw"_s);
}

// languages() stays pending until the test completes the tags, and the count rises before the
// wait, so requests that are still open are counted too.
struct CountingService : SpellCheckService {
  int listed = 0;
  Completer<QStringList> tags;
  QCoro::Task<QStringList> languages() override {
    ++listed;
    co_return co_await tags.task();
  }
  QCoro::Task<SpellAnswer> check(QString, QString) override { co_return SpellSpans{}; }
};

TEST(SpellServices, AvailableLanguagesAreAskedOnceAndShared) {
  testing::VirtualTime time;
  auto service = std::make_shared<CountingService>();
  SpellServices services(service, time);
  std::optional<QSet<QString>> a, b;
  bool aDone = false, bDone = false;
  // Captures nothing and takes its targets as pointers, because a coroutine keeps its parameters
  // but not the captures of the lambda it came from.
  const auto collect = [](QCoro::Task<std::optional<QSet<QString>>> t,
                          std::optional<QSet<QString>>* out, bool* done) -> QCoro::Task<> {
    *out = co_await std::move(t);
    *done = true;
  };
  // Both callers ask before the tags arrive, so the second has to join the open request instead of
  // starting its own.
  detach(collect(services.available(), &a, &aDone), u"test"_s);
  detach(collect(services.available(), &b, &bDone), u"test"_s);
  service->tags.complete({u"en_US"_s, u"en_GB"_s, u"ru_RU"_s});
  ASSERT_TRUE(aDone && bDone);
  // Regional tags are reduced to their language, so en_US and en_GB become one "en".
  EXPECT_EQ(a, (QSet<QString>{u"en"_s, u"ru"_s}));
  EXPECT_EQ(b, a);
  EXPECT_EQ(testing::runTask(services.available()), a);
  EXPECT_EQ(testing::runTask(services.available()), a) << "the shared answer stays";
  EXPECT_EQ(service->listed, 1);
}

// A service that holds every check until the test releases it.
struct HeldService : SpellCheckService {
  // The highest number of checks open at the same time; it stays at 1 only if the checks run one
  // after another.
  int running = 0, most = 0;
  std::deque<Completer<SpellAnswer>> held;
  QCoro::Task<QStringList> languages() override { co_return QStringList{u"en_US"_s, u"nl"_s}; }
  QCoro::Task<SpellAnswer> check(QString, QString) override {
    most = std::max(most, ++running);
    Completer<SpellAnswer> c;
    // The queue gets a copy of the completer; completing that copy resumes the coroutine waiting
    // here, so both refer to the same pending answer.
    held.push_back(c);
    auto answer = co_await c.task();
    --running;
    co_return answer;
  }
};

TEST(SpellProviders, OneSerialQueueAndTheLearntWordsInTheSettings) {
  auto time = std::make_shared<testing::VirtualTime>();
  auto service = std::make_shared<HeldService>();
  ProviderContainer scope({spellTimerServiceProvider.overrideWithValue(time),
                           spellCheckServiceProvider.overrideWithValue(service)});
  // The provider is read twice, as for two fields, yet both functions must feed the same queue.
  const SpellCheckFn body = scope.read(spellCheckFnProvider);
  const SpellCheckFn subject = scope.read(spellCheckFnProvider);
  detach(body(u"en"_s, u"a"_s), u"test"_s);
  detach(subject(u"en"_s, u"b"_s), u"test"_s);
  // The second check is not even handed to the service while the first is open. Once that is
  // answered and the clock flushed, the second one appears.
  EXPECT_EQ(service->held.size(), 1u);
  service->held.front().complete(SpellSpans{});
  service->held.pop_front();
  time->flush();
  ASSERT_EQ(service->held.size(), 1u);
  service->held.front().complete(SpellSpans{});
  EXPECT_EQ(service->most, 1);
  EXPECT_EQ(testing::runTask(readFuture(scope, spellCheckAvailableProvider)),
            (QSet<QString>{u"en"_s, u"nl"_s}));

  auto prefs = std::make_shared<PrefsStore>();
  PrefsLearnedWordStore store(prefs);
  // The word is stored trimmed and in its first spelling; the capitalised repeat counts as a
  // duplicate.
  store.learnSpellWord(u" Fidonet "_s);
  store.learnSpellWord(u"FIDONET"_s);
  // Pending events are processed before the settings are read, and the store and the settings must
  // then agree.
  testing::settleEvents();
  EXPECT_EQ(prefs->spellLearnedWords(), QStringList{u"Fidonet"_s});
  EXPECT_EQ(store.spellLearnedWords(), QStringList{u"Fidonet"_s});
}

}  // namespace
}  // namespace lw
