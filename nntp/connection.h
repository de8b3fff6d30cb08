// The byte connection under an NNTP client: one subscriber receives the incoming chunks, the end
// of the stream and stream errors; bytes are sent without waiting; STARTTLS upgrades the
// connection in place so the subscriber keeps receiving.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace lw {

// What a connection hands its one subscriber. Handlers run on the connection's thread.
struct NntpIncoming {
  std::function<void(const QByteArray&)> onData;
  std::function<void(const QString&)> onError;  // the stream goes on after an error
  std::function<void()> onDone;                 // the stream has ended; nothing follows
};

class NntpConnection {
 public:
  virtual ~NntpConnection() = default;
  // Subscribes the one listener (a second call replaces the first).
  virtual void listen(NntpIncoming incoming) = 0;
  // Cancels the subscription: no handler is called afterwards.
  virtual void cancelListen() = 0;
  // Hands the bytes to the transport; no flush, no wait.
  virtual void send(const QByteArray& bytes) = 0;
  // Runs the TLS handshake on the same connection (after the server's 382 to STARTTLS).
  virtual QCoro::Task<> startTls(QString host, std::optional<QString> pin) = 0;
  // Closes the connection and ends the incoming stream; completes once done.
  virtual QCoro::Task<> close() = 0;
};

}  // namespace lw
