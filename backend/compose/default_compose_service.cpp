/*
 * Prepares new, reply and forward drafts and turns finished drafts and areafix requests into files
 * of the outbound spool. The prepare methods read the repositories and return a Draft without
 * saving it; queueForSend either sends a draft through queueRendered or, when its message is
 * already queued, lets finishQueued do the remaining steps. Spooling the message itself is the
 * dividing point: a failure before it throws and the message is not queued, a failure after it is
 * reported while the other steps go on. The QueuedDraft record carries the progress across that
 * point, and keepQueued has to run before settleQueued because it fills in the id of the stored
 * copy.
 */
#include "backend/compose/default_compose_service.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

#include "backend/compose/areafix_request.h"
#include "backend/compose/compose_texts.h"
#include "backend/diagnostics/diagnostics_log.h"
#include "core/compose/compose_template.h"
#include "core/compose/message_parts.h"
#include "core/compose/quote_excision.h"
#include "core/model/sent_group.h"
#include "core/model/wire_identity.h"
#include "core/render/gateway_footers.h"
#include "core/runtime/atomic_file.h"
#include "core/runtime/enum_names.h"
#include "core/runtime/errors.h"
#include "core/runtime/naive_date_time.h"
#include "core/runtime/off_thread.h"
#include "core/runtime/private_files.h"
#include "core/runtime/safe_join.h"
#include "core/runtime/uncaught.h"
#include "core/text/text.h"
#include "ftn/areafix_dialects/areafix_reply_view.h"
#include "ftn/ftn_outbound.h"
#include "ftn/outbound_spool.h"
#include "ftn/outgoing_message.h"
#include "ftn/wire_text.h"
#include "sync/outbound_enqueue.h"

