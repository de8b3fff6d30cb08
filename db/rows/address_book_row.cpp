/*
 * Turns an address book row into its model entry: the columns are copied as they stand, and only
 * the FTN address is parsed from its text on the way.
 */
#include "db/rows/address_book_row.h"

#include "db/tables.h"

namespace lw {

LW_DEFINE_ROW(AddressBookRow, LW_ADDRESS_BOOK_FIELDS, addressBookEntriesTable)
LW_DEFINE_COMPANION(AddressBookEntriesCompanion, LW_ADDRESS_BOOK_FIELDS, addressBookEntriesTable)

AddressBookEntry addressBookFromRow(const AddressBookRow& row) {
  AddressBookEntry::Fields f;
  f.id = row.id;
  f.name = row.name;
  f.category = row.category;
  // A null column leaves the address unset.
  if (row.ftnAddress) f.ftnAddress = FtnAddress::tryParse(*row.ftnAddress);
  f.email = row.email;
  f.binkpHost = row.binkpHost;
  f.sessionPassword = row.sessionPassword;
  f.routeFlavor = row.routeFlavor;
  f.collectedFromTraffic = row.collectedFromTraffic;
  return AddressBookEntry(std::move(f));
}

}  // namespace lw
