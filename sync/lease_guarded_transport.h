// LeaseGuardedTransport: a MailTransport that runs its inner transport's session only under the
// server's lease "server_<id>" in the status database.
//
// States of one session (one listen of the stream):
//   refused    another owner holds the lease: a warning line and a failed SyncCompleted are sent;
//              the inner transport is never called.
//   running    the lease is ours; every inner event is passed on in order. The lease is renewed
//              (same owner) every 5 minutes, so nothing else takes the server during a long
//              exchange.
//   handed     a SyncCompleted went through: the lease stays ours until the consumer chain
//              releases it after filing the session; renewal goes on until it finds the row gone.
//   released   the inner stream ended, failed or was cancelled before any SyncCompleted: the lease
//              was released and renewal stopped.
// Invariants:
//   1. Only this process's owner string is ever written or deleted.
//   2. The inner transport runs only while the lease is held by the owner.
//   3. The lease is released here only when no SyncCompleted went through; otherwise it is the
//      consumer chain's to release.
#pragma once

#include <chrono>
#include <memory>

#include "core/ports/mail_transport.h"
#include "core/runtime/clock.h"
#include "sync/sync_status_db.h"

namespace lw {

class LeaseGuardedTransport final : public MailTransport {
 public:
  static constexpr std::chrono::milliseconds renewInterval{300'000};

  // The timers must outlive every session of the transport.
  LeaseGuardedTransport(std::shared_ptr<MailTransport> inner, SyncStatusDb db, QString owner,
                        TimerService& timers);

  // "server_<id>", the same text as the server's spool directory name.
  static QString leaseKey(qint64 serverId);
  // Words for the user about who holds a lease: "another Larkwing process started 14:05:06",
  // "the background sync worker started ...", "a multi-part post in progress", "a purge in
  // progress", "a group delete in progress" or "another operation (<owner>)".
  static QString describeOwner(const QString& owner);

  // A lease held by another owner gives the warning "this server's sync lease is held by <who>
  // (<owner>), expires <hh:mm:ss>; skipping" and a failed SyncCompleted whose one error is "sync
  // lease held by <who> until <hh:mm:ss>". A failure of the status database fails the stream.
  EventStream<SyncEvent> sync(ServerConfig config, SyncScope scope, SyncState state) override;

 private:
  std::shared_ptr<MailTransport> _inner;
  SyncStatusDb _db;
  QString _owner;
  TimerService* _timers;
};

}  // namespace lw
