// Name resolution for dialling: the system resolver (getaddrinfo) run on a worker thread so that
// the caller's event loop never blocks, with the resolver's own error codes kept for the
// classification of a failed lookup.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include "net/connect_errors.h"

namespace lw {

class Resolver {
 public:
  virtual ~Resolver() = default;
  // The host's addresses of any family in the resolver's order. Fails with a SocketError
  // (see hostLookupError) when the name cannot be resolved.
  virtual QCoro::Task<QList<QHostAddress>> lookup(QString host) = 0;
};

// getaddrinfo on Qt's global thread pool; the result is delivered on the calling thread.
class SystemResolver final : public Resolver {
 public:
  QCoro::Task<QList<QHostAddress>> lookup(QString host) override;
  static SystemResolver& instance();
};

// The error of a failed lookup: "Failed host lookup: '<host>' (<resolver text>)" carrying the
// resolver's EAI_* code and text as its OS error.
SocketError hostLookupError(const QString& host, int eaiCode);

}  // namespace lw
