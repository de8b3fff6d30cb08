// The state of one compose screen without its widgets: the header fields, the body as a text
// document whose undo stack is the field's history, the UUE parts held apart from the field, the
// files staged for a netmail, saving, discarding and disposal with their file rules, and sending.
// The screen binds its widgets to it and supplies the dialogs, snack bars and closing through
// ComposeSessionUi.
//
// States (op): idle, saving, sending. attaching is a flag beside them.
//   idle --saveDraft--> saving --stored--> (closed; stays saving) | --failed--> idle
//   idle --send--> sending --every end of the send--> idle (the screen closes after a success)
//   A queueing that spooled the message but did not keep it (QueuedIncompleteError) leaves the
//   session queued: it stays open; a later send of a saved draft finishes the local copy and its
//   files (the draft records that its message is queued), one of an unsaved draft only repeats
//   that notice. Saving that unsaved draft stores the record with it.
//   attachDropped sets attaching for the drop and clears it at its end.
//   dispose() ends the session: a wait that resumes afterwards shows and changes nothing more,
//   except that a save or queueing under way still settles the staged copies (invariant 3).
// Invariants:
//   1. busy() is op != idle or attaching; saveDraft, send, discard, attachDropped and removing a
//      file or a chip do nothing while it holds (staging itself runs inside a drop). Text fields
//      stay editable.
//   2. op leaves idle before the first wait of a save or a send, so two never overlap.
//   3. A file the draft as opened lists is deleted only after the draft was stored again without
//      it, or handed to the send queue (committed). A failed queueing leaves the session
//      uncommitted, so leaving afterwards keeps every copy the stored draft lists.
//      While a save or a queueing is under way, disposal waits for its outcome before deleting
//      anything; a session destroyed meanwhile deletes nothing.
//   4. A change of the body made here is one undo step of the document (one edit block over the
//      changed range); the document is never reset after opening.
//   5. The rendered body is the field's text followed by the held-apart parts.
//   6. A held-apart part never stands in the field, and no body command (deleting overquoting,
//      here or at send) changes it: commands work on the field's own parts, and what they put
//      back into the field is the render of those alone.
#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTextDocument>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "backend/compose/compose_staging.h"
#include "backend/compose/compose_wire_probe.h"
#include "core/compose/compose_service.h"
#include "core/compose/compose_template.h"
#include "core/compose/message_parts.h"
#include "core/model/records.h"
#include "core/ports/repositories.h"
#include "sync/sync_engine.h"

namespace lw {

class AppLocalizations;
class PrefsStore;

enum class ComposeOp { idle, saving, sending };
enum class ComposeAutofocus { none, to, subject, body };
// The answers of the overquoting question; Cancel or dismissal is no answer.
enum class OverquoteChoice { deleteLines, sendAsIs };

struct ComposeSnack {
  QString text;
  // An action ("Exchange now"); none when the label is empty.
  QString actionLabel;
  std::function<void()> action;
  // Stays until dismissed when the platform asks for accessible navigation.
  bool persistentForAccessibility = false;
};

// A chip of a held-apart part.
struct ComposeUueChip {
  // "compose-uue-" and the file name.
  QString key;
  // The UUE file name, "?" without one.
  QString name;
  // "UUE attachment: <name> (<size>)"; for a text that is no UUE block (an upload link), its
  // first line.
  QString label;
  // "Remove <name>".
  QString removeTooltip;
  bool isUue = false;
};

// The document's text with its paragraph and line separators as "\n".
QString documentPlainText(const QTextDocument& document);
// The same from the document's raw text (QTextDocument::toRawText).
QString plainTextOfRaw(QString raw);
// Replaces the changed middle of the document's text, `old`, by that of `text` in one edit block
// (one undo step); a surrogate pair is never split.
void replaceChangedText(QTextDocument& document, const QString& old, const QString& text);

// What the screen shows and asks for the session.
class ComposeSessionUi {
 public:
  virtual ~ComposeSessionUi() = default;
  virtual void showSnack(const ComposeSnack& snack) = 0;
  virtual void hideSnack() = 0;
  // Pops the route, or asks the desktop shell to remove the docked composer. The screen then
  // disposes the session.
  virtual void close() = 0;
  // "Discard message?" with Discard and Cancel: true only for Discard.
  virtual QCoro::Task<bool> confirmDiscard() = 0;
  // "Delete overquoting" with Cancel, "Send as-is" and Delete.
  virtual QCoro::Task<std::optional<OverquoteChoice>> askOverquoting(int threshold) = 0;
  // The terms for user content: true for Agree, false for Cancel, none when dismissed.
  virtual QCoro::Task<std::optional<bool>> showUgcTerms() = 0;
};

struct ComposeSessionPorts {
  ComposeSessionUi& ui;
  DraftRepository& drafts;
  GroupRepository& groups;
  PrefsStore& prefs;
  // Absent without a backend: sending then does nothing.
  ComposeService* service = nullptr;
  // Absent without a sync engine.
  SyncEngine* engine = nullptr;
  // Counts the server's outbox again.
  std::function<void(qint64 serverId)> invalidateOutboxCount;
  // The area named by a queueing error that says an IMAP folder's posting address is not known
  // yet; none for any other error.
  std::function<std::optional<QString>(const std::exception_ptr&)> postingAddressUnknownArea;
};

struct ComposeSessionOptions {
  // The attachments directory; absent without a backend (nothing is staged or deleted then).
  std::optional<QString> attachmentsRoot;
  // The draft's server, when known (its identity completes short addresses).
  std::optional<ServerConfig> server;
  // The local time; the system's when empty.
  std::function<QDateTime()> clock;
  // English when null.
  const AppLocalizations* texts = nullptr;
};

class ComposeSession : public QObject {
  Q_OBJECT
 public:
  ComposeSession(Draft draft, ComposeSessionPorts ports, ComposeSessionOptions options,
                 QObject* parent = nullptr);
  ~ComposeSession() override;

