/*
 * Turns a draft into the bytes of one mail file and a matching local copy. render() first loads
 * the server's posting context, derives the recipient from it by group kind and layout dialect,
 * and refuses anything that gives no usable address. Only then does it take a serial and the time,
 * put headers and body together, check the size and build both results. It writes no file itself:
 * the artifact goes back to the caller. The helpers around it supply the context, test addresses
 * and recognise the error for a sub-board whose code is not learnt yet.
 */
#include "imap/smtp_outbound.h"

#include <QStringList>
#include <optional>

#include "core/charset/encoded_text.h"
#include "core/compose/compose_template.h"
#include "core/model/wire_identity.h"
#include "core/render/gateway_footers.h"
#include "core/runtime/clock.h"
#include "core/runtime/naive_date_time.h"
#include "core/uue/uue_scan.h"
#include "imap/recipient_codec.h"

namespace lw {

namespace {
namespace smtp_outbound_detail {

// Lists one form for each shared namespace: prefix "Echo/" with delimiter "/" gives
// "Echo/<network>/<tag>". A namespace without a delimiter contributes none, and a layout without
// shared namespaces gives an empty text.
QString echoFormsText(const ImapFolderLayout& layout) {
  QStringList forms;
  for (const ImapNamespace& ns : layout.shared())
    forms.append(ns.prefix() + QStringLiteral("<network>") + ns.delim().value_or(QString()) +
                 QStringLiteral("<tag>"));
  return forms.join(QStringLiteral(" or "));
}

QString quoted(const QString& text) {
  return u'"' + text + u'"';
}

}  // namespace smtp_outbound_detail
}  // namespace

ImapPostingContext imapPostingContext(const Json& transportData) {
  return ImapPostingContext{imapFolderLayout(transportData), imapSubCodes(transportData)};
}

// The base copies `folder` into its text before the member takes it by move.
ImapPostingAddressUnknownError::ImapPostingAddressUnknownError(QString folder)
    : Error(QStringLiteral("the posting address of \"") + folder +
            QStringLiteral("\" is not known yet — sync the area once before posting")),
      _folder(std::move(folder)) {
  setWhat(QStringLiteral("ImapPostingAddressUnknown: ") + message());
}

std::optional<QString> postingAddressUnknownFolder(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined, so null is answered first.
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const ImapPostingAddressUnknownError& e) {
    return e.folder();
  } catch (...) {
    return std::nullopt;
  }
}

std::unique_ptr<OutboundRenderer> programSmtpOutboundRenderer(SyncStateStore& states,
                                                              std::function<QString()> serial) {
  SyncStateStore* store = &states;
  // The state is loaded for each render, not once here, so that sub-board codes stored by a later
  // sync can be used without a new renderer.
  return std::make_unique<SmtpOutboundRenderer>(
      appWireIdent(), [] { return QDateTime::currentDateTime(); }, std::move(serial),
      [store](qint64 serverId) -> QCoro::Task<ImapPostingContext> {
        auto loading = store->load(serverId);  // named for co_await
        const SyncState state = co_await loading;
        co_return imapPostingContext(state.transportData());
      });
}

bool isWireSafeSmtpAddress(const QString& address) {
  if (address.isEmpty()) return false;
  // CR and LF count as blanks here, so an address cannot end its line early; "a b@host" is refused
  // for its space.
  for (const QChar c : address) {
    if (c == u'<' || c == u'>' || c.isSpace() || c.category() == QChar::Other_Control) return false;
  }
  return true;
}

