// The address grammar of a gateway that keeps FTN mail on an IMAP server and takes postings by
// SMTP: which folders are echo areas, the SMTP recipient of an echo posting and of a netmail in
// the gateway's own layout ("<network>.<tag>@echo.ftn", "<name>@p4.f3.n2.z1.fidonet.ftn") and on a
// Synchronet BBS ("sub:<code>@<host>", "<name>@f3.n2.z1.fidonet"), and the Synchronet sub-board
// codes learned per folder. Every function is pure.
#pragma once

#include <QMap>
#include <QString>
#include <optional>

#include "core/model/ftn_address.h"
#include "core/runtime/json.h"
#include "imap/namespace.h"

namespace lw {

// Whether the folder is an echo area that can be posted to. larkwing: echoRecipient gives an
// address. synchronet: not blank, not INBOX in any case, no control character, no empty part
// between delimiters.
bool isEchoFolder(const QString& folderPath, const ImapFolderLayout& layout);
// "<network>.<tag>@echo.ftn" for <prefix><network><delim><tag> under the first matching namespace
// (the tag unescaped, "=2F" → "/"); nothing outside every namespace or without both parts.
std::optional<QString> echoRecipient(const QString& folderPath, const ImapFolderLayout& layout);
// "<local part>@[p<point>.]f<node>.n<net>.z<zone>.<domain or fidonet>.ftn"; nothing without a
// zone.
std::optional<QString> netmailRecipient(const std::optional<FtnAddress>& address,
                                        const QString& name);
// "sub:<code>@<host>" for a valid sub-board code.
std::optional<QString> synchronetEchoRecipient(const QString& code, const QString& host);
// "<local part>@[p<point>.]f<node>.n<net>.z<zone>.fidonet"; nothing without a zone.
std::optional<QString> synchronetNetmailRecipient(const std::optional<FtnAddress>& address,
                                                  const QString& name);
// The folder path → sub-board code entries under "imapSubCodes" whose code is valid.
QMap<QString, QString> imapSubCodes(const Json& transportData);

// Whether a text is a Synchronet sub-board code: 1 to 64 of A-Z a-z 0-9 . _ -.
bool isImapSubCode(const QString& code);
// The name as an SMTP local part: blanks as dots, only the characters an unquoted local part
// allows, no doubled, leading or trailing dot; "user" when nothing is left; at most 64 characters.
QString localPart(const QString& name);
// The ASCII letter and digit runs of the name joined with dots; "_" when none; at most 64.
QString synchronetLocalPart(const QString& name);

}  // namespace lw
