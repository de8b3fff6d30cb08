// Any text as a decoded body: repairing mojibake never faults, leaves a text it did not change as
// it was, and repairing the repaired text again never faults either.
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/charset/mojibake_repair.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  const QString text = input.text();
  const lw::MojibakeRepair repair = lw::repairMojibake(text);
  if (!repair.changed() && repair.text != text) std::abort();
  (void)lw::repairMojibake(repair.text);
  const qsizetype end = text.size();
  (void)lw::mojibake_repair::readGatewayKoi8(text, std::min<qsizetype>(input.first(), end), end);
  return 0;
}
