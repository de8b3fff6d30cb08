/*
 * Reduces the service's dictionary tags to a set of base codes, with a failed or empty listing
 * both read as unknown, and adapts its check to a function that holds only a raw pointer to the
 * service.
 */
#include "backend/spell/spell_service.h"

#include "core/runtime/async.h"

namespace lw {

QCoro::Task<std::optional<QSet<QString>>> spellCheckAvailable(SpellCheckService& service) {
  QStringList tags;
  try {
    tags = co_await service.languages();
  } catch (...) {
    reportUncaught(QStringLiteral("spelling languages"), std::current_exception());
    co_return std::nullopt;
  }
  QSet<QString> codes;
  for (const auto& tag : tags) {
    const QString code = baseLanguage(tag);
    // Tags with no base code are dropped; tags sharing one collapse into a single entry.
    if (!code.isEmpty()) codes.insert(code);
  }
  if (codes.isEmpty()) co_return std::nullopt;
  co_return codes;
}

SpellCheckFn serviceCheckFn(SpellCheckService& service) {
  SpellCheckService* s = &service;
  return [s](QString language, QString text) {
    return s->check(std::move(language), std::move(text));
  };
}

}  // namespace lw
