// The Hunspell spell service on the installed dictionaries (/usr/share/hunspell):
//  1. the load time of the en and ru dictionaries;
//  2. checking 50 KB of English and of Russian text (about 3 % misspelt, mostly distinct typos)
//     with and without suggestions, each on a fresh service (cold suggestion cache), against
//     cutting the same text into words alone.
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <qcoro/qcorotask.h>

#include "backend/spell/hunspell_spell_service.h"
#include "bench/bench_support.h"

namespace {

using namespace lw;

// Blocks in a nested Qt event loop until the coroutine ends, so main must have built its
// QCoreApplication before the first call.
template <typename T>
T wait(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

// About 50,000 UTF-16 units of words from the list, one word in 33 with two letters swapped.
QString sample(const QStringList& words) {
  QString text;
  // A fixed seed gives the same text in every run of the program, so figures from different runs
  // can be compared.
  quint32 seed = 12345;
  // The comma operator steps the generator first, then yields bits 16 to 30 of the new seed (0 to
  // 32767); the low bits of such a generator repeat after short periods. The product wraps at 32
  // bits by design.
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  int column = 0;
  while (text.size() < 50000) {
    QString w = words[int(next() % words.size())];
    // The index runs from 1 to size - 2, so i + 1 stays inside the word and the first letter never
    // moves. Words of up to three letters are left whole, and "call" with i = 2 swaps two equal
    // letters, so fewer than one word in 33 really changes.
    if (next() % 33 == 0 && w.size() > 3) {
      const int i = 1 + int(next() % (w.size() - 2));
      std::swap(w[i], w[i + 1]);
    }
    text += w;
    column += int(w.size()) + 1;
    if (column > 70) {
      text += u'\n';
      column = 0;
    } else {
      text += u' ';
    }
  }
  return text;
}

struct Figures {
  double withSuggestions = 0, without = 0, cutOnly = 0;
  // Words flagged in the last check made, the one with suggestions; -1 when that check gave no
  // answer.
  qsizetype flagged = 0;
};

Figures measure(const QString& language, const QString& text) {
  Figures f;
  f.cutOnly = bench::bestSeconds(5, [&] { (void)spellWords(text); });
  for (bool suggest : {false, true}) {
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
      HunspellSpellService::Options options;
      options.suggestions = suggest;
      // Built anew for each run and loaded outside the timed part: a reused service would answer
      // from the suggestions it had cached. That is why the best of three is kept by hand here,
      // around a single timed pass.
      HunspellSpellService service(options);
      wait(service.load(language));
      const double s = bench::bestSeconds(1, [&] {
        const auto answer = wait(service.check(language, text));
        f.flagged = answer ? answer->size() : -1;
      });
      best = std::min(best, s);
    }
    (suggest ? f.withSuggestions : f.without) = best;
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList english =
      QStringLiteral(
          "the of and to in is that it was for on are with as his they be at one have this from "
          "or had by hot word but what some we can out other were all there when up use your how "
          "said an each she which do their time if will way about many then them write would like "
          "so these her long make thing see him two has look more day could go come did number "
          "sound no most people my over know water than call first who may down side been now find "
          "message network mailer point system reply quoted original sender subject gateway")
          .split(u' ');
  const QStringList russian =
      QStringLiteral(
          "и в не на я быть он с что а по это она этот к но они мы как из у который то за свой "
          "весь год от так о для ты же все тот мочь вы человек такой его сказать только или ещё "
          "бы себя один как уже до время если сам когда другой вот говорить наш мой знать стать "
          "при чтобы дело жизнь кто первый очень два день её новый рука даже во со раз где там "
          "сообщение сеть почта узел ответ письмо отправитель тема")
          .split(u' ');

  for (const auto& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
    // Each run times a new service, its construction and destruction included.
    const double load = bench::bestSeconds(3, [&] {
      HunspellSpellService service;
      if (!wait(service.load(language)))
        std::printf("no %s dictionary installed\n", qPrintable(language));
    });
    std::printf("dictionary load %s: %.1f ms\n", qPrintable(language), load * 1e3);
  }
  for (const auto& [language, words] :
       {std::pair{QStringLiteral("en"), english}, std::pair{QStringLiteral("ru"), russian}}) {
    const QString text = sample(words);
    const Figures f = measure(language, text);
    std::printf(
        "check %lld units of %s (%lld flagged): %.1f ms without suggestions (%.1fx cutting "
        "words), %.1f ms with suggestions (%.1fx without)\n",
        qlonglong(text.size()), qPrintable(language), qlonglong(f.flagged), f.without * 1e3,
        f.without / f.cutOnly, f.withSuggestions * 1e3, f.withSuggestions / f.without);
  }
  return 0;
}
