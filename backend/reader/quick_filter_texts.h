#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <utility>

#include "core/model/message_types.h"
#include "core/search/search_text.h"

namespace lw {

// The texts the quick filter looks in (the subject, sender and recipient of each message, as the
// list shows them), kept by message id while they stay the same, so that a key typed after the
// first judges them in memory instead of reading the summaries again. Messages share their
// texts: each distinct subject and addressee is kept and normalised once, and each distinct
// combination of the three is judged once per text typed.
class QuickFilterTexts {
 public:
  bool contains(qint64 id) const { return _comboOf.contains(id); }
  qsizetype size() const { return _comboOf.size(); }
  void add(const MessageSummary& shown);
  void clear();

  // One text's verdicts: whether a message kept here matches, as the matcher's token rule or
  // its substring filter judges the message's summary.
  class Judge {
   public:
    Judge(const QuickFilterTexts& texts, const SearchMatcher& matcher)
        : _texts(&texts), _matcher(&matcher) {}
    // (The message must have been added.)
    bool matches(qint64 id);

   private:
    const QuickFilterTexts* _texts;
    const SearchMatcher* _matcher;
    // Per combination of texts: 0 not judged yet, 1 no match, 2 a match.
    QList<char> _verdicts;
  };

 private:
  struct Combo {
    quint32 subject = 0;
    quint32 from = 0;
    quint32 to = 0;
    bool operator==(const Combo& other) const {
      return subject == other.subject && from == other.from && to == other.to;
    }
  };
  friend size_t qHash(const Combo& c, size_t seed) {
    return qHashMulti(seed, c.subject, c.from, c.to);
  }
  quint32 subjectIndex(const QString& subject);
  quint32 addresseeIndex(const MessageAddressee& addressee);
  bool judge(quint32 combo, const SearchMatcher& matcher) const;

  // The subjects as shown and normalised for the token rule.
  QHash<QString, quint32> _subjectAt;
  QList<QString> _subjects;
  QList<QString> _subjectTokens;
  // The addressees, told apart by the texts the matcher reads of them (the search text and the
  // display text): one of each is kept, with its search text normalised.
  QHash<std::pair<QString, QString>, quint32> _addresseeAt;
  QList<MessageAddressee> _addressees;
  QList<QString> _addresseeTokens;
  QHash<Combo, quint32> _comboAt;
  QList<Combo> _combos;
  QHash<qint64, quint32> _comboOf;
};

}  // namespace lw
