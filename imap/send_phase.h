// The send phase that begins every synchronisation of an IMAP server: the server's queued
// "smtp_…eml" spool files are submitted over one SMTP session (implicit TLS to the IMAP host,
// port 465, the IMAP credentials), opened by the first file that needs it and closed at the end.
// The queue itself is drainOutboundSpool's; the phase delivers one entry and judges the reply:
//   2xx             delivered, the file deleted, info "posted <file> to <recipient>"
//   1xx, 3xx, 4xx   stays queued, warning "post <file> deferred (SMTP <code> <text>)"
//   5xx             quarantined "SMTP <code>: <text>", error "post <file> to <recipient> rejected
//                   (SMTP <code> <text>)"
//   no To address   quarantined "no To header in <file>", warning "outbound <file> has no
//                   recipient — quarantined"; so is a To address holding a control character, a
//                   blank, "<" or ">", which would end up inside SMTP commands
//   connect fails   error "SMTP connect failed: <error>" after the attempt's dial plan line, the
//                   rest stays queued
//   login refused, time-out, broken connection
//                   error "SMTP session failed: <error>", the rest stays queued
//   no final reply after the text was written
//                   quarantined "SMTP outcome unknown (<error>) — the server may have accepted
//                   this message; check before re-queueing", error line "post <file>: no verdict
//                   from the server — quarantined as outcome-unknown, never auto-retried", then
//                   "SMTP session failed: <error>": a second sending could deliver it twice
//   an entry a crashed session had handed over (marked in flight after DATA's 354, before its
//   text went out)
//                   quarantined smtpOutcomeUnknownInterrupted(), the same error line, without
//                   connecting for it
//   accepted, but its sent mark cannot be saved (a full disk)
//                   drainOutboundSpool's error line, then "SMTP session failed: <error>"; the
//                   entry stays in flight, and the next phase quarantines it as above
// Entries marked sent count in the tally's `sent`, those quarantined as outcome-unknown in its
// `outcomeUnknown`.
// Log lines are queued in the tally (the driver drains it after this phase); error events go
// straight into the stream. The stream never fails. No text carries the password.
#pragma once

#include <QString>
#include <chrono>
#include <optional>

#include "core/model/records.h"
#include "core/ports/repositories.h"
#include "core/ports/sync_events.h"
#include "core/ports/sync_session.h"
#include "core/runtime/clock.h"
#include "core/runtime/event_stream.h"
#include "imap/smtp_session.h"

namespace lw {

struct ImapSendPhasePorts {
  static constexpr quint16 kSmtpPort = 465;
  static constexpr std::chrono::seconds kSmtpTimeout{300};

  SpoolRepository& spool;
  // The spool root; a server's files lie in "<root>/server_<id>".
  QString spoolRoot;
  const Clock& clock;
  // Waits of login and submit (300 s each); Qt timers of the thread when null.
  TimerService* timers = nullptr;
  // connectSmtp when empty.
  SmtpConnector connectSmtp;
  // The SMTP port; 465 but in tests.
  quint16 smtpPort = kSmtpPort;
};

// The phase for `config`; `synchronet` when the server's stored layout is Synchronet's. The
// ports and the tally must outlive the stream.
EventStream<SyncEvent> imapSendPhase(ImapSendPhasePorts ports, ServerConfig config,
                                     SyncSessionTally& tally, bool synchronet);

// "SMTP outcome unknown (the program ended while waiting for the server's verdict) — the server
// may have accepted this message; check before re-queueing".
QString smtpOutcomeUnknownInterrupted();

// The address of header `name` (lower case) in the header block of a rendered message: the last
// "<…>" of its value, else the value trimmed; absent when there is none or it is empty.
std::optional<QString> headerAddress(const QString& text, const QString& name);

// The message with its first From header line pointing to `address`, keeping its display name.
QString withFromAddress(const QString& text, const QString& address);

}  // namespace lw
