/*
 * Holds what a user is composing and carries it to a stored draft or the send queue. The body
 * document is the editable source; syncPartsFromText splits it into the field's own parts and the
 * UUE parts held apart, and rendering joins them again for saving, sending and edit detection.
 * Methods that wait guard themselves with a QPointer: after the wait they check first that the
 * session still exists, then whether it was disposed. File deletion depends on _committed and
 * _storing, which saveDraft and sendLatched set around their store calls and dispose() reads.
 */
#include "backend/compose/compose_session.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QTextCursor>
#include <algorithm>
#include <memory>

#include "backend/compose/compose_staging.h"
#include "backend/compose/compose_texts.h"
#include "backend/compose/default_compose_service.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/providers/send_queued_now.h"
#include "backend/servers/ugc_terms.h"
#include "backend/settings/prefs_store.h"
#include "core/compose/compose_service.h"
#include "core/render/gateway_footers.h"
#include "core/runtime/errors.h"
#include "core/runtime/off_thread.h"
#include "core/runtime/safe_join.h"
#include "core/runtime/uncaught.h"
#include "core/uue/uue_codec.h"

namespace lw {

namespace {
namespace compose_session_detail {

// The FTN attribute bit of a file request.
constexpr int kFileRequestBit = 0x0800;

bool sameFiles(const QList<DraftFile>& a, const QList<DraftFile>& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i].storedRel() != b[i].storedRel() || a[i].wireName() != b[i].wireName()) return false;
  }
  return true;
}

bool sameFile(const DraftFile& a, const DraftFile& b) {
  return a.storedRel() == b.storedRel() && a.wireName() == b.wireName();
}

QString initialAddressOf(const Draft& draft) {
  if (draft.to().ftn()) return draft.to().ftn()->format();
  return draft.to().raw().value_or(QString());
}

// The kinds of part that buildParts pads with an empty own part when they open or close the text.
bool standsAtAnEnd(const MessagePart& part) {
  return part.kind() == MessagePartKind::quote || part.isUue();
}

// A queueing that queued the message but did not keep it: the failure it names and what the
// message still owes.
struct QueuedIncomplete {
  QString text;
  std::shared_ptr<const QueuedDraft> owed;
};

// An exception_ptr can only be inspected by throwing it again. The failure must not be null; any
// other exception type gives no value, which the caller treats as a message that was not queued.
std::optional<QueuedIncomplete> queuedIncomplete(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const QueuedIncompleteError& e) {
    return QueuedIncomplete{e.message(), e.owed()};
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace compose_session_detail
}  // namespace

ComposeSession::ComposeSession(Draft draft, ComposeSessionPorts ports,
                               ComposeSessionOptions options, QObject* parent)
    : QObject(parent),
      _draft(std::move(draft)),
      _ports(std::move(ports)),
      _options(std::move(options)),
      _to(_draft.to().name()),
      _address(compose_session_detail::initialAddressOf(_draft)),
      _initialAddress(_address),
      _subject(_draft.subject()),
      _sendUtf8(_draft.sendUtf8()),
      _omitSignature(_draft.omitSignature()),
      _attrs(_draft.attrs()),
      _flags(_draft.flags()),
      _groupId(_draft.groupId()),
      _templateId(_draft.templateId()),
      _parts(buildParts(_draft.text())),
      _attachments(_draft.attachments()) {
  // A draft opened with files has a subject made of their names, and the subject from before them
  // is not known. Remembering an empty one means that removing the last file clears the subject.
  if (!_attachments.isEmpty()) _subjectBeforeFiles = QString();
  for (const MessagePart& part : _parts.parts()) {
    if (part.isUue()) _uueParts.append(part);
  }
  _body.setUndoRedoEnabled(true);
  // Setting the text counts as an edit, so the stacks are cleared right after it. Otherwise the
  // first undo would empty the field.
  _body.setPlainText(fieldRender(_parts));
  _body.clearUndoRedoStacks();
  // The baseline is the body as this screen renders it, so a draft whose UUE block stood
  // between texts is not taken as edited merely because the block now follows the text.
  _initialBody = renderedBody();
}

// dispose() acts once, so this does nothing when the screen has already disposed the session.
ComposeSession::~ComposeSession() {
  dispose();
}

bool ComposeSession::sameAttachments(const QList<DraftFile>& a, const QList<DraftFile>& b) {
  return compose_session_detail::sameFiles(a, b);
}

