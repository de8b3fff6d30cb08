// The FTN identity of gated articles and packed messages: the footer carried in X-FTN headers,
// FTN MSGIDs inside gateway Message-IDs, full Unicode kludges over cut header fields; and the
// small values of outgoing articles: Date, cleaned header values, the parent's Message-ID, the
// charset of a reply and its REPLY identifier. All pure.
#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <optional>

#include "core/model/message_types.h"
#include "core/runtime/enum_names.h"

namespace lw {

// Tearline and origin of a gated article, rebuilt from its headers. Compared by identity.
class GatewayFooter {
 public:
  // Headers missing or blank count as absent.
  static GatewayFooter fromHeaders(const std::optional<QString>& contentType,
                                   const std::optional<QString>& originHeader,
                                   const std::optional<QString>& tearlineHeader);

  // A full tearline («--- Editor 1.0»).
  const std::optional<QString>& tearlineLine() const { return _tearlineLine; }
  // A full origin line beginning " * Origin: ".
  const std::optional<QString>& originLine() const { return _originLine; }
  // The article's Content-Type starts with "multipart/".
  bool multipart() const { return _multipart; }

  // The body with the footer lines added, unless it has a footer already or is multipart.
  QString appendTo(const QString& body) const;
  // The tearline without its "---" (and one space after it).
  std::optional<QString> tearline() const;
  // The origin text after "* Origin:".
  std::optional<QString> origin() const;

 private:
  std::optional<QString> _tearlineLine;
  std::optional<QString> _originLine;
  bool _multipart = false;
};

// The charset an outgoing reply is configured with.
struct CharsetRequest {
  QString charset;
  bool utf8IsPolicy = false;
  std::optional<QString> preferred;
};

// Header fields of a packed message that a full Unicode kludge may stand in for.
enum class UcsField { from, to, subject };

template <>
struct EnumInfo<UcsField> {
  static constexpr const char* typeName = "UcsField";
  static constexpr std::array names{"from", "to", "subject"};
};

// "UCSFROM", "UCSTO", "UCSSUBJ".
QString ucsKludge(UcsField field);
// The text bytes of the fixed field: 35, 35, 71.
int ucsMaxLength(UcsField field);

// Inbound.
std::optional<FtnMsgId> decodeFidogateMessageId(const QString& messageId);
std::optional<FtnMsgId> decodeTaurusMessageId(const QString& messageId);
bool isBareTaurusMessageId(const QString& text);
// "=" and two hexadecimal digits become that character; any other "=" stays.
QString fidogateUnescape(const QString& text);
// The kludge value in place of a fixed field that was filled to its end (and may have been cut
// inside a character), when the kludge continues the field's undamaged text.
QString ucsFieldValue(UcsField field, bool bodyIsUtf8, const QString& headerText,
                      int headerByteLength, const std::optional<QString>& kludgeText);

// Outbound. The fields of `time` are written as they are (callers pass UTC).
QString rfc2822Date(const QDateTime& time);
// Line breaks, angle brackets, quotes and backslashes become spaces; at most 900 UTF-8 bytes
// once longer than 300 code units, never splitting a surrogate pair.
QString cleanHeaderValue(const QString& value);
// The parent's Message-ID in angle brackets; none without one or beyond 250 code units.
std::optional<QString> parentRfcId(const MessageEnvelope* parent);
// The charset a group's messages are written in before the reply rules apply: the group's
// override unless it is blank, else the server's default.
QString configuredCharset(const std::optional<QString>& groupOverride,
                          const QString& serverDefault);
CharsetRequest replyCharsetRequest(const QString& configured, bool followOriginal,
                                   const std::optional<QString>& evidence, bool sendUtf8);
// The canonical charset the answered message declared, when that is unambiguous.
std::optional<QString> replyCharsetEvidence(const MessageBody* body);
std::optional<FtnReplyId> ftnReplyIdOf(const MessageEnvelope* parent);

}  // namespace lw