  // Equal length and, at each index, the same stored path and wire name (sizes aside).
  static bool sameAttachments(const QList<DraftFile>& a, const QList<DraftFile>& b);

  // Where the focus goes at opening: none on the phone layout; on the desktop the body for a
  // reply, a forward or a saved draft, else the subject when a To name is set, else To.
  static ComposeAutofocus autofocusFor(const Draft& draft, bool desktopShellActive);

  const Draft& draft() const { return _draft; }
  void setServer(std::optional<ServerConfig> server);

  // ---- Fields ----
  const QString& toText() const { return _to; }
  const QString& addressText() const { return _address; }
  const QString& subjectText() const { return _subject; }
  void setToText(const QString& text);
  void setAddressText(const QString& text);
  void setSubjectText(const QString& text);
  // The address shown at opening: the draft's FTN address, else its raw text, else "".
  const QString& initialAddress() const { return _initialAddress; }

  bool sendUtf8() const { return _sendUtf8; }
  bool omitSignature() const { return _omitSignature; }
  int attrs() const { return _attrs; }
  const QSet<QString>& flags() const { return _flags; }
  qint64 groupId() const { return _groupId; }
  const std::optional<qint64>& templateId() const { return _templateId; }
  void setSendUtf8(bool on);
  void setOmitSignature(bool on);
  void setAttrs(int attrs);
  void setFlags(const QSet<QString>& flags);
  void setGroupId(qint64 groupId);
  void setTemplateId(std::optional<qint64> templateId);

  // ---- Body ----
  // The body field's document; its undo stack is the field's history.
  QTextDocument& body() { return _body; }
  QString bodyText() const;
  qsizetype caret() const { return _caret; }
  void setCaret(qsizetype caret);
  // Gives the field `text` as one undoable edit of the changed range; the caret stays at its
  // offset, clamped to the new length.
  void setBodyKeepingCursor(const QString& text);

  // The parts of a text, with an empty own part before a leading and after a trailing quote or
  // UUE part.
  static MessageParts buildParts(const QString& text);
  // The render of the parts without their UUE parts: what the field shows of parts that hold
  // no held-apart part.
  static QString fieldRender(const MessageParts& parts);
  // The field's parts followed by the held-apart parts.
  MessageParts partsFromField() const;
  // The body as saved and sent.
  QString renderedBody() const;
  // The body as saved and sent for the field's text `field` and the held-apart parts `held`.
  static QString renderedBodyOf(const QString& field, const QList<MessagePart>& held);
  // The rendered body of the draft as opened: the baseline of edit detection.
  const QString& initialBody() const { return _initialBody; }
  // The parts from the field, followed by the held-apart parts, become the parts; UUE blocks
  // typed or pasted into the field move to the held-apart parts (before those already held), so
  // a field render keeps them.
  const MessageParts& syncPartsFromText();
  const MessageParts& parts() const { return _parts; }
  // Removes lines of the field quoted `depth` levels or deeper in one undo step; the held-apart
  // parts stay as they are.
  void deleteOverquoting(int depth);

  const QList<MessagePart>& uueParts() const { return _uueParts; }
  // Counts the changes of the held-apart parts.
  quint64 uuePartsRevision() const { return _uuePartsRevision; }
  QList<ComposeUueChip> uueChips() const;
  // Holds a text (a UUE block or an upload link) apart; it follows the body when rendered.
  void insertAttachmentPart(const QString& text);
  void removeUuePart(qsizetype index);

  // ---- State ----
  ComposeOp op() const { return _op; }
  bool attaching() const { return _attaching; }
  bool busy() const { return _op != ComposeOp::idle || _attaching; }
  bool sendSpinner() const { return _sendSpinner; }
  bool committed() const { return _committed; }
  bool edited() const;
  // Whether a field other than the body differs from the draft as opened (`edited` without the
  // rendered body).
  bool fieldsEdited() const;
  // The draft as the fields now stand.
  Draft currentDraft() const;

  // The canonical charset the answered message declares, once known.
  const std::optional<QString>& parentCharset() const { return _parentCharset; }
  void setParentCharset(std::optional<QString> charset);
  // Reads the answered message's body and takes its charset evidence; without a reply, a body
  // or evidence, or when the read fails, the charset stays unknown.
  QCoro::Task<> loadParentCharset(MessageRepository& messages);

