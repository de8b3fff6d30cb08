// The labels of the common commands that every toolkit names itself: cancel, delete, back, close,
// share, more, cut, copy and paste. They are not part of the catalogues; these are the toolkit's own words in each
// of the five languages.
#pragma once

#include <QString>

namespace lw {

class AppLocalizations;

QString commonCancel(const AppLocalizations& l10n);
QString commonDelete(const AppLocalizations& l10n);
QString commonBack(const AppLocalizations& l10n);
QString commonClose(const AppLocalizations& l10n);
QString commonShare(const AppLocalizations& l10n);
QString commonMore(const AppLocalizations& l10n);
QString editCut(const AppLocalizations& l10n);
QString editCopy(const AppLocalizations& l10n);
QString editPaste(const AppLocalizations& l10n);

}  // namespace lw
