/*
 * Builds the shared spelling objects and joins them: the function provider takes the timers and
 * the service from their own providers and wraps the service's check in the serial queue, while
 * the availability provider asks that same service for its languages. Learnt words take a separate
 * path, straight to the settings store.
 */
#include "backend/spell/spell_providers.h"

#include "backend/spell/hunspell_spell_service.h"
#include "core/runtime/async.h"

namespace lw {

using namespace Qt::StringLiterals;

// Uses the default options, so suggestions are on. The worker thread starts here, but no directory
// is read before the first job.
std::shared_ptr<SpellCheckService> newOsSpellCheckService() {
  return std::make_shared<HunspellSpellService>();
}

namespace {
namespace spell_providers_detail {

// The serial check keeps the service alive for as long as a checker holds the function.
SpellCheckFn serialOver(std::shared_ptr<SpellCheckService> service,
                        std::shared_ptr<TimerService> timers) {
  return serialSpellCheck(
      [service](QString language, QString text) {
        return service->check(std::move(language), std::move(text));
      },
      timers);
}

// Takes the pointer by value so that the coroutine itself holds the service while
// spellCheckAvailable() works on a reference to it.
QCoro::Task<std::optional<QSet<QString>>> availableOf(std::shared_ptr<SpellCheckService> service) {
  co_return co_await spellCheckAvailable(*service);
}

}  // namespace spell_providers_detail
}  // namespace

const Provider<std::shared_ptr<TimerService>> spellTimerServiceProvider{
    u"spellTimerService"_s, [](Ref&) { return std::make_shared<QtTimerService>(); }};

const Provider<std::shared_ptr<SpellCheckService>> spellCheckServiceProvider{
    u"spellCheckService"_s, [](Ref&) { return newOsSpellCheckService(); }};

const Provider<SpellCheckFn> spellCheckFnProvider{
    u"spellCheckFn"_s, [](Ref& ref) {
      auto timers = ref.watch(spellTimerServiceProvider);
      auto service = ref.watch(spellCheckServiceProvider);
      // The timers outlive the function and every call still running: the queue holds them.
      return spell_providers_detail::serialOver(service, timers);
    }};

const NotifierProvider<FutureNotifier<std::optional<QSet<QString>>>> spellCheckAvailableProvider =
    futureProvider<std::optional<QSet<QString>>>(u"spellCheckAvailable"_s, [](Ref& ref) {
      return spell_providers_detail::availableOf(ref.watch(spellCheckServiceProvider));
    });

void PrefsLearnedWordStore::learnSpellWord(const QString& word) {
  // The task is detached because this method returns nothing to wait on; the caller goes on before
  // the write is known to have succeeded.
  detach(_prefs->learnSpellWord(word), u"learn spelling word"_s);
}

}  // namespace lw
