/*
 * Turns address book entries into list rows, and converts entries to and from the editor's form.
 * For the list, entries pass the filter, are collected by category, and the sorted groups are
 * flattened into headers and entry rows. For the editor, an entry becomes plain texts, the two
 * error checks judge what was typed, and the form becomes an entry again. The address check has to
 * come before that last step, which parses the address and does not report a bad one as a message.
 * No state is kept between calls.
 */
#include "backend/files/address_book_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <algorithm>

#include "backend/l10n/app_localizations.h"
#include "core/runtime/enum_names.h"

namespace lw {

namespace {
namespace address_book_rules_detail {

std::optional<QString> trimmedOrNone(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  return t;
}

void sortByName(QList<AddressBookEntry>& entries) {
  // Stable sorting leaves entries whose names differ only in case in the order they were given.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const AddressBookEntry& a, const AddressBookEntry& b) {
                     return a.name().toLower() < b.name().toLower();
                   });
}

}  // namespace address_book_rules_detail
}  // namespace

bool addressBookMatches(const AddressBookEntry& entry, const QString& filter) {
  const QString query = filter.trimmed().toLower();
  if (query.isEmpty()) return true;
  if (entry.name().toLower().contains(query)) return true;
  if (entry.ftnAddress() && entry.ftnAddress()->format().toLower().contains(query)) return true;
  return entry.email() && entry.email()->toLower().contains(query);
}

QList<AddressBookListRow> addressBookRows(const QList<AddressBookEntry>& entries,
                                          const QString& filter, const QString& uncategorized) {
  // Keyed by the exact category; ordered afterwards by its lower-cased text.
  QMap<QString, QList<AddressBookEntry>> named;
  QList<AddressBookEntry> none;
  for (const AddressBookEntry& e : entries) {
    // Filtering before grouping means that a category without a matching entry gets no header.
    if (!addressBookMatches(e, filter)) continue;
    if (e.category())
      named[*e.category()].append(e);
    else
      none.append(e);
  }
  QStringList categories = named.keys();
  std::stable_sort(categories.begin(), categories.end(), [](const QString& a, const QString& b) {
    const QString la = a.toLower(), lb = b.toLower();
    // The exact text breaks ties, so "Work" and "work" remain two groups in a fixed order, "Work"
    // first.
    return la != lb ? la < lb : a < b;
  });
  QList<AddressBookListRow> rows;
  // Shared by all groups and advanced only by entry rows: groups of two and one entries get
  // stripes 0, 1 and 2.
  int stripe = 0;
  const auto addGroup = [&](const QString& header, QList<AddressBookEntry> group) {
    address_book_rules_detail::sortByName(group);
    rows.append({true, header, std::nullopt, 0});
    for (const AddressBookEntry& e : group) rows.append({false, header, e, stripe++});
  };
  for (const QString& c : categories) addGroup(c, named.value(c));
  if (!none.isEmpty()) addGroup(uncategorized, none);
  return rows;
}

QString addressBookContactLine(const AddressBookEntry& entry) {
  QStringList parts;
  if (entry.ftnAddress()) parts.append(entry.ftnAddress()->format());
  if (entry.email() && !entry.email()->isEmpty()) parts.append(*entry.email());
  return parts.join(QStringLiteral(" · "));
}

AddressForm addressFormOf(const AddressBookEntry& entry, bool withPassword) {
  AddressForm form;
  form.name = entry.name();
  form.category = entry.category().value_or(QString());
  form.ftnAddress = entry.ftnAddress() ? entry.ftnAddress()->format() : QString();
  form.email = entry.email().value_or(QString());
  form.binkpHost = entry.binkpHost().value_or(QString());
  if (withPassword) form.sessionPassword = entry.sessionPassword().value_or(QString());
  form.routeFlavor = entry.routeFlavor();
  return form;
}

QString addressFormSnapshot(const AddressForm& form) {
  // An array keeps the field borders, so moving text from one field to the next changes the
  // snapshot, which plain joining would hide.
  const QJsonArray array{
      form.name,      form.category,        form.ftnAddress,           form.email,
      form.binkpHost, form.sessionPassword, enumName(form.routeFlavor)};
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

std::optional<QString> addressNameError(const AppLocalizations& texts, const QString& name) {
  if (name.trimmed().isEmpty()) return texts.commonRequired();
  return std::nullopt;
}

std::optional<QString> addressFtnError(const AppLocalizations& texts, const QString& address) {
  const QString t = address.trimmed();
  // A blank address passes because the field is optional; addressEntryOf() then leaves it out.
  if (t.isEmpty() || FtnAddress::tryParse(t)) return std::nullopt;
  return texts.commonNotAnFtnAddress();
}

AddressBookEntry addressEntryOf(const AddressForm& form,
                                const std::optional<AddressBookEntry>& remembered) {
  AddressBookEntry::Fields f;
  f.id = remembered ? remembered->id() : 0;
  f.name = form.name.trimmed();
  f.category = address_book_rules_detail::trimmedOrNone(form.category);
  const QString address = form.ftnAddress.trimmed();
  if (!address.isEmpty()) f.ftnAddress = FtnAddress::parse(address);
  f.email = address_book_rules_detail::trimmedOrNone(form.email);
  f.binkpHost = address_book_rules_detail::trimmedOrNone(form.binkpHost);
  // Unlike the other texts the password is not trimmed, so spaces at its ends are kept as part of
  // it.
  if (!form.sessionPassword.isEmpty()) f.sessionPassword = form.sessionPassword;
  f.routeFlavor = form.routeFlavor;
  // The form has no field for this flag, so it must come from the remembered entry or an edit
  // would lose it.
  f.collectedFromTraffic = remembered && remembered->collectedFromTraffic();
  return AddressBookEntry(std::move(f));
}

}  // namespace lw
