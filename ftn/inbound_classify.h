// What a received file is, judged from its first bytes and its name: a packet to read, a ZIP
// bundle to unpack, a file-echo control file, a file to keep, or FTN-looking mail that cannot be
// tossed.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

#include "core/runtime/enum_names.h"

namespace lw {

enum class InboundFileKind { packet, arcmailBundle, tic, file };

template <>
struct EnumInfo<InboundFileKind> {
  static constexpr const char* typeName = "InboundFileKind";
  static constexpr std::array<const char*, 4> names = {"packet", "arcmailBundle", "tic", "file"};
};

struct InboundClassification {
  InboundFileKind kind = InboundFileKind::file;
  QString reason;
  std::optional<QString> archive;  // "zip", "arj", "arc", "rar" or "lha"

  // A packet, or a bundle that is a ZIP archive.
  bool tossable() const {
    return kind == InboundFileKind::packet ||
           (kind == InboundFileKind::arcmailBundle && archive == QStringLiteral("zip"));
  }
  bool operator==(const InboundClassification&) const = default;
};

// The archive type given by the magic bytes, or none (content shorter than 4 bytes has none).
std::optional<QString> inboundArchiveMagic(const QByteArray& bytes);
// Whether the content looks like a type-2 packet: 58 bytes or more, little-endian word 2 at 18.
bool hasPacketSignature(const QByteArray& bytes);
// Whether a ZIP archive holds a member with the packet signature; a damaged archive holds none.
bool zipHoldsPacket(const QByteArray& bytes);
// Whether the name ends like an ARCmail bundle (".mo0", ".cmo5", ".dsuz", any case).
bool hasArcmailName(const QString& name);

// Never throws.
InboundClassification classifyInboundFile(const QString& name, const QByteArray& bytes);

}  // namespace lw
