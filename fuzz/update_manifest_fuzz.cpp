// Any bytes as the update manifest: reading fails only with a FormatError, and a manifest that
// reads holds no negative size, every variant valid, and the package chosen for any ABI list is
// one of its own.
#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

#include "backend/about/update_manifest.h"
#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  lw::Json json;
  try {
    json = lw::parseJsonUtf8(input.bytes());
  } catch (const lw::FormatError&) {
    return 0;
  }
  lw::UpdateInfo info;
  try {
    info = lw::UpdateInfo::fromJson(json);
  } catch (const lw::FormatError&) {
    return 0;
  }
  if (info.artifact.size < 0) std::abort();
  for (const lw::UpdateArtifact& variant : info.variants)
    if (variant.size < 0 || variant.sha256 != variant.sha256.toLower()) std::abort();
  const lw::UpdateArtifact chosen = info.artifactFor(info.variants.keys() + QStringList{"none"});
  if (!(chosen == info.artifact) && !info.variants.values().contains(chosen)) std::abort();
  return 0;
}
