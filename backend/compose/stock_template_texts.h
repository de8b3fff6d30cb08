// The texts a template says until the user writes their own, in the user-interface language: the
// greeting of the template the program starts with, and the attribution of a reply whose
// template has no quote header. The stored template keeps its greetings as texts; one that is
// still the stock greeting of any of the five languages is no edit of the user's, and follows a
// change of language. Any other text stays as the user wrote it.
#pragma once

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

#include "core/compose/compose_template.h"

namespace lw {

class AppLocalizations;
class ComposeTemplateRepository;

// "Hello, {to_first|All}!" in English.
QString stockGreeting(const AppLocalizations& texts);
// "{from} wrote:" in English, with its token still to expand.
QString stockAttribution(const AppLocalizations& texts);

// True for the stock greeting of any of the five languages.
bool isStockGreeting(const QString& greeting);

// `t` with each of its two greetings that is a stock greeting of another language in the
// language of `texts`; none when neither is.
std::optional<ComposeTemplate> withStockGreetingsIn(const ComposeTemplate& t,
                                                    const AppLocalizations& texts);

// Stores withStockGreetingsIn of every template it changes. Failures propagate.
QCoro::Task<> followLanguageInStockGreetings(std::shared_ptr<ComposeTemplateRepository> templates,
                                             const AppLocalizations& texts);

}  // namespace lw
