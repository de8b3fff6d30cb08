// Any bytes as a received ZIP archive: reading never faults, fails only with a FormatError, and
// the members it gives stay within the budget of uncompressed bytes. The bytes as a raw deflate
// stream inflate within a fixed output cap or fail with a FormatError.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "ftn/zip_archive.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  constexpr qint64 budget = 1 << 20;
  qint64 total = 0;
  int failures = 0;
  try {
    lw::ZipArchiveReader reader(input.bytes(), budget, {budget / 4, 64});
    // A failure that names its member leaves the reader at the next entry: read on a few times.
    while (failures < 8) {
      try {
        const std::optional<lw::ZipMember> member = reader.next();
        if (!member) break;
        total += member->bytes.size();
        if (member->bytes.size() > budget / 4 || total > budget) std::abort();
      } catch (const lw::ZipFormatError& e) {
        if (!e.member()) break;
        ++failures;
      }
    }
  } catch (const lw::FormatError&) {}

  lw::zip::RawInflater inflater;
  qint64 inflated = 0;
  try {
    inflater.add(input.bytes(), [&](QByteArrayView chunk) {
      if (chunk.size() > 65536) std::abort();
      inflated += chunk.size();
      if (inflated > (qint64(64) << 20)) throw lw::FormatError(QStringLiteral("cap"));
    });
    inflater.finish();
  } catch (const lw::FormatError&) {}
  return 0;
}