ComposeAutofocus ComposeSession::autofocusFor(const Draft& draft, bool desktopShellActive) {
  if (!desktopShellActive) return ComposeAutofocus::none;
  // Id 0 marks a draft that has not been stored yet.
  if (draft.replyTo() || draft.forwardOf() || draft.id() != 0) return ComposeAutofocus::body;
  if (!draft.to().name().isEmpty()) return ComposeAutofocus::subject;
  return ComposeAutofocus::to;
}

void ComposeSession::setServer(std::optional<ServerConfig> server) {
  _options.server = std::move(server);
  emit changed();
}

void ComposeSession::setToText(const QString& text) {
  _to = text;
  emit changed();
}
void ComposeSession::setAddressText(const QString& text) {
  _address = text;
  emit changed();
}
void ComposeSession::setSubjectText(const QString& text) {
  _subject = text;
  emit changed();
}
void ComposeSession::setSendUtf8(bool on) {
  _sendUtf8 = on;
  emit changed();
}
void ComposeSession::setOmitSignature(bool on) {
  _omitSignature = on;
  emit changed();
}
void ComposeSession::setAttrs(int attrs) {
  _attrs = attrs;
  emit changed();
}
void ComposeSession::setFlags(const QSet<QString>& flags) {
  _flags = flags;
  emit changed();
}
void ComposeSession::setGroupId(qint64 groupId) {
  _groupId = groupId;
  emit changed();
}
void ComposeSession::setTemplateId(std::optional<qint64> templateId) {
  _templateId = templateId;
  emit changed();
}
void ComposeSession::setParentCharset(std::optional<QString> charset) {
  _parentCharset = std::move(charset);
  emit changed();
}

QCoro::Task<> ComposeSession::loadParentCharset(MessageRepository& messages) {
  if (!_draft.replyTo()) co_return;
  QPointer<ComposeSession> self(this);
  std::optional<MessageBody> body;
  try {
    body = co_await messages.getBody(*_draft.replyTo());
  } catch (...) {
    co_return;
  }
  // The order matters: gone() reads a member, so the pointer has to be tested first.
  if (!self || gone() || !body) co_return;
  setParentCharset(replyCharsetEvidence(&*body));
}

// ---- Body ---------------------------------------------------------------------------------------

QString documentPlainText(const QTextDocument& document) {
  return plainTextOfRaw(document.toRawText());
}

// Each separator is exchanged for exactly one character, so an index into the result is also a
// position in the document. replaceChangedText depends on that.
QString plainTextOfRaw(QString raw) {
  for (QChar& c : raw) {
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = u'\n';
  }
  return raw;
}

// Strips the common prefix and suffix and replaces what lies between. From "abcd" to "abXd" the
// prefix is 2 and the suffix 1, so positions 2 to 3 are selected and "X" is inserted. `old` must
// be the document's current text, because the positions are computed from it.
void replaceChangedText(QTextDocument& document, const QString& old, const QString& text) {
  const qsizetype limit = std::min(old.size(), text.size());
  qsizetype prefix = 0;
  while (prefix < limit && old[prefix] == text[prefix]) ++prefix;
  // Two different characters can share their first surrogate. For D83D DE00 against D83D DE01 the
  // prefix would be 1; stepping back to 0 replaces the whole pair.
  if (prefix > 0 && old[prefix - 1].isHighSurrogate()) --prefix;
  qsizetype suffix = 0;
  // Subtracting the prefix keeps the two ends from overlapping. From "aa" to "aaa" the prefix is
  // already 2, so the suffix stays 0 and a single "a" is inserted at position 2.
  while (suffix < limit - prefix &&
         old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix]) {
    ++suffix;
  }
  // The same at the other end: a suffix that would begin with the second half of a pair gives that
  // half back to the changed range.
  if (suffix > 0 && old[old.size() - suffix].isLowSurrogate()) --suffix;
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  cursor.setPosition(static_cast<int>(prefix));
  cursor.setPosition(static_cast<int>(old.size() - suffix), QTextCursor::KeepAnchor);
  cursor.insertText(text.mid(prefix, text.size() - suffix - prefix));
  cursor.endEditBlock();
}

QString ComposeSession::bodyText() const {
  return documentPlainText(_body);
}

