// The spell-checking service over Hunspell dictionaries (.aff/.dic pairs in a few directories).
//
// One worker thread owns every Hunspell handle: it scans the directories, loads a dictionary on
// first use, cuts the text into words, converts each word to the dictionary's SET encoding and
// asks Hunspell, so calls run one at a time and nothing of it runs on the caller's thread. Answers
// come back as tasks completed on the thread that created the service. Suggestions are cached per
// (language, word) for the life of the service.
#pragma once

#include <QObject>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "backend/spell/spell_service.h"

namespace lw {

// One word of a text as the service checks it: its UTF-16 range and the word itself.
struct SpellWord {
  qsizetype start = 0;
  qsizetype end = 0;
  friend bool operator==(const SpellWord&, const SpellWord&) = default;
};

// The words of a text: runs of letters, marks, digits and inner ' ’ -, without those that hold a
// digit or no letter, and without anything inside a URL or a mail address.
QList<SpellWord> spellWords(const QString& text);

class HunspellSpellService : public QObject, public SpellCheckService {
  Q_OBJECT
 public:
  struct Options {
    // Directories searched in order; the first holding a tag wins.
    QStringList directories = {QStringLiteral("/usr/share/hunspell")};
    // Whether misspelled words carry suggestions (they cost far more than the check).
    bool suggestions = true;
  };

  explicit HunspellSpellService(Options options, QObject* parent = nullptr);
  HunspellSpellService() : HunspellSpellService(Options{}) {}
  ~HunspellSpellService() override;

  QCoro::Task<QStringList> languages() override;
  QCoro::Task<SpellAnswer> check(QString language, QString text) override;
  // Loads the dictionary of a language ahead of its first check; false when there is none.
  QCoro::Task<bool> load(QString language);

  // Called on the worker thread before each job (tests watch where the work runs).
  void setWorkObserver(std::function<void()> observer);

 private:
  struct Worker;
  template <typename T>
  QCoro::Task<T> post(std::function<T(Worker&)> job);

  void workerLoop();
  // Settles the task waiting for the job `id`, on this object's thread.
  void finish(quint64 id);

  std::unique_ptr<Worker> _worker;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<std::function<void()>> _jobs;
  bool _stopping = false;
  std::function<void()> _observer;
  std::thread _thread;
  // The tasks waiting for the worker's answers, by job, touched only on this object's thread: the
  // worker sends back only the job's id, so that an answer dropped unread (the event loop gone)
  // resumes nobody.
  std::unordered_map<quint64, std::function<void()>> _waiting;
  quint64 _nextJob = 0;
};

}  // namespace lw
