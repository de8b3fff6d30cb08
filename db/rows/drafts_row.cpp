/*
 * Turns draft and message file rows into model values, and a queued draft into one JSON text and
 * back. queuedDraftToJson nests the local copy as an object built by messageJson, and
 * queuedDraftFromJson rebuilds it through messageOf, so writer and reader must agree on each key
 * and its form. A key whose value is absent is left out and tested for on reading; the others are
 * read with at(), which throws when the key is missing.
 */
#include "db/rows/drafts_row.h"

#include <QByteArray>

#include "core/runtime/enum_names.h"
#include "core/runtime/errors.h"
#include "core/runtime/json.h"
#include "db/converters.h"
#include "db/rows/messages_row.h"
#include "db/tables.h"

namespace lw {

namespace {
namespace drafts_row_detail {

// JSON strings hold Unicode text, so raw bytes go through Base64, whose output is plain ASCII: the
// bytes 4D 61 6E become "TWFu".
Json bytesJson(const QByteArray& bytes) {
  return jsonString(QString::fromLatin1(bytes.toBase64()));
}

QByteArray bytesOf(const Json& value) {
  return QByteArray::fromBase64(jsonToString(value).toLatin1());
}

// A missing key and a JSON null both give no value, while an empty text still counts as one.
std::optional<QString> textOr(const Json& object, const char* key) {
  if (!object.contains(key) || object.at(key).is_null()) return std::nullopt;
  return jsonToString(object.at(key));
}

// Uses the same name, ftn and raw split as the database columns, so that addresseeOf can rebuild
// the addressee with addresseeFromColumns. The name is written even when empty because the reader
// requires its key.
Json addresseeJson(const MessageAddressee& a) {
  const AddresseeColumns c = addresseeToColumns(a);
  Json o = emptyJsonObject();
  o["name"] = jsonString(c.name);
  if (c.ftn) o["ftn"] = jsonString(*c.ftn);
  if (c.raw) o["raw"] = jsonString(*c.raw);
  return o;
}

MessageAddressee addresseeOf(const Json& o) {
  return addresseeFromColumns(jsonToString(o.at("name")), textOr(o, "ftn"), textOr(o, "raw"));
}

Json messageJson(const IncomingMessage& m) {
  Json o = emptyJsonObject();
  o["from"] = addresseeJson(m.from());
  o["to"] = addresseeJson(m.to());
  o["subject"] = jsonString(m.subject());
  // A date that the calendar does not have is left out, and the message then reads back with no
  // written time.
  if (m.writtenAt() && m.writtenAt()->isCalendarValid())
    o["writtenAt"] = jsonString(naiveToText(*m.writtenAt()));
  o["arrivedAt"] = m.arrivedAt().toMSecsSinceEpoch();
  // The order matters: messageOf takes the first element as the origin and the second as the
  // serial.
  if (m.msgId()) o["msgId"] = jsonStringList({m.msgId()->origin(), m.msgId()->serial()});
  if (m.replyTo()) o["replyTo"] = jsonStringList({m.replyTo()->origin(), m.replyTo()->serial()});
  if (m.nntpMessageId()) o["nntpMessageId"] = jsonString(*m.nntpMessageId());
  o["references"] = jsonStringList(m.references());
  o["attrs"] = m.attrs();
  o["security"] = jsonString(enumName(m.security()));
  o["serverId"] = m.serverId();
  if (m.area()) o["area"] = jsonString(*m.area());
  if (m.articleNumber()) o["articleNumber"] = *m.articleNumber();
  o["ownPost"] = m.ownPost();
  o["bodyText"] = jsonString(m.body().text());
  o["bodyRaw"] = bytesJson(m.body().raw());
  o["bodyCodec"] = jsonString(m.body().codec());
  o["bodyWarnings"] = jsonStringList(m.body().warnings());
  // The extras are JSON text already and are stored as a string inside the record, not as a nested
  // object; messageOf hands that string on to ftnExtrasFromJson.
  if (const std::optional<QString> extras = ftnExtrasToJson(m.extras()))
    o["extras"] = jsonString(*extras);
  o["rawHeaderLines"] = jsonStringList(m.rawHeaderLines());
  if (m.rawBytes()) o["rawBytes"] = bytesJson(*m.rawBytes());
  return o;
}

IncomingMessage messageOf(const Json& o) {
  IncomingMessage::Fields f;
  MessageEnvelope::Fields& e = f.envelope;
  e.from = addresseeOf(o.at("from"));
  e.to = addresseeOf(o.at("to"));
  e.subject = jsonToString(o.at("subject"));
  if (const std::optional<QString> written = textOr(o, "writtenAt"))
    e.writtenAt = naiveFromTextOrNull(*written);
  e.arrivedAt = dateTimeFromMillis(o.at("arrivedAt").get<qint64>());
  if (o.contains("msgId")) {
    const QStringList id = jsonToStringList(o.at("msgId"));
    // A list of any other length leaves the message without this id instead of failing the whole
    // record.
    if (id.size() == 2) e.msgId = FtnMsgId(id[0], id[1]);
  }
  if (o.contains("replyTo")) {
    const QStringList id = jsonToStringList(o.at("replyTo"));
    if (id.size() == 2) e.replyTo = FtnReplyId(id[0], id[1]);
  }
  e.nntpMessageId = textOr(o, "nntpMessageId");
  e.references = jsonToStringList(o.at("references"));
  e.attrs = o.at("attrs").get<int>();
  e.security = enumFromName<SessionSecurity>(jsonToString(o.at("security")));
  f.serverId = o.at("serverId").get<qint64>();
  f.area = textOr(o, "area");
  if (o.contains("articleNumber")) f.articleNumber = o.at("articleNumber").get<qint64>();
  f.ownPost = o.at("ownPost").get<bool>();
  f.body = EncodedText(jsonToString(o.at("bodyText")), bytesOf(o.at("bodyRaw")),
                       jsonToString(o.at("bodyCodec")), jsonToStringList(o.at("bodyWarnings")));
  f.extras = ftnExtrasFromJson(textOr(o, "extras"));
  f.rawHeaderLines = jsonToStringList(o.at("rawHeaderLines"));
  if (o.contains("rawBytes")) f.rawBytes = bytesOf(o.at("rawBytes"));
  return IncomingMessage(std::move(f));
}

}  // namespace drafts_row_detail
}  // namespace

// Row and change set of a table expand the same field list, so a column added to the list reaches
// both.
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
  // The column keeps the id as one text to parse, unlike the JSON record, which keeps origin and
  // serial apart.
  if (row.replyMsgId) f.replyMsgId = FtnReplyId::tryParse(*row.replyMsgId);
  f.savedAt = dateTimeFromMillisOrNull(row.savedAt);
  f.sendUtf8 = row.sendUtf8;
  f.omitSignature = row.omitSignature;
  // The test is for presence, not for the value: a null column gives 1, a stored 0 stays 0.
  f.attrs = row.attrs ? int(*row.attrs) : 1;
  // Repeated spaces yield no empty flag and case is folded, so "abc  Def ABC" gives ABC and DEF.
  for (const QString& piece : row.flags.split(u' ', Qt::SkipEmptyParts))
    f.flags.insert(piece.toUpper());
  f.templateId = row.templateId;
  return Draft(std::move(f));
}

