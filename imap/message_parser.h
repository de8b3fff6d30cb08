// Reading one message fetched from an IMAP folder into the IncomingMessage the sync engine
// stores. Gateways carry most of a message's FTN data in "X-FTN-" headers, in their Message-ID and
// References forms and in the FTN forms of From and To; the parser puts it back: addressees with
// FTN addresses, MSGID and REPLY, kludges with their raw lines, SEEN-BY and PATH, and a body that
// ends with its tearline and origin line again.
//
// Pure apart from the charset memory handed in, which learns verdicts of gated messages in the
// Synchronet dialect.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "core/model/message_types.h"
#include "imap/namespace.h"
#include "imap/session.h"

namespace lw {

class ArticleCharsetMemory;
class CharsetCodecRegistry;

// The message, or none when it has no header field and a blank text. `area` is the folder's group
// (none for the netmail mailbox); the article number is the UID. Throws nothing of its own.
std::optional<IncomingMessage> parseImapMessage(const ImapFetchedMessage& message,
                                                const std::optional<QString>& area,
                                                const QDateTime& arrivedAt,
                                                ArticleCharsetMemory& charsetMemory,
                                                const CharsetCodecRegistry& registry,
                                                ImapDialect dialect, qint64 serverId);

// The gateway form "name @ address" of X-FTN-From and X-FTN-To; none for no text, or for a text
// whose name is empty and whose address does not parse.
std::optional<MessageAddressee> parseImapNameAtAddress(const std::optional<QString>& text);
// An Internet address header: «Name (2:5020/1)», «"Name" <a@b>», «Name <a@b>», «a@b (Name)», or a
// bare address or name; a trailing «(#123)» is dropped first.
MessageAddressee parseImapRfcFrom(const QString& text);

}  // namespace lw