namespace lw {

namespace {
namespace default_compose_service_detail {

// 65536 bytes per read, so copying a large attachment doesn't load it whole into memory.
constexpr qint64 kCopyChunk = 1 << 16;

void makeDirectory(const QString& dir) {
  if (QFileInfo(dir).isDir()) return;
  if (!QDir().mkpath(dir)) throw FileWriteError(QStringLiteral("cannot create folder ") + dir);
}

// Copies `source` to `target` through a private temporary file; returns the copy's size.
qint64 copyFile(const QString& source, const QString& target, bool replaceExisting) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) {
    throw FileWriteError(QStringLiteral("cannot read ") + source + QStringLiteral(": ") +
                         in.errorString());
  }
  // With replaceExisting false the writer is told not to take the place of a file already at the
  // target; the spool copy relies on this, while placing a sent file asks for replacement.
  AtomicWriteOptions options;
  options.replaceExisting = replaceExisting;
  AtomicFileWriter out(target, options);
  qint64 total = 0;
  for (;;) {
    const QByteArray chunk = in.read(kCopyChunk);
    if (chunk.isEmpty()) break;
    out.write(chunk);
    total += chunk.size();
  }
  // An empty chunk means either the end of the file or a read error, and only this check tells
  // them apart. It has to come before commit, or a copy cut short would be put in place as if it
  // were whole.
  if (in.error() != QFileDevice::NoError) {
    throw FileWriteError(QStringLiteral("cannot read ") + source + QStringLiteral(": ") +
                         in.errorString());
  }
  out.commit();
  return total;
}

// Copies a staged file into the spool under a name nobody holds yet.
qint64 copyIntoSpool(const QString& source, const QString& target) {
  const QString dir = QFileInfo(target).absolutePath();
  if (!QFileInfo(dir).isDir() && !makePrivateFolders(dir))
    throw FileWriteError(QStringLiteral("cannot create folder ") + dir);
  // queueRendered has checked the name before, but another file could have taken it since then;
  // refusing to replace covers that gap.
  return copyFile(source, target, false);
}

// Moves the staged file over the target (replacing what stands there), copying when the move
// fails (another volume); the staged file goes only once its content is in place. Answers the
// size the file has at the target.
qint64 placeSentFile(const QString& staged, const QString& target) {
  // The folder comes first because the move and the fallback copy both write into it; a message's
  // first sent file usually finds no folder yet.
  makeDirectory(QFileInfo(target).absolutePath());
  try {
    moveFileDurably(staged, target, true);
  } catch (const FileWriteError&) {
    // If this copy throws as well, the exception leaves before the removal below, so the staged
    // file is still there for another attempt.
    copyFile(staged, target, true);
    QFile::remove(staged);  // the copy is in place; a staged leftover is only clutter
  }
  return QFileInfo(target).size();
}

// Two names are kept: `filename` is the name in the spool, such as "att-<stem>-1-notes.txt", and
// `wireName` is the draft's name for the file. The stem as groupId is the same value queueRendered
// gives the packet's entry, which ties the files to their message.
SpoolEntry attachedFileEntry(qint64 serverId, const QString& name, const QString& wireName,
                             const QString& stem, qint64 size, const QDateTime& at) {
  return SpoolEntry(SpoolEntry::Fields{
      .serverId = serverId,
      .direction = SpoolDirection::outbound,
      .wireName = wireName,
      .groupId = stem,
      .kind = SpoolFileKind::file,
      .filename = name,
      .sizeBytes = size,
      .receivedAt = at,
      .status = SpoolStatus::received,
      .tossProgress = 0,
  });
}

// A template text with its tokens expanded and stray control characters removed.
QString expandTemplate(const QString& text, const QMap<QString, QString>& tokens) {
  if (text.isEmpty()) return QString();
  // Expanding comes before cleaning, so control characters that arrive inside a token's value, for
  // example in a subject or a name, are removed along with those of the template.
  return sanitizeTemplateText(expandComposeTokens(text, tokens));
}

QString primaryAddressText(const std::optional<ServerConfig>& server) {
  if (!server || !server->identity()) return QString();
  return server->identity()->primary().format();
}

Draft preparedDraft(qint64 serverId, qint64 groupId, MessageAddressee to, QString subject,
                    QString text) {
  Draft::Fields f;
  f.serverId = serverId;
  f.groupId = groupId;
  f.to = std::move(to);
  f.subject = std::move(subject);
  f.text = std::move(text);
  f.attrs = 1;
  return Draft(std::move(f));
}

// No body, no extras and no such kludge all give an empty string, so callers test with isEmpty
// alone. A kludge that is present but empty looks the same as an absent one.
QString kludgeValue(const std::optional<MessageBody>& body, const QString& name) {
  if (!body || !body->extras()) return QString();
  return body->extras()->kludge(name).value_or(QString());
}

// Names an areafix robot answers to, compared as the robots read them.
bool addressedToRobot(const QString& toName, const ServerConfig& server) {
  // Either test is enough: the general check for robot names, or the name configured for this
  // server, compared without regard to ASCII case and to spaces around the addressee.
  if (isAreafixSender(toName)) return true;
  return asciiLowerCase(trimText(toName)) == asciiLowerCase(server.areafixRobotName());
}

void writeStandardError(const QString& text) {
  // The text is passed as an argument and not as the format, so a percent sign in a file name or
  // error message is printed as it stands.
  std::fprintf(stderr, "larkwing: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

}  // namespace default_compose_service_detail
}  // namespace

using namespace default_compose_service_detail;

// Makes the helper callable from other source files, which can't reach into the unnamed namespace.
qint64 placeSentAttachment(const QString& staged, const QString& target) {
  return placeSentFile(staged, target);
}

// Puts the failure both on standard error and in the diagnostics log. The prefix is added for the
// log alone, as writeStandardError adds its own.
void reportComposeFailure(const QString& text) {
  writeStandardError(text);
  DiagnosticsLog::record(QStringLiteral("larkwing: ") + text);
}

// Works in two passes, files first and folders afterwards, since a folder can go only once it is
// empty. Paths that trySafeJoin doesn't resolve are skipped, and a file that can't be removed is
// left without an error.
void deleteDraftAttachmentBlobs(const QString& attachmentsRoot, const Draft& draft) {
  QStringList dirs;
  for (const DraftFile& f : draft.attachments()) {
    const qsizetype slash = f.storedRel().lastIndexOf(u'/');
    // "server_3/drafts/ab/x.bin" notes the folder "server_3/drafts/ab", once however many files
    // share it. A path without a folder part notes nothing, so the attachments root isn't a
    // candidate for removal.
    if (slash > 0 && !dirs.contains(f.storedRel().left(slash))) dirs << f.storedRel().left(slash);
    if (const std::optional<QString> path = trySafeJoin(attachmentsRoot, f.storedRel())) {
      if (QFileInfo::exists(*path)) QFile::remove(*path);
    }
  }
  for (const QString& dir : dirs) {
    const std::optional<QString> path = trySafeJoin(attachmentsRoot, dir);
    if (!path) continue;
    QDir d(*path);
    // Hidden and system entries count as content too, so a folder that still holds anything beyond
    // this draft's listed files stays.
    if (d.exists() &&
        d.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
      QDir().rmdir(*path);
  }
}

// Fills each option the caller left empty, so the other methods can call the clock, serial source,
// pipe policy and settings without testing them.
DefaultComposeService::DefaultComposeService(ComposeServicePorts ports,
                                             ComposeServiceOptions options)
    : _ports(ports), _options(std::move(options)) {
  if (!_options.clock) _options.clock = [] { return QDateTime::currentDateTime(); };
  if (!_options.serial) _options.serial = [] { return monotonicFtnSerial(); };
  if (!_options.pipePolicy) _options.pipePolicy = [](qint64) { return PipePolicy::never; };
  if (!_options.settings) _options.settings = [] { return ComposeSettings{}; };
  if (_options.toolIdentity.isEmpty()) _options.toolIdentity = appWireIdent();
  // A caller's own FTN renderer wins. The default factory copies the tool name, clock and serial
  // source, so their defaults have to be set above this point. The dupe index is held by plain
  // pointer and must outlive the renderers built from it.
  if (!_options.renderers.count(ServerKind::ftn)) {
    DupeIndex* dupes = &_ports.dupeIndex;
    const QString tool = _options.toolIdentity;
    const std::function<QDateTime()> clock = _options.clock;
    const std::function<QString()> serial = _options.serial;
    _options.renderers[ServerKind::ftn] = [dupes, tool, clock, serial] {
      return std::make_unique<FtnOutboundRenderer>(*dupes, tool, clock, serial);
    };
  }
}

ComposeSettings DefaultComposeService::settings() const {
  return _options.settings();
}

QDateTime DefaultComposeService::now() const {
  return _options.clock();
}

// Replies and forwards are prepared from this repository, which the options may replace. Queueing
// reads _ports.messages directly, so an id taken from the shown messages has to mean the same
// message there.
MessageRepository& DefaultComposeService::shownMessages() const {
  return _options.shownMessages ? *_options.shownMessages : _ports.messages;
}

// Builds a renderer on the first send to a server kind and keeps it for later ones, so any state
// inside it is shared between sends. The reference stays valid because the map holds a pointer and
// the object itself doesn't move. A kind without a factory throws before anything is written.
OutboundRenderer& DefaultComposeService::rendererFor(ServerKind kind) {
  auto built = _renderers.find(kind);
  if (built != _renderers.end()) return *built->second;
  auto factory = _options.renderers.find(kind);
  if (factory == _options.renderers.end() || !factory->second) {
    throw StateError(QStringLiteral("Sending to ") + enumName(kind) +
                     QStringLiteral(" servers is not available in this build"));
  }
  std::unique_ptr<OutboundRenderer> renderer = factory->second();
  OutboundRenderer& ref = *renderer;
  _renderers[kind] = std::move(renderer);
  return ref;
}

QCoro::Task<ComposeTemplate> DefaultComposeService::resolveTemplate(
    const ServerConfig* server, const Group* group, std::optional<qint64> draftPick) {
  const QList<ComposeTemplate> all = co_await _ports.templates.getAll();
  // An id that is negative or too large for int counts as no pick. A plain cast could turn
  // 4294967297 into 1 and quietly choose another template.
  std::optional<int> pick;
  if (draftPick && *draftPick >= 0 && *draftPick <= std::numeric_limits<int>::max())
    pick = static_cast<int>(*draftPick);
  co_return resolveComposeTemplateIn(all, server, group, pick);
}

// ---- preparing drafts

QCoro::Task<Draft> DefaultComposeService::prepareNew(qint64 groupId) {
  // An unknown group or server is no error here: the draft is still made, with server id 0 when
  // the group isn't found. queueForSend is where both have to exist.
  const std::optional<Group> group = co_await _ports.groups.getById(groupId);
  std::optional<ServerConfig> server;
  if (group) server = co_await _ports.servers.getById(group->serverId());
  // The pointers lead to locals of this coroutine, which live on while it is suspended, so they
  // are still valid when resolveTemplate resumes.
  auto resolving = resolveTemplate(server ? &*server : nullptr, group ? &*group : nullptr, {});
  const ComposeTemplate tmpl = co_await std::move(resolving);

  const bool netmail = group && group->kind() == GroupKind::netmail;
  // Netmail goes to one person, whom the user has yet to name; posts in other groups start out
  // addressed to "All".
  const QString to = netmail ? QString() : QStringLiteral("All");
  const QString area = group && group->kind() == GroupKind::echo ? group->name() : QString();
  const QString from = server ? server->userName() : QString();
  const QMap<QString, QString> tokens = composeTokenMap(
      area, from, primaryAddressText(server), to, NaiveDateTime::fromDateTime(now()), QString());
  co_return preparedDraft(group ? group->serverId() : 0, groupId, MessageAddressee(to), QString(),
                          expandTemplate(tmpl.greeting(), tokens));
}

// The steps build on each other: the author and source subject come first, then the reply group,
// the server that group belongs to and the template for both. Only then can the attribution and
// greeting be expanded. A missing parent throws, while a missing body gives an empty quote.
QCoro::Task<Draft> DefaultComposeService::prepareReply(qint64 messageId, ReplyOptions options) {
  const ComposeSettings config = settings();
  const std::optional<MessageSummary> parent = co_await shownMessages().getSummary(messageId);
  if (!parent) {
    throw StateError(QStringLiteral("Cannot reply to missing message ") +
                     QString::number(messageId));
  }
  const std::optional<MessageBody> body = co_await shownMessages().getBody(messageId);

  // Provenance is read only when the user asked to answer the first author of a forward. If the
  // message carries none, the choice falls through to the parent's recipient or sender, as in an
  // ordinary reply.
  const std::optional<ForwardProvenance> provenance =
      options.toOriginalSender ? forwardProvenanceOf(body ? &*body : nullptr) : std::nullopt;
  MessageAddressee to = provenance ? MessageAddressee(provenance->from(), provenance->origAddress())
                        : options.toRecipient ? parent->to()
                                              : parent->from();
  const QString author = provenance ? provenance->from() : parent->from().name();
  // A forward may carry no subject of its own; the subject of the forwarding message then takes
  // its place.
  const QString sourceSubject =
      provenance && !provenance->subject().isEmpty() ? provenance->subject() : parent->subject();

  const QList<QuoteRun> runs =
      quoteRunsForReply(body ? body->body().text() : QString(), _options.pipePolicy(messageId),
                        kludgeValue(body, QStringLiteral("SPLIT")), parent->subject());
  const QString quoted =
      MessageParts::replyRuns(author, runs, config.quoteUnwrap, config.wrapLineSize).render();

  // The reply group: netmail stays, echo stays unless answering a forward's first author; any
  // other group hands over to the server's Netmail group when it has one.
  const qint64 loadedId = options.targetGroup.value_or(parent->groupId());
  const std::optional<Group> loaded = co_await _ports.groups.getById(loadedId);
  std::optional<Group> replyGroup = loaded;
  if (loaded && !(loaded->kind() == GroupKind::netmail ||
                  (loaded->kind() == GroupKind::echo && !provenance))) {
    const QString netmailName = QStringLiteral("Netmail");
    const std::optional<Group> netmail =
        co_await _ports.groups.getByName(loaded->serverId(), netmailName);
    // The group was found by name alone, so its kind is checked too; a group of another kind
    // called "Netmail" leaves the reply where it was.
    if (netmail && netmail->kind() == GroupKind::netmail) replyGroup = netmail;
  }
  std::optional<ServerConfig> server;
  if (replyGroup) server = co_await _ports.servers.getById(replyGroup->serverId());
  // `loaded` is the parent's group unless the user picked another target. In that case the
  // parent's own group is fetched, because the attribution names the area the quoted text came
  // from and not the one the reply goes to.
  std::optional<Group> parentGroup = loaded;
  if (options.targetGroup && *options.targetGroup != parent->groupId()) {
    parentGroup = co_await _ports.groups.getById(parent->groupId());
  }
  auto resolving =
      resolveTemplate(server ? &*server : nullptr, replyGroup ? &*replyGroup : nullptr, {});
  const ComposeTemplate tmpl = co_await std::move(resolving);

  const bool replyIsEcho = replyGroup && replyGroup->kind() == GroupKind::echo;
  // Done before the greeting is expanded, since the greeting may contain the addressee's name.
  if (to.name().isEmpty() && replyIsEcho) to = MessageAddressee(QStringLiteral("All"));
  const QString subject = applyReplyRe(sourceSubject, config.replyRe);

  // The attribution is dated by the time the parent was written, else by its arrival.
  const NaiveDateTime parentTime =
      parent->writtenAt().value_or(NaiveDateTime::fromDateTime(parent->arrivedAt().toLocalTime()));
  // With provenance the area, address and addressee are all taken from it, even if one is empty,
  // so the attribution doesn't mix the first author's details with those of whoever forwarded the
  // message.
  const QString attributionArea = provenance ? provenance->area()
                                  : parentGroup && parentGroup->kind() == GroupKind::echo
                                      ? parentGroup->name()
                                      : QString();
  const QString attributionAddress = provenance             ? provenance->orig()
                                     : parent->from().ftn() ? parent->from().ftn()->format()
                                                            : QString();
  const QString attributionTo = provenance ? provenance->to() : parent->to().name();
  // A quote header in the template takes precedence; the attribution from the settings serves when
  // the template has none.
  const QString header =
      tmpl.quoteHeader().isEmpty() ? config.stockAttribution : tmpl.quoteHeader();
  // The attribution gets the source subject without the reply prefix, whereas the greeting below
  // gets the new subject and the current time, as it speaks for the reply.
  const QString attribution =
      expandTemplate(header, composeTokenMap(attributionArea, author, attributionAddress,
                                             attributionTo, parentTime, sourceSubject));
  const QString greeting = expandTemplate(
      tmpl.replyGreeting(),
      composeTokenMap(replyIsEcho ? replyGroup->name() : QString(),
                      server ? server->userName() : QString(), primaryAddressText(server),
                      to.name(), NaiveDateTime::fromDateTime(now()), subject));
  QStringList pieces;
  // Empty pieces are left out, so no extra blank lines appear: a greeting "Hi" and a quote "> x"
  // without attribution give "Hi", one empty line and "> x".
  for (const QString& piece : {greeting, attribution, quoted})
    if (!piece.isEmpty()) pieces << piece;

  const bool ftnNetmail = replyGroup && replyGroup->kind() == GroupKind::netmail && server &&
                          server->kind() == ServerKind::ftn;
  // UTF-8 is switched on for FTN netmail alone, and only if the settings ask to follow the
  // parent's charset and the parent shows evidence of UTF-8.
  const bool sendUtf8 = ftnNetmail && config.replyInParentCharset &&
                        replyCharsetEvidence(body ? &*body : nullptr) == QStringLiteral("UTF-8");
  const std::optional<FtnReplyId> replyMsgId =
      provenance ? provenance->replyId() : std::optional<FtnReplyId>();

  Draft::Fields f;
  f.serverId = server ? server->id() : 0;
  f.groupId = replyGroup ? replyGroup->id() : loadedId;
  f.to = to;
  f.subject = subject;
  f.text = pieces.join(QStringLiteral("\n\n"));
  // When the first author of a forward is answered but the id of that author's message is unknown,
  // the link is left out. Linking to the parent would tie the reply to the forwarding message
  // instead.
  if (!(provenance && !replyMsgId)) f.replyTo = parent->id();
  f.replyMsgId = replyMsgId;
  f.sendUtf8 = sendUtf8;
  f.attrs = 1;
  co_return Draft(std::move(f));
}

// Takes the text from the shown messages and records the source's id in forwardOf, from which
// queueRendered later builds the provenance. A missing source throws; an unknown target group
// still gives a draft, with server id 0.
QCoro::Task<Draft> DefaultComposeService::prepareForward(qint64 messageId, qint64 groupId) {
  const std::optional<MessageSummary> source = co_await shownMessages().getSummary(messageId);
  if (!source) {
    throw StateError(QStringLiteral("Cannot forward missing message ") +
                     QString::number(messageId));
  }
  const std::optional<MessageBody> body = co_await shownMessages().getBody(messageId);
  const std::optional<Group> target = co_await _ports.groups.getById(groupId);
  const std::optional<Group> sourceGroup = co_await _ports.groups.getById(source->groupId());

  std::optional<QString> zone;
  const QString tzutc = kludgeValue(body, QStringLiteral("TZUTC"));
  const QString tzutcInfo = kludgeValue(body, QStringLiteral("TZUTCINFO"));
  // TZUTC is preferred and TZUTCINFO is used when it is absent or empty. The shape is not tested
  // here: forwardHeaderBlock leaves the offset out if the value isn't four digits with an optional
  // sign.
  if (!tzutc.isEmpty()) {
    zone = tzutc;
  } else if (!tzutcInfo.isEmpty()) {
    zone = tzutcInfo;
  }
  const QString area =
      sourceGroup && sourceGroup->kind() == GroupKind::echo ? sourceGroup->name() : QString();
  const QString header = forwardHeaderBlock(area, source->from(), source->subject(), source->to(),
                                            zone, source->writtenAt());
  const QString forwarded =
      excisedUueBodyForQuote(body ? body->body().text() : QString(),
                             kludgeValue(body, QStringLiteral("SPLIT")), source->subject(), false);
  const bool netmail = target && target->kind() == GroupKind::netmail;

  Draft::Fields f;
  f.serverId = target ? target->serverId() : 0;
  f.groupId = groupId;
  f.to = MessageAddressee(netmail ? QString() : QStringLiteral("All"));
  f.subject = source->subject();
  // The header block ends with an empty line of its own, so the forwarded text follows without a
  // separator.
  f.text = header + forwarded;
  f.forwardOf = source->id();
  f.attrs = 1;
  co_return Draft(std::move(f));
}

// ---- queueing for send

QCoro::Task<> DefaultComposeService::queueForSend(Draft draft) {
  if (draft.id() != 0) {
    // A saved draft whose message is in the outbound already only finishes what is left.
    std::optional<QueuedDraft> queued = co_await _ports.drafts.queuedMark(draft.id());
    // This check comes before the server and group are looked up. A message already in the
    // outbound can therefore be finished even if its server or group has been removed since.
    if (queued) {
      auto finishing = finishQueued(std::move(draft), std::move(*queued));  // named for co_await
      co_await finishing;
      co_return;
    }
  }
  const std::optional<ServerConfig> server = co_await _ports.servers.getById(draft.serverId());
  const std::optional<Group> group = co_await _ports.groups.getById(draft.groupId());
  if (!server || !group) throw StateError(QStringLiteral("Draft targets a missing server/group"));
  // Other group kinds, such as the one holding local copies of sent mail, are refused before
  // anything is rendered.
  if (group->kind() != GroupKind::echo && group->kind() != GroupKind::netmail) {
    throw StateError(QStringLiteral("Cannot post into ") + group->name() + QStringLiteral(" (") +
                     enumName(group->kind()) + u')');
  }
  co_await queueRendered(*server, *group, std::move(draft));
}

// Reads the forwarded message again at send time, as the draft holds nothing but its id. If the
// message or its body is gone, the fact is written to standard error and the forward goes out
// without provenance instead of failing.
QCoro::Task<std::optional<ForwardProvenance>> DefaultComposeService::forwardProvenance(
    ServerConfig server, qint64 messageId) {
  const std::optional<MessageSummary> summary = co_await _ports.messages.getSummary(messageId);
  if (!summary) {
    writeStandardError(QStringLiteral("forwarded message ") + QString::number(messageId) +
                       QStringLiteral(" no longer exists — sending without FSC-0092 provenance"));
    co_return std::nullopt;
  }
  const std::optional<MessageBody> body = co_await _ports.messages.getBody(messageId);
  if (!body) {
    writeStandardError(QStringLiteral("forwarded message ") + QString::number(messageId) +
                       QStringLiteral(" vanished mid-read — sending without FSC-0092 provenance"));
    co_return std::nullopt;
  }
  const std::optional<Group> group = co_await _ports.groups.getById(summary->groupId());
  const bool echo = group && group->kind() == GroupKind::echo;
  // queueAreafix writes a password into the subject of its requests. The subject of a message
  // addressed to such a robot is therefore kept out of the kludges a forward would carry to
  // others.
  const bool includeSubject = !addressedToRobot(summary->to().name(), server);
  std::optional<FtnAddress> own;
  if (server.identity()) own = server.identity()->primary();
  co_return ForwardProvenance::build(includeSubject, own, forwardProvenanceOf(&*body), *summary,
                                     echo ? group->name() : QString(), echo);
}

// Gathers what the renderer needs, renders, checks the spool names, writes the files and finally
// the message, then does the bookkeeping. The arguments are taken by value because the coroutine
// is suspended many times and references could outlive what they point to.
QCoro::Task<> DefaultComposeService::queueRendered(ServerConfig server, Group group, Draft draft) {
  const ComposeSettings config = settings();
  const qint64 serverId = server.id();

  std::optional<MessageSummary> parent;
  if (draft.replyTo()) {
    const qint64 parentId = *draft.replyTo();
    parent = co_await _ports.messages.getSummary(parentId);
    if (!parent) {
      writeStandardError(QStringLiteral("reply parent ") + QString::number(parentId) +
                         QStringLiteral(" no longer exists — sending without REPLY/References "
                                        "linkage"));
    }
  }
  std::optional<QString> parentCharset;
  // The parent's charset is looked up only if the settings say to follow it; otherwise
  // parentCharset stays empty and the renderer gets no such wish.
  if (parent && config.replyInParentCharset) {
    const std::optional<MessageBody> parentBody = co_await _ports.messages.getBody(parent->id());
    parentCharset = replyCharsetEvidence(parentBody ? &*parentBody : nullptr);
  }
  std::optional<ForwardProvenance> forward;
  if (draft.forwardOf()) forward = co_await forwardProvenance(server, *draft.forwardOf());

  // Files travel only with FTN netmail; everything else is sent without them.
  const bool carriesFiles = server.kind() == ServerKind::ftn &&
                            group.kind() == GroupKind::netmail && !draft.attachments().isEmpty();
  if (carriesFiles) {
    const QList<SpoolEntry> pending = co_await _ports.spool.pendingSend(serverId);
    QSet<QString> taken;
    // Names still waiting for this server count as taken, with the spool file name standing in for
    // an entry without a wire name. They are lower-cased because uniqueWireNames looks them up
    // that way.
    for (const SpoolEntry& e : pending) taken.insert(e.wireName().value_or(e.filename()).toLower());
    // The renamed files replace those of the draft before rendering, so the renderer, the spool
    // names and the record of sent files all work with the same names.
    draft = draft.copyWith(
        Draft::Changes{.attachments = uniqueWireNames(draft.attachments(), std::move(taken))});
    for (const DraftFile& f : draft.attachments()) {
      // Every staged file is checked before rendering, so one that has disappeared stops the send
      // while the spool is still untouched.
      if (!QFileInfo(safeJoin(_options.attachmentsRoot, f.storedRel())).isFile()) {
        throw StateError(QStringLiteral("attachment ") + f.wireName() +
                         QStringLiteral(" is no longer staged"));
      }
    }
  }

  const ComposeTemplate tmpl = co_await resolveTemplate(&server, &group, draft.templateId());
  OutboundRenderOptions renderOptions{forward, parent, parentCharset, tmpl};
  OutboundRenderer& renderer = rendererFor(server.kind());
  const OutboundRendering rendering = co_await renderer.render(server, group, draft, renderOptions);

  // Every spool name of the message is checked before the first file is written, so that a
  // collision never leaves part of an attach group behind.
  const IoSpoolFiles spoolFiles(_options.spoolRoot);
  const QString artifactName = rendering.artifact().name();
  // The message's own file name gives the group its stem: an artefact "12ab.pkt" has the stem
  // "12ab", and its first file is spooled as "att-12ab-1-notes.txt".
  const QString stem = attachGroupStem(artifactName);
  QStringList names;
  if (carriesFiles) {
    for (int i = 0; i < draft.attachments().size(); ++i)
      names << attachSpoolName(stem, i + 1, draft.attachments()[i].wireName());
  }
  // The message's name is added last, so that names[i] is the spool name of attachment i in the
  // loops below.
  names << artifactName;
  for (const QString& name : names) {
    // The count also catches two equal names within this message, which a look into the spool
    // can't show because neither is written yet.
    if (spoolFiles.exists(serverId, name) || names.count(name) > 1) {
      throw StateError(QStringLiteral("outbound spool collision: ") + name +
                       QStringLiteral(" already queued"));
    }
  }

  // One reading of the clock serves every entry of the message, so its files and its packet carry
  // the same time.
  const QDateTime at = now();
  // The files go into the spool before the message. If a copy fails, the send stops there and no
  // message is queued that lacks its attachment.
  if (carriesFiles) {
    for (int i = 0; i < draft.attachments().size(); ++i) {
      const DraftFile& f = draft.attachments()[i];
      const QString source = safeJoin(_options.attachmentsRoot, f.storedRel());
      const QString target = spoolFiles.pathOf(serverId, names[i]);
      // The paths are captured by value, since the copy runs on another thread and `source` and
      // `target` belong to this loop pass.
      std::function<qint64()> copy = [source, target] { return copyIntoSpool(source, target); };
      auto copying = offThread(std::move(copy));  // named for co_await
      const qint64 size = co_await copying;
      // The entry is made after the copy, so it records the number of bytes written and not the
      // size the draft remembers.
      SpoolEntry entry = attachedFileEntry(serverId, names[i], f.wireName(), stem, size, at);
      co_await _ports.spool.upsert(entry);
    }
  }
  OutboundSpoolExtras extras;
  // Only a message with files gets a group and the packet kind; for the others the default extras
  // are passed on.
  if (carriesFiles) {
    extras.groupId = stem;
    extras.kind = SpoolFileKind::packet;
  }
  QByteArray bytes = rendering.artifact().bytes();
  co_await spoolOutboundBytes(std::move(bytes), artifactName, spoolFiles, at, serverId,
                              _ports.spool, extras);

  // Queued: from here on the message goes out whatever fails, so a failure is reported and the
  // remaining steps run. A saved draft records at once that its message is queued, so that no
  // later send (after a failure here, or a crash) queues it again.
  const QString what = QStringLiteral("the message ") + artifactName + QStringLiteral(" for ") +
                       server.name() + QStringLiteral(" is queued");
  // The copy id starts empty and is filled by keepQueued once the local copy is stored. Files are
  // listed only if they travelled with the message, so attachments that were not sent are neither
  // moved nor deleted later.
  QueuedDraft queued{.artifactName = artifactName,
                     .groupId = group.id(),
                     .localCopy = rendering.localCopy(),
                     .copyId = std::nullopt,
                     .sentFiles = carriesFiles ? draft.attachments() : QList<DraftFile>()};
  if (draft.id() != 0) {
    try {
      auto marking = _ports.drafts.markQueued(draft.id(), queued);  // named for co_await
      co_await marking;
    } catch (...) {
      reportComposeFailure(QStringLiteral("recording that draft ") + QString::number(draft.id()) +
                           QStringLiteral(" is queued failed: ") +
                           exceptionText(std::current_exception()) + QStringLiteral(" — ") + what);
    }
  }
  // `queued` is passed by reference and comes back with the id of the stored copy. settleQueued
  // has to get it after this call, or the id would be lost and a repeated send could store a
  // second copy.
  auto keeping = keepQueued(serverId, draft.id(), queued, what);  // named for co_await
  const std::optional<QString> notKept = co_await keeping;
  // Netmail is remembered under an empty area, other posts under the group's name. A failure here
  // is reported but doesn't count as incomplete work, so the draft can still be removed.
  if (const std::optional<FtnMsgId>& msgId = rendering.msgId()) {
    try {
      const QString area = group.kind() == GroupKind::netmail ? QString() : group.name();
      FtnMsgId key = *msgId;
      co_await _ports.dupeIndex.remember(serverId, key, area);
    } catch (...) {
      reportComposeFailure(QStringLiteral("recording the MSGID failed: ") +
                           exceptionText(std::current_exception()) + QStringLiteral(" — ") + what);
    }
  }
  auto settling = settleQueued(draft.id(), queued, notKept, what);  // named for co_await
  co_await settling;
  const auto addressee = draft.to();
  auto collecting = collectAddressee(addressee);
  co_await collecting;
  if (notKept) {
    // An unsaved draft has no row to hold the record: it goes with the failure, and saving the
    // draft afterwards stores it.
    std::shared_ptr<const QueuedDraft> owed;
    if (draft.id() == 0) owed = std::make_shared<const QueuedDraft>(queued);
    // This exception means that the follow-up work is incomplete, not that the send failed: the
    // message is in the spool already, and a caller must not queue it anew.
    throw QueuedIncompleteError(*notKept, std::move(owed));
  }
}

// Repeats the steps after spooling for a draft whose message is already queued; nothing is
// rendered or spooled. The server is needed just for its name in the reports, and its id is shown
// if it no longer exists.
QCoro::Task<> DefaultComposeService::finishQueued(Draft draft, QueuedDraft queued) {
  const std::optional<ServerConfig> server = co_await _ports.servers.getById(draft.serverId());
  const QString what =
      QStringLiteral("the message ") + queued.artifactName + QStringLiteral(" for ") +
      (server ? server->name() : QString::number(draft.serverId())) + QStringLiteral(" is queued");
  auto keeping = keepQueued(draft.serverId(), draft.id(), queued, what);  // named for co_await
  const std::optional<QString> notKept = co_await keeping;
  auto settling = settleQueued(draft.id(), queued, notKept, what);  // named for co_await
  co_await settling;
  if (notKept) throw QueuedIncompleteError(*notKept);
}

// Stores the local copy and moves the sent files to it, skipping what the record shows as done.
// Failures of these steps don't leave as exceptions: the last one comes back as text, and none
// means that everything was kept.
QCoro::Task<std::optional<QString>> DefaultComposeService::keepQueued(qint64 serverId,
                                                                      qint64 draftId,
                                                                      QueuedDraft& queued,
                                                                      QString what) {
  std::optional<QString> notKept;
  // To be called from a catch block only, because std::current_exception holds the failure just
  // while it is being handled.
  const auto failedStep = [&](const QString& step) {
    notKept = step + QStringLiteral(" failed: ") + exceptionText(std::current_exception());
    reportComposeFailure(*notKept + QStringLiteral(" — ") + what +
                         (draftId != 0 ? QStringLiteral("; the draft is kept") : QString()));
  };
  if (const std::optional<LocalCopy>& copy = queued.localCopy) {
    if (!queued.copyId) {
      try {
        qint64 targetGroup = queued.groupId;
        // Copies meant for the sent group go there, and the group is obtained through
        // ensureSentGroup; any other target is the group the message was posted to.
        if (copy->target() == LocalCopyTarget::sent)
          targetGroup = co_await ensureSentGroup(_ports.groups, serverId);
        IncomingMessage message = copy->message();
        // The id enters the record as soon as the insert succeeds. If marking as read then fails,
        // the files are still bound below, and a later attempt sees the id and doesn't insert the
        // copy again.
        queued.copyId =
            co_await _ports.messages.insert(targetGroup, std::move(message), std::nullopt);
        QList<qint64> ids{*queued.copyId};
        co_await _ports.messages.markRead(ids, true);
      } catch (...) {
        failedStep(QStringLiteral("storing the local copy"));
      }
    }
    // The files are filed under the copy's message id, so they have to wait for it. If the copy
    // couldn't be stored they remain in the staging folder for the next attempt.
    if (queued.copyId && !queued.sentFiles.isEmpty()) {
      try {
        const auto files = queued.sentFiles;
        auto binding = bindSentAttachments(serverId, *queued.copyId, files);
        co_await binding;
      } catch (...) {
        failedStep(QStringLiteral("keeping the sent files"));
      }
    }
  } else if (!queued.sentFiles.isEmpty()) {
    // Without a local copy nothing refers to the staged files any more, so they are deleted. The
    // helper takes a Draft, hence one made of nothing but the attachments.
    Draft::Fields sent;
    sent.attachments = queued.sentFiles;
    deleteDraftAttachmentBlobs(_options.attachmentsRoot, Draft(std::move(sent)));
  }
  co_return notKept;
}

// Decides the fate of a saved draft: it is deleted when everything was kept, otherwise it stays
// with an updated record for the next attempt. An unsaved draft, with id 0, has no row to touch.
// Failures are caught here, so the caller's remaining steps still run.
QCoro::Task<> DefaultComposeService::settleQueued(qint64 draftId, QueuedDraft queued,
                                                  std::optional<QString> notKept, QString what) {
  if (draftId == 0) co_return;
  if (notKept) {
    // What is done stays recorded (a local copy stored before its files failed is not stored
    // again).
    try {
      auto marking = _ports.drafts.markQueued(draftId, queued);  // named for co_await
      co_await marking;
    } catch (...) {
      reportComposeFailure(QStringLiteral("recording that draft ") + QString::number(draftId) +
                           QStringLiteral(" is queued failed: ") +
                           exceptionText(std::current_exception()) + QStringLiteral(" — ") + what);
    }
    co_return;
  }
  // C++ doesn't allow co_await inside a catch block, so the outcome is noted in a flag and the
  // record is written after the handler.
  bool removed = false;
  try {
    co_await _ports.drafts.remove(draftId);
    removed = true;
  } catch (...) {
    reportComposeFailure(QStringLiteral("deleting draft ") + QString::number(draftId) +
                         QStringLiteral(" failed: ") + exceptionText(std::current_exception()) +
                         QStringLiteral(" — ") + what + QStringLiteral("; the draft is kept"));
  }
  if (removed) co_return;
  // The draft stays: its record names the stored copy, so sending it again only deletes it.
  try {
    auto marking = _ports.drafts.markQueued(draftId, queued);  // named for co_await
    co_await marking;
  } catch (...) {
    // Reported above; the record written before the copy still keeps the message from
    // being queued again.
  }
}

// Gives each sent file a lasting place under the message, for example "server_3/57/notes.txt". Its
// row is written as pending before the move and as present after it, so an interrupted run leaves
// a trace by which the next one can tell what remains.
QCoro::Task<> DefaultComposeService::bindSentAttachments(qint64 serverId, qint64 messageId,
                                                         QList<DraftFile> files) {
  // A binding that failed part-way is taken up where it stopped: files already present are
  // left as they are, and a file already moved to its place is not looked for in the staging.
  const QList<MessageFile> bound = co_await _ports.attachments.listByMessage(messageId);
  for (const DraftFile& f : files) {
    const QString rel = QStringLiteral("server_") + QString::number(serverId) + u'/' +
                        QString::number(messageId) + u'/' + f.wireName();
    const QString target = safeJoin(_options.attachmentsRoot, rel);
    const QString staged = safeJoin(_options.attachmentsRoot, f.storedRel());
    qint64 id = 0;
    bool placed = false;
    for (const MessageFile& b : bound) {
      // The wire name identifies the file within its message, which works because uniqueWireNames
      // made those names distinct. A matching row lends its id to the upsert below, so the retry
      // addresses that row.
      if (b.direction() != MessageFileDirection::outbound || b.wireName() != f.wireName()) continue;
      id = b.id();
      placed = b.state() == MessageFileState::present;
    }
    if (placed) continue;
    MessageFile pending(MessageFile::Fields{
        .id = id,
        .messageId = messageId,
        .direction = MessageFileDirection::outbound,
        .wireName = f.wireName(),
        .state = MessageFileState::pending,
        .storedRel = rel,
        .sizeBytes = f.sizeBytes(),
    });
    id = co_await _ports.attachments.upsert(pending);
    std::function<qint64()> place = [staged, target] {
      // The staged file is gone but the target exists: an earlier run moved it and stopped before
      // updating the row. Its size is then all that is needed. In any other case the file is
      // moved, and a real loss surfaces as an error.
      if (!QFileInfo::exists(staged) && QFileInfo(target).isFile()) return QFileInfo(target).size();
      return placeSentFile(staged, target);
    };
    auto placing = offThread(std::move(place));  // named for co_await
    const qint64 size = co_await placing;
    MessageFile::Fields present = pending.fields();
    // A new row gets its id from the first upsert, and carrying it over makes the second one
    // update the same row.
    present.id = id;
    present.state = MessageFileState::present;
    present.sizeBytes = size;
    MessageFile stored(std::move(present));
    co_await _ports.attachments.upsert(stored);
  }
  if (files.isEmpty()) co_return;
  // Reached only when every file has been placed, since a failure leaves the loop by exception.
  // The folder of the first file is taken as the draft's staging folder and is removed with
  // whatever is left in it.
  const QString firstRel = files.first().storedRel();
  const qsizetype slash = firstRel.lastIndexOf(u'/');
  // A path without a folder part would make the attachments root itself the folder to sweep, so
  // the method stops here.
  if (slash <= 0) co_return;
  const std::optional<QString> stagingDir =
      trySafeJoin(_options.attachmentsRoot, firstRel.left(slash));
  if (!stagingDir) co_return;
  const QString dir = *stagingDir;
  std::function<bool()> sweep = [dir] {
    return !QDir(dir).exists() || QDir(dir).removeRecursively();
  };
  auto sweeping = offThread(std::move(sweep));  // named for co_await; failures are ignored
  co_await sweeping;
}

// Adds the addressee of a queued message to the address book unless an entry exists. Empty names
// and "All" in any case are skipped, as they name no person.
QCoro::Task<> DefaultComposeService::collectAddressee(MessageAddressee to) {
  const QString name = trimText(to.name());
  if (name.isEmpty() || name.toLower() == u"all") co_return;
  try {
    if (to.ftn()) {
      const FtnAddress address = *to.ftn();
      const QString text = address.format();
      const QList<AddressBookEntry> found = co_await _ports.addressBook.search(text);
      // The search works on text and may return near matches, so the address itself is compared.
      // An entry with the same address is enough, whatever name it has.
      for (const AddressBookEntry& e : found)
        if (e.ftnAddress() && *e.ftnAddress() == address) co_return;
      AddressBookEntry entry(AddressBookEntry::Fields{
          .name = name, .ftnAddress = address, .collectedFromTraffic = true});
      co_await _ports.addressBook.upsert(entry);
    } else {
      const QList<AddressBookEntry> found = co_await _ports.addressBook.search(name);
      // Without an address the name is the only key, compared without regard to case and
      // surrounding spaces.
      for (const AddressBookEntry& e : found)
        if (trimText(e.name()).compare(name, Qt::CaseInsensitive) == 0) co_return;
      AddressBookEntry entry(AddressBookEntry::Fields{.name = name, .collectedFromTraffic = true});
      co_await _ports.addressBook.upsert(entry);
    }
  } catch (...) {
    // Collecting is a convenience: it never fails a send.
  }
}

// ---- areafix requests

QCoro::Task<> DefaultComposeService::queueAreafix(qint64 serverId, AreafixRequest request) {
  // The arguments, dialect, identity and uplink are all settled before a message id is drawn, so a
  // refused request uses up no serial and writes nothing.
  checkAreafixArguments(request);
  const std::optional<ServerConfig> server = co_await _ports.servers.getById(serverId);
  if (!server) throw StateError(QStringLiteral("Missing server ") + QString::number(serverId));

  std::optional<TosserDialect> dialect;
  // A dialect matters for rescans only; other requests go out without one. The dialect given in
  // the request wins over the one resolved from the server's setting and the uplink's product
  // code, and without either the request is refused.
  if (!request.rescan.isEmpty()) {
    dialect = request.rescanDialect
                  ? request.rescanDialect
                  : resolveTosserDialect(server->tosserDialect(), server->uplinkProductCode());
    if (!dialect) {
      const std::optional<RescanRefusal> refusal =
          rescanRefusal(server->tosserDialect(), server->uplinkProductCode());
      throw StateError(QStringLiteral("Server ") + server->name() + QStringLiteral(" runs ") +
                       areafixRefusalText(refusal.value_or(RescanRefusal::bbbs)));
    }
  }
  const QStringList lines = areafixRequestLines(request, dialect);
  if (!server->identity() || !server->uplink()) {
    throw StateError(QStringLiteral("Server ") + server->name() +
                     QStringLiteral(" has no FTN identity/uplink"));
  }

  const FtnAddress primary = server->identity()->primary();
  const FtnAddress uplink = *server->uplink();
  const QString origin = primary.format();
  const FtnMsgId msgId =
      co_await freshFtnMsgId(_ports.dupeIndex, serverId, origin, _options.serial);
  const QDateTime at = now();
  QString password;
  // The robot reads its password from the subject. A non-empty areafix password comes first, then
  // the server's password, and with neither the subject stays empty.
  if (server->areafixPassword() && !server->areafixPassword()->isEmpty()) {
    password = *server->areafixPassword();
  } else if (server->password() && !server->password()->isEmpty()) {
    password = *server->password();
  }
  // The request is netmail from the primary address to the uplink, so no area is set. Body lines
  // are joined by newlines with one more at the end, and both UTF-8 flags are off, which leaves
  // the server's default charset as the one asked for. The zone offset is taken from the same `at`
  // as the date: three hours east of UTC gives 10800 seconds.
  const OutgoingMessage message(OutgoingMessage::Fields{
      .from = primary,
      .to = uplink,
      .fromName = composeFromName(*server),
      .toName = server->areafixRobotName(),
      .subject = password,
      .body = lines.join(u'\n') + u'\n',
      .writtenAt = NaiveDateTime::fromDateTime(at),
      .msgId = msgId,
      .area = std::nullopt,
      .attrs = 1,
      .charset = server->defaultCharset(),
      .utf8IsPolicy = false,
      .utf8Fallback = false,
      .tzOffset = std::chrono::seconds(at.offsetFromUtc()),
      .via = QStringList{ftnViaLine(primary, at)},
      .pid = _options.toolIdentity,
      .tearline = _options.toolIdentity,
      .withoutFooter = true,
  });
  // The artefact reuses the serial of the message id drawn above, so both come from the same
  // number.
  const OutboundArtifact artifact =
      renderFtnArtifact(message, at, server->packBundles(), msgId.serial(), *server, uplink);
  const IoSpoolFiles spoolFiles(_options.spoolRoot);
  QByteArray bytes = artifact.bytes();
  const QString name = artifact.name();
  // A request travels as a single file, so the default extras are enough. There is no draft, local
  // copy or queued record either: a failure here simply throws, and asking again builds a new
  // request with a fresh message id.
  OutboundSpoolExtras none;
  co_await spoolOutboundBytes(std::move(bytes), name, spoolFiles, at, serverId, _ports.spool, none);
}

}  // namespace lw
