/*
 * Turns a composed draft into the file that goes to the uplink and, unless the message is marked
 * kill-sent, a local copy of it. The renderer checks the configuration, claims a MSGID serial in
 * the dupe index, builds one OutgoingMessage, and derives both the packet and the copy from it, so
 * the two agree. That serial is also the base of the spool file name. A single clock reading
 * supplies the time used in all of these steps. The process-wide serial source is shared between
 * threads behind a lock.
 */
#include "ftn/ftn_outbound.h"

#include <algorithm>
#include <mutex>

#include "core/model/attr_word.h"
#include "core/render/gateway_footers.h"
#include "core/runtime/errors.h"
#include "core/text/text.h"
#include "core/text/utf8.h"
#include "ftn/pkt_writer.h"
#include "ftn/wire_text.h"
#include "ftn/zip_archive.h"

namespace lw {

namespace {
namespace ftn_outbound_detail {

// The attribute bits a composed netmail keeps.
constexpr int kNetmailDraftMask = 0xFA93;

// The forward lines whose values are taken from the rendered message instead of being copied as
// they stand.
const QStringList& foldedForwardNames() {
  static const QStringList names{QStringLiteral("FWDFROM"), QStringLiteral("FWDTO"),
                                 QStringLiteral("FWDSUBJ"), QStringLiteral("FWDAREA")};
  return names;
}

// Any other name ends in the area text, so callers check foldedForwardNames() first. The reference
// points into r and is valid only as long as r is.
const QString& foldedForwardText(const WireRender& r, const QString& name) {
  if (name == u"FWDFROM") return r.fwdFrom();
  if (name == u"FWDTO") return r.fwdTo();
  if (name == u"FWDSUBJ") return r.fwdSubject();
  return r.fwdArea();
}

// Each byte becomes one character from 0 to 255, so a string can carry raw bytes: the UTF-8 pair
// D0 9F becomes the characters U+00D0 and U+009F.
QString latin1Chars(const QByteArray& bytes) {
  return QString::fromLatin1(bytes);
}

QString packetPassword(const ServerConfig& config) {
  // An empty packet password counts as not set and falls through to the session password.
  if (config.pktPassword() && !config.pktPassword()->isEmpty()) return *config.pktPassword();
  if (config.password() && !config.password()->isEmpty()) return *config.password();
  return QString();
}

}  // namespace ftn_outbound_detail
}  // namespace

QString FtnSerialGenerator::next() {
  qint64 value = _clock() / 1000;
  // Two calls within second 1700000000 give 6553f100 and 6553f101. After a burst, or when the
  // clock is set back, the counter runs ahead and adds one per call until the clock passes it, so
  // a value is not repeated within one generator. _last lives in memory only; across restarts the
  // claim in the dupe index is what rules out a repeat.
  if (value <= _last) value = _last + 1;
  _last = value;
  return QString::number(quint32(value & 0xFFFFFFFFLL), 16).rightJustified(8, u'0');
}

QString monotonicFtnSerial() {
  // The generator does not lock by itself; without this mutex two threads could read the same
  // _last and get the same serial.
  static std::mutex lock;
  static FtnSerialGenerator generator([] { return QDateTime::currentMSecsSinceEpoch(); });
  std::lock_guard guard(lock);
  return generator.next();
}

QCoro::Task<FtnMsgId> freshFtnMsgId(DupeIndex& dupeIndex, qint64 serverId, QString origin,
                                    std::function<QString()> serial) {
  // There is no limit on the attempts, so serial() must give a new value on each call; a constant
  // one that is already taken would loop for ever. A refused serial is simply passed over.
  for (;;) {
    FtnMsgId candidate(origin, serial());
    if (co_await dupeIndex.claimSerial(serverId, candidate)) co_return candidate;
  }
}

OutboundArtifact renderFtnArtifact(const OutgoingMessage& message, const QDateTime& time,
                                   bool bundle, const QString& base, const ServerConfig& config,
                                   const FtnAddress& uplink) {
  const QByteArray packet =
      writePacket(message.from(), {message}, ftn_outbound_detail::packetPassword(config), uplink);
  // With the serial 6553f100 as base this is 6553f100.pkt, both as a loose file and as the member
  // name inside a bundle.
  const QString packetName = base + QStringLiteral(".pkt");
  if (!bundle) return OutboundArtifact(packetName, packet);
  const ZipMember member{
      .name = packetName,
      .bytes = packet,
      .time = NaiveDateTime::fromDateTime(time),
  };
  return OutboundArtifact(arcmailBundleName(base, time), writeZipArchive({member}));
}

IncomingMessage ftnLocalCopy(qint64 serverId, const OutgoingMessage& m, const FtnMsgId& msgId,
                             const QDateTime& now) {
  const WireRender r = renderWire(m);
  const CharsetCodec& codec = *r.codec();
  // Encodes and decodes again with the message's charset, so a character the charset cannot hold
  // shows in the copy as the receiver will see it.
  const auto wire = [&codec](const QString& x) { return codec.decode(codec.encode(x)); };

  QString text;
  if (m.withoutFooter()) {
    text = ftnBodyWithoutFooter(escapeSeenByLines(wire(r.body())));
  } else {
    text = ftnBodyWithFooterGap(escapeSeenByLines(wire(r.body()))) +
           wire(ftnTearlineLine(r.tearline()));
  }
  // Only echomail carries an origin line, and it comes last, after the tearline.
  if (!m.isNetmail()) text += u'\n' + wire(ftnOriginLine(r.origin(), m.from()));

  // The two lists grow in step: parsed name and value in one, the line as written in the other.
  // CHRS has a colon in its raw line, the others just a space.
  QList<FtnKludge> kludges{{QStringLiteral("CHRS"), {r.chrs()}}};
  QStringList raw{QStringLiteral("CHRS: ") + r.chrs()};
  if (m.forward()) {
    for (const auto& [name, value] : m.forward()->lines()) {
      QString copied = value;
      if (ftn_outbound_detail::foldedForwardNames().contains(name)) {
        const QString& folded = ftn_outbound_detail::foldedForwardText(r, name);
        // A field that renders empty leaves out its whole line, not just the value.
        if (folded.isEmpty()) continue;
        // Kludge values hold bytes as characters, so the decoded text is put into UTF-8 and then
        // widened byte by byte.
        copied = ftn_outbound_detail::latin1Chars(encodeUtf8(wire(folded)));
      }
      kludges.append({name, {copied}});
      raw.append(name + u' ' + copied);
    }
  }
  if (m.isNetmail()) {
    const QStringList flags = FtnFlags::forWire(m.flags());
    if (!flags.isEmpty()) {
      kludges.append({QStringLiteral("FLAGS"), {flags.join(u' ')}});
      raw.append(QStringLiteral("FLAGS ") + flags.join(u' '));
    }
  }

  // The address of the addressee is kept for netmail only, and only netmail gets the sent and
  // local bits on top of its own attributes.
  MessageEnvelope::Fields envelope{
      .from = MessageAddressee(wire(r.fromName()), m.from()),
      .to = m.isNetmail() ? MessageAddressee(wire(r.toName()), m.to())
                          : MessageAddressee(wire(r.toName())),
      .subject = wire(r.subject()),
      .writtenAt = m.writtenAt(),
      .arrivedAt = now,
      .msgId = msgId,
      .replyTo = m.replyTo(),
      .attrs = m.isNetmail() ? (m.attrs() | AttrWord::kSent | AttrWord::kLocal) : m.attrs(),
      .security = SessionSecurity::local,
  };
  // The body is stored as UTF-8 whatever charset the packet uses; the CHRS kludge still names the
  // one on the wire.
  return IncomingMessage(IncomingMessage::Fields{
      .envelope = envelope,
      .serverId = serverId,
      .area = m.area(),
      .body = EncodedText(text, encodeUtf8(text), QStringLiteral("UTF-8")),
      .extras =
          FtnMessageExtras(FtnMessageExtras::Fields{.kludges = kludges, .rawKludgeLines = raw}),
  });
}

QCoro::Task<OutboundRendering> FtnOutboundRenderer::render(ServerConfig config, Group group,
                                                           Draft draft,
                                                           OutboundRenderOptions options) {
  // Checked before a serial is claimed, and both values are dereferenced without a further test
  // below.
  if (!config.identity() || !config.uplink()) {
    throw StateError(QStringLiteral("Server ") + config.name() +
                     QStringLiteral(" has no FTN identity/uplink"));
  }
  if (options.forward && (draft.replyTo() || draft.replyMsgId())) {
    throw StateError(QStringLiteral("a forward cannot also carry a REPLY reference"));
  }
  const FtnAddress primary = config.identity()->primary();
  const FtnAddress uplink = *config.uplink();
  const bool netmail = group.kind() == GroupKind::netmail;

  // Read once, so the written time, the zone offset, the Via line, the bundle name and the copy's
  // arrival time all agree.
  const QDateTime now = _clock();
  const QString origin = primary.format();
  const FtnMsgId msgId = co_await freshFtnMsgId(_dupeIndex, config.id(), origin, _serial);

  QStringList files;
  // Attachments and flags of the draft count for netmail only; in other groups they are ignored.
  if (netmail) {
    for (const DraftFile& f : draft.attachments()) files.append(f.wireName());
  }
  std::optional<FtnReplyId> replyTo = draft.replyMsgId();
  // A reply id set in the draft wins; the parent message is only the fallback.
  if (!replyTo && options.replyParent) replyTo = ftnReplyIdOf(&*options.replyParent);
  QStringList flags;
  if (netmail) {
    flags = QStringList(draft.flags().begin(), draft.flags().end());
    flags.sort();  // a set has no order; keep the kludge stable
  }
  const QString configured = configuredCharset(group.charsetOverride(), config.defaultCharset());
  const CharsetRequest request =
      replyCharsetRequest(configured, netmail, options.replyParentCharset, draft.sendUtf8());
  const SeenByPath trace = netmail ? SeenByPath{} : originSeenByPath(primary, uplink);

  // Netmail without an FTN address goes to the uplink, as does all echomail. Attached files
  // replace the typed subject with their list and set the file-attached bit. Echomail has no
  // attributes and no Via line but carries the seen-by and path.
  const OutgoingMessage message(OutgoingMessage::Fields{
      .from = primary,
      .to = netmail ? draft.to().ftn().value_or(uplink) : uplink,
      .fromName = composeFromName(config.userName(), &*config.identity()),
      .toName = draft.to().name(),
      .subject = files.isEmpty() ? draft.subject() : SubjectFileList::render(files),
      .body = withComposeSignature(draft.text(), options.composeTemplate, draft.omitSignature()),
      .writtenAt = NaiveDateTime::fromDateTime(now),
      .msgId = msgId,
      .area = netmail ? std::nullopt : std::optional<QString>(group.name()),
      .replyTo = replyTo,
      .attrs = netmail ? ((draft.attrs() & ftn_outbound_detail::kNetmailDraftMask) |
                          (files.isEmpty() ? 0 : AttrWord::kFileAttached))
                       : 0,
      .flags = flags,
      .charset = request.charset,
      .utf8IsPolicy = request.utf8IsPolicy,
      .preferredCharset = request.preferred,
      .utf8Fallback = !netmail,
      .tzOffset = std::chrono::seconds(now.offsetFromUtc()),
      .origin = options.composeTemplate.composeOrigin(),
      .seenBy = trace.seenBy,
      .path = trace.path,
      .via = netmail ? QStringList{ftnViaLine(primary, now)} : QStringList{},
      .forward = options.forward,
      .pid = _userAgent,
      .tearline = _userAgent,
      .withoutFooter = false,
  });

  // Stops before a file is made; the serial claimed above stays used.
  if (const std::optional<QString> complaint = checkSubjectWire(message)) {
    throw StateError(*complaint);
  }
  OutboundArtifact artifact =
      renderFtnArtifact(message, now, config.packBundles(), msgId.serial(), config, uplink);
  std::optional<LocalCopy> localCopy;
  // Echomail has attributes 0, so its copy is always made; the kill-sent bit can suppress only
  // that of a netmail.
  if (!(message.attrs() & AttrWord::kKillSent)) {
    localCopy.emplace(netmail ? LocalCopyTarget::sent : LocalCopyTarget::postedGroup,
                      ftnLocalCopy(config.id(), message, msgId, now));
  }
  co_return OutboundRendering(std::move(artifact), std::move(localCopy), FtnMsgId(msgId));
}

}  // namespace lw
