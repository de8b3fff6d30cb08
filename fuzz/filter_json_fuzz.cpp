// Any bytes as the JSON of a saved filter or score rule: reading fails only with a FormatError or
// TypeError, and a filter that reads writes as JSON that reads back to the same JSON.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "core/search/filters.h"
#include "core/search/saved_filter.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  lw::Json json;
  try {
    json = lw::parseJsonUtf8(input.bytes());
  } catch (const lw::FormatError&) {
    return 0;
  }
  try {
    const lw::FilterNodePtr node = lw::filterNodeFromJson(json);
    const lw::Json written = lw::filterNodeToJson(*node);
    if (lw::filterNodeToJson(*lw::filterNodeFromJson(written)) != written) std::abort();
    (void)lw::matchesEverything(*node);
  } catch (const lw::FormatError&) {
  } catch (const lw::TypeError&) {}
  try {
    (void)lw::scoreRuleToJson(lw::scoreRuleFromJson(json));
  } catch (const lw::FormatError&) {
  } catch (const lw::TypeError&) {}
  try {
    (void)lw::scoreScopeToJson(lw::scoreScopeFromJson(json));
  } catch (const lw::FormatError&) {
  } catch (const lw::TypeError&) {}
  (void)lw::writeJsonUtf8(json);
  return 0;
}
