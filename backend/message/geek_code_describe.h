// The words of the Geek Code sheet: the title of a code, the names of its sections and
// categories, and the description of one item ("male; likes it a lot; wants to be: …").
#pragma once

#include <QString>
#include <optional>

#include "core/render/geek_code.h"

namespace lw {

class AppLocalizations;

// "Phainocode 1.0", "Geek-R", "Geek Code", "Geek Code v3.12".
QString geekCodeTitle(const AppLocalizations& texts, const GeekCode& code);
QString geekSectionName(const AppLocalizations& texts, GeekSection section);
QString geekCategoryName(const AppLocalizations& texts, GeekCategory category);
// The English meaning of a type code ("CS" → "computer science"), none when it is not listed.
std::optional<QString> geekTypeMeaning(const QString& code);
// The description of one item: its raw token when it has no category (or no value outside the
// type category); the type codes' meanings; else its value described, with the sex letter first.
QString describeGeekItem(const AppLocalizations& texts, const GeekCodeItem& item);

}  // namespace lw
