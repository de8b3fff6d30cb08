/*
 * Public calls turn into jobs for one worker thread and come back as completed tasks. post() files
 * a settling function in _waiting, queues the job under _mutex and suspends; workerLoop() runs the
 * job, leaves its value or exception in a shared outcome and sends finish() the id, which settles
 * the task on the object's thread. For a check, Worker picks a dictionary, cuts the text with
 * spellWords(), encodes each word and asks Hunspell. Worker state has no lock because jobs run one
 * at a time; _mutex guards the queue, the stop flag and the observer.
 */
#include "backend/spell/hunspell_spell_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QRegularExpression>
#include <exception>
#include <hunspell/hunspell.hxx>
#include <optional>

#include "core/charset/charset_registry.h"
#include "core/runtime/async.h"
#include "core/text/regex.h"
#include "core/text/text.h"

namespace lw {

using namespace Qt::StringLiterals;

namespace {
namespace hunspell_spell_service_detail {

// Joiners count as word characters so that "don't" stays one run; spellWords() trims those left at
// the ends.
bool isSpellWordChar(char32_t cp) {
  return QChar::isLetter(cp) || QChar::isMark(cp) || QChar::isNumber(cp) || cp == u'\'' ||
         cp == u'\u2019' || cp == u'-';
}

bool isJoiner(QChar c) {
  return c == u'\'' || c == u'\u2019' || c == u'-';
}

// The ranges of URLs and mail addresses, which are never checked.
QList<std::pair<qsizetype, qsizetype>> maskedRanges(const QString& text) {
  static const EcmaRegex links(
      u"(?:[A-Za-z][A-Za-z0-9+.\\-]*://|www\\.)[^\\s<>\"]+|[^\\s<>\"@()\\[\\]]+@[^\\s<>\"@()\\[\\]]+"_s);
  QList<std::pair<qsizetype, qsizetype>> out;
  // Matches come in ascending order without overlap, which the single forward walk over the masks
  // in spellWords() relies on.
  for (const auto& m : links.matchAll(text)) out.append({m.start(), m.end()});
  return out;
}

// The SET names of Hunspell dictionaries as our codec registry knows them.
CharsetCodecPtr codecForDictionary(const CharsetCodecRegistry& registry, const QString& set) {
  const QString name = set.trimmed();
  if (auto codec = registry.lookup(name)) return codec;
  // "ISO8859-15" is retried as "ISO-8859-15".
  static const QRegularExpression iso(u"^ISO8859-(\\d+)$"_s,
                                      QRegularExpression::CaseInsensitiveOption);
  if (const auto m = iso.match(name); m.hasMatch())
    if (auto codec = registry.lookup(u"ISO-8859-"_s + m.captured(1))) return codec;
  // "microsoft-cp1251" is retried as "cp1251". When this fails too, the null result makes
  // dictionary() treat the language as having none.
  static const QRegularExpression microsoft(u"^microsoft-(cp\\d+)$"_s,
                                            QRegularExpression::CaseInsensitiveOption);
  if (const auto m = microsoft.match(name); m.hasMatch())
    if (auto codec = registry.lookup(m.captured(1))) return codec;
  return nullptr;
}

}  // namespace hunspell_spell_service_detail
}  // namespace

// Takes maximal runs of word characters, trims joiners from both ends, then drops runs by content
// or by mask. In "'don't' x2" the first run is 0 to 7 and is trimmed to 1 to 6; "x2" is dropped
// for its digit.
QList<SpellWord> spellWords(const QString& text) {
  const auto masked = hunspell_spell_service_detail::maskedRanges(text);
  QList<SpellWord> words;
  qsizetype maskIndex = 0;
  qsizetype i = 0;
  const qsizetype n = text.size();
  // Reads one code point and its width in UTF-16 units. An unpaired surrogate is returned as it is
  // with width 1, so the scan still advances and never reads past the end.
  const auto cpAt = [&text, n](qsizetype at, int* width) -> char32_t {
    const QChar c = text.at(at);
    if (c.isHighSurrogate() && at + 1 < n && text.at(at + 1).isLowSurrogate()) {
      *width = 2;
      return QChar::surrogateToUcs4(c, text.at(at + 1));
    }
    *width = 1;
    return c.unicode();
  };
  while (i < n) {
    int width = 1;
    if (!hunspell_spell_service_detail::isSpellWordChar(cpAt(i, &width))) {
      i += width;
      continue;
    }
    qsizetype start = i;
    bool hasLetter = false, hasDigit = false;
    while (i < n) {
      const char32_t cp = cpAt(i, &width);
      if (!hunspell_spell_service_detail::isSpellWordChar(cp)) break;
      hasLetter |= QChar::isLetter(cp);
      hasDigit |= QChar::isNumber(cp);
      i += width;
    }
    qsizetype end = i;
    while (start < end && hunspell_spell_service_detail::isJoiner(text.at(start))) ++start;
    while (end > start && hunspell_spell_service_detail::isJoiner(text.at(end - 1))) --end;
    // A run of joiners alone has shrunk to nothing here. Skipping is enough, since i already
    // stands behind the run.
    if (start == end || !hasLetter || hasDigit) continue;
    while (maskIndex < masked.size() && masked[maskIndex].second <= start) ++maskIndex;
    // Masks ending at or before the word were passed above and are not needed again, as later
    // words start further on. The current mask therefore ends after the word's start, and
    // beginning before the word's end means overlap: a mask of 4 to 15 drops a word at 4 to 7.
    if (maskIndex < masked.size() && masked[maskIndex].first < end) continue;
    words.append({start, end});
  }
  return words;
}

// ---- Worker state (touched only on the worker thread) ------------------------------------------

struct HunspellSpellService::Worker {
  // The handle and the codec belong together: words go to Hunspell and suggestions come back in
  // the dictionary's own encoding.
  struct Dictionary {
    std::unique_ptr<Hunspell> hunspell;
    CharsetCodecPtr codec;
  };

