// Reading one fetched news article: the split of its lines into headers and body, the body's bytes
// after the transfer encoding, and the message it becomes, with the FTN identity and footer that
// gateways carry in headers and the charset chosen by the gateway rules.
//
//   splitHeadersBody    the header list (name, unfolded value) and the body lines
//   articleBodyBytes    the body lines back to bytes, Base64 and quoted-printable decoded
//   parseArticle        the IncomingMessage of an ARTICLE block (its lines or its bytes), or none
//                       for an empty one
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "core/model/message_types.h"

namespace lw {

class ArticleCharsetMemory;
class CharsetCodecRegistry;

// One header as read: its name and its value with continuation lines joined by one blank.
using ArticleHeader = std::pair<QString, QString>;

struct ArticleParts {
  QList<ArticleHeader> headers;
  QStringList body;
};

// The headers up to the first empty line and every line after it. A line beginning with a blank
// or tab continues the open header; a line without ":" among the headers is dropped. Without an
// empty line the body is empty.
ArticleParts splitHeadersBody(const QStringList& lines);

// The body lines joined with CR LF as Latin-1 bytes (one byte per character), decoded when the
// transfer encoding (trimmed, any case) is "base64" (undecodable Base64 keeps its bytes) or
// "quoted-printable"; any other encoding leaves the bytes as they are.
QByteArray articleBodyBytes(const QStringList& bodyLines, const QString& transferEncoding);

// The message of an ARTICLE block: `lines` dot-unstuffed, without line ends, one character per
// byte; `arrivedAt` when it was fetched; `fallbackCharset` the group's charset override, else the
// server's default charset. Nothing when the article has no headers and a blank body. Never fails
// on bad input; its only effect is on `memory`, which learns and forgets charset verdicts.
std::optional<IncomingMessage> parseArticle(const QStringList& lines, const QDateTime& arrivedAt,
                                            ArticleCharsetMemory& memory,
                                            const CharsetCodecRegistry& registry,
                                            const std::optional<QString>& fallbackCharset,
                                            const QString& area, qint64 articleNumber,
                                            qint64 serverId, bool ownPost = false);
// The same from the block's bytes as the client hands them over (`NntpResponse::block`: the
// dot-unstuffed lines joined by CR LF); only the header lines become text.
std::optional<IncomingMessage> parseArticle(const QByteArray& block, const QDateTime& arrivedAt,
                                            ArticleCharsetMemory& memory,
                                            const CharsetCodecRegistry& registry,
                                            const std::optional<QString>& fallbackCharset,
                                            const QString& area, qint64 articleNumber,
                                            qint64 serverId, bool ownPost = false);

}  // namespace lw
