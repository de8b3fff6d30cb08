/*
 * Starts TCP connects without blocking and reports how each one ended through a callback. start()
 * throws whatever goes wrong up to the connect call itself; later outcomes arrive from the event
 * loop once the socket turns writable. Ownership of the descriptor moves from start() into the
 * pending object and, on success, on to the connected callback. Destroying the pending object
 * earlier abandons the attempt without calling either callback.
 */
#include "net/tcp_connector.h"

#include <QSocketNotifier>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lw {

SocketDescriptor& SocketDescriptor::operator=(SocketDescriptor&& other) noexcept {
  // Without this test a self-move would close the very descriptor it is meant to keep.
  if (this != &other) {
    reset();
    _fd = other.release();
  }
  return *this;
}

void SocketDescriptor::reset() {
  // The member becomes -1 before the close, so a repeated reset() cannot close a number the system
  // has since reused. 0 is a valid descriptor.
  if (_fd >= 0) ::close(std::exchange(_fd, -1));
}

void setNoDelay(int fd) {
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
    throw socketErrorFromErrno(errno);
}

namespace {
namespace tcp_connector_detail {

class SystemPendingConnect final : public PendingConnect {
 public:
  SystemPendingConnect(SocketDescriptor fd, TcpConnector::Callbacks callbacks)
      : _fd(std::move(fd)), _callbacks(std::move(callbacks)) {
    _notifier = new QSocketNotifier(qintptr(_fd.get()), QSocketNotifier::Write);
    // The notifier is also the context object, so disconnecting it ends the connection whose
    // lambda holds a raw this.
    QObject::connect(_notifier, &QSocketNotifier::activated, _notifier, [this] { onWritable(); });
  }

  ~SystemPendingConnect() override { dropNotifier(); }

 private:
  // The notifier may be the sender of the signal being handled: it goes later, disabled now.
  void dropNotifier() {
    // Already null when onWritable() ran before the destructor.
    if (!_notifier) return;
    _notifier->setEnabled(false);
    _notifier->disconnect();
    std::exchange(_notifier, nullptr)->deleteLater();
  }

  void onWritable() {
    // Must precede handing over or closing the descriptor, which the notifier would otherwise
    // still watch.
    dropNotifier();
    int error = 0;
    socklen_t length = sizeof error;
    // Writable only means the connect has ended; SO_ERROR tells how. If the query itself fails,
    // its errno is reported as the outcome.
    if (::getsockopt(_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    // The callback may destroy this object: take what it needs first, touch nothing after.
    if (error == 0) {
      // Moved to a local so that the function being run survives the destruction of this object.
      auto connected = std::move(_callbacks.connected);
      connected(std::move(_fd));
    } else {
      _fd.reset();
      auto failed = std::move(_callbacks.failed);
      failed(std::make_exception_ptr(socketErrorFromErrno(error)));
    }
  }

  SocketDescriptor _fd;
  TcpConnector::Callbacks _callbacks;
  QSocketNotifier* _notifier = nullptr;
};

}  // namespace tcp_connector_detail
}  // namespace

SystemTcpConnector& SystemTcpConnector::instance() {
  static SystemTcpConnector connector;
  return connector;
}

std::unique_ptr<PendingConnect> SystemTcpConnector::start(const QHostAddress& address, quint16 port,
                                                          Callbacks callbacks) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = 0;
  if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    // Both sides hold 16 bytes in network order, so no swap is needed, unlike the IPv4 branch,
    // where Qt returns a host-order integer.
    std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
    bool ok = false;
    // Only a numeric scope is used: "2" gives 2, while an interface name such as "eth0" does not
    // parse and leaves 0.
    const uint scope = address.scopeId().toUInt(&ok);
    in6->sin6_scope_id = ok ? scope : 0;
    length = sizeof *in6;
    family = AF_INET6;
  } else if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    in4->sin_addr.s_addr = htonl(address.toIPv4Address());
    length = sizeof *in4;
    family = AF_INET;
  } else {
    throw socketErrorFromErrno(EAFNOSUPPORT);
  }

  // Non-blocking, so that connect() returns at once with EINPROGRESS instead of stalling the event
  // loop.
  SocketDescriptor fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.isValid()) throw socketErrorFromErrno(errno);
  const int rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&storage), length);
  // A connect that completes at once is reported like any other, through the notifier: the
  // socket is writable, and SO_ERROR says 0. An interrupted connect goes on in the background
  // and is watched the same way.
  if (rc != 0 && errno != EINPROGRESS && errno != EINTR) throw socketErrorFromErrno(errno);
  return std::make_unique<tcp_connector_detail::SystemPendingConnect>(std::move(fd),
                                                                      std::move(callbacks));
}

}  // namespace lw
