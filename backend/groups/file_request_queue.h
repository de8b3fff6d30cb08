// File requests to the uplink: the lines typed in the request dialog, checked, and the request
// file written straight into the server's outbound spool (no exchange is started for it).
//
//   "req-<microseconds since the epoch in base 36>.req"   the spool file
//   bsoRequestName(uplink)                                the name it goes out under ("01590006.req")
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

#include "core/compose/file_request.h"

namespace lw {

class ServerConfig;
class SpoolRepository;

// The errors ("line <n>: …", in the parser's words) and the lines of the typed text. A name or
// password holding a character above U+00FF is refused as "not a file name" or "bad password
// token": the request file carries one byte per character and would ask for another file.
std::pair<QStringList, QList<FileRequestLine>> parseFileRequestText(const QString& text);

// "req-" + the microseconds in base 36 (digits and lower-case letters) + ".req".
QString fileRequestSpoolName(qint64 epochMicros);

// The file's bytes: the rendered lines, one byte per character (Latin-1). A character above
// U+00FF fails with an ArgumentError naming the line.
QByteArray fileRequestBytes(const QList<FileRequestLine>& lines);

// Spools the request under "<spoolRoot>/server_<id>/" as a `req` entry with the uplink's request
// name as its wire name; returns the entry's id. Without an uplink: the StateError "server <name>
// has no uplink"; a spool name already queued: the spool's collision error.
QCoro::Task<qint64> queueFileRequest(QList<FileRequestLine> lines, ServerConfig server,
                                     SpoolRepository& spool, QString spoolRoot, qint64 epochMicros);
// The same at the current time.
QCoro::Task<qint64> queueFileRequest(QList<FileRequestLine> lines, ServerConfig server,
                                     SpoolRepository& spool, QString spoolRoot);

}  // namespace lw
