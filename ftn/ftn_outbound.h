// Queued FTN posts turned into outbound files: the MSGID serials, the packet or ARCmail bundle
// with its spool name, the local copy, and the renderer the compose service calls.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

#include "core/ports/outbound_rendering.h"
#include "core/ports/repositories.h"
#include "ftn/arcmail.h"
#include "ftn/outgoing_message.h"

namespace lw {

// Hands out MSGID serials: whole Unix seconds of the clock, or the last serial + 1 when the clock
// has not moved past it, as 8 lower-case hex digits of the low 32 bits.
class FtnSerialGenerator {
 public:
  using Clock = std::function<qint64()>;  // milliseconds since the epoch
  explicit FtnSerialGenerator(Clock clock) : _clock(std::move(clock)) {}
  QString next();

 private:
  Clock _clock;
  qint64 _last = 0;
};

// The process's serial generator over the system clock.
QString monotonicFtnSerial();

// Takes serials until the dupe index accepts one for the server.
QCoro::Task<FtnMsgId> freshFtnMsgId(DupeIndex& dupeIndex, qint64 serverId, QString origin,
                                    std::function<QString()> serial);

// The packet of the message, from its sender to the uplink, as "<base>.pkt" or wrapped in a ZIP
// bundle "<arcmail name>" holding "<base>.pkt". The packet password is the server's packet
// password, else its session password, else none.
OutboundArtifact renderFtnArtifact(const OutgoingMessage& message, const QDateTime& time,
                                   bool bundle, const QString& base, const ServerConfig& config,
                                   const FtnAddress& uplink);

// The incoming-message form of an outgoing message, exactly as the wire carries it.
IncomingMessage ftnLocalCopy(qint64 serverId, const OutgoingMessage& message, const FtnMsgId& msgId,
                             const QDateTime& now);

class FtnOutboundRenderer : public OutboundRenderer {
 public:
  using LocalClock = std::function<QDateTime()>;
  using Serial = std::function<QString()>;

  // The renderer uses the dupe index for the whole of its life.
  FtnOutboundRenderer(DupeIndex& dupeIndex, QString userAgent, LocalClock clock, Serial serial)
      : _dupeIndex(dupeIndex),
        _userAgent(std::move(userAgent)),
        _clock(std::move(clock)),
        _serial(std::move(serial)) {}

  QCoro::Task<OutboundRendering> render(ServerConfig config, Group group, Draft draft,
                                        OutboundRenderOptions options) override;

 private:
  DupeIndex& _dupeIndex;
  QString _userAgent;
  LocalClock _clock;
  Serial _serial;
};

}  // namespace lw
