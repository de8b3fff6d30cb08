// The rules of the address book screens, without a window: the list's filter, its grouping by
// category with the stripe numbers of the entry rows, the contact line of a row, and the
// editor's form: its texts from an entry, its snapshot, its checks and the entry it saves.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "core/model/records.h"

namespace lw {

class AppLocalizations;

// Whether the entry matches the filter: the trimmed, lower-cased query is empty, or is contained
// in the lower-cased name, formatted FTN address or e-mail.
bool addressBookMatches(const AddressBookEntry& entry, const QString& filter);

// One row of the list: a category header, or an entry with its stripe number (entry rows are
// numbered from 0 across all groups).
struct AddressBookListRow {
  bool header = false;
  // The header's text (the category, or the uncategorized label).
  QString category;
  std::optional<AddressBookEntry> entry;
  int stripe = 0;
};

// The matching entries grouped by exact category: named categories by their lower-cased text,
// the group without a category last under `uncategorized`; entries by lower-cased name.
QList<AddressBookListRow> addressBookRows(const QList<AddressBookEntry>& entries,
                                          const QString& filter, const QString& uncategorized);

// The formatted FTN address and the non-empty e-mail, joined by " · " (empty without both).
QString addressBookContactLine(const AddressBookEntry& entry);

// The editor's fields as text, in the order of the form.
struct AddressForm {
  QString name;
  QString category;
  QString ftnAddress;
  QString email;
  QString binkpHost;
  QString sessionPassword;
  RouteFlavor routeFlavor = RouteFlavor::normal;

  bool operator==(const AddressForm&) const = default;
};

// The form of an entry: absent values as empty text, the address formatted; the password only
// when `withPassword` (a prefill copies none).
AddressForm addressFormOf(const AddressBookEntry& entry, bool withPassword);

// The JSON array of the six texts and the route flavor's name.
QString addressFormSnapshot(const AddressForm& form);

// The checks of the form: the name's and the FTN address's error, none when acceptable.
std::optional<QString> addressNameError(const AppLocalizations& texts, const QString& name);
std::optional<QString> addressFtnError(const AppLocalizations& texts, const QString& address);

// The entry to store: the remembered entry's id (else 0) and its collected-from-traffic flag;
// name trimmed; category, e-mail and binkp host trimmed and none when empty; the address parsed
// from its trimmed text (a FormatError for text that is no address); the password as typed,
// none when empty.
AddressBookEntry addressEntryOf(const AddressForm& form,
                                const std::optional<AddressBookEntry>& remembered);

}  // namespace lw
