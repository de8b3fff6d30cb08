// A parsed nodelist kept in a file beside the nodelist, so that the next start reads its
// records instead of parsing the list again. The file names the list it was made from (its
// size and its CRC-16) and the parse's charset and default zone, and carries a checksum of its
// own; a file that does not match the list, or that is damaged or cut short, is refused, and
// the caller parses the list as if there were none.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

#include "nodelist/nodelist_bytes.h"
#include "nodelist/parser.h"

namespace lw {

// The kept form of `list`, parsed from `bytes` by `parser`.
QByteArray encodeNodelistIndexFile(const Nodelist& list, QByteArrayView bytes,
                                   const NodelistParser& parser);

// The list that `parser` would make of `bytes`, read from a kept form; nothing when the kept
// form is not one of ours, belongs to another list or another charset or default zone, or is
// damaged. The list shares `bytes`, and `kept` (its search keys are read in place).
std::optional<Nodelist> decodeNodelistIndexFile(const NodelistBytes& kept,
                                                const NodelistBytes& bytes,
                                                const NodelistParser& parser);

}  // namespace lw
