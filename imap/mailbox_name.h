// Mailbox names on the wire: IMAP's modified UTF-7 (RFC 3501 5.1.3), and the quoting of
// command arguments.
#pragma once

#include <QByteArray>
#include <QString>

namespace lw {

// Printable ASCII stands for itself ("&" as "&-"), every other run as "&<modified base64 of
// UTF-16BE>-".
QByteArray encodeMailboxName(const QString& name);
// The inverse; a malformed "&…-" run is kept as it stands.
QString decodeMailboxName(const QByteArray& wire);

// True when the bytes can go out as a quoted string: 7-bit, no NUL, CR or LF.
bool quotable(const QByteArray& bytes);
// "…" with backslash and double quote escaped.
QByteArray quoteImapString(const QByteArray& bytes);

}  // namespace lw
