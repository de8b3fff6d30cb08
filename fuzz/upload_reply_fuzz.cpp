// Any bytes as a file host's reply, for every kind of host (the plain link of catbox, 0x0 and a
// custom host, the JSON of imageban, the XML of postimages), with any status and any X-Token and
// X-Expires headers: judging fails only with an UploadException, and a reply judged a success
// gives an https link with a host.
//
// The input: one byte choosing the host kind (its value modulo the kinds) and the status (200 for
// values below 128), then the reply body, an X-Token value and an X-Expires value separated by
// NUL bytes (an empty value: the header is missing).
#include <QByteArray>
#include <QList>
#include <QUrl>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "backend/files/file_upload.h"
#include "backend/settings/settings_enums.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr lw::UploadHostKind kinds[] = {
      lw::UploadHostKind::catbox, lw::UploadHostKind::nullPointer, lw::UploadHostKind::imageban,
      lw::UploadHostKind::postimages, lw::UploadHostKind::custom};
  const lw::fuzz::FuzzInput input(data, size);
  const lw::UploadHostKind kind = kinds[input.first() % std::size(kinds)];
  const int status = input.first() < 128 ? 200 : 200 + input.first() % 400;
  QList<QByteArray> parts = input.rest().split('\0');
  while (parts.size() < 3) parts.append(QByteArray());
  const QByteArray body = parts[0];
  const auto header = [&](const QByteArray& name) -> std::optional<QByteArray> {
    const QByteArray& value = name == "x-token" ? parts[1] : name == "x-expires" ? parts[2] : "";
    if (value.isEmpty()) return std::nullopt;
    return value;
  };
  try {
    const lw::UploadResult result = lw::judgeUploadReply(kind, status, body, header);
    if (!result.link.isValid() || result.link.scheme() != u"https" || result.link.host().isEmpty())
      std::abort();
  } catch (const lw::UploadException&) {}
  return 0;
}
