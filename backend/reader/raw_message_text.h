// The text of the raw message view: a stored message as it arrived.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "core/model/ftn_address.h"
#include "core/model/message_types.h"

namespace lw {

class CharsetCodecRegistry;

// "SEEN-BY: " lines of "{net}/{node}" entries, each line at most 79 characters (a single entry
// longer than that stands alone).
QStringList seenByLines(const QList<FtnAddress>& seenBy);

// With raw bytes and a codec the registry knows: the packed message's dump, or the bytes decoded
// with line ends turned into LF when they are no packed message. Otherwise the stored header
// lines, "@{kludge}: {value}" per kludge value, an empty line, the body text and the SEEN-BY
// lines. Lines are joined with LF.
QString rawMessageText(const MessageBody& body, const CharsetCodecRegistry& registry);

}  // namespace lw