void ComposeSession::setCaret(qsizetype caret) {
  // A document counts its closing paragraph separator as a character, so the last caret position
  // is one less than the count: 0 for an empty body, 3 for "abc".
  _caret = std::clamp<qsizetype>(caret, 0, std::max(0, _body.characterCount() - 1));
}

void ComposeSession::setBodyKeepingCursor(const QString& text) {
  const QString old = bodyText();
  // An unchanged text leaves the undo history alone and sends no signal.
  if (old == text) return;
  replaceChangedText(_body, old, text);
  _caret = std::min(_caret, text.size());
  emit changed();
}

// The added own parts give the user a place to type around a quote. A text that is one single
// quote becomes own, quote, own: the first test prepends, and the second still finds the quote
// last.
MessageParts ComposeSession::buildParts(const QString& text) {
  QList<MessagePart> parts = MessageParts::fromText(text).parts();
  if (!parts.isEmpty() && compose_session_detail::standsAtAnEnd(parts.first())) {
    parts.prepend(MessagePart::own());
  }
  if (!parts.isEmpty() && compose_session_detail::standsAtAnEnd(parts.last())) {
    parts.append(MessagePart::own());
  }
  return MessageParts::of(parts);
}

QString ComposeSession::fieldRender(const MessageParts& parts) {
  QList<MessagePart> kept;
  for (const MessagePart& part : parts.parts()) {
    if (!part.isUue()) kept.append(part);
  }
  return MessageParts::of(kept).render();
}

// The count is read again for each part, so every held part goes behind the one before it and
// their order is kept.
MessageParts ComposeSession::withHeldParts(MessageParts parts, const QList<MessagePart>& held) {
  for (const MessagePart& part : held) parts.insertOwnAfter(parts.count() - 1, part.text());
  return parts;
}

MessageParts ComposeSession::partsFromField() const {
  return withHeldParts(buildParts(bodyText()), _uueParts);
}

QString ComposeSession::renderedBody() const {
  return partsFromField().render();
}

QString ComposeSession::renderedBodyOf(const QString& field, const QList<MessagePart>& held) {
  return withHeldParts(buildParts(field), held).render();
}

// Splits the field into _fieldParts and newly found UUE parts, then rebuilds _parts from both. The
// document is not touched here; deleteOverquoting writes the render of _fieldParts back right
// afterwards, which takes the moved blocks out of the field.
const MessageParts& ComposeSession::syncPartsFromText() {
  const MessageParts field = buildParts(bodyText());
  QList<MessagePart> kept;
  QList<MessagePart> found;
  for (const MessagePart& part : field.parts()) (part.isUue() ? found : kept).append(part);
  if (!found.isEmpty()) {
    // Blocks found in the field go in front of those already held, because the field's text also
    // comes first in the rendered body.
    _uueParts = found + _uueParts;
    ++_uuePartsRevision;
    emit changed();
  }
  _fieldParts = MessageParts::of(kept);
  _parts = withHeldParts(_fieldParts, _uueParts);
  return _parts;
}

// Works on the parts as last synced and leaves the document alone, so syncPartsFromText has to run
// before it and the caller has to write the field back after it.
void ComposeSession::deleteFieldOverquoting(int depth) {
  _fieldParts.deleteOverquoting(depth);
  _parts = withHeldParts(_fieldParts, _uueParts);
}

void ComposeSession::deleteOverquoting(int depth) {
  syncPartsFromText();
  deleteFieldOverquoting(depth);
  setBodyKeepingCursor(fieldRender(_fieldParts));
}

// Chips come in the order of _uueParts, so a chip's position is the index that removeUuePart
// expects. A held text without a file name, such as an upload link, gets the name "?" and the key
// "compose-uue-?". Parts with the same name get the same key.
QList<ComposeUueChip> ComposeSession::uueChips() const {
  QList<ComposeUueChip> chips;
  for (const MessagePart& part : _uueParts) {
    ComposeUueChip chip;
    chip.isUue = part.isUue();
    chip.name = part.uueFileName().value_or(QString());
    if (chip.name.isEmpty()) chip.name = QStringLiteral("?");
    chip.key = QStringLiteral("compose-uue-") + chip.name;
    chip.removeTooltip = texts().composeAttachmentRemove(chip.name);
    chip.label = chip.isUue
                     ? texts().composeUueAttachment(
                           chip.name, formatUueByteSize(uueDeclaredPayloadBytes(part.text())))
                     : part.text().section(u'\n', 0, 0);
    chips.append(chip);
  }
  return chips;
}

