// The drafts screen's rows without widgets: the order of the list and each row's texts.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/model/records.h"

namespace lw {

class AppLocalizations;

// Newest savedAt first; drafts never saved count as saved at the start of 1970.
QList<Draft> draftsNewestFirst(QList<Draft> drafts);
// The subject, or "(no subject)".
QString draftRowTitle(const AppLocalizations& texts, const Draft& draft);
// "To <name>" ("To ?" without one), the group's name ("…" while unknown or missing) and, when
// saved, the saved time as `date` writes it.
QStringList draftRowSubtitle(const AppLocalizations& texts, const Draft& draft,
                             const std::optional<QString>& groupName,
                             const std::function<QString(const QDateTime&)>& date);

}  // namespace lw
