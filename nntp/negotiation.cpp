/*
 * Brings a fresh NNTP connection to the point where newsgroup commands can be sent. It reads the
 * greeting, settles whether the session runs over TLS, refuses a pinned server without TLS, then
 * sends MODE READER and logs in. The order matters: nothing of the login goes out before the TLS
 * decision is final. Each step awaits its reply under its own timeout, and a failure leaves as an
 * exception.
 */
#include "nntp/negotiation.h"

#include <optional>

#include "core/runtime/async.h"
#include "nntp/response.h"

namespace lw {

namespace {
namespace negotiation_detail {

// A reply without a block, as for any code of 400 or more, offers nothing. The whole trimmed line
// must match in any case: "starttls" counts, "STARTTLS x" does not.
bool offersStartTls(const NntpResponse& capabilities) {
  if (!capabilities.lines) return false;
  for (const QString& line : *capabilities.lines)
    if (line.trimmed().toUpper() == u"STARTTLS") return true;
  return false;
}

NntpError tlsFailure(const QString& message, std::optional<NntpResponse> reply = std::nullopt) {
  return NntpError(message, std::move(reply), SyncFailureKind::tlsFailure);
}

}  // namespace negotiation_detail
}  // namespace

// Returns false only when no user name is set, in which case nothing is sent. 281 to the user name
// ends the login without a password, 381 asks for one, and any other answer throws. A missing
// password is sent as an empty one.
QCoro::Task<bool> maybeAuth(ServerConfig config, NntpCommandSender cmd,
                            std::function<void()> reportAuthenticating) {
  const QString user = config.username().value_or(QString());
  if (user.isEmpty()) co_return false;
  if (reportAuthenticating) reportAuthenticating();
  const QString userLine = QStringLiteral("AUTHINFO USER ") + user;
  NntpCommandOptions plainOptions;
  auto sentUser = cmd(userLine, plainOptions);
  const NntpResponse reply = co_await sentUser;
  if (reply.code == 281) co_return true;
  if (reply.code == 483)
    throw NntpError(QStringLiteral("server requires an encrypted connection before login — "
                                   "enable TLS (port 563 or STARTTLS)"),
                    reply);
  if (reply.code != 381) throw NntpError(QStringLiteral("AUTHINFO USER rejected"), reply);
  const QString passLine = QStringLiteral("AUTHINFO PASS ") + config.password().value_or(QString());
  NntpCommandOptions redacted;
  // The log gets this text instead of the line that holds the password.
  redacted.redact = QStringLiteral("AUTHINFO PASS ****");
  auto sentPass = cmd(passLine, redacted);
  const NntpResponse passReply = co_await sentPass;
  if (passReply.code == 281) co_return true;
  throw NntpError(QStringLiteral("authentication failed"), passReply);
}

QCoro::Task<NntpSessionResult> negotiateNntpSession(NntpClient& client, ServerConfig config,
                                                    bool implicitTls,
                                                    std::chrono::milliseconds timeout,
                                                    TimerService& timers,
                                                    NntpPhaseCallback onPhase) {
  NntpClient* c = &client;
  TimerService* t = &timers;
  // A coroutine lambda reads its captures from the closure, so `cmd` has to stay in this frame
  // while its commands run. The timeout starts afresh for each command and does not bound the
  // whole session.
  const NntpCommandSender cmd =
      [c, t, timeout](QString line, NntpCommandOptions options) -> QCoro::Task<NntpResponse> {
    auto sent = c->command(std::move(line), std::move(options));
    auto limited = withTimeout(std::move(sent), timeout, *t);
    co_return co_await limited;
  };
  if (onPhase) onPhase(SyncPhase::handshake);

  auto greetingRead = withTimeout(client.readGreeting(), timeout, timers);
  const NntpResponse greeting = co_await greetingRead;
  if (greeting.code != 200 && greeting.code != 201)
    throw NntpError(QStringLiteral("server not available"), greeting);

  // An empty but present password counts here, whereas refusePassword below requires a nonempty
  // one.
  const bool passwordPresent = config.password().has_value();
  const std::optional<QString>& pin = config.tlsCertSha256();
  bool tls = false;
  bool exposed = false;
  if (implicitTls) {
    tls = true;
  } else if (config.tlsMode() == TlsMode::plain) {
    exposed = passwordPresent;
  } else {
    NntpCommandOptions block;
    block.multiline = true;
    auto asked = cmd(QStringLiteral("CAPABILITIES"), block);
    const NntpResponse capabilities = co_await asked;
    if (negotiation_detail::offersStartTls(capabilities)) {
      auto upgrade = withTimeout(client.startTls(config.host(), pin), timeout, timers);
      if (!co_await upgrade)
        throw negotiation_detail::tlsFailure(
            QStringLiteral("STARTTLS refused after being offered"));
      // Reached when STARTTLS is mandatory and the server gave no capability list, for example a
      // 500 from one that does not know the command. The upgrade is then simply tried; a 101 list
      // without STARTTLS is taken as a definite no and throws below.
      tls = true;
    } else if (config.tlsMode() == TlsMode::starttls && capabilities.code != 101) {
      auto upgrade = withTimeout(client.startTls(config.host(), pin), timeout, timers);
      if (!co_await upgrade)
        throw negotiation_detail::tlsFailure(
            QStringLiteral("STARTTLS is required but the server refused it"), capabilities);
      tls = true;
    } else if (config.tlsMode() == TlsMode::starttls) {
      throw negotiation_detail::tlsFailure(
          QStringLiteral("STARTTLS is required but the server does not offer it"));
    } else {
      // Marks a clear session with a password configured, not one where it was sent: in auto mode
      // `exposed` and `refusePassword` can both be true in the result.
      exposed = passwordPresent;
    }
  }

  if (pin && !tls)
    throw negotiation_detail::tlsFailure(
        QStringLiteral("a certificate pin is configured but the session is not TLS — refusing "
                       "to send credentials in clear"));

  // In auto a password goes only over TLS: a server that hides STARTTLS cannot collect it. Such
  // a session goes on without logging in, and fails only when the server asks for the login.
  const bool refusePassword = !tls && config.tlsMode() == TlsMode::auto_ &&
                              !config.username().value_or(QString()).isEmpty() &&
                              !config.password().value_or(QString()).isEmpty();
  bool authenticated = false;
  const std::function<void()> reportAuthenticating = [onPhase] {
    if (onPhase) onPhase(SyncPhase::authenticating);
  };
  // Can be called repeatedly, since a login that succeeded is not repeated. `asked` may refer to a
  // temporary that is gone once the calling statement ends, so it must be read before the first
  // suspension; that works because a QCoro task starts running at the call.
  const auto ensureAuth = [&](const std::optional<NntpResponse>& asked) -> QCoro::Task<> {
    if (authenticated) co_return;
    if (refusePassword) {
      if (!asked) co_return;
      throw negotiation_detail::tlsFailure(
          QStringLiteral("the server asks for the login but offers no STARTTLS — refusing to "
                         "send the password in clear (choose TLS: port 563)"),
          asked);
    }
    auto login = maybeAuth(config, cmd, reportAuthenticating);
    authenticated = co_await login;
  };

  const NntpCommandOptions plainOptions;
  auto modeReader = cmd(QStringLiteral("MODE READER"), plainOptions);
  const NntpResponse mode = co_await modeReader;
  // 480 means the login must come first, so it happens now and MODE READER is repeated. The second
  // reply is awaited but not judged, as are other codes of the first one; left unread, it would be
  // taken for the reply to the next command.
  if (mode.code == 480) {
    auto first = ensureAuth(mode);
    co_await first;
    auto again = cmd(QStringLiteral("MODE READER"), plainOptions);
    co_await again;
  }
  // Logs in when the server did not insist. The empty argument makes a refused password end
  // quietly here instead of throwing.
  auto second = ensureAuth(std::nullopt);
  co_await second;
  co_return NntpSessionResult{authenticated, exposed, refusePassword};
}

}  // namespace lw