// Unlike removeUuePart, this is not blocked while the session is busy.
void ComposeSession::insertAttachmentPart(const QString& text) {
  _uueParts.append(MessagePart::own(text));
  ++_uuePartsRevision;
  emit changed();
}

void ComposeSession::removeUuePart(qsizetype index) {
  if (busy() || index < 0 || index >= _uueParts.size()) return;
  _uueParts.removeAt(index);
  ++_uuePartsRevision;
  emit changed();
}

// ---- State --------------------------------------------------------------------------------------

bool ComposeSession::edited() const {
  // The fields are compared first because the body has to be parsed and rendered for its
  // comparison.
  return fieldsEdited() || renderedBody() != _initialBody;
}

// The text fields are compared trimmed because currentDraft trims them too: a space added at
// either end would not be saved, so it is no edit.
bool ComposeSession::fieldsEdited() const {
  if (_to.trimmed() != _draft.to().name().trimmed()) return true;
  if (_address.trimmed() != _initialAddress.trimmed()) return true;
  if (_subject.trimmed() != _draft.subject().trimmed()) return true;
  if (_sendUtf8 != _draft.sendUtf8()) return true;
  if (_omitSignature != _draft.omitSignature()) return true;
  if (_attrs != _draft.attrs()) return true;
  if (_flags != _draft.flags()) return true;
  if (!compose_session_detail::sameFiles(_attachments, _draft.attachments())) return true;
  if (_groupId != _draft.groupId()) return true;
  return _templateId != _draft.templateId();
}

// With a known identity an address is read relative to its primary address; without one it has to
// be complete to parse.
std::optional<FtnAddress> ComposeSession::parseAddress(const QString& trimmed) const {
  if (_options.server && _options.server->identity()) {
    return FtnAddress::tryParseRelative(trimmed, _options.server->identity()->primary());
  }
  return FtnAddress::tryParse(trimmed);
}

// An address that does not parse is kept as raw text, so saving a draft does not lose what was
// typed. An empty address gives neither a parsed nor a raw one.
Draft ComposeSession::currentDraft() const {
  const QString address = _address.trimmed();
  const std::optional<FtnAddress> parsed = parseAddress(address);
  std::optional<QString> raw;
  if (!parsed && !address.isEmpty()) raw = address;
  return draftWith(MessageAddressee(_to.trimmed(), parsed, raw), _subject.trimmed(),
                   renderedBody());
}

// Starts from the draft as opened, which never changes, and lays the session's values over it.
// Fields not named here, such as the id and the reply reference, carry over.
Draft ComposeSession::draftWith(MessageAddressee to, QString subject, QString text) const {
  return _draft.copyWith(
      {.to = std::move(to),
       .subject = std::move(subject),
       .text = std::move(text),
       .groupId = _groupId,
       .sendUtf8 = _sendUtf8,
       .omitSignature = _omitSignature,
       .attrs = _attrs,
       .flags = _flags,
       .attachments = _attachments,
       .templateId = std::optional<std::optional<qint64>>(std::in_place, _templateId)});
}

void ComposeSession::setOp(ComposeOp op) {
  _op = op;
  emit changed();
}

void ComposeSession::snack(const QString& text) {
  _ports.ui.showSnack(ComposeSnack{text});
}

QDateTime ComposeSession::now() const {
  return _options.clock ? _options.clock() : QDateTime::currentDateTime();
}

const AppLocalizations& ComposeSession::texts() const {
  return _options.texts ? *_options.texts : lookupAppLocalizations(QStringLiteral("en"));
}

// ---- Files --------------------------------------------------------------------------------------

bool ComposeSession::canStage(const std::optional<Group>& targetGroup) const {
  return _options.attachmentsRoot && _options.server &&
         _options.server->kind() == ServerKind::ftn && targetGroup &&
         targetGroup->kind() == GroupKind::netmail;
}

// Decides who owns a copy. A file the opened draft lists may still be needed by the stored draft;
// any other was staged by this session and can be deleted as soon as it is dropped.
bool ComposeSession::listedAtOpening(const QString& storedRel) const {
  for (const DraftFile& f : _draft.attachments()) {
    if (f.storedRel() == storedRel) return true;
  }
  return false;
}

