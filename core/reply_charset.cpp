/*
 * Picks the charset request for a reply through a chain of early returns, in which the first match
 * wins.
 */
#include "core/reply_charset.h"

namespace lw {

CharsetRequest replyCharsetRequest(const QString& configured, bool followOriginal,
                                   const std::optional<QString>& evidence, bool sendUtf8) {
  if (followOriginal && sendUtf8) return CharsetRequest(QStringLiteral("UTF-8"), true);
  // Reached only with sendUtf8 off, as the case above has taken the followed replies with it on.
  if (followOriginal && evidence) {
    const bool generic = *evidence == u"UTF-8" || *evidence == u"ASCII";
    return CharsetRequest(generic ? configured : *evidence, false);
  }
  if (!followOriginal && evidence && *evidence != u"ASCII") {
    return CharsetRequest(configured, true, *evidence);
  }
  return CharsetRequest(configured, true);
}

}  // namespace lw
