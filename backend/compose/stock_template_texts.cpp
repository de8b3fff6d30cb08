/*
 * The code supplies the stock greeting and attribution and moves unedited stock greetings to the
 * current language. followLanguageInStockGreetings reads all templates and passes each through
 * withStockGreetingsIn, which recognises stock texts by exact comparison with every supported
 * locale. A template is written back only if one of its greetings really changes.
 */
#include "backend/compose/stock_template_texts.h"

#include <QList>
#include <QString>

#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "core/ports/repositories.h"

namespace lw {

QString stockGreeting(const AppLocalizations& texts) {
  return texts.templateStockGreeting();
}

QString stockAttribution(const AppLocalizations& texts) {
  // The token itself is passed as the argument, so it stays in the result for a later expansion.
  return texts.templateStockAttribution(QStringLiteral("{from}"));
}

bool isStockGreeting(const QString& greeting) {
  for (const QString& locale : supportedAppLocales())
    if (greeting == stockGreeting(lookupAppLocalizations(locale))) return true;
  return false;
}

std::optional<ComposeTemplate> withStockGreetingsIn(const ComposeTemplate& t,
                                                    const AppLocalizations& texts) {
  const QString stock = stockGreeting(texts);
  const auto follow = [&](const QString& greeting) {
    return isStockGreeting(greeting) ? stock : greeting;
  };
  const QString greeting = follow(t.greeting());
  const QString replyGreeting = follow(t.replyGreeting());
  // A greeting already in the language of the texts maps to itself and counts as unchanged, which
  // makes a repeated run write nothing.
  if (greeting == t.greeting() && replyGreeting == t.replyGreeting()) return std::nullopt;
  return t.copyWith(std::nullopt, std::nullopt, greeting, replyGreeting);
}

// The texts are held by reference across suspensions, so the caller must keep them alive until the
// task ends. Templates are stored one after another, and an error stops the loop with the earlier
// ones already stored.
QCoro::Task<> followLanguageInStockGreetings(std::shared_ptr<ComposeTemplateRepository> templates,
                                             const AppLocalizations& texts) {
  auto loading = templates->getAll();
  const QList<ComposeTemplate> all = co_await std::move(loading);
  for (const ComposeTemplate& t : all) {
    const std::optional<ComposeTemplate> followed = withStockGreetingsIn(t, texts);
    if (!followed) continue;
    auto storing = templates->upsert(*followed);
    co_await std::move(storing);
  }
}

}  // namespace lw
