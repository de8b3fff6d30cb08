#include "net/resolver.h"

#include <QObject>
#include <QThreadPool>
#include <QUrl>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include "core/runtime/async.h"
#include "core/runtime/queued_settle.h"

namespace lw {

namespace resolver_detail {

struct LookupOutcome {
  QList<QHostAddress> addresses;
  int eaiCode = 0;  // 0: success
};

// Runs on a worker thread.
LookupOutcome runGetaddrinfo(const QByteArray& name) {
  LookupOutcome outcome;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* result = nullptr;
  outcome.eaiCode = ::getaddrinfo(name.constData(), nullptr, &hints, &result);
  if (outcome.eaiCode != 0) return outcome;
  for (addrinfo* it = result; it; it = it->ai_next) {
    if (it->ai_family != AF_INET && it->ai_family != AF_INET6) continue;
    QHostAddress address(it->ai_addr);
    if (!address.isNull()) outcome.addresses.append(address);
  }
  ::freeaddrinfo(result);
  return outcome;
}

struct DeleteLater {
  void operator()(QObject* object) const { object->deleteLater(); }
};

}  // namespace resolver_detail
using namespace resolver_detail;

SocketError hostLookupError(const QString& host, int eaiCode) {
  const QString text = QString::fromLocal8Bit(::gai_strerror(eaiCode));
  return SocketError(
      QStringLiteral("Failed host lookup: '") + host + QStringLiteral("' (") + text + u')',
      OsError{eaiCode, text});
}

SystemResolver& SystemResolver::instance() {
  static SystemResolver resolver;
  return resolver;
}

QCoro::Task<QList<QHostAddress>> SystemResolver::lookup(QString host) {
  // An IDN goes to the resolver in its ASCII form; a name that has none cannot be looked up.
  const QByteArray name = QUrl::toAce(host);
  if (name.isEmpty()) throw hostLookupError(host, EAI_NONAME);

  // The receiver lives on this thread until the worker's result has been delivered to it, so
  // the worker never posts to a destroyed object.
  std::unique_ptr<QObject, DeleteLater> receiver(new QObject);
  QCoro::Task<LookupOutcome> waiting;
  {
    Completer<LookupOutcome> done;
    waiting = done.task();
    QObject* target = receiver.get();
    QThreadPool::globalInstance()->start([name, target, done]() mutable {
      settleQueued(target, std::move(done), std::optional<LookupOutcome>(runGetaddrinfo(name)));
    });
  }
  const LookupOutcome outcome = co_await std::move(waiting);
  if (outcome.eaiCode != 0) throw hostLookupError(host, outcome.eaiCode);
  co_return outcome.addresses;
}

}  // namespace lw
