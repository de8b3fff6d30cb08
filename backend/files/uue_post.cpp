/*
 * Checks the fields of the UUE post dialog and queues the file as a series of drafts. queueUueFile
 * leads the way: it loads the server, checks the size, asks for the details and the terms, renders
 * all sections and then queues them one after another under the server's lease. The validators
 * test single fields, and uueRequestOf turns fields that passed into the request the flow works
 * from. The section count computed here is a forecast for the dialog; the sending counts the
 * sections really rendered.
 */
#include "backend/files/uue_post.h"

#include <QPointer>
#include <QRegularExpression>

#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/l10n/app_localizations.h"
#include "core/compose/compose_service.h"
#include "core/ports/repositories.h"
#include "core/render/gateway_footers.h"
#include "core/runtime/uncaught.h"
#include "core/uue/uue_codec.h"
#include "core/uue/uue_posting.h"
#include "ftn/wire_text.h"
#include "sync/lease_action.h"

namespace lw {

namespace {
namespace uue_post_detail {

// Together 9000 bytes to a section; kUueMaxPostBytes is 256 times that, so a change here must be
// carried over there.
constexpr qint64 kBytesPerLine = 45;
constexpr qint64 kLinesPerSection = 200;

// Leading white space stays, unlike with trimmed(). A comment of nothing but white space becomes
// empty, and queueUueFile then adds none.
QString withoutTrailingSpace(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1).isSpace()) --end;
  return text.left(end);
}

}  // namespace uue_post_detail
}  // namespace

QString uueKb(qint64 bytes) {
  return QString::number((bytes + 1023) / 1024);
}

// Both divisions round up: 9000 bytes are 200 lines and 1 section, 9001 bytes are 201 lines and 2
// sections. Zero bytes give 0.
int uueSectionCount(qint64 bytes) {
  const qint64 lines =
      (bytes + uue_post_detail::kBytesPerLine - 1) / uue_post_detail::kBytesPerLine;
  return int((lines + uue_post_detail::kLinesPerSection - 1) / uue_post_detail::kLinesPerSection);
}

QString uueProposedName(const QString& picked) {
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  // Only a proposal: the name finally used goes through uueSafePostName in uueRequestOf.
  return uueBaseName(picked).replace(spaces, QStringLiteral("_"));
}

bool uueIsNetmail(const Group& group) {
  return group.kind() == GroupKind::netmail;
}

std::optional<QString> uueValidateName(const AppLocalizations& texts, const QString& text) {
  // Called only to see whether it throws; the result is dropped and uueRequestOf computes it
  // again, so check and request follow the same rule. Exceptions other than ArgumentError pass
  // through.
  try {
    (void)uueSafePostName(text);
    return std::nullopt;
  } catch (const ArgumentError& refused) {
    return texts.uueUnsafeName(refused.message());
  }
}

// Addresses, date and message id are fixed fillers, since the probe is measured and not sent. The
// charset fields come from the group's override and the server's default. Netmail has no area and
// gets no UTF-8 fallback.
OutgoingMessage uueProbe(const Group& group, const ServerConfig& server, const QString& subject,
                         const QString& body) {
  const bool netmail = uueIsNetmail(group);
  const CharsetRequest request =
      replyCharsetRequest(configuredCharset(group.charsetOverride(), server.defaultCharset()),
                          false, std::nullopt, false);
  const FtnAddress address = server.identity() ? server.identity()->primary() : FtnAddress(2, 0, 0);
  OutgoingMessage::Fields f;
  f.from = address;
  f.to = address;
  f.subject = subject;
  f.body = body;
  f.writtenAt = NaiveDateTime(2026, 1, 1);
  f.msgId = FtnMsgId(QStringLiteral("probe"), QStringLiteral("0"));
  if (!netmail) f.area = group.name();
  f.attrs = 0;
  f.charset = request.charset;
  f.utf8IsPolicy = request.utf8IsPolicy;
  f.preferredCharset = request.preferred;
  f.utf8Fallback = !netmail;
  f.pid = QStringLiteral("LarkwingZireze");
  f.tearline = QStringLiteral("LarkwingZireze");
  return OutgoingMessage(std::move(f));
}

