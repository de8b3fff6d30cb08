// The newsgroup catalogue of a server for the subscriptions screen: its own short connection,
// negotiated like a sync, LIST ACTIVE (required), LIST COUNTS and LIST NEWSGROUPS where the
// server has them, then closed again.
#pragma once

#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/charset/charset_registry.h"
#include "core/model/records.h"
#include "core/runtime/clock.h"
#include "nntp/tcp_connection.h"

namespace lw {

struct NewsgroupInfo {
  QString name;                 // as LIST ACTIVE gives it
  QString description;          // from LIST NEWSGROUPS, decoded; "" when none
  std::optional<qint64> count;  // LIST COUNTS, else the LIST ACTIVE estimate, else absent
  bool estimated = false;       // the count came from the LIST ACTIVE bounds
  friend bool operator==(const NewsgroupInfo&, const NewsgroupInfo&) = default;
};

struct NewsgroupFetchOptions {
  NntpConnect connect;                                   // unset: connectNntp
  std::chrono::milliseconds timeout{120000};             // the connect, and every step on its own
  std::shared_ptr<const CharsetCodecRegistry> charsets;  // unset: the standard registry
  TimerService* timers = nullptr;                        // unset: Qt timers of this thread
};

// Every group the server carries for its readers, sorted by name (plain character order; a name
// listed twice appears twice): the reserved groups of a server's own work ("control", "control.*",
// "junk") are left out. Fails with the connect's error, the negotiation's (negotiateNntpSession), a
// TimeoutError of any step (LIST COUNTS and LIST NEWSGROUPS included), or an NntpError "the
// server does not support LIST ACTIVE" with the reply. Any other failure of LIST COUNTS or LIST
// NEWSGROUPS is ignored. After connecting, every failure closes the client first.
QCoro::Task<QList<NewsgroupInfo>> fetchNewsgroups(ServerConfig config,
                                                  NewsgroupFetchOptions options = {});

// The LIST ACTIVE estimate of a group's article count from its high and low marks.
std::optional<qint64> estimateArticleCount(qint64 high, qint64 low);

}  // namespace lw
