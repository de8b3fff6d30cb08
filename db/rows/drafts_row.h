// The rows of drafts, their staged files and the files of stored messages, and the converters to
// Draft and MessageFile.
#pragma once

#include "core/model/records.h"
#include "core/ports/repositories.h"
#include "db/rows/row_support.h"

namespace lw {

#define LW_DRAFT_FIELDS(X)                              \
  X(qint64, id, "id")                                   \
  X(qint64, serverId, "server_id")                      \
  X(qint64, groupId, "group_id")                        \
  X(QString, toName, "to_name")                         \
  X(std::optional<QString>, toFtn, "to_ftn")            \
  X(std::optional<QString>, toRaw, "to_raw")            \
  X(QString, subject, "subject")                        \
  X(QString, body, "body")                              \
  X(std::optional<qint64>, replyTo, "reply_to")         \
  X(std::optional<qint64>, savedAt, "saved_at")         \
  X(bool, sendUtf8, "send_utf8")                        \
  X(std::optional<qint64>, forwardOf, "forward_of")     \
  X(std::optional<QString>, replyMsgId, "reply_msg_id") \
  X(std::optional<qint64>, attrs, "attrs")              \
  X(QString, flags, "flags")                            \
  X(std::optional<qint64>, templateId, "template_id")   \
  X(bool, omitSignature, "omit_signature")              \
  X(std::optional<QString>, queuedJson, "queued_json")

#define LW_DRAFT_FILE_FIELDS(X)       \
  X(qint64, id, "id")                 \
  X(qint64, draftId, "draft_id")      \
  X(QString, wireName, "wire_name")   \
  X(QString, storedRel, "stored_rel") \
  X(qint64, sizeBytes, "size_bytes")

#define LW_MESSAGE_FILE_FIELDS(X)                    \
  X(qint64, id, "id")                                \
  X(qint64, messageId, "message_id")                 \
  X(QString, direction, "direction")                 \
  X(QString, wireName, "wire_name")                  \
  X(std::optional<QString>, storedRel, "stored_rel") \
  X(qint64, sizeBytes, "size_bytes")                 \
  X(QString, state, "state")                         \
  X(std::optional<QString>, sessionId, "session_id") \
  X(std::optional<qint64>, sourceSpoolId, "source_spool_id")

LW_DECLARE_ROW(DraftRow, LW_DRAFT_FIELDS)
LW_DECLARE_COMPANION(DraftsCompanion, LW_DRAFT_FIELDS, )
LW_DECLARE_ROW(DraftFileRow, LW_DRAFT_FILE_FIELDS)
LW_DECLARE_COMPANION(DraftFilesCompanion, LW_DRAFT_FILE_FIELDS, )
LW_DECLARE_ROW(MessageFileRow, LW_MESSAGE_FILE_FIELDS)
LW_DECLARE_COMPANION(MessageFilesCompanion, LW_MESSAGE_FILE_FIELDS, )

// The draft of the row, without attachments. Malformed texts take fallbacks and never fail: an
// unparsable REPLY id or address is absent, a NULL attribute word is 1.
Draft draftFromRow(const DraftRow& row);
// The record of a draft whose message is in the outbound, as its queued_json column holds it; the
// local copy keeps every field. Reading fails with a FormatError or TypeError for text that is no
// such record.
QString queuedDraftToJson(const QueuedDraft& queued);
QueuedDraft queuedDraftFromJson(const QString& json);
// "out" is outbound and any other text inbound; "present" and "missing" are those states and any
// other text is pending.
MessageFile messageFileFromRow(const MessageFileRow& row);

}  // namespace lw