std::optional<QString> uueValidateSubject(const AppLocalizations& texts, const QString& text,
                                          int sectionCount, const QString& comment,
                                          const Group& group, const ServerConfig& server) {
  const QString subject = text.trimmed();
  if (subject.isEmpty()) return texts.commonRequired();
  // Measures the longest numbering: for 12 sections the suffix is " [12/12]", and no lower number
  // is wider. arg() applies to the suffix alone, so a "%1" typed in the subject stays untouched.
  const QString widest =
      sectionCount == 1 ? subject
                        : subject + QStringLiteral(" [%1/%1]").arg(QString::number(sectionCount));
  // The first section carries the comment and the others do not. The body can bear on the charset
  // the message is written in, so the subject has to fit in both cases.
  for (const QString& body : {QString(), comment}) {
    if (const std::optional<QString> complaint =
            checkSubjectWire(uueProbe(group, server, widest, body)))
      return complaint;
  }
  return std::nullopt;
}

std::optional<QString> uueValidateTo(const AppLocalizations& texts, const QString& text) {
  if (text.trimmed().isEmpty()) return texts.commonRequired();
  return std::nullopt;
}

std::optional<FtnAddress> uueParseAddress(const ServerConfig& server, const QString& text) {
  const QString typed = text.trimmed();
  if (server.identity()) return FtnAddress::tryParseRelative(typed, server.identity()->primary());
  return FtnAddress::tryParse(typed);
}

std::optional<QString> uueValidateAddress(const AppLocalizations& texts, const ServerConfig& server,
                                          const QString& text) {
  if (uueParseAddress(server, text)) return std::nullopt;
  return texts.composeNetmailAddressInvalid();
}

std::optional<QString> uueAddressHint(const AppLocalizations& texts, const ServerConfig& server,
                                      const QString& text) {
  const std::optional<FtnAddress> parsed = uueParseAddress(server, text);
  if (!parsed) return std::nullopt;
  const QString formatted = parsed->format();
  // Compared with the trimmed text, so blanks around a full address cause no hint. Unreadable text
  // gives none either; uueValidateAddress reports that.
  if (formatted == text.trimmed()) return std::nullopt;
  return texts.composeAddressResolvedHint(formatted);
}

// Expects fields that passed their checks: uueSafePostName throws ArgumentError for an unsafe
// name. Outside netmail, to and address are ignored and the addressee is "All".
UuePostRequest uueRequestOf(const Group& group, const ServerConfig& server, const QString& name,
                            const QString& subject, const QString& comment, const QString& to,
                            const QString& address) {
  MessageAddressee addressee(QStringLiteral("All"));
  if (uueIsNetmail(group))
    addressee = MessageAddressee(to.trimmed(), uueParseAddress(server, address));
  return {uueSafePostName(name), subject.trimmed(), uue_post_detail::withoutTrailingSpace(comment),
          addressee};
}

UuePostServices uuePostServicesOf(ProviderContainer& scope) {
  UuePostServices services;
  services.compose = scope.read(composeServiceProvider);
  // Only the storage read is guarded. When it fails, servers stays null and queueUueFile returns
  // at once.
  try {
    const std::shared_ptr<AppStorage> storage = scope.read(storageProvider);
    if (storage) services.servers = storage->servers;
  } catch (...) {
    // No backend: the post stops silently.
  }
  if (const std::shared_ptr<SyncStatusDb> db = scope.read(syncStatusProvider))
    services.status.emplace(*db);
  return services;
}

