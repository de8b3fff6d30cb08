// The containers a nodelist arrives in (plain text, gzip, ZIP) and their unpacking within a
// fixed output budget, so that a small archive cannot blow up into gigabytes.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

#include "core/runtime/errors.h"
#include "nodelist/model.h"

namespace lw {

// The most bytes unpacking yields: the gzip output, the sum of a ZIP's members, a plain text.
inline constexpr qint64 kNodelistUnpackBudget = 67108864;  // 64 MiB
// The most members a nodelist ZIP may hold.
inline constexpr qint64 kNodelistZipMaxMembers = 64;
// gzip input is fed to the decoder in slices of this size, so the budget holds while inflating.
inline constexpr qint64 kNodelistGzipSlice = 65536;

// A nodelist container that cannot be unpacked. Text form: "NodelistContainerException: "
// followed by the message.
class NodelistContainerException : public Error {
 public:
  explicit NodelistContainerException(QString message);
};

// The nodelist text, undecoded, and the ZIP member it came from (absent for gzip and text).
struct UnpackedNodelist {
  QByteArray bytes;
  std::optional<QString> memberName;

  bool operator==(const UnpackedNodelist& other) const = default;
};

// gzip for 1F 8B, zip for "PK" followed by a local header (03 04) or an empty archive's end
// record (05 06), else text (the empty input too).
NodelistContainer sniffContainer(QByteArrayView bytes);

// The nodelist text of a container. From a ZIP the member chosen is the first that is no
// NODEDIFF and is named like an issue (".123", ".Z23"), else the first beginning with ";", else
// the first. Fails with NodelistContainerException.
UnpackedNodelist unpackNodelist(const QByteArray& bytes);

}  // namespace lw
