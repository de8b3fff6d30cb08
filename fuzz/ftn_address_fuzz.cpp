// Any text as an FTN address, a relative address and a SEEN-BY style list: parsing never faults,
// and an address that parses prints as a text that parses to the same address.
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "core/model/ftn_address.h"
#include "core/runtime/errors.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  const QString text = input.text();
  static const lw::FtnAddress base(2, 5020, 1, std::nullopt);

  if (const std::optional<lw::FtnAddress> address = lw::FtnAddress::tryParse(text)) {
    const std::optional<lw::FtnAddress> again = lw::FtnAddress::tryParse(address->format());
    if (!again || *again != *address) std::abort();
    (void)address->bossNode();
    (void)address->matches(base);
  }
  (void)lw::FtnAddress::tryParseRelative(text, base);
  for (const lw::FtnAddress& a : lw::FtnAddress::parseAddressList(text)) (void)a.format();
  try {
    (void)lw::FtnAddress::parse(text);
  } catch (const lw::FormatError&) {}
  return 0;
}