// The first file saves the typed subject and later ones leave that saved value alone. With the
// subject "Hi", files named a.zip and b.zip make it "a.zip b.zip", and removing both brings "Hi"
// back. It sends no signal; the callers do so once their change is complete.
void ComposeSession::syncSubjectToAttachments() {
  if (!_attachments.isEmpty()) {
    if (!_subjectBeforeFiles) _subjectBeforeFiles = _subject;
    QStringList names;
    for (const DraftFile& f : _attachments) names.append(f.wireName());
    _subject = names.join(u' ');
  } else if (_subjectBeforeFiles) {
    _subject = *_subjectBeforeFiles;
    _subjectBeforeFiles.reset();
  }
}

QCoro::Task<> ComposeSession::stageAttachment(PickedFile file) {
  if (!_options.attachmentsRoot) co_return;
  if (_attachments.size() >= kMaxDraftFiles) {
    snack(texts().composeAttachmentsTooMany(kMaxDraftFiles));
    co_return;
  }
  QPointer<ComposeSession> self(this);
  const QString baseName = pickedFileBaseName(file.path);
  // The closure holds a copy of the file, not the session, since it runs on another thread and the
  // session may be gone by then.
  std::function<qint64()> readLength = [file]() { return pickedFileLength(file); };
  const qint64 length = co_await offThread<qint64>(std::move(readLength));
  if (!self || gone()) co_return;
  if (length > kMaxDraftFileBytes) {
    snack(texts().composeAttachmentTooLarge(baseName, kMaxDraftFileMib));
    co_return;
  }
  const QString wireName = attachWireName(baseName, _attachments);
  // The id is made for the first file and then reused, so all files of this composer land in one
  // staging folder.
  if (_stagingId.isEmpty()) _stagingId = composeStagingId(now());
  const QString storedRel =
      draftStagingDir(_draft.serverId(), _stagingId) + QStringLiteral("/") + wireName;
  const QString target = safeJoin(*_options.attachmentsRoot, storedRel);

  // The limit is enforced again during the copy, because the file can grow after its length was
  // read.
  std::function<qint64()> copy = [file, target]() {
    return copyPickedFileCapped(file, target, kMaxDraftFileBytes);
  };
  bool tooLarge = false;
  qint64 copied = 0;
  // Only the size error is handled here. Any other failure leaves the coroutine before the file is
  // listed, and attachDropped shows it when the file came from a drop.
  try {
    copied = co_await offThread<qint64>(std::move(copy));
  } catch (const AttachTooLargeError&) {
    tooLarge = true;
  }
  if (!self || gone()) {
    // Nothing will list the copy: remove it rather than leave it behind.
    if (!tooLarge) QFile::remove(target);
    co_return;
  }
  if (tooLarge) {
    snack(texts().composeAttachmentTooLarge(baseName, kMaxDraftFileMib));
    co_return;
  }
  _attachments.append(DraftFile(wireName, storedRel, copied));
  syncSubjectToAttachments();
  emit changed();
  _ports.ui.hideSnack();
  snack(texts().composeAttachmentStaged(wireName));
}

void ComposeSession::removeAttachment(const DraftFile& file) {
  if (busy()) return;
  qsizetype index = -1;
  for (qsizetype i = 0; i < _attachments.size(); ++i) {
    if (compose_session_detail::sameFile(_attachments[i], file)) index = i;
  }
  if (index < 0) return;
  const DraftFile removed = _attachments[index];
  // The stored draft still lists this file, so its copy is only noted for deletion after a commit.
  // A copy staged here is deleted at once, unless its path cannot be joined to the attachments
  // folder.
  if (listedAtOpening(removed.storedRel())) {
    _droppedFiles.append(removed);
  } else if (_options.attachmentsRoot) {
    if (auto path = trySafeJoin(*_options.attachmentsRoot, removed.storedRel())) {
      QFile::remove(*path);
    }
  }
  _attachments.removeAt(index);
  syncSubjectToAttachments();
  emit changed();
}