// The parameters taken by value live in the coroutine, but texts is a reference and must outlive
// the whole post, the queuing included.
QCoro::Task<> queueUueFile(UuePostServices services, const AppLocalizations& texts, UuePostUi ui,
                           QByteArray content, Group group, QString fileName) {
  if (!services.compose || !services.servers) co_return;
  std::optional<ServerConfig> server;
  try {
    const qint64 serverId = group.serverId();
    server = co_await services.servers->getById(serverId);
  } catch (...) {
    reportUncaught(QStringLiteral("uue post"), std::current_exception());
  }
  // The screen may close during any wait, so stillShown is asked after each one, before the ui is
  // used again.
  if (!server || !ui.stillShown()) co_return;
  if (content.isEmpty()) {
    ui.show(texts.uuePostEmptyFile(), {});
    co_return;
  }
  // Exactly the limit is allowed and makes 256 sections; one byte more would need a 257th.
  if (content.size() > kUueMaxPostBytes) {
    ui.show(texts.uuePostTooLarge(uueKb(content.size()), uueKb(kUueMaxPostBytes)), {});
    co_return;
  }
  const QString proposed = uueProposedName(fileName);
  auto asked = ui.askDetails(group, *server, content.size(), proposed);
  const std::optional<UuePostRequest> request = co_await asked;
  if (!request || !ui.stillShown()) co_return;
  auto terms = ui.acceptTerms();
  const bool accepted = co_await terms;
  // The last look at stillShown: from here the series is queued to its end even if the screen
  // closes.
  if (!accepted || !ui.stillShown()) co_return;

  QList<UueSection> sections;
  try {
    // The whole file is rendered before the first draft is queued, so a failure here leaves no
    // partial series.
    sections = renderUueSections(content, request->fileName);
  } catch (...) {
    ui.show(texts.commonError(exceptionText(std::current_exception())), {});
    co_return;
  }
  const int total = int(sections.size());
  auto compose = services.compose;
  auto show = ui.show;
  const UuePostRequest details = *request;
  // A coroutine lambda keeps its captures in the closure, not in the coroutine frame, so this
  // function object must stay alive until its task has ended.
  std::function<QCoro::Task<>()> action = [compose, show, &texts, sections, details, group,
                                           total]() -> QCoro::Task<> {
    int done = 0;
    for (const UueSection& section : sections) {
      QString body = section.text;
      if (section.number == 1 && !details.comment.isEmpty())
        body = details.comment + QStringLiteral("\n\n") + section.text;
      // A single section goes out without numbering, as uueValidateSubject assumes.
      const QString subject =
          total == 1 ? details.subject : details.subject + section.subjectSuffix;
      const Draft draft(Draft::Fields{.id = 0,
                                      .serverId = group.serverId(),
                                      .groupId = group.id(),
                                      .to = details.to,
                                      .subject = subject,
                                      .text = body,
                                      .sendUtf8 = false,
                                      .omitSignature = false,
                                      .attrs = 1});
      try {
        auto queued = compose->queueForSend(draft);
        // Each draft is awaited before the next, which keeps the sections in order and done exact.
        // If the third of five fails, the notice reports 2 of 5; those two stay queued and the
        // rest are not tried.
        co_await queued;
      } catch (...) {
        show(texts.uuePostPartialError(done, total, exceptionText(std::current_exception())),
             std::chrono::duration_cast<std::chrono::milliseconds>(kUuePartialErrorShown));
        co_return;
      }
      ++done;
    }
    show(texts.uuePostQueuedSnack(done), {});
  };
  std::function<void()> onBusy = [show, &texts] { show(texts.uuePostSyncBusy(), {}); };
  try {
    // One lease spans the whole series. The status is moved out here, its last use; the action
    // holds its own pointer to the compose service.
    auto guarded =
        leaseGuardedActionWith(std::move(services.status), std::move(action), std::move(onBusy),
                               QString::fromLatin1(kUuePostLeaseOwner), group.serverId());
    co_await guarded;
  } catch (...) {
    // Gets failures from around the action, such as from the lease; a failed section was already
    // reported inside it.
    ui.show(texts.commonError(exceptionText(std::current_exception())), {});
  }
}

}  // namespace lw