  Options options;
  CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  bool scanned = false;
  // Tag -> (aff, dic), in the order found.
  QList<std::pair<QString, std::pair<QString, QString>>> pairs;
  // Base code -> dictionary; a null entry remembers that the code has none.
  QHash<QString, std::shared_ptr<Dictionary>> dictionaries;
  QHash<QString, QStringList> suggestionCache;  // language + U+0000 + word

  // Reads the directories once, on first need; dictionaries installed later are not seen by this
  // service.
  void scan() {
    if (scanned) return;
    scanned = true;
    QSet<QString> seen;
    for (const auto& dirPath : options.directories) {
      const QDir dir(dirPath);
      const auto affs = dir.entryInfoList({u"*.aff"_s}, QDir::Files | QDir::Readable, QDir::Name);
      for (const auto& aff : affs) {
        const QString tag = aff.completeBaseName();
        const QString dic = dir.filePath(tag + u".dic"_s);
        // A tag without its .dic file is skipped before it is marked as seen, so a later directory
        // can still supply the full pair.
        if (seen.contains(tag) || !QFileInfo(dic).isFile()) continue;
        seen.insert(tag);
        pairs.append({tag, {aff.filePath(), dic}});
      }
    }
  }

  QStringList tags() {
    scan();
    QStringList out;
    for (const auto& p : pairs) out.append(p.first);
    return out;
  }

  // The dictionary serving a base code: the tag equal to it, then code_CODE ("ru_RU"), then
  // en_US for English, then the first in name order.
  std::shared_ptr<Dictionary> dictionary(const QString& language) {
    const QString code = baseLanguage(language);
    if (auto it = dictionaries.constFind(code); it != dictionaries.constEnd()) return it.value();
    scan();
    const std::pair<QString, QString>* best = nullptr;
    int bestRank = 100;
    for (const auto& [tag, files] : pairs) {
      if (baseLanguage(tag) != code) continue;
      const QString lower = tag.toLower();
      int rank = 3;
      if (lower == code)
        rank = 0;
      else if (lower == code + u'_' + code || lower == code + u'-' + code)
        rank = 1;
      else if (code == u"en"_s && lower == u"en_us"_s)
        rank = 2;
      // The strict comparison keeps the first found among equals. For "de", de_AT ranks 3 and
      // de_DE ranks 1, so de_DE wins whatever the order; for "en", en_US with 2 beats en_AU with
      // 3.
      if (rank < bestRank) {
        bestRank = rank;
        // Points into pairs, which stays unchanged once scan() has run.
        best = &files;
      }
    }
    std::shared_ptr<Dictionary> dict;
    if (best) {
      auto h = std::make_unique<Hunspell>(QFile::encodeName(best->first).constData(),
                                          QFile::encodeName(best->second).constData());
      const char* set = h->get_dic_encoding();
      auto codec = hunspell_spell_service_detail::codecForDictionary(
          registry, QString::fromLatin1(set ? set : "ISO8859-1"));
      // An encoding without a codec leaves the entry null, and that miss is remembered like a
      // missing dictionary.
      if (codec) dict = std::make_shared<Dictionary>(Dictionary{std::move(h), codec});
    }
    dictionaries.insert(code, dict);
    return dict;
  }

