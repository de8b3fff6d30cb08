/*
 * Binds the address book's three routes to factories that build the list screen or the editor. The
 * editor serves both new and stored entries, told apart by whether it gets an id.
 */
#include "app/screens/addressbook/address_book_routes.h"

#include <any>

#include "app/navigation/router.h"
#include "app/screens/addressbook/address_book_screen.h"
#include "app/screens/addressbook/address_edit_screen.h"

namespace lw {

void registerAddressBookScreens(Router& router, ProviderContainer& scope) {
  ProviderContainer* s = &scope;
  router.registerScreen(RouteId::addressBook,
                        [s](const RouteState&) { return new AddressBookScreen(*s); });
  router.registerScreen(RouteId::addressBookNew, [s](const RouteState& state) {
    std::optional<AddressBookEntry> prefill;
    // The pointer form of any_cast gives null for an empty or differently typed attachment, and
    // the editor then opens without a prefill.
    if (const auto* entry = std::any_cast<AddressBookEntry>(&state.attached)) prefill = *entry;
    return new AddressEditScreen(*s, std::nullopt, std::move(prefill));
  });
  router.registerScreen(RouteId::addressBookEdit, [s](const RouteState& state) {
    const std::optional<qint64> id = state.match.integer(QStringLiteral("aid"));
    if (!id) throw RouteArgumentError(QStringLiteral("No contact id in the location"));
    return new AddressEditScreen(*s, id);
  });
}

}  // namespace lw
