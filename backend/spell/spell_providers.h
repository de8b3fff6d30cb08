// The providers through which composers reach spelling: one service, one serial check function
// shared by every checker of every open composer, the available languages, and the learnt words
// kept in the settings.
//
//   spellTimerServiceProvider    the timers of the checkers and of the serial queue (Qt timers;
//                                tests override it with virtual time)
//   spellCheckServiceProvider    the spell-checking service, created once (newOsSpellCheckService)
//   spellCheckFnProvider         serialSpellCheck over the service's check
//   spellCheckAvailableProvider  the base codes of the service's languages, or none (unknown)
#pragma once

#include <QSet>
#include <memory>
#include <optional>

#include "backend/providers/async_providers.h"
#include "backend/providers/provider_registry.h"
#include "backend/settings/prefs_store.h"
#include "backend/spell/compose_spelling.h"
#include "backend/spell/spell_service.h"

namespace lw {

// The program's spell-checking service: Hunspell over the installed dictionaries.
std::shared_ptr<SpellCheckService> newOsSpellCheckService();

extern const Provider<std::shared_ptr<TimerService>> spellTimerServiceProvider;
extern const Provider<std::shared_ptr<SpellCheckService>> spellCheckServiceProvider;
extern const Provider<SpellCheckFn> spellCheckFnProvider;
extern const NotifierProvider<FutureNotifier<std::optional<QSet<QString>>>>
    spellCheckAvailableProvider;

// The learnt words of the settings store ("spell_learned_words").
class PrefsLearnedWordStore : public LearnedWordStore {
 public:
  explicit PrefsLearnedWordStore(std::shared_ptr<PrefsStore> prefs) : _prefs(std::move(prefs)) {}
  QStringList spellLearnedWords() const override { return _prefs->spellLearnedWords(); }
  // Stores in the background; a failure to write is recorded.
  void learnSpellWord(const QString& word) override;

 private:
  std::shared_ptr<PrefsStore> _prefs;
};

}  // namespace lw
