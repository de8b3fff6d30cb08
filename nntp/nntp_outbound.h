// The renderer of posts to NNTP servers: turns a draft into the complete article as it will be
// posted (headers and body in the group's wire charset, at most 65,536 body bytes), names its
// spool file "nntp_<hex µs>_<serial>.article" and keeps a copy for the Sent group. The article
// carries a Message-ID of our own made from its spool name (nntpSpoolMessageId), so that a post
// whose verdict was lost can be looked up on the server and a second POST of it is refused as a
// duplicate.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

#include "core/charset/charset_codecs.h"
#include "core/ports/outbound_rendering.h"

namespace lw {

class NntpOutboundRenderer : public OutboundRenderer {
 public:
  using LocalClock = std::function<QDateTime()>;
  using Serial = std::function<QString()>;

  // The most body bytes, in the wire charset, an article may carry.
  static constexpr qsizetype kMaxBodyBytes = 65536;

  // `userAgent` is the User-Agent value; `serial` hands out strictly increasing serials within
  // the process (the compose service passes the FTN MSGID serial).
  NntpOutboundRenderer(QString userAgent, LocalClock clock, Serial serial)
      : _userAgent(std::move(userAgent)), _clock(std::move(clock)), _serial(std::move(serial)) {}

  // Fails with a StateError, before anything is written, for a group that is not a newsgroup
  // ("NNTP can only post to a newsgroup (\"<name>\" is <kind>)"), a group name holding white
  // space, a comma or a control character ("\"<name>\" is not a newsgroup name") and a body over
  // the cap ("Message body is <n> bytes; the server accepts at most 65536"). The forward
  // provenance is ignored.
  QCoro::Task<OutboundRendering> render(ServerConfig config, Group group, Draft draft,
                                        OutboundRenderOptions options) override;

 private:
  QString _userAgent;
  LocalClock _clock;
  Serial _serial;
};

// The charset parameter of an article in the codec: "utf-8" for UTF-8, "us-ascii" for ASCII,
// else the codec's canonical name ("CP866").
QString nntpMimeCharset(const CharsetCodec& codec);

// "<larkwing.<time>.<serial>@<host>>" for the spool file "nntp_<time>_<serial>.article" posted to
// `host`; a host that cannot stand in a Message-ID (an IPv6 literal) gives "larkwing.local".
QString nntpSpoolMessageId(const QString& spoolName, const QString& host);
// The value of the article's first Message-ID header, trimmed; none when it has none or it is
// empty.
std::optional<QString> articleMessageId(const QString& article);
// The article with "Message-ID: <id>" after its last header line (its own line ends kept).
QString withArticleMessageId(const QString& article, const QString& messageId);

}  // namespace lw
