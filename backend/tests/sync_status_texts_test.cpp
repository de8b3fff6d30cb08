/*
 * Pins the exact English wording that the sync status functions produce. describeFailure turns a
 * failure and the server kind into one sentence; syncStatusLine and syncOutcomeNotice put that
 * sentence after a "Failed" stamp or "Mail exchange failed:", so a change to it shows in several
 * tests. queuedPostsOf sorts the outgoing queue into waiting and in-flight posts, and the notice
 * adds those counts to its end. The functions get their localizations, kind and date format as
 * arguments, so the tests need no backend or clock.
 */
#include <gtest/gtest.h>

#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "backend/sync/sync_status_texts.h"

namespace lw {
namespace {

// The expected texts are compared letter by letter, so rewording the English strings means
// changing them here as well.
const AppLocalizations& english() {
  return lookupAppLocalizations(QStringLiteral("en"));
}

// The kind picks the noun: ftn, or no kind, says "node", while imap and nntp say "server". The
// phase follows in brackets, except for storage and cancelled.
TEST(DescribeFailure, NodeAndServerWordingWithThePhaseExceptForStorageAndCancelled) {
  // SyncFailure takes its kind, its phase, the technical detail and, optionally, what the session
  // was waiting for. Without a kind, the wording falls back to the node form.
  struct Case {
    const char* name;
    SyncFailure failure;
    std::optional<ServerKind> kind;
    QString text;
  };
  using K = SyncFailureKind;
  using P = SyncPhase;
  const auto ftn = std::optional<ServerKind>(ServerKind::ftn);
  const auto imap = std::optional<ServerKind>(ServerKind::imap);
  const auto nntp = std::optional<ServerKind>(ServerKind::nntp);
  // Several kinds drop the detail: "errno 111" does not show up in the refused text. Others depend
  // on it. A TLS detail about a plain-text port or a self-signed certificate gets advice of its
  // own. A rejected login in the handshake phase shows the session's reason, since no password was
  // involved yet. A timeout names the awaited reply, or else the detail: "M_OK" wins over "d". A
  // storage detail that already starts with "Mail storage failed:" loses that prefix and the
  // blanks after it, so the words are not said twice.
  const QList<Case> cases = {
      {"refused", SyncFailure(K::connectionRefused, P::connecting, "errno 111"), ftn,
       "Connection refused (connecting)"},
      {"host lookup", SyncFailure(K::hostLookup, P::connecting, "x"), imap,
       "Host name not found (connecting)"},
      {"timeout", SyncFailure(K::connectTimeout, P::connecting, "30 s"), ftn,
       "Connection timed out (connecting)"},
      {"tls", SyncFailure(K::tlsFailure, P::handshake, "pin"), imap,
       "TLS or certificate error (handshake)"},
      {"tls against a plain-text port",
       SyncFailure(K::tlsFailure, P::connecting,
                   "connect failed: the server did not answer in TLS on port 143 "
                   "(error:0A00010B:SSL routines::wrong version number)"),
       imap,
       "The server did not answer in TLS on this port — check the port and the TLS setting "
       "(connecting)"},
      {"tls, self-signed without a pin",
       SyncFailure(K::tlsFailure, P::connecting,
                   "connect failed: TLS handshake failed: the server's certificate is self-signed "
                   "(SHA-256 ab12); pinning that fingerprint in the server's settings lets it in "
                   "(The host name did not match any of the valid hosts for this certificate)"),
       imap,
       "The server's certificate is self-signed — to trust it, enter its fingerprint as the "
       "server's TLS certificate SHA-256 pin (connecting)"},
      {"a reply the client cannot read",
       SyncFailure(K::protocolViolation, P::connecting,
                   "IMAP connection lost: malformed IMAP response: expected a blank at offset 27",
                   "NAMESPACE"),
       imap,
       "The server's reply to NAMESPACE could not be read: IMAP connection lost: malformed IMAP "
       "response: expected a blank at offset 27 (connecting)"},
      {"a reply over the bound, nothing awaited",
       SyncFailure(K::protocolViolation, P::receiving, "response exceeds 67108864 bytes"), imap,
       "response exceeds 67108864 bytes (receiving)"},
      {"busy", SyncFailure(K::remoteBusy, P::handshake, "M_BSY"), ftn,
       "The node is busy — try again later (handshake)"},
      {"auth, node", SyncFailure(K::authRejected, P::authenticating, "M_ERR"), ftn,
       "Password rejected by the node (authentication)"},
      {"auth, no kind counts as a node", SyncFailure(K::authRejected, P::authenticating, "x"),
       std::nullopt, "Password rejected by the node (authentication)"},
      {"auth, server", SyncFailure(K::authRejected, P::authenticating, "NO"), imap,
       "Login rejected by the server (authentication)"},
      {"auth refused before authenticating: the session's reason",
       SyncFailure(K::authRejected, P::handshake,
                   "remote presented 2:5020/9999@fidonet, not the uplink 2:5020/1042@fidonet — "
                   "no password sent"),
       ftn,
       "remote presented 2:5020/9999@fidonet, not the uplink 2:5020/1042@fidonet — no password "
       "sent (handshake)"},
      {"protocol timeout, waiting", SyncFailure(K::protocolTimeout, P::handshake, "d", "M_OK"), ftn,
       "No reply from the node while waiting for M_OK (handshake)"},
      {"protocol timeout, detail", SyncFailure(K::protocolTimeout, P::receiving, "a frame"), nntp,
       "No reply from the server while waiting for a frame (receiving)"},
      {"closed, node", SyncFailure(K::connectionClosed, P::receiving, "eof"), ftn,
       "The node closed the connection (receiving)"},
      {"closed, node, waiting", SyncFailure(K::connectionClosed, P::handshake, "eof", "M_NUL"), ftn,
       "The node closed the connection while waiting for M_NUL (handshake)"},
      {"closed, server", SyncFailure(K::connectionClosed, P::connecting, "eof"), nntp,
       "The server closed the connection (connecting)"},
      {"closed, server, greeting",
       SyncFailure(K::connectionClosed, P::connecting, "eof", "the greeting"), imap,
       "The server closed the connection while waiting for the greeting (connecting)"},
      {"storage, doubled prefix",
       SyncFailure(K::storage, P::receiving, "Mail storage failed:   disk full"), ftn,
       "Mail storage failed: disk full"},
      {"storage", SyncFailure(K::storage, P::receiving, "no space"), ftn,
       "Mail storage failed: no space"},
      {"cancelled", SyncFailure(K::cancelled, P::receiving, "x"), ftn, "Cancelled"},
      {"other", SyncFailure(K::other, P::sending, "lease busy"), ftn, "lease busy (sending)"},
      {"remote error", SyncFailure(K::remoteError, P::finishing, "M_ERR bad"), ftn,
       "M_ERR bad (finishing)"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message; without it, a mismatch in the loop would not say which
    // case it came from.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describeFailure(english(), c.failure, c.kind), c.text);
  }
}

TEST(SyncStatusLine, RunningIdleFailedAndQuiet) {
  // A custom style with fixed patterns keeps the stamps independent of the machine's locale: 5
  // March 2026, 14:03 becomes "05/03/26 14:03".
  const DateStamps stamps(DateStyle::custom, QStringLiteral("dd/MM/yy HH:mm"),
                          QStringLiteral("yyyy-MM-dd"), QStringLiteral("en"),
                          QStringLiteral("en_US"), true);
  // Made in local time, so the expected hour does not depend on the time zone the test runs in.
  const QDateTime at(QDate(2026, 3, 5), QTime(14, 3), Qt::LocalTime);
  // An empty result means that there is no line to show. The quiet flag is off unless a case asks
  // for it.
  const auto line = [&](ServerSyncStatus s, std::optional<ServerKind> kind, bool quiet = false) {
    return syncStatusLine(english(), s, kind, stamps, quiet);
  };
  EXPECT_EQ(line(SyncRunning{}, ServerKind::ftn), "Connecting…");
  // The count joins the phase once something was received; the default status above, with none,
  // shows the phase alone.
  EXPECT_EQ(line(SyncRunning{SyncPhase::receiving, 3, 0}, ServerKind::ftn),
            "Receiving… · 3 received");
  EXPECT_EQ(line(SyncIdle{}, ServerKind::ftn), std::nullopt);  // never synced
  // The fields in order: success, time, failure, number of warnings, a warning's text.
  const SyncIdle failed{false, at,
                        SyncFailure(SyncFailureKind::authRejected, SyncPhase::authenticating, "x"),
                        0, std::nullopt};
  EXPECT_EQ(line(failed, ServerKind::ftn),
            "Failed 05/03/26 14:03: Password rejected by the node (authentication)");
  // Failed, but with no failure recorded: the line falls back to the closed-connection wording.
  // The kind still picks "server" or "node", and no phase is added because none is known.
  const SyncIdle noFailure{false, at, std::nullopt, 0, std::nullopt};
  EXPECT_EQ(line(noFailure, ServerKind::nntp),
            "Failed 05/03/26 14:03: The server closed the connection");
  EXPECT_EQ(line(noFailure, std::nullopt), "Failed 05/03/26 14:03: The node closed the connection");
  const SyncIdle ok{true, at, std::nullopt, 0, std::nullopt};
  EXPECT_EQ(line(ok, ServerKind::ftn), "Last exchange 05/03/26 14:03");
  // Quiet hides a clean success.
  EXPECT_EQ(line(ok, ServerKind::ftn, true), std::nullopt);
  // Warnings keep the line visible even when quiet. The line gives their number, not the text "w".
  const SyncIdle warned{true, at, std::nullopt, 2, QStringLiteral("w")};
  EXPECT_EQ(line(warned, ServerKind::ftn, true), "Last exchange 05/03/26 14:03 · 2 warnings");
}

TEST(SyncOutcomeNotice, MessageAndDetails) {
  // The received count is stated even when it is 0; refreshed messages and warnings are mentioned
  // when there are some. The flag in the notice is false for the clean exchange and true for the
  // ones with warnings or a failure.
  SyncCompleted ok;
  ok.result.ok = true;
  EXPECT_EQ(syncOutcomeNotice(english(), ok, ServerKind::ftn),
            (SyncOutcomeNotice{"Mail exchange complete — 0 received", false}));
  ok.result.received = 5;
  ok.result.refreshed = 1;
  ok.warningCount = 2;
  EXPECT_EQ(
      syncOutcomeNotice(english(), ok, ServerKind::ftn),
      (SyncOutcomeNotice{"Mail exchange complete — 5 received, 1 refreshed, 2 warnings", true}));
  // A default result counts as failed, so ok is not touched here. Without a structured failure,
  // the error strings are joined with "; ".
  SyncCompleted failed;
  failed.result.errors = {"a", "b"};
  EXPECT_EQ(syncOutcomeNotice(english(), failed, ServerKind::ftn).message,
            "Mail exchange failed: a; b");
  // The errors "a" and "b" are still set, but the structured failure takes their place in the
  // message.
  failed.result.failure =
      SyncFailure(SyncFailureKind::connectionRefused, SyncPhase::connecting, "x");
  EXPECT_EQ(syncOutcomeNotice(english(), failed, ServerKind::ftn),
            (SyncOutcomeNotice{"Mail exchange failed: Connection refused (connecting)", true}));
}

// A post that could not be sent is named at the end of the notice, as a mail program does.
TEST(SyncOutcomeNotice, PostsStillWaitingAreSaid) {
  // The queue is passed apart from the result and adds a clause after a semicolon. The wording
  // follows the number: "1 message is", "3 messages are". An empty queue adds nothing.
  SyncCompleted warned;
  warned.result.ok = true;
  warned.warningCount = 1;
  EXPECT_EQ(
      syncOutcomeNotice(english(), warned, ServerKind::imap, {.waiting = 1}).message,
      "Mail exchange complete — 0 received, 1 warning; 1 message is still waiting to be sent");
  EXPECT_EQ(syncOutcomeNotice(english(), warned, ServerKind::nntp, {}).message,
            "Mail exchange complete — 0 received, 1 warning");
  SyncCompleted failed;
  failed.result.errors = {"a"};
  EXPECT_EQ(syncOutcomeNotice(english(), failed, ServerKind::nntp, {.waiting = 3}).message,
            "Mail exchange failed: a; 3 messages are still waiting to be sent");
}

// What became of the posts, truthfully: sent, perhaps sent (quarantined without a verdict in this
// exchange, or still in flight because the verdict or its mark was lost) and still waiting.
TEST(SyncOutcomeNotice, PostsSentAndPerhapsSentAreSaid) {
  // The numbers come from two places: sent and outcomeUnknown from the result of the exchange,
  // queued from what is left in the outgoing queue afterwards.
  struct Case {
    const char* name;
    bool ok;
    qint64 sent;
    qint64 outcomeUnknown;
    QueuedPosts queued;
    QString text;
  };
  // Clauses come in a fixed order: sent, perhaps sent, still waiting; a count of zero leaves its
  // clause out. Perhaps sent adds up both sources: in the last row 1 unknown outcome and 2 in
  // flight give "3 messages".
  const Case cases[] = {
      {"one sent, one waiting",
       true,
       1,
       0,
       {.waiting = 1},
       "Mail exchange complete — 0 received, 1 warning; 1 message sent; 1 message is still "
       "waiting to be sent"},
      {"verdict lost in this exchange",
       false,
       2,
       1,
       {.waiting = 1},
       "Mail exchange failed: cut; 2 messages sent; 1 message may already have been sent; 1 "
       "message is still waiting to be sent"},
      {"accepted, its mark not saved",
       true,
       0,
       0,
       {.inFlight = 1},
       "Mail exchange complete — 0 received, 1 warning; 1 message may already have been sent"},
      {"both kinds of perhaps",
       false,
       0,
       1,
       {.inFlight = 2},
       "Mail exchange failed: cut; 3 messages may already have been sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncCompleted completed;
    completed.result.ok = c.ok;
    completed.result.sent = c.sent;
    completed.result.outcomeUnknown = c.outcomeUnknown;
    // A successful row needs its warning: a clean exchange does not mention what it sent, as the
    // check after the loop shows. A failed row gets one error, which becomes the "cut" in its
    // text.
    if (c.ok)
      completed.warningCount = 1;
    else
      completed.result.errors = {"cut"};
    EXPECT_EQ(syncOutcomeNotice(english(), completed, ServerKind::nntp, c.queued),
              (SyncOutcomeNotice{c.text, true}));
  }
  // A clean exchange reads as it always did, whatever it sent.
  SyncCompleted clean;
  clean.result.ok = true;
  // Two posts went out, yet the notice does not say so: there is no warning, no failure and
  // nothing left in the queue.
  clean.result.sent = 2;
  EXPECT_EQ(syncOutcomeNotice(english(), clean, ServerKind::imap, {}),
            (SyncOutcomeNotice{"Mail exchange complete — 0 received", false}));
}

// The queue as pendingSend gives it: an entry with a Message-ID recorded is in flight.
TEST(SyncOutcomeNotice, QueuedPostsTellInFlightFromWaiting) {
  // Builds an outgoing entry. The session id is the one field that varies, and whether it is set
  // decides between in flight and waiting.
  const auto queued = [](std::optional<QString> inFlightAs) {
    return SpoolEntry(SpoolEntry::Fields{.serverId = 1,
                                         .direction = SpoolDirection::outbound,
                                         .sessionId = std::move(inFlightAs),
                                         .filename = QStringLiteral("nntp_1.article")});
  };
  // An empty queue equals the default value, so both counts start at zero.
  EXPECT_EQ(queuedPostsOf({}), QueuedPosts{});
  // Of three entries, the middle one has an id: 1 in flight, 2 waiting, wherever it stands in the
  // list.
  EXPECT_EQ(
      queuedPostsOf({queued(std::nullopt), queued(QStringLiteral("<a@b>")), queued(std::nullopt)}),
      (QueuedPosts{.waiting = 2, .inFlight = 1}));
}

}  // namespace
}  // namespace lw