QCoro::Task<OutboundRendering> SmtpOutboundRenderer::render(ServerConfig config, Group group,
                                                            Draft draft,
                                                            OutboundRenderOptions options) {
  const bool netmail = group.kind() == GroupKind::netmail;
  auto loading = _postingContext(config.id());  // named for co_await
  const ImapPostingContext context = co_await loading;
  const ImapFolderLayout& layout = context.layout;
  const bool synchronet = layout.dialect() == ImapDialect::synchronet;

  std::optional<QString> recipient;
  if (netmail) {
    recipient = synchronet ? synchronetNetmailRecipient(draft.to().ftn(), draft.to().name())
                           : netmailRecipient(draft.to().ftn(), draft.to().name());
  } else if (synchronet) {
    // The path is checked before the code is looked up, so a folder that can never be a sub-board
    // gets this error and not the advice to sync.
    if (!isEchoFolder(group.name(), layout))
      throw StateError(smtp_outbound_detail::quoted(group.name()) +
                       QStringLiteral(" is not a sub-board folder (expected <group>") +
                       layout.delim().value_or(QString()) + QStringLiteral("<sub>)"));
    const auto code = context.subCodes.constFind(group.name());
    if (code == context.subCodes.constEnd()) throw ImapPostingAddressUnknownError(group.name());
    recipient = synchronetEchoRecipient(*code, config.host());
  } else {
    recipient = echoRecipient(group.name(), layout);
  }
  // An unfit address is treated like a missing one and takes the error path below. This comes
  // before _serial(), so a refused address uses up no serial.
  if (recipient && !isWireSafeSmtpAddress(*recipient)) recipient.reset();
  if (!recipient) {
    if (netmail)
      throw StateError(QStringLiteral("Netmail needs a full FTN destination address (with zone)"));
    throw StateError(smtp_outbound_detail::quoted(group.name()) +
                     QStringLiteral(" is not an echo folder path (expected ") +
                     smtp_outbound_detail::echoFormsText(layout) + u')');
  }

  // The signature is added before anything is measured or copied, so it counts towards the size
  // limit and also appears in the local copy.
  const QString body = withComposeSignature(normalizeWireNewlines(draft.text()),
                                            options.composeTemplate, draft.omitSignature());
  const QString serial = _serial();
  const QString fromName = composeFromName(config);
  // Read once, so that the Date header, the file name and the local copy's times agree.
  const QDateTime now = _clock();
  const MessageEnvelope* parentEnvelope = options.replyParent ? &*options.replyParent : nullptr;
  const std::optional<QString> parent = parentRfcId(parentEnvelope);

  // Names and subject are typed text and pass through cleanHeaderValue; the recipient was checked
  // above. The serial in the Message-ID is also the one in the file name.
  QStringList headers{
      QStringLiteral("From: \"") + cleanHeaderValue(fromName) + QStringLiteral("\" <larkwing@") +
          config.host() + u'>',
      QStringLiteral("To: \"") + cleanHeaderValue(draft.to().name()) + QStringLiteral("\" <") +
          *recipient + u'>',
      QStringLiteral("Subject: ") + cleanHeaderValue(draft.subject()),
      QStringLiteral("Date: ") + rfc2822Date(now.toUTC()),
      QStringLiteral("Message-ID: <larkwing.") + serial + u'@' + config.host() + u'>',
  };
  // Both headers carry the same single ID; without a parent both are left out.
  if (parent) {
    headers.append(QStringLiteral("In-Reply-To: ") + *parent);
    headers.append(QStringLiteral("References: ") + *parent);
  }
  headers.append(QStringLiteral("X-Mailer: ") + _userAgent);
  headers.append(QStringLiteral("MIME-Version: 1.0"));
  headers.append(QStringLiteral("Content-Type: text/plain; charset=utf-8"));
  headers.append(QStringLiteral("Content-Transfer-Encoding: 8bit"));

  QString wireBody = body;
  // Relies on the body having bare "\n" line ends: "a\nb" becomes "a\r\nb", while an existing
  // "\r\n" would become "\r\r\n". The change is made on a copy, so `body` keeps its line ends for
  // the local copy.
  wireBody.replace(u'\n', QStringLiteral("\r\n"));
  const QString text = headers.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n") +
                       wireBody + QStringLiteral("\r\n");
  const QByteArray bytes = text.toUtf8();
  // Counts headers and body as UTF-8 with the CRs added, so "ä" counts as two; exactly
  // kMaxMessageBytes still passes.
  if (bytes.size() > kMaxMessageBytes)
    throw StateError(QStringLiteral("Message is ") + QString::number(bytes.size()) +
                     QStringLiteral(" bytes; the gateway accepts at most ") +
                     QString::number(kMaxMessageBytes));

  // The time is written in base 16: 4096 microseconds and serial "7" give "smtp_1000_7.eml".
  const QString name = QStringLiteral("smtp_") + QString::number(microsSinceEpoch(now), 16) + u'_' +
                       serial + QStringLiteral(".eml");
  MessageEnvelope::Fields envelope{
      .from = MessageAddressee(fromName),
      .to = MessageAddressee(draft.to().name(), draft.to().ftn()),
      .subject = draft.subject(),
      .writtenAt = NaiveDateTime::fromDateTime(now),
      .arrivedAt = now,
      .replyTo = ftnReplyIdOf(parentEnvelope),
      .attrs = 0,
      .security = SessionSecurity::local,
  };
  // Netmail has no area; an echo message is filed under its group's name.
  IncomingMessage copy(IncomingMessage::Fields{
      .envelope = envelope,
      .serverId = config.id(),
      .area = netmail ? std::nullopt : std::optional<QString>(group.name()),
      .body = EncodedText(body, body.toUtf8(), QStringLiteral("UTF-8")),
  });
  co_return OutboundRendering(OutboundArtifact(name, bytes),
                              LocalCopy(LocalCopyTarget::sent, std::move(copy)), std::nullopt);
}

}  // namespace lw
