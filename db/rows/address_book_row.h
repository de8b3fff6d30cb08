// The address book table's row and change set, and the converter to AddressBookEntry. The session
// password never shows in the text or JSON forms.
#pragma once

#include "core/model/records.h"
#include "db/rows/row_support.h"

namespace lw {

#define LW_ADDRESS_BOOK_FIELDS(X)                                \
  X(qint64, id, "id")                                            \
  X(QString, name, "name")                                       \
  X(std::optional<QString>, category, "category")                \
  X(std::optional<QString>, ftnAddress, "ftn_address")           \
  X(std::optional<QString>, email, "email")                      \
  X(std::optional<QString>, binkpHost, "binkp_host")             \
  X(std::optional<QString>, sessionPassword, "session_password") \
  X(RouteFlavor, routeFlavor, "route_flavor")                    \
  X(bool, collectedFromTraffic, "collected_from_traffic")

LW_DECLARE_ROW(AddressBookRow, LW_ADDRESS_BOOK_FIELDS)
LW_DECLARE_COMPANION(AddressBookEntriesCompanion, LW_ADDRESS_BOOK_FIELDS, )

// The entry of the row; an FTN address text that does not parse gives no address.
AddressBookEntry addressBookFromRow(const AddressBookRow& row);

}  // namespace lw