// The list and the flow are taken by value so that the coroutine's frame keeps them, and whatever
// the flow captured, alive across the waits.
QCoro::Task<> ComposeSession::attachDropped(QList<PickedFile> files,
                                            std::function<QCoro::Task<>(PickedFile)> flow,
                                            bool isTop) {
  if (busy() || files.isEmpty() || !isTop) co_return;
  QPointer<ComposeSession> self(this);
  _attaching = true;
  emit changed();
  for (const PickedFile& file : files) {
    if (!self || gone()) break;
    std::exception_ptr failure;
    try {
      co_await flow(file);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure && !gone()) {
      snack(texts().commonError(pickedFileBaseName(file.path) + QStringLiteral(": ") +
                                exceptionText(failure)));
    }
  }
  if (!self) co_return;
  // The flag is cleared even on a disposed session; only the signal is left out then.
  _attaching = false;
  if (!gone()) emit changed();
}

void ComposeSession::deleteBlobs(const QList<DraftFile>& files) {
  if (!_options.attachmentsRoot || files.isEmpty()) return;
  // The helper takes a whole draft, so it gets a copy that lists just the files to delete.
  deleteDraftAttachmentBlobs(*_options.attachmentsRoot, _draft.copyWith({.attachments = files}));
}

void ComposeSession::deleteDroppedBlobs() {
  if (!_options.attachmentsRoot || _droppedFiles.isEmpty()) return;
  deleteBlobs(_droppedFiles);
  // Emptying the list makes a second call harmless: saveDraft deletes these files, and the
  // disposal after it comes through here again.
  _droppedFiles.clear();
}

// After a confirmed discard this runs twice, once from discard() and once at disposal, so the
// deletion has to cope with files that are already gone.
void ComposeSession::dropUnsavedStaging() {
  QList<DraftFile> unsaved;
  for (const DraftFile& f : _attachments) {
    if (!listedAtOpening(f.storedRel())) unsaved.append(f);
  }
  deleteBlobs(unsaved);
}

// ---- Lifecycle ----------------------------------------------------------------------------------

