/*
 * Gives each eligible message of the bad-mail group a second pass: its stored packed bytes are
 * parsed, mapped to an incoming message and handed to the port, which answers the receiving group.
 * The quarantined copy goes only after that answer, so a run that ends normally counts each listed
 * message exactly once, as retossed or as left.
 */
#include "ftn/bad_mail_retoss.h"

#include "core/charset/charset_registry.h"
#include "ftn/message_mapper.h"
#include "ftn/pkt_reader.h"

namespace lw {

QCoro::Task<RetossReport> retossBadMail(BadMailRetossPorts& ports, qint64 serverId) {
  const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  QCoro::Task<std::optional<ServerConfig>> serverTask = ports.server(serverId);
  const std::optional<ServerConfig> server = co_await serverTask;
  QCoro::Task<QList<Group>> groupsTask = ports.serverGroups(serverId);
  const QList<Group> groups = co_await groupsTask;
  std::optional<Group> badMail;
  for (const Group& g : groups) {
    if (g.kind() == GroupKind::badMail) {
      badMail = g;
      break;
    }
  }
  // Without an FTN server that has an identity and a bad-mail group, both counts stay 0.
  if (!server || server->kind() != ServerKind::ftn || !server->identity() || !badMail)
    co_return RetossReport{};

  const FtnAddress primary = server->identity()->primary();
  // The mapper needs a packet header, so one is built from the configured addresses; our primary
  // address takes the uplink's place when none is set.
  const PktHeader header(server->uplink().value_or(primary), primary, 0);
  const AreaCharsetFor charsetFor = areaCharsetFallback(groups, server->defaultCharset());

  RetossReport report;
  QCoro::Task<QList<MessageSummary>> listTask = ports.groupMessages(badMail->id());
  const QList<MessageSummary> messages = co_await listTask;
  for (const MessageSummary& summary : messages) {
    if (summary.badMailReason() != BadMailReason::unknownArea ||
        summary.security() != SessionSecurity::secure) {
      ++report.leftQuarantined;
      continue;
    }
    QCoro::Task<std::optional<MessageBody>> bodyTask = ports.body(summary.id());
    const std::optional<MessageBody> body = co_await bodyTask;
    std::optional<PackedMessage> packed;
    // A missing body, missing raw bytes and bytes that do not parse all leave `packed` empty, and
    // the message stays where it is.
    if (body && body->rawBytes()) packed = readPackedMessage(*body->rawBytes());
    if (!packed) {
      ++report.leftQuarantined;
      continue;
    }
    IncomingMessage message =
        mapPackedMessage(*packed, summary.arrivedAt(), registry, server->defaultCharset(),
                         charsetFor, header, serverId)
            .withSecurity(SessionSecurity::secure);
    QCoro::Task<std::optional<qint64>> filedTask =
        ports.retossQuarantined(serverId, std::move(message));
    const std::optional<qint64> filed = co_await filedTask;
    if (!filed) {
      ++report.leftQuarantined;
      continue;
    }
    // Must follow the filing: an exception between the two steps then leaves a second copy instead
    // of losing the message.
    QCoro::Task<> deleted = ports.deleteMessage(summary.id());
    co_await deleted;
    ++report.retossed;
  }
  co_return RetossReport(report);
}

}  // namespace lw
