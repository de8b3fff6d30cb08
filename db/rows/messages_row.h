// The rows of stored messages, their bodies and the full-text index, and the converters between
// them and the message values: summaries, bodies, addressees in three columns, the FTN side data
// as JSON and the sender's date-time as text.
#pragma once

#include "core/model/message_types.h"
#include "db/rows/row_support.h"

namespace lw {

#define LW_MESSAGE_FIELDS(X)                                  \
  X(qint64, id, "id")                                         \
  X(qint64, groupId, "group_id")                              \
  X(QString, fromName, "from_name")                           \
  X(std::optional<QString>, fromFtn, "from_ftn")              \
  X(std::optional<QString>, fromRaw, "from_raw")              \
  X(QString, toName, "to_name")                               \
  X(std::optional<QString>, toFtn, "to_ftn")                  \
  X(std::optional<QString>, toRaw, "to_raw")                  \
  X(QString, subject, "subject")                              \
  X(std::optional<QString>, writtenAt, "written_at")          \
  X(qint64, arrivedAt, "arrived_at")                          \
  X(std::optional<QString>, msgidOrigin, "msgid_origin")      \
  X(std::optional<QString>, msgidSerial, "msgid_serial")      \
  X(std::optional<QString>, replyOrigin, "reply_origin")      \
  X(std::optional<QString>, replySerial, "reply_serial")      \
  X(std::optional<QString>, nntpMessageId, "nntp_message_id") \
  X(QString, nntpReferences, "nntp_references")               \
  X(std::optional<qint64>, articleNumber, "article_number")   \
  X(qint64, attrs, "attrs")                                   \
  X(qint64, localFlags, "local_flags")                        \
  X(SessionSecurity, security, "security")                    \
  X(bool, isRead, "is_read")                                  \
  X(bool, isStarred, "is_starred")                            \
  X(qint64, score, "score")                                   \
  X(std::optional<BadMailReason>, badMailReason, "bad_mail_reason")

#define LW_MESSAGE_BODY_FIELDS(X)                \
  X(qint64, messageId, "message_id")             \
  X(QString, bodyText, "body_text")              \
  X(QString, bodyCodec, "body_codec")            \
  X(QByteArray, bodyRaw, "body_raw")             \
  X(QString, bodyWarnings, "body_warnings")      \
  X(std::optional<QString>, ftnJson, "ftn_json") \
  X(QString, rawHeaderLines, "raw_header_lines") \
  X(std::optional<QByteArray>, rawBytes, "raw_bytes")

LW_DECLARE_ROW(MessageRow, LW_MESSAGE_FIELDS)
LW_DECLARE_COMPANION(MessagesCompanion, LW_MESSAGE_FIELDS, )
LW_DECLARE_ROW(MessageBodyRow, LW_MESSAGE_BODY_FIELDS)
LW_DECLARE_COMPANION(MessageBodiesCompanion, LW_MESSAGE_BODY_FIELDS, )

// A row of the contentless full-text table; every column reads back as NULL.
struct MessagesFt {
  std::optional<QString> subject;
  std::optional<QString> sender;
  std::optional<QString> recipient;
  std::optional<QString> body;

  static MessagesFt fromRow(const SqlRow& row, const QString& prefix = {});
  QString toString() const;
  Json toJson() const;
  bool operator==(const MessagesFt& other) const = default;
};
size_t qHash(const MessagesFt& row, size_t seed = 0);

// An addressee as the three columns name, FTN address text and raw address text.
struct AddresseeColumns {
  QString name;
  std::optional<QString> ftn;
  std::optional<QString> raw;
  bool operator==(const AddresseeColumns& other) const = default;
};

// The text an address is stored as: the text it was parsed from, else its printed form.
QString addressColumnText(const FtnAddress& address);

MessageSummary summaryFromRow(const MessageRow& row);
MessageBody bodyFromRow(const MessageBodyRow& row);
// An FTN text that is no address gives no FTN address, without an error.
MessageAddressee addresseeFromColumns(const QString& name, const std::optional<QString>& ftn,
                                      const std::optional<QString>& raw);
AddresseeColumns addresseeToColumns(const MessageAddressee& addressee);
// None for none; JSON of the wrong shape fails with a TypeError, text that is no JSON with a
// FormatError; address texts that do not parse are skipped.
std::optional<FtnMessageExtras> ftnExtrasFromJson(const std::optional<QString>& json);
std::optional<QString> ftnExtrasToJson(const std::optional<FtnMessageExtras>& extras);
// "0987-03-05T07:08:09".
QString naiveToText(const NaiveDateTime& dateTime);
// Text of the form "YYYY-MM-DDTHH:MM:SS" gives its fields, or none when they are no calendar
// date-time; any other text is read by naiveFromText.
std::optional<NaiveDateTime> naiveFromTextOrNull(const QString& text);
// An ISO 8601 date-time, basic or extended, with an optional zone (converted to UTC); anything
// else fails with a FormatError.
NaiveDateTime naiveFromText(const QString& text);

}  // namespace lw