QCoro::Task<> ComposeSession::saveDraft() {
  if (busy()) co_return;
  setOp(ComposeOp::saving);
  QPointer<ComposeSession> self(this);
  // The draft is captured before the wait. Text typed while the save is running is not part of it.
  const Draft draft = currentDraft().copyWith({.savedAt = now()});
  std::exception_ptr failure;
  _storing = true;
  try {
    // A draft first saved after its message was queued keeps the record of that.
    if (_queuedOwed && draft.id() == 0) {
      auto storing = _ports.drafts.insertQueued(draft, *_queuedOwed);  // named for co_await
      co_await storing;
    } else {
      co_await _ports.drafts.upsert(draft);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    // Comes before the check for disposal, since a session disposed during the wait left its
    // clean-up to this call.
    storingEnded();
    if (gone()) co_return;
    setOp(ComposeOp::idle);
    snack(texts().composeSaveFailed(exceptionText(failure)));
    co_return;
  }
  // Must be set before storingEnded(), because a postponed clean-up chooses by it which files to
  // delete. If a file of the opened draft was removed, its copy goes now; after a failed save it
  // would have stayed.
  _committed = true;
  deleteDroppedBlobs();
  storingEnded();
  if (gone()) co_return;
  snack(texts().composeSavedToDrafts());
  close();
}

QCoro::Task<> ComposeSession::discard() {
  if (busy()) co_return;
  // An unedited session has no staged copies to drop: a listed one would count as an edit, and
  // removing it from the list deletes it.
  if (edited()) {
    QPointer<ComposeSession> self(this);
    const bool confirmed = co_await _ports.ui.confirmDiscard();
    if (!self || gone() || !confirmed) co_return;
    dropUnsavedStaging();
  }
  close();
}

void ComposeSession::close() {
  _ports.ui.close();
}

void ComposeSession::dispose() {
  if (_disposed) return;
  _disposed = true;
  // Whether the draft gets stored or queued is not known yet: decide once it is.
  if (_storing) {
    _cleanUpWhenStored = true;
    return;
  }
  cleanUpStaging();
}

// Has to follow each awaited store call, on success and on failure, once _committed has its final
// value. It runs the clean-up that dispose() put off, if there was one.
void ComposeSession::storingEnded() {
  _storing = false;
  if (!_cleanUpWhenStored) return;
  _cleanUpWhenStored = false;
  cleanUpStaging();
}

// After a commit the stored draft or the queue owns the listed files, so only the dropped ones go.
// Without a commit the opened draft's files stay and this session's own staged copies go.
void ComposeSession::cleanUpStaging() {
  if (_committed) {
    deleteDroppedBlobs();
  } else {
    dropUnsavedStaging();
  }
}

// ---- Sending ------------------------------------------------------------------------------------

QCoro::Task<> ComposeSession::send() {
  if (busy()) co_return;
  setOp(ComposeOp::sending);
  QPointer<ComposeSession> self(this);
  std::exception_ptr failure;
  try {
    co_await sendLatched();
  } catch (...) {
    failure = std::current_exception();
  }
  if (self && !gone() && _op == ComposeOp::sending) {
    _op = ComposeOp::idle;
    _sendSpinner = false;
    emit changed();
  }
  if (failure) std::rethrow_exception(failure);
}

// Runs the checks in order: subject, netmail address, file request, user content terms,
// overquoting. Each can end the send with the composer still open, and nothing is stored until all
// have passed.
QCoro::Task<> ComposeSession::sendLatched() {
  ComposeService* service = _ports.service;
  if (!service) co_return;
  if (_queuedNotice && _draft.id() == 0) {
    // The message is in the spool already and no saved draft records it: queueing it again
    // would send it twice. A saved draft carries that record, and the service only finishes it.
    snack(*_queuedNotice);
    co_return;
  }
  const QString subject = _subject.trimmed();
  if (subject.isEmpty()) {
    snack(texts().composeSubjectRequired());
    co_return;
  }
  QPointer<ComposeSession> self(this);
  const std::optional<Group> group = co_await _ports.groups.getById(_groupId);
  if (!self || gone()) co_return;

  std::optional<FtnAddress> destination;
  // A group that is not netmail, or was not found, skips the address checks, and the message then
  // goes out without a destination address.
  if (group && group->kind() == GroupKind::netmail) {
    const QString typed = _address.trimmed();
    destination = parseAddress(typed);
    if (!destination) {
      snack(texts().composeNetmailAddressInvalid());
      co_return;
    }
    const QString formatted = destination->format();
    // Puts the complete form into the field, so a short address typed there is shown as the one
    // the message really goes to.
    if (typed != formatted) setAddressText(formatted);
    const std::optional<FtnAddress> uplink =
        _options.server ? _options.server->uplink() : std::nullopt;
    // The bit is tested on its own, so other attributes do not matter: 0x0801 also counts as a
    // file request. Only a request addressed to the server's own uplink is refused.
    if ((_attrs & compose_session_detail::kFileRequestBit) && uplink &&
        uplink->matches(*destination)) {
      snack(texts().composeFileRequestToBoss());
      co_return;
    }
  }

  syncPartsFromText();
  // Captures the address of the UI object rather than the session, so the callback does not depend
  // on the session's lifetime.
  UgcTermsDialog showTerms = [ui = &_ports.ui]() { return ui->showUgcTerms(); };
  const bool agreed = co_await acceptUgcTermsIfNeeded(_ports.prefs, std::move(showTerms));
  if (!self || gone() || !agreed) co_return;
  const bool go = co_await handleOverquotingAtSend();
  if (!self || gone() || !go) co_return;
  // Brings the field in line with what is sent: UUE blocks moved out of it and deleted quotes
  // disappear from the text in one undo step.
  const QString shown = fieldRender(_fieldParts);
  if (bodyText() != shown) setBodyKeepingCursor(shown);

  _sendSpinner = true;
  // Set ahead of the queueing and taken back if that fails. A disposal in between only postpones
  // the clean-up, so the early value deletes nothing by itself.
  _committed = true;
  emit changed();
  const Draft draft =
      draftWith(MessageAddressee(_to.trimmed(), destination), subject, _parts.render());
  // These are copied to locals because the steps after the queueing run even if the session has
  // been destroyed by then. The engine and the settings store must outlive this coroutine.
  SyncEngine* engine = _ports.engine;
  PrefsStore& prefs = _ports.prefs;
  const std::function<void(qint64)> invalidateOutboxCount = _ports.invalidateOutboxCount;
  const qint64 serverId = draft.serverId();

  std::exception_ptr failure;
  _storing = true;
  try {
    co_await service->queueForSend(draft);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!self) co_return;
    // Nothing was queued: leaving now follows the rules of an unsaved screen, so the stored
    // draft keeps every file it lists.
    _committed = false;
    storingEnded();
    if (gone()) co_return;
    if (const std::optional<compose_session_detail::QueuedIncomplete> notKept =
            compose_session_detail::queuedIncomplete(failure)) {
      // Queued, but its text is kept nowhere else: the composer stays with it and its draft.
      _queuedNotice = texts().composeQueuedNotKept(notKept->text);
      // A saved draft needs no copy of this, since its stored record already says that the message
      // is queued. For an unsaved one saveDraft hands it to insertQueued.
      if (_draft.id() == 0) _queuedOwed = notKept->owed;
      if (invalidateOutboxCount) invalidateOutboxCount(serverId);
      sendQueuedNow(engine, prefs, serverId);
      snack(*_queuedNotice);
      co_return;
    }
    std::optional<QString> area;
    if (_ports.postingAddressUnknownArea) area = _ports.postingAddressUnknownArea(failure);
    snack(area ? texts().composeSynchronetAddressUnknown(*area)
               : texts().composeQueueFailed(exceptionText(failure)));
    co_return;
  }

  // The message is queued whether or not the session still exists, so the count and the sending go
  // on; only the notice and the closing need a live screen.
  if (self) storingEnded();
  if (invalidateOutboxCount) invalidateOutboxCount(serverId);
  const bool sendNow = engine && prefs.sendImmediately();
  sendQueuedNow(engine, prefs, serverId);
  if (!self || gone()) co_return;
  ComposeSnack done{sendNow ? texts().composeSendingSnack() : texts().composeQueuedSnack()};
  // With an engine but no immediate sending, the notice offers to start the exchange. Its action
  // captures just the engine and the server id, because the notice can stay on screen after the
  // session has closed.
  if (engine && !sendNow) {
    done.actionLabel = texts().composeSyncNowAction();
    done.action = [engine, serverId]() {
      try {
        auto ignored = engine->enqueue(serverId);
        (void)ignored;
      } catch (...) {}
    };
    done.persistentForAccessibility = true;
  }
  _ports.ui.showSnack(done);
  close();
}

