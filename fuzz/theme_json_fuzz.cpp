// Any bytes as the saved JSON of the custom theme: decoding never fails (anything unreadable is
// the default custom theme), and a decoded theme writes as JSON that decodes to the same theme.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "backend/theme/wendrick_theme.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lw::fuzz::FuzzInput input(data, size);
  const lw::WendrickTheme theme = lw::WendrickTheme::decodeCustom(input.text());
  const QString written = theme.encodeCustom();
  if (!(lw::WendrickTheme::decodeCustom(written) == theme)) std::abort();
  (void)theme.contrastPairs();
  (void)theme.brightness();
  return 0;
}
