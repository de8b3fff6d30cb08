// Takes a freshly connected NntpClient from the greeting to a reader-mode session: TLS by the
// server's TlsMode and CAPABILITIES (STARTTLS in place), the pin check, MODE READER and
// AUTHINFO USER/PASS. Every step (the greeting, each command, the STARTTLS exchange with its
// handshake) has the time-out on its own; a failure throws and leaves closing to the caller.
#pragma once

#include <chrono>
#include <functional>
#include <qcoro/qcorotask.h>

#include "core/model/records.h"
#include "core/model/sync_types.h"
#include "core/runtime/clock.h"
#include "nntp/client.h"

namespace lw {

struct NntpSessionResult {
  bool authenticated = false;    // the server accepted AUTHINFO (281)
  bool passwordExposed = false;  // no TLS, and the configuration holds a password
  // The login was held back: auto without TLS, and the server never asked for it.
  bool loginWithheld = false;
  friend bool operator==(const NntpSessionResult&, const NntpSessionResult&) = default;
};

using NntpPhaseCallback = std::function<void(SyncPhase)>;

// `implicitTls`: the connection was opened with TLS (implicitTls, or auto on port 563).
// `onPhase` hears handshake at the start and authenticating before AUTHINFO USER.
// Fails with an NntpError:
//   - "server not available" (greeting other than 200/201 attached);
//   - kind tlsFailure: "STARTTLS refused after being offered"; "STARTTLS is required but the
//     server refused it" (CAPABILITIES reply attached); "STARTTLS is required but the server
//     does not offer it"; "a certificate pin is configured but the session is not TLS —
//     refusing to send credentials in clear"; in auto without TLS, with a user name and a
//     password, "the server offers no STARTTLS — refusing to send the password in clear (choose
//     plain to allow it)", before AUTHINFO;
//   - the login's errors (maybeAuth), the upgrade's (kind tlsFailure), a step's TimeoutError.
QCoro::Task<NntpSessionResult> negotiateNntpSession(NntpClient& client, ServerConfig config,
                                                    bool implicitTls,
                                                    std::chrono::milliseconds timeout,
                                                    TimerService& timers,
                                                    NntpPhaseCallback onPhase = {});

using NntpCommandSender =
    std::function<QCoro::Task<NntpResponse>(QString line, NntpCommandOptions options)>;

// The login: false without sending anything when there is no user name; true on 281 (to USER,
// or to PASS after 381). Fails with an NntpError without kind, the reply attached: "server
// requires an encrypted connection before login — enable TLS (port 563 or STARTTLS)" (483),
// "authentication failed" (PASS not 281), "AUTHINFO USER rejected" (anything else). The
// password command is logged as "AUTHINFO PASS ****".
QCoro::Task<bool> maybeAuth(ServerConfig config, NntpCommandSender cmd,
                            std::function<void()> reportAuthenticating);

}  // namespace lw
