#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

#include "backend/spell/hunspell_spell_service.h"
#include "testing/async_testing.h"
#include "testing/test_support.h"

namespace lw {
namespace {

using namespace Qt::StringLiterals;

QString dataDir(const QString& name) {
  return testing::sourceDir() + u"/backend/tests/data/"_s + name;
}

HunspellSpellService::Options fixtureOptions(QStringList dirs = {u"spell"_s}) {
  HunspellSpellService::Options options;
  options.directories.clear();
  for (const auto& d : dirs) options.directories.append(dataDir(d));
  return options;
}

using Ranges = QList<std::pair<qsizetype, qsizetype>>;
Ranges rangesOf(const SpellAnswer& answer) {
  Ranges out;
  if (answer)
    for (const auto& s : *answer) out.append({s.start, s.end});
  return out;
}

TEST(SpellWords, CutsWordsAndSkipsNumbersLinksAndAddresses) {
  const QString text =
      u"don’t well-known 'quoted' 42 abc123 see https://example.org/teh and mail teh@example.org, "
      "www.tehh.org -- end"_s;
  QStringList words;
  for (const auto& w : spellWords(text)) words.append(text.mid(w.start, w.end - w.start));
  EXPECT_EQ(words, (QStringList{u"don’t"_s, u"well-known"_s, u"quoted"_s, u"see"_s, u"and"_s,
                                u"mail"_s, u"end"_s}));
}

TEST(HunspellSpellService, LanguagesReduceToBaseCodes) {
  HunspellSpellService both(fixtureOptions({u"spell"_s, u"spell_gb"_s}));
  const QStringList tags = testing::runTask(both.languages());
  EXPECT_TRUE(tags.contains(u"en_US"_s) && tags.contains(u"en_GB"_s));
  EXPECT_EQ(testing::runTask(spellCheckAvailable(both)),
            (QSet<QString>{u"en"_s, u"fr"_s, u"ru"_s}));

  HunspellSpellService none(fixtureOptions({u"no-such-directory"_s}));
  EXPECT_EQ(testing::runTask(spellCheckAvailable(none)), std::nullopt);
}

TEST(HunspellSpellService, RangesAreUtf16OffsetsWithSuggestions) {
  HunspellSpellService service(fixtureOptions());
  // "teh" after an accented word, an emoji and a combining accent: its offsets count UTF-16
  // units of the original text.
  const QString text = u"café 😀 naïve tеst teh don’t well-known wrold 2026"_s;
  const SpellAnswer answer = testing::runTask(service.check(u"en"_s, text));
  ASSERT_TRUE(answer);
  QStringList flagged;
  for (const auto& s : *answer) flagged.append(text.mid(s.start, s.end - s.start));
  // "tеst" holds a Cyrillic е, which the English dictionary does not know.
  EXPECT_EQ(flagged, (QStringList{u"tеst"_s, u"teh"_s, u"wrold"_s}));
  const qsizetype teh = text.indexOf(u" teh "_s) + 1;
  EXPECT_EQ((*answer)[1].start, teh);
  EXPECT_EQ((*answer)[1].end, teh + 3);
  EXPECT_TRUE((*answer)[1].suggestions.contains(u"the"_s));
  EXPECT_TRUE((*answer)[2].suggestions.contains(u"world"_s));

  EXPECT_EQ(rangesOf(testing::runTask(service.check(u"en"_s, u"hello, world!"_s))), Ranges{});
  // A hyphenated word is judged whole: one wrong part flags all of it.
  EXPECT_EQ(rangesOf(testing::runTask(service.check(u"en"_s, u"a well-knwon words"_s))),
            (Ranges{{2, 12}}));
  EXPECT_EQ(testing::runTask(service.check(u"de"_s, u"hallo"_s)), std::nullopt);
}

TEST(HunspellSpellService, DictionaryInAnEightBitEncoding) {
  HunspellSpellService service(fixtureOptions());
  const QString text = u"café élève thé cafè привет"_s;
  const SpellAnswer answer = testing::runTask(service.check(u"fr"_s, text));
  ASSERT_TRUE(answer);
  // The Cyrillic word cannot be written in ISO-8859-1 and is no French word to flag.
  ASSERT_EQ(rangesOf(answer), (Ranges{{15, 19}}));
  EXPECT_TRUE((*answer)[0].suggestions.contains(u"café"_s));

  const SpellAnswer ru = testing::runTask(service.check(u"ru"_s, u"привет мирр"_s));
  EXPECT_EQ(rangesOf(ru), (Ranges{{7, 11}}));
}

TEST(HunspellSpellService, WorkRunsOnOneWorkerThread) {
  HunspellSpellService service(fixtureOptions());
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  service.setWorkObserver([&] {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
  });
  testing::runTask(service.load(u"en"_s));
  testing::runTask(service.check(u"en"_s, u"teh"_s));
  testing::runTask(service.check(u"ru"_s, u"мирр"_s));
  std::lock_guard lock(mutex);
  ASSERT_EQ(threads.size(), 3u);
  for (const auto& id : threads) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, threads.front());
  }
}

struct Waited {
  bool resumed = false;
  bool failed = false;
};

QCoro::Task<> waitForCheck(HunspellSpellService* service, Waited* out) {
  try {
    QCoro::Task<SpellAnswer> check = service->check(u"en"_s, u"teh"_s);
    co_await std::move(check);
  } catch (...) {
    out->failed = true;
  }
  out->resumed = true;
}

// The worker sends back only the job's id: an answer the event loop drops unread (as it does when
// the program ends) resumes nobody, and the waiting task fails when the service goes.
TEST(HunspellSpellService, AnAnswerDroppedUnreadResumesNobodyUntilTheServiceGoes) {
  auto service = std::make_unique<HunspellSpellService>(fixtureOptions());
  std::atomic<int> jobs = 0;
  service->setWorkObserver([&] { ++jobs; });
  Waited first;
  QCoro::Task<> waiting = waitForCheck(service.get(), &first);
  // The second job starts once the first has posted its answer.
  QCoro::Task<QStringList> second = service->languages();
  while (jobs < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  QCoreApplication::removePostedEvents(service.get());
  testing::settleEvents(20);
  EXPECT_FALSE(first.resumed);
  service.reset();
  EXPECT_TRUE(first.resumed);
  EXPECT_TRUE(first.failed);
}

TEST(HunspellSpellService, SuggestionsCanBeSwitchedOff) {
  auto options = fixtureOptions();
  options.suggestions = false;
  HunspellSpellService service(options);
  const SpellAnswer answer = testing::runTask(service.check(u"en"_s, u"teh"_s));
  ASSERT_EQ(rangesOf(answer), (Ranges{{0, 3}}));
  EXPECT_TRUE((*answer)[0].suggestions.isEmpty());
}

}  // namespace
}  // namespace lw
