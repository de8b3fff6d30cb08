// The routes of the address book: "/addressbook" the list, "/addressbook/new" the editor of a
// new entry (prefilled from an AddressBookEntry that goes with the navigation) and
// "/addressbook/<id>/edit" the editor of a stored one.
#pragma once

namespace lw {

class ProviderContainer;
class Router;

// The screens read through `scope`, which outlives the router.
void registerAddressBookScreens(Router& router, ProviderContainer& scope);

}  // namespace lw
