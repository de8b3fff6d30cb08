/*
 * Sorts drafts and builds their display strings from values passed in, keeping no state; wording
 * and date format come from the caller.
 */
#include "backend/compose/drafts_rows.h"

#include <algorithm>

#include "backend/l10n/app_localizations.h"

namespace lw {

QList<Draft> draftsNewestFirst(QList<Draft> drafts) {
  const auto savedAt = [](const Draft& d) {
    return d.savedAt() ? d.savedAt()->toMSecsSinceEpoch() : qint64(0);
  };
  // Stable, so drafts with equal times, such as several never saved (all 0), keep their incoming
  // order.
  std::stable_sort(drafts.begin(), drafts.end(),
                   [&](const Draft& a, const Draft& b) { return savedAt(a) > savedAt(b); });
  return drafts;
}

QString draftRowTitle(const AppLocalizations& texts, const Draft& draft) {
  return draft.subject().isEmpty() ? texts.noSubject() : draft.subject();
}

QStringList draftRowSubtitle(const AppLocalizations& texts, const Draft& draft,
                             const std::optional<QString>& groupName,
                             const std::function<QString(const QDateTime&)>& date) {
  const QString to = draft.to().name();
  // The ellipsis replaces only an absent group name; a present but empty one stays empty.
  QStringList parts{texts.draftsToLine(to.isEmpty() ? QStringLiteral("?") : to),
                    groupName.value_or(QStringLiteral("\u2026"))};
  // An unsaved draft gives two parts, not three.
  if (draft.savedAt()) parts.append(date(*draft.savedAt()));
  return parts;
}

}  // namespace lw
