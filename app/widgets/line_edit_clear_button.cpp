#include "app/widgets/line_edit_clear_button.h"

#include <QAction>
#include <QLineEdit>
#include <QString>

#include "backend/l10n/app_localizations.h"

namespace lw {

void enableClearButton(QLineEdit* edit, const AppLocalizations& texts) {
  edit->setClearButtonEnabled(true);
  QAction* clear = clearButtonAction(edit);
  if (!clear) return;
  // The button follows its action: its text is the accessible name, its tip the tool tip.
  clear->setText(texts.commonClear());
  clear->setToolTip(texts.commonClear());
}

QAction* clearButtonAction(const QLineEdit* edit) {
  if (!edit->isClearButtonEnabled()) return nullptr;
  // The name Qt gives the action that setClearButtonEnabled makes.
  return edit->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"),
                                   Qt::FindDirectChildrenOnly);
}

}  // namespace lw
