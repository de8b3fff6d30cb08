#include "db/rows/drafts_row.h"

#include "db/converters.h"
#include "db/rows/messages_row.h"
#include "db/tables.h"

namespace lw {

LW_DEFINE_ROW(DraftRow, LW_DRAFT_FIELDS, draftsTable)
LW_DEFINE_COMPANION(DraftsCompanion, LW_DRAFT_FIELDS, draftsTable)
LW_DEFINE_ROW(DraftFileRow, LW_DRAFT_FILE_FIELDS, draftFilesTable)
LW_DEFINE_COMPANION(DraftFilesCompanion, LW_DRAFT_FILE_FIELDS, draftFilesTable)
LW_DEFINE_ROW(MessageFileRow, LW_MESSAGE_FILE_FIELDS, messageFilesTable)
LW_DEFINE_COMPANION(MessageFilesCompanion, LW_MESSAGE_FILE_FIELDS, messageFilesTable)

Draft draftFromRow(const DraftRow& row) {
  Draft::Fields f;
  f.id = row.id;
  f.serverId = row.serverId;
  f.groupId = row.groupId;
  f.to = addresseeFromColumns(row.toName, row.toFtn, row.toRaw);
  f.subject = row.subject;
  f.text = row.body;
  f.replyTo = row.replyTo;
  f.forwardOf = row.forwardOf;
  if (row.replyMsgId) f.replyMsgId = FtnReplyId::tryParse(*row.replyMsgId);
  f.savedAt = dateTimeFromMillisOrNull(row.savedAt);
  f.sendUtf8 = row.sendUtf8;
  f.omitSignature = row.omitSignature;
  f.attrs = row.attrs ? int(*row.attrs) : 1;
  for (const QString& piece : row.flags.split(u' ', Qt::SkipEmptyParts))
    f.flags.insert(piece.toUpper());
  f.templateId = row.templateId;
  return Draft(std::move(f));
}

MessageFile messageFileFromRow(const MessageFileRow& row) {
  MessageFile::Fields f;
  f.id = row.id;
  f.messageId = row.messageId;
  f.direction =
      row.direction == u"out" ? MessageFileDirection::outbound : MessageFileDirection::inbound;
  f.wireName = row.wireName;
  f.state = row.state == u"present"   ? MessageFileState::present
            : row.state == u"missing" ? MessageFileState::missing
                                      : MessageFileState::pending;
  f.storedRel = row.storedRel;
  f.sizeBytes = row.sizeBytes;
  f.sessionId = row.sessionId;
  f.sourceSpoolId = row.sourceSpoolId;
  return MessageFile(std::move(f));
}

}  // namespace lw