MessageFile messageFileFromRow(const MessageFileRow& row) {
  MessageFile::Fields f;
  f.id = row.id;
  f.messageId = row.messageId;
  // Any text other than "out" reads as inbound.
  f.direction =
      row.direction == u"out" ? MessageFileDirection::outbound : MessageFileDirection::inbound;
  f.wireName = row.wireName;
  // An unknown state does not fail: it reads as pending, like the pending text itself.
  f.state = row.state == u"present"   ? MessageFileState::present
            : row.state == u"missing" ? MessageFileState::missing
                                      : MessageFileState::pending;
  f.storedRel = row.storedRel;
  f.sizeBytes = row.sizeBytes;
  f.sessionId = row.sessionId;
  f.sourceSpoolId = row.sourceSpoolId;
  return MessageFile(std::move(f));
}

QString queuedDraftToJson(const QueuedDraft& queued) {
  using namespace drafts_row_detail;
  Json o = emptyJsonObject();
  o["artifact"] = jsonString(queued.artifactName);
  o["groupId"] = queued.groupId;
  // Both keys are written together, since the reader tests only for "copy" and then requires
  // "copyTarget".
  if (queued.localCopy) {
    o["copyTarget"] = jsonString(enumName(queued.localCopy->target()));
    o["copy"] = messageJson(queued.localCopy->message());
  }
  if (queued.copyId) o["copyId"] = *queued.copyId;
  Json files = Json::array();
  for (const DraftFile& f : queued.sentFiles) {
    Json file = emptyJsonObject();
    file["wireName"] = jsonString(f.wireName());
    file["storedRel"] = jsonString(f.storedRel());
    file["size"] = f.sizeBytes();
    files.push_back(std::move(file));
  }
  // Written even when no file was sent, as an empty array, because the reader requires the key.
  o["sentFiles"] = std::move(files);
  return writeJson(o);
}

QueuedDraft queuedDraftFromJson(const QString& json) {
  using namespace drafts_row_detail;
  // Parsing stands outside the try block, so whatever parseJson throws reaches the caller
  // unchanged.
  const Json o = parseJson(json);
  QueuedDraft queued;
  // A missing key or a value of the wrong type makes the JSON library throw; the handler below
  // turns that into a TypeError, so callers need not know the library. Exceptions of other types
  // pass through.
  try {
    queued.artifactName = jsonToString(o.at("artifact"));
    queued.groupId = o.at("groupId").get<qint64>();
    if (o.contains("copy")) {
      queued.localCopy = LocalCopy(enumFromName<LocalCopyTarget>(jsonToString(o.at("copyTarget"))),
                                   messageOf(o.at("copy")));
    }
    if (o.contains("copyId")) queued.copyId = o.at("copyId").get<qint64>();
    for (const Json& file : o.at("sentFiles")) {
      queued.sentFiles.append(DraftFile(jsonToString(file.at("wireName")),
                                        jsonToString(file.at("storedRel")),
                                        file.at("size").get<qint64>()));
    }
  } catch (const nlohmann::json::exception& e) {
    throw TypeError(QStringLiteral("Malformed queued draft record: ") +
                    QString::fromUtf8(e.what()));
  }
  return queued;
}

}  // namespace lw
