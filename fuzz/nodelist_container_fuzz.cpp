// Any bytes as a nodelist as it is served: the container sniffed and unpacked (plain text, gzip,
// ZIP) and the distribution manifest read from them. Unpacking fails only with a
// NodelistContainerException, never yields more than the unpack budget, gives a text back
// unchanged and names the ZIP member it took (and only for a ZIP). A manifest that reads holds a
// day from 1 to 366 and a lower-case digest; bytes that do not open with "{"
// are never a manifest.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "fuzz/fuzz_input.h"
#include "nodelist/cdn_client.h"
#include "nodelist/container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  const QByteArray& bytes = input.bytes();

  const lw::NodelistContainer kind = lw::sniffContainer(bytes);
  try {
    const lw::UnpackedNodelist unpacked = lw::unpackNodelist(bytes);
    if (unpacked.bytes.size() > lw::kNodelistUnpackBudget) std::abort();
    if (kind == lw::NodelistContainer::text && unpacked.bytes != bytes) std::abort();
    if ((kind == lw::NodelistContainer::zip) != unpacked.memberName.has_value()) std::abort();
  } catch (const lw::NodelistContainerException&) {}

  const std::optional<lw::NodelistManifest> manifest = lw::NodelistManifest::tryParse(bytes);
  if (manifest) {
    if (!bytes.trimmed().startsWith('{')) std::abort();
    if (manifest->sha256 != manifest->sha256.toLower()) std::abort();
    if (manifest->issue.day < 1 || manifest->issue.day > 366) std::abort();
  }
  return 0;
}