  // ---- Files ----
  const QList<DraftFile>& attachments() const { return _attachments; }
  const QList<DraftFile>& droppedFiles() const { return _droppedFiles; }
  bool subjectIsFileList() const { return !_attachments.isEmpty(); }
  // Files can be staged: an FTN server's netmail group, and an attachments directory.
  bool canStage(const std::optional<Group>& targetGroup) const;
  // Copies one picked file into this composer's staging folder and lists it. Copy failures reach
  // the caller.
  QCoro::Task<> stageAttachment(PickedFile file);
  void removeAttachment(const DraftFile& file);
  // Runs `flow` for each dropped file in turn while attaching; a failure is shown and the next
  // file follows.
  QCoro::Task<> attachDropped(QList<PickedFile> files,
                              std::function<QCoro::Task<>(PickedFile)> flow, bool isTop);

  // ---- Lifecycle ----
  // Stores the draft and closes; stays open with its edits on failure.
  QCoro::Task<> saveDraft();
  // Asks when edited, then drops what this composer staged and closes.
  QCoro::Task<> discard();
  void close();
  // The end of the screen: deletes the dropped files once committed, else the unsaved staging.
  void dispose();
  bool disposed() const { return _disposed; }
  // The texts of the notices and chips from now on (another language).
  void setTexts(const AppLocalizations* texts) { _options.texts = texts; }

  // ---- Sending ----
  QCoro::Task<> send();

  // ---- Wire probe ----
  // The verdict for the current fields, computed again only when an input changed; none
  // without an FTN server, the group or the template.
  std::optional<ComposeWireVerdict> wireVerdict(const std::optional<Group>& group,
                                                const std::optional<ComposeTemplate>& tmpl,
                                                bool replyInParentCharset);
  // The probe's input for the current fields with an empty body; none where wireVerdict gives
  // none.
  std::optional<ComposeProbeInput> wireProbeInput(const std::optional<Group>& group,
                                                  const std::optional<ComposeTemplate>& tmpl,
                                                  bool replyInParentCharset) const;
  // Takes the verdict for `input` (its body filled in), rendered elsewhere, into the memo.
  void rememberWireVerdict(ComposeProbeInput input, ComposeWireVerdict verdict);
  const ComposeWireProbeMemo& probeMemo() const { return _probe; }

 signals:
  // Any change the screen shows (fields, state, files, parts).
  void changed();

 private:
  QCoro::Task<> sendLatched();
  QCoro::Task<bool> handleOverquotingAtSend();
  std::optional<FtnAddress> parseAddress(const QString& trimmed) const;
  // The draft with `to`, `subject` and `text` and every other field as the session holds it.
  Draft draftWith(MessageAddressee to, QString subject, QString text) const;
  static MessageParts withHeldParts(MessageParts parts, const QList<MessagePart>& held);
  // Deletes deep quotes of the field's own parts; the parts follow.
  void deleteFieldOverquoting(int depth);
  void setOp(ComposeOp op);
  void snack(const QString& text);
  void syncSubjectToAttachments();
  void cleanUpStaging();
  void storingEnded();
  void deleteDroppedBlobs();
  void dropUnsavedStaging();
  void deleteBlobs(const QList<DraftFile>& files);
  bool listedAtOpening(const QString& storedRel) const;
  bool gone() const { return _disposed; }
  QDateTime now() const;
  const AppLocalizations& texts() const;

  const Draft _draft;
  ComposeSessionPorts _ports;
  ComposeSessionOptions _options;

  QString _to;
  QString _address;
  QString _initialAddress;
  QString _subject;
  bool _sendUtf8;
  bool _omitSignature;
  int _attrs;
  QSet<QString> _flags;
  qint64 _groupId;
  std::optional<qint64> _templateId;

  QTextDocument _body;
  qsizetype _caret = 0;
  MessageParts _parts;
  // The field's own parts as of the last sync: _parts without the held-apart parts.
  MessageParts _fieldParts = MessageParts::of({});
  QList<MessagePart> _uueParts;
  quint64 _uuePartsRevision = 0;
  QString _initialBody;

  QList<DraftFile> _attachments;
  QList<DraftFile> _droppedFiles;
  std::optional<QString> _subjectBeforeFiles;
  QString _stagingId;

  ComposeOp _op = ComposeOp::idle;
  bool _attaching = false;
  bool _sendSpinner = false;
  bool _committed = false;
  bool _disposed = false;
  // Set once the message is queued but not kept: the notice that said so.
  std::optional<QString> _queuedNotice;
  // For a draft not saved then: what the queued message still owes, stored with the draft when
  // it is saved, so that sending the saved draft never queues it again.
  std::shared_ptr<const QueuedDraft> _queuedOwed;
  // A save or a queueing is being awaited; disposal meanwhile left the clean-up to its end.
  bool _storing = false;
  bool _cleanUpWhenStored = false;
  std::optional<QString> _parentCharset;
  ComposeWireProbeMemo _probe;
};

}  // namespace lw
