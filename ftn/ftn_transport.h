// The transport of FTN servers: one sync() is one binkp exchange of our point with its uplink.
//
// Steps of one exchange (each failure that escapes a step is reported under its name):
//   setup -> loading the outbound queue -> connecting -> binkp session -> delivery accounting
//         -> tossing (only after a session that ended ok)
// Events, in order: SyncProgress(connecting); "connecting to <host:port>"; the ND settlement
// line; the send plan's lines; the ND collision or re-offer line; the dial plan line; "connected
// to <remote>"; "connected"; SyncProgress(handshake); the session's progress (a phase at most once
// per second unless it changes), log and accounting lines as they happen; the ND warning;
// SyncSessionEstablished; SyncProgress(receiving); the held-file lines; the toss events; one
// SyncCompleted. A failure ends with SyncError (where the step failed by an error) and a
// SyncCompleted carrying a SyncFailure; sync() never throws and its stream never fails.
//
// Invariants of one exchange:
//   1. Every file the uplink acknowledges is accounted (its spool entries delivered, its files
//      deleted) before the session goes on; an exchange that fails later keeps those deliveries.
//   2. In ND mode the bytes of a file acknowledged without proof stay in the spool directory
//      (".nd-status.data") with its ND status until the uplink proves delivery; when it asks for
//      the re-offered status from an offset below its size, they are sent again from there.
//   3. A received file has its inbound spool row (with this exchange's session id) before the
//      uplink gets its M_GOT; received files are tossed only after a session that ended ok.
//   4. Exactly one SyncCompleted ends the stream, unless the listener cancelled it: then the
//      connection is closed, the toss stopped and nothing more is emitted.
//
// Wiring (start-up registers it for ServerKind::ftn):
//   auto toss = std::make_shared<SpoolTosserPort>(groups, spool, SystemClock::instance());
//   auto ftn = std::make_shared<FtnTransport>(
//       FtnTransportPorts{spool, *toss, SystemClock::instance(), &secretStore},
//       FtnTransportSettings{spoolRoot, versionText});
//   registry.registerKind(ServerKind::ftn, [ftn](const ServerConfig&) { return ftn; });
// `versionText` is the program's wire identity followed by " binkp/1.1"
// ("LarkwingZireze/0.1.20+102 (Windows) binkp/1.1"). One FtnTransport serves every FTN server;
// the ports must outlive the exchanges it runs.
#pragma once

#include <QString>
#include <chrono>
#include <memory>

#include "core/model/records.h"
#include "core/ports/mail_transport.h"
#include "core/ports/repositories.h"
#include "core/ports/secret_store.h"
#include "core/runtime/clock.h"
#include "core/runtime/event_stream.h"
#include "ftn/inbound_sink.h"
#include "net/dialler.h"

namespace lw {

class FtnSpoolTosser;
class Clock;

// Tosses a server's received spool files after a successful exchange: the events of the spool
// tosser (SyncMessageReceived, SyncSpoolFileDone, ...), ending when everything is tossed.
class FtnTossPort {
 public:
  virtual ~FtnTossPort() = default;
  virtual EventStream<SyncEvent> tossPending(ServerConfig server, QString spoolDir) = 0;
};

// The toss port of the program: FtnSpoolTosser over the group and spool repositories.
class SpoolTosserPort : public FtnTossPort {
 public:
  SpoolTosserPort(GroupRepository& groups, SpoolRepository& spool, const Clock& clock);
  ~SpoolTosserPort() override;
  EventStream<SyncEvent> tossPending(ServerConfig server, QString spoolDir) override;

 private:
  class Store;
  std::unique_ptr<Store> _store;
  std::unique_ptr<FtnSpoolTosser> _tosser;
};

struct FtnTransportPorts {
  SpoolRepository& spool;
  FtnTossPort& toss;
  const Clock& clock;  // stamps spool rows, paces progress
  // Where the session password comes from when the server configuration holds none
  // ("server.<id>.session"); null: only the configuration's.
  SecretStore* secrets = nullptr;
  // The session's timers; null: the event loop's (with the wall clock).
  TimerService* timers = nullptr;
  DialServices dialServices = {};  // null members: the system's
};

struct FtnTransportSettings {
  QString spoolRoot;    // the parent of every "server_<id>" directory
  QString versionText;  // "<wire identity> binkp/1.1"
  // Free bytes of the volume of a directory; null answers "unknown".
  FileSpoolSink::FreeSpaceProbe freeSpace = {};
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(30);
  std::chrono::milliseconds frameTimeout = std::chrono::seconds(300);
  std::chrono::milliseconds batchStartTimeout = std::chrono::seconds(30);
  std::chrono::milliseconds getTimeout = std::chrono::seconds(30);
  std::chrono::milliseconds lingerTimeout = std::chrono::seconds(2);
  std::chrono::milliseconds drainTimeout = std::chrono::seconds(5);
  // Whether the session asks for ND mode; always so in the program (false only for load runs
  // that compare plain reception).
  bool ndMode = true;
};

class FtnTransport : public MailTransport {
 public:
  static constexpr int kDefaultPort = 24554;

  FtnTransport(FtnTransportPorts ports, FtnTransportSettings settings);
  ~FtnTransport() override;

  // The scope is not read (an exchange covers all of the server's mail); the state's transport
  // data comes back unchanged in the SyncCompleted.
  EventStream<SyncEvent> sync(ServerConfig config, SyncScope scope, SyncState state) override;

  // 16 lower-case hexadecimal digits from a secure random source.
  static QString newSessionId();

 private:
  struct Exchange;
  FtnTransportPorts _ports;
  FtnTransportSettings _settings;
};

// The server's own addresses for M_ADR: the primary first, then the AKAs, "@fidonet" added where
// no domain is given; empty without an identity.
QStringList ftnWireAddresses(const ServerConfig& server);

}  // namespace lw