  // Without a dictionary the answer is none rather than an empty list, because an empty list would
  // say that every word is right.
  SpellAnswer check(const QString& language, const QString& text, bool withSuggestions) {
    const auto dict = dictionary(language);
    if (!dict) return std::nullopt;
    const QString code = baseLanguage(language);
    SpellSpans spans;
    for (const auto& w : spellWords(text)) {
      QString word = text.mid(w.start, w.end - w.start);
      // Both apostrophes then share one lookup and one cache entry. The span still uses the
      // offsets of the original text.
      word.replace(u'\u2019', u'\'');
      bool lossy = false;
      const QByteArray bytes =
          dict->codec->encode(word, [&lossy](const QString&) { lossy = true; });
      // A word the dictionary's encoding cannot write is no word of that language.
      if (lossy) continue;
      const std::string encoded(bytes.constData(), size_t(bytes.size()));
      if (dict->hunspell->spell(encoded)) continue;
      QStringList suggestions;
      if (withSuggestions) {
        // The base code is used because "en_GB" and "en" get the same dictionary. U+0000 cannot
        // occur in a word, so the two parts never run together.
        const QString key = code + QChar(0) + word;
        if (auto it = suggestionCache.constFind(key); it != suggestionCache.constEnd()) {
          suggestions = it.value();
        } else {
          for (const auto& s : dict->hunspell->suggest(encoded))
            suggestions.append(dict->codec->decode(QByteArrayView(s.data(), qsizetype(s.size()))));
          // An empty list is stored too, which spares a repeated search for a word without
          // suggestions.
          suggestionCache.insert(key, suggestions);
        }
      }
      spans.append({w.start, w.end, suggestions});
    }
    return spans;
  }
};

// ---- Service ----------------------------------------------------------------------------------

HunspellSpellService::HunspellSpellService(Options options, QObject* parent)
    : QObject(parent), _worker(std::make_unique<Worker>()) {
  // The options must be in place before the thread starts, as they are read without a lock
  // afterwards.
  _worker->options = std::move(options);
  _thread = std::thread([this] { workerLoop(); });
}

HunspellSpellService::~HunspellSpellService() {
  {
    // Setting the flag under the lock keeps the worker from missing the wake-up between testing
    // its condition and going to sleep.
    std::lock_guard lock(_mutex);
    _stopping = true;
    _jobs.clear();
  }
  _wake.notify_all();
  // A job already running is finished first, so destruction can take that long; queued jobs are
  // dropped. After the join no job can reach this object or its Worker.
  if (_thread.joinable()) _thread.join();
  // Whoever still waits fails now (the completers' own rule), outside the worker's lock.
  std::unordered_map<quint64, std::function<void()>> waiting = std::move(_waiting);
  waiting.clear();
}

// Takes effect with the next job taken from the queue; one already taken uses the observer copied
// with it.
void HunspellSpellService::setWorkObserver(std::function<void()> observer) {
  std::lock_guard lock(_mutex);
  _observer = std::move(observer);
}

void HunspellSpellService::workerLoop() {
  for (;;) {
    std::function<void()> job;
    std::function<void()> observer;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [this] { return _stopping || !_jobs.empty(); });
      // Stopping goes before any job still queued.
      if (_stopping) return;
      job = std::move(_jobs.front());
      _jobs.pop_front();
      observer = _observer;
    }
    // Observer and job run without the lock, so post() can queue more work during a long check.
    if (observer) observer();
    job();
  }
}

// Must be called on the object's thread, since _waiting and _nextJob are changed without a lock.
// The outcome needs none either: the worker writes it before queuing finish(), and it is read only
// after that call arrives.
template <typename T>
QCoro::Task<T> HunspellSpellService::post(std::function<T(Worker&)> job) {
  struct Outcome {
    // For a check, T is itself optional, so a set value holding none is a real answer: the
    // language has no dictionary.
    std::optional<T> value;
    std::exception_ptr failure;
  };
  auto outcome = std::make_shared<Outcome>();
  Completer<T> completer;
  QCoro::Task<T> result = completer.task();
  const quint64 id = ++_nextJob;
  _waiting.emplace(id, [c = std::move(completer), outcome]() mutable {
    if (outcome->failure)
      c.fail(outcome->failure);
    else if (outcome->value)
      c.complete(std::move(*outcome->value));
  });
  {
    std::lock_guard lock(_mutex);
    _jobs.push_back([this, id, job = std::move(job), outcome] {
      try {
        outcome->value.emplace(job(*_worker));
      } catch (...) {
        outcome->failure = std::current_exception();
      }
      // The queued call runs from the event loop of the object's thread, so a task completes only
      // while that loop runs.
      QMetaObject::invokeMethod(
          this, [this, id] { finish(id); }, Qt::QueuedConnection);
    });
  }
  _wake.notify_one();
  co_return co_await std::move(result);
}

void HunspellSpellService::finish(quint64 id) {
  const auto it = _waiting.find(id);
  if (it == _waiting.end()) return;
  // The entry leaves the map before it is settled, because settling may resume a caller that posts
  // again and so changes _waiting.
  std::function<void()> settle = std::move(it->second);
  _waiting.erase(it);
  settle();
}

QCoro::Task<QStringList> HunspellSpellService::languages() {
  return post<QStringList>([](Worker& w) { return w.tags(); });
}

QCoro::Task<SpellAnswer> HunspellSpellService::check(QString language, QString text) {
  // Read on the caller's thread; this does not race with the worker because the options stay fixed
  // after construction.
  const bool withSuggestions = _worker->options.suggestions;
  return post<SpellAnswer>([language, text, withSuggestions](Worker& w) {
    return w.check(language, text, withSuggestions);
  });
}

QCoro::Task<bool> HunspellSpellService::load(QString language) {
  // Loading fills the same cache that check() uses, keyed by base code, so loading "en_GB" also
  // prepares "en".
  return post<bool>([language](Worker& w) { return w.dictionary(language) != nullptr; });
}

}  // namespace lw
