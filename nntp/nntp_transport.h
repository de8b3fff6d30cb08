// The transport of news servers: one sync() is one NNTP session. It connects (plain or implicit
// TLS), negotiates (STARTTLS, MODE READER, AUTHINFO), posts the server's queued articles, then
// walks the newsgroups of the scope and delivers every new article, with a checkpoint of the
// NNTP marks after each one.
//
// Events, in order: SyncProgress(connecting); the dial plan line; SyncSessionEstablished; the
// send phase (SyncProgress(sending), its errors); a checkpoint; per group SyncProgress(receiving),
// the articles each followed by a checkpoint, refreshed articles, the group's log lines; then one
// SyncCompleted. Failures are events: sync() never throws and its stream never fails, except
// for damaged stored marks or a failing read of the server's groups before connecting.
//
// Wiring (start-up registers it for ServerKind::nntp, backend/startup/backend_joins.cpp):
//   auto nntp = std::make_shared<NntpTransport>(NntpTransportPorts{groups, spool, spoolRoot,
//       clock, timers, connectNntp, &RetentionPolicy::firstSyncWindow});
//   registry.registerKind(ServerKind::nntp, [nntp](const ServerConfig&) { return nntp; });
// One transport serves every news server; the ports must outlive the sessions it runs.
#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "core/charset/charset_registry.h"
#include "core/model/records.h"
#include "core/model/sync_types.h"
#include "core/ports/mail_transport.h"
#include "core/ports/repositories.h"
#include "core/runtime/clock.h"
#include "core/runtime/event_stream.h"
#include "nntp/tcp_connection.h"

namespace lw {

struct NntpTransportPorts {
  GroupRepository& groups;
  SpoolRepository& spool;
  QString spoolDir;      // the parent of every "server_<id>" directory
  const Clock& clock;    // stamps spool rows
  TimerService& timers;  // every time limit of the session
  NntpConnect connect = connectNntp;
  // How many of a group's newest articles a first sync fetches (the retention's first-sync
  // window); unset: 100.
  std::function<qint64(const ServerConfig&, const std::optional<Group>&)> firstSyncWindow = {};
  // The arrival time of fetched articles; unset: the local time now.
  std::function<QDateTime()> now = {};
};

struct NntpTransportSettings {
  int maxArticlesPerGroup = 500;
  int maxFetchAttempts = 3;
  std::chrono::milliseconds commandTimeout = std::chrono::seconds(300);
  // The most numbers one LISTGROUP asks for, so that its block stays below the client's
  // maxBlockLines.
  qint64 listGroupSpan = 200000;
};

// One newsgroup a session walks.
struct NntpGroupToWalk {
  QString name;
  bool refresh = false;
  bool operator==(const NntpGroupToWalk&) const = default;
};

// What a posted article tells about its sender.
struct NntpPostedFacts {
  QString from;     // the From header's display name, decoded
  QString group;    // the first newsgroup
  QString subject;  // decoded; empty when missing
  bool operator==(const NntpPostedFacts&) const = default;
};

class NntpTransport : public GroupStateForgetter {
 public:
  explicit NntpTransport(NntpTransportPorts ports, NntpTransportSettings settings = {});
  ~NntpTransport() override;

  EventStream<SyncEvent> sync(ServerConfig config, SyncScope scope, SyncState state) override;
  // The transport data without the group's mark, own-post numbers, retry counts and pending
  // own posts (the name compared exactly); the charset verdicts and every other key kept.
  Json forgetGroup(const Json& transportData, const QString& groupName) const override;

  // The groups a session walks: without targets the server's echo groups in storage order;
  // with targets their names, then refresh targets not listed yet (names compared upper-cased).
  static QList<NntpGroupToWalk> newsgroups(const QList<Group>& serverGroups,
                                           const SyncScope& scope);

  // 563 when no port is configured and tlsMode is implicitTls, else the port or 119; secure for
  // implicitTls, or auto on 563.
  static int portFor(const ServerConfig& config);
  static bool secureFor(const ServerConfig& config);

  // The failure of a session that ended with `error`.
  static SyncFailure sessionFailure(std::exception_ptr error,
                                    const std::optional<QString>& waitingFor, QString detail,
                                    SyncPhase phase);

  // Low and high of a GROUP reply's text ("<count> <low> <high> …"); none when unreadable.
  static std::optional<std::pair<qint64, qint64>> parseGroup(const QString& text);

  // Whether a served text stands for ours: equal, or of equal length with "?" where the server
  // had no such character; with `allowPrefix` a shorter, non-empty served text may be a cut.
  static bool servedMatches(const QString& ours, const QString& served, bool allowPrefix = false);
  // The own-post rule over served senders and subjects.
  static bool isOwnPost(const QStringList& servedSenders, const QString& ourSender,
                        const QString& ourSubject, const QStringList& servedSubjects,
                        const std::optional<QString>& loginName);
  // The sender, first group and subject of an article about to be posted; none without a
  // Newsgroups header or a From display name.
  static std::optional<NntpPostedFacts> postedArticleFacts(
      const QString& text, const CharsetCodecRegistry& registry,
      const std::function<QString(const QString&)>& fallbackFor);

 private:
  struct Session;
  NntpTransportPorts _ports;
  NntpTransportSettings _settings;
  CharsetCodecRegistry _charsets;
};

}  // namespace lw
