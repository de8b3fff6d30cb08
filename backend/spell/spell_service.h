// The spell-checking service as the composer uses it: the languages of its dictionaries and the
// check of one text in one language.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/spell/draft_spell_checker.h"

namespace lw {

class SpellCheckService {
 public:
  virtual ~SpellCheckService() = default;
  // The language tags of the installed dictionaries ("en_US", "ru_RU"); may fail.
  virtual QCoro::Task<QStringList> languages() = 0;
  // The misspelled ranges of the text (UTF-16 offsets, end exclusive) with suggestions, or none
  // when the service cannot check that language (a bare language code); may fail.
  virtual QCoro::Task<SpellAnswer> check(QString language, QString text) = 0;
};

// The base codes of the service's languages, lower-cased, as a set; none (unknown) when listing
// fails or gives no language.
QCoro::Task<std::optional<QSet<QString>>> spellCheckAvailable(SpellCheckService& service);

// The service's check operation as a check function (the service must outlive it).
SpellCheckFn serviceCheckFn(SpellCheckService& service);

}  // namespace lw