// Returns whether the send may go on. It reads _fieldParts, so syncPartsFromText must have run
// before it, and a deletion here also updates _parts, which sendLatched renders afterwards.
QCoro::Task<bool> ComposeSession::handleOverquotingAtSend() {
  const OverquotingAction action = _ports.prefs.overquotingAction();
  const int threshold = _ports.prefs.overquotingThreshold();
  if (action == OverquotingAction::none || !_fieldParts.containsOverquoting(threshold)) {
    co_return true;
  }
  if (action == OverquotingAction::autoDelete) {
    deleteFieldOverquoting(threshold);
    co_return true;
  }
  QPointer<ComposeSession> self(this);
  const std::optional<OverquoteChoice> choice = co_await _ports.ui.askOverquoting(threshold);
  // A dismissed question stops the send and leaves the text as it was. Choosing to send as is
  // falls through to true without a deletion.
  if (!self || gone() || !choice) co_return false;
  if (*choice == OverquoteChoice::deleteLines) deleteFieldOverquoting(threshold);
  co_return true;
}

// ---- Wire probe ---------------------------------------------------------------------------------

std::optional<ComposeWireVerdict> ComposeSession::wireVerdict(
    const std::optional<Group>& group, const std::optional<ComposeTemplate>& tmpl,
    bool replyInParentCharset) {
  std::optional<ComposeProbeInput> input = wireProbeInput(group, tmpl, replyInParentCharset);
  if (!input) return std::nullopt;
  // The probe gets the field's text alone, so UUE parts held apart have no influence on the
  // verdict.
  input->body = bodyText();
  return _probe.verdictFor(*input);
}

std::optional<ComposeProbeInput> ComposeSession::wireProbeInput(
    const std::optional<Group>& group, const std::optional<ComposeTemplate>& tmpl,
    bool replyInParentCharset) const {
  if (!_options.server || _options.server->kind() != ServerKind::ftn || !group || !tmpl) {
    return std::nullopt;
  }
  // The answered message's charset takes part only when the setting asks for it. The empty first
  // argument is the body, which the caller fills in.
  return ComposeProbeInput::of(QString(), *group, _omitSignature,
                               replyInParentCharset ? _parentCharset : std::nullopt, _sendUtf8,
                               *_options.server, _subject.trimmed(), *tmpl, _to.trimmed());
}

void ComposeSession::rememberWireVerdict(ComposeProbeInput input, ComposeWireVerdict verdict) {
  _probe.remember(std::move(input), std::move(verdict));
}

}  // namespace lw
