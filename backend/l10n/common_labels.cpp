/*
 * Returns fixed command labels in the language of the catalogue passed in. Each function hands its
 * own constant to one shared picker, which uses the catalogue's language as an index, so the order
 * of the strings must match the order of AppLanguage.
 */
#include "backend/l10n/common_labels.h"

#include "backend/l10n/app_localizations.h"

namespace lw {

namespace common_labels_detail {

// One label in ca, en, es, nl, ru (the order of AppLanguage).
struct Label {
  // Needs one slot per AppLanguage value; a sixth language without a sixth string would index past
  // the end.
  const char* texts[5];
};

// The enumerator's number is the index: ca is 0 and ru is 4, so kCancel gives "Отмена" for ru. The
// bytes are decoded as UTF-8, which the accented and Cyrillic letters need.
QString pick(const AppLocalizations& l10n, const Label& label) {
  return QString::fromUtf8(label.texts[static_cast<int>(l10n.language())]);
}

constexpr Label kCancel{{"Cancel·la", "Cancel", "Cancelar", "Annuleren", "Отмена"}};
constexpr Label kDelete{{"Suprimeix", "Delete", "Eliminar", "Verwijderen", "Удалить"}};
constexpr Label kShare{{"Comparteix", "Share", "Compartir", "Delen", "Поделиться"}};
constexpr Label kMore{{"Més", "More", "Más", "Meer", "Ещё"}};
constexpr Label kCut{{"Retalla", "Cut", "Cortar", "Knippen", "Вырезать"}};
constexpr Label kCopy{{"Copia", "Copy", "Copiar", "Kopiëren", "Копировать"}};
constexpr Label kBack{{"Enrere", "Back", "Atrás", "Terug", "Назад"}};
constexpr Label kClose{{"Tanca", "Close", "Cerrar", "Sluiten", "Закрыть"}};
constexpr Label kPaste{{"Enganxa", "Paste", "Pegar", "Plakken", "Вставить"}};

}  // namespace common_labels_detail

using namespace common_labels_detail;

QString commonCancel(const AppLocalizations& l10n) {
  return pick(l10n, kCancel);
}
QString commonDelete(const AppLocalizations& l10n) {
  return pick(l10n, kDelete);
}
QString commonShare(const AppLocalizations& l10n) {
  return pick(l10n, kShare);
}

QString commonMore(const AppLocalizations& l10n) {
  return pick(l10n, kMore);
}
QString editCut(const AppLocalizations& l10n) {
  return pick(l10n, kCut);
}
QString editCopy(const AppLocalizations& l10n) {
  return pick(l10n, kCopy);
}
QString commonBack(const AppLocalizations& l10n) {
  return pick(l10n, kBack);
}
QString commonClose(const AppLocalizations& l10n) {
  return pick(l10n, kClose);
}
QString editPaste(const AppLocalizations& l10n) {
  return pick(l10n, kPaste);
}

}  // namespace lw
