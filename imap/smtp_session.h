// Our SMTP submission client: implicit TLS from the first byte (connectPinned with the prefix
// "SMTP "), the greeting, "EHLO larkwing.local", AUTH PLAIN, one mail transaction per submit
// (each starting with RSET), and QUIT. Commands go one at a time, each waiting for its whole
// reply; the only service extension looked at is 8BITMIME.
//
// Every failure the client raises itself is an ImapConnectError without cause:
//   "SMTP server refused the session: <reply text>"   greeting other than 220
//   "EHLO rejected: <reply text>"                      EHLO outside 2xx
//   "SMTP session setup failed: <failure>"             any other failure of greeting or EHLO
//   "SMTP connection closed mid-reply"                 the stream ended inside a reply
//   "SMTP reply exceeds sane length"                   a reply of more than 64 lines
//   "SMTP authentication failed: <reply text>"         AUTH PLAIN answered other than 235
// A reply line not received within the endpoint's time-out fails with a TimeoutError. Negative
// replies to a submission are returned, never thrown. The credential never reaches a log line or
// an error text.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "core/runtime/errors.h"
#include "imap/session.h"
#include "net/dialler.h"

namespace lw {

// The reply that ended a command: the last line's code and the texts of all lines joined with
// "\n".
struct SmtpSubmitResult {
  int code = 0;
  QString text;
  bool operator==(const SmtpSubmitResult&) const = default;
};

// The text of a submission was written after DATA's 354, but no final reply arrived (a time-out,
// a broken connection): the server may have accepted the message. Message: the failure's text.
class SmtpOutcomeUnknownError : public Error {
 public:
  explicit SmtpOutcomeUnknownError(QString failure);
};

// Calling order: connectSmtp, login once, any number of submit, close (safe to repeat).
class SmtpSession {
 public:
  virtual ~SmtpSession() = default;
  // AUTH PLAIN with an empty authorisation identity; completes only on 235.
  virtual QCoro::Task<> login(QString user, QString password) = 0;
  // RSET, MAIL FROM, RCPT TO, DATA and the dot-stuffed text: the reply that ended the
  // transaction, positive or negative. A failure while waiting for the reply to the text is an
  // SmtpOutcomeUnknownError. `beforeText`, when given, is awaited after DATA's 354 and before the
  // text goes out (the send phase records there that the server may take the message); a
  // failure of it fails the submission with nothing written.
  virtual QCoro::Task<SmtpSubmitResult> submit(QString from, QString to, QString text,
                                               std::function<QCoro::Task<>()> beforeText = {}) = 0;
  // QUIT (flushed within 5 s, reply not read) and teardown; never fails.
  virtual QCoro::Task<> close() = 0;
  // The first word of the EHLO reply's first line; absent when empty.
  virtual std::optional<QString> serverName() const = 0;
  // The EHLO reply announced 8BITMIME.
  virtual bool eightBitMime() const = 0;
  // The text of a submission is written and its reply not read yet.
  virtual bool awaitingVerdict() const = 0;
};

// How the send phase opens its session; connectSmtp in the program, a fake in tests.
using SmtpConnector = std::function<QCoro::Task<std::unique_ptr<SmtpSession>>(ImapEndpoint)>;

// Dial and TLS (the errors of connectPinned), then greeting and EHLO within the endpoint's
// time-out. A failure after the TLS connection stands closes the session first.
QCoro::Task<std::unique_ptr<SmtpSession>> connectSmtp(ImapEndpoint endpoint,
                                                      DialServices services = {});

// The text as written after DATA: line ends unified to CR LF (a lone CR stays inside its line),
// lines beginning with "." get one more, and a final CR LF; the closing "." is not included.
QByteArray smtpDataText(const QString& text);

}  // namespace lw
