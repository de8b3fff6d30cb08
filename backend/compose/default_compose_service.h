// The compose service: prepares drafts for a new message, a reply or a forward, queues a
// finished draft for sending (rendered for its server's transport, spooled with its files, a
// local copy filed, the draft deleted, the addressee collected) and queues areafix requests.
//
// Built once by the backend over explicit ports (the plain message repository, not the display
// decorators, so the service's writes record no flag changes) and published through
// composeServiceProvider (compose_service_provider.h). Replies and forwards read the answered
// message as the reader shows it (ComposeServiceOptions::shownMessages).
//
// Renderers are looked up by server kind and built on their first use; FTN is built in, the NNTP
// and SMTP renderers are handed in as factories by the subsystems that own them. Relative paths
// from storage are joined under their roots through safeJoin; attached files are copied and moved
// on a worker thread. Every step runs on the user-interface thread otherwise; the service keeps
// no state between calls except the renderers: what a queued draft still owes is stored with it.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "core/compose/compose_service.h"
#include "core/compose/draft_edits.h"
#include "core/ports/outbound_rendering.h"
#include "core/ports/repositories.h"
#include "core/render/pipe_colours.h"

namespace lw {

// The stores the service reads and writes; they must outlive it.
struct ComposeServicePorts {
  ServerRepository& servers;
  ComposeTemplateRepository& templates;
  GroupRepository& groups;
  MessageRepository& messages;
  DraftRepository& drafts;
  SpoolRepository& spool;
  AttachmentRepository& attachments;
  AddressBookRepository& addressBook;
  DupeIndex& dupeIndex;
  SyncStateStore& syncState;
};

// The settings that quoting and reply subjects read, taken afresh at every call.
struct ComposeSettings {
  int wrapLineSize = 72;
  bool quoteUnwrap = true;
  ReplyReMode replyRe = ReplyReMode::off;
  bool replyInParentCharset = true;
  // The attribution of a reply whose template has no quote header, with its tokens unexpanded:
  // the user-interface language's "{from} wrote:".
  QString stockAttribution = QStringLiteral("{from} wrote:");
};

using OutboundRendererFactory = std::function<std::unique_ptr<OutboundRenderer>()>;

struct ComposeServiceOptions {
  // "<support>/attachments" and "<support>/spool".
  QString attachmentsRoot;
  QString spoolRoot;
  // The local wall-clock time; the system's when empty.
  std::function<QDateTime()> clock;
  // MSGID serials; monotonicFtnSerial when empty.
  std::function<QString()> serial;
  // The pipe policy a message is shown with; `never` when empty.
  std::function<PipePolicy(qint64 messageId)> pipePolicy;
  // The defaults when empty.
  std::function<ComposeSettings()> settings;
  // The repository the reader shows messages through. A reply and a forward take the answered
  // message's subject, names and body from it, so they follow the repair of mis-decoded text
  // that the user chose for that message; the stored message stays as it came. The plain
  // repository when empty.
  std::shared_ptr<MessageRepository> shownMessages;
  // The PID, tearline, User-Agent or X-Mailer of what is sent; appWireIdent() when empty.
  QString toolIdentity;
  // Renderers by server kind; an FTN renderer over the dupe index is added when none is given.
  std::map<ServerKind, OutboundRendererFactory> renderers;
};

class DefaultComposeService : public ComposeService {
 public:
  DefaultComposeService(ComposeServicePorts ports, ComposeServiceOptions options);

  QCoro::Task<Draft> prepareNew(qint64 groupId) override;
  QCoro::Task<Draft> prepareReply(qint64 messageId, ReplyOptions options = {}) override;
  QCoro::Task<Draft> prepareForward(qint64 messageId, qint64 groupId) override;
  // Fails, with nothing written, on: "Draft targets a missing server/group", "Cannot post into
  // <group> (<kind>)", "attachment <wire name> is no longer staged", the renderer's refusal and
  // "outbound spool collision: <name> already queued" (every spool name of the message is checked
  // before the first is written). Once the artefact's spool entry is recorded the message is
  // queued, and a saved draft records so with itself (QueuedDraft); every later failure (local
  // copy, binding files, dupe index, deleting the draft) is written as a "larkwing: " line to
  // standard error and to the diagnostics log. The saved draft is deleted only once the local
  // copy is stored with its files bound: when storing or binding failed it stays with its record,
  // the remaining steps run, and the call fails with a QueuedIncompleteError naming that failure.
  // Sending a draft with such a record, in this run or a later one, queues nothing: it stores the
  // recorded local copy when that is still missing, binds the files still unbound and then
  // deletes the draft. A failure of the dupe index or of deleting the draft only reports (a draft
  // left by a failed deletion keeps its record and, sent again, only goes).
  QCoro::Task<> queueForSend(Draft draft) override;
  QCoro::Task<> queueAreafix(qint64 serverId, AreafixRequest request) override;

 private:
  QCoro::Task<ComposeTemplate> resolveTemplate(const ServerConfig* server, const Group* group,
                                               std::optional<qint64> draftPick);
  QCoro::Task<std::optional<ForwardProvenance>> forwardProvenance(ServerConfig server,
                                                                  qint64 messageId);
  QCoro::Task<> queueRendered(ServerConfig server, Group group, Draft draft);
  // The steps after spooling: the local copy and the sent files; answers the failure that kept
  // them from being kept. `queued` learns the stored copy's id.
  QCoro::Task<std::optional<QString>> keepQueued(qint64 serverId, qint64 draftId,
                                                 QueuedDraft& queued, QString what);
  // Deletes a saved draft whose message is kept, else records what it still owes.
  QCoro::Task<> settleQueued(qint64 draftId, QueuedDraft queued, std::optional<QString> notKept,
                             QString what);
  QCoro::Task<> finishQueued(Draft draft, QueuedDraft queued);
  QCoro::Task<> bindSentAttachments(qint64 serverId, qint64 messageId, QList<DraftFile> files);
  QCoro::Task<> collectAddressee(MessageAddressee to);
  OutboundRenderer& rendererFor(ServerKind kind);
  ComposeSettings settings() const;
  QDateTime now() const;
  // Where a reply or forward reads the message it answers or carries.
  MessageRepository& shownMessages() const;

  ComposeServicePorts _ports;
  ComposeServiceOptions _options;
  std::map<ServerKind, std::unique_ptr<OutboundRenderer>> _renderers;
};

// Removes a draft's staged files under the attachments root, then their folders when empty.
// File-system errors are ignored; unsafe stored paths are skipped.
void deleteDraftAttachmentBlobs(const QString& attachmentsRoot, const Draft& draft);

// Moves a staged file to its place among a sent message's files, replacing a file already
// there; when the move fails (another volume) the file is copied and the staged file removed only
// once the copy is complete. Answers the size of the placed file; FileWriteError when neither
// worked (the staged file is left alone then). Blocking: call it on a worker thread.
qint64 placeSentAttachment(const QString& staged, const QString& target);

// Writes "larkwing: <text>" to standard error and records the text in the diagnostics log.
void reportComposeFailure(const QString& text);

}  // namespace lw
