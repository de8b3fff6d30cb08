// Connection attempts on our own sockets: a non-blocking connect() whose completion is watched
// on the event loop, so that a failure keeps its errno (Qt's sockets do not expose it) and an
// attempt can be cancelled at any moment. The connected descriptor is then handed to a Qt socket.
#pragma once

#include <QHostAddress>
#include <functional>
#include <memory>

#include "net/connect_errors.h"

namespace lw {

// Owns one socket descriptor and closes it unless it has been released.
class SocketDescriptor {
 public:
  SocketDescriptor() = default;
  explicit SocketDescriptor(int fd) : _fd(fd) {}
  SocketDescriptor(SocketDescriptor&& other) noexcept : _fd(other.release()) {}
  SocketDescriptor& operator=(SocketDescriptor&& other) noexcept;
  SocketDescriptor(const SocketDescriptor&) = delete;
  SocketDescriptor& operator=(const SocketDescriptor&) = delete;
  ~SocketDescriptor() { reset(); }

  int get() const { return _fd; }
  bool isValid() const { return _fd >= 0; }
  int release() { return std::exchange(_fd, -1); }
  void reset();

 private:
  int _fd = -1;
};

// One attempt in progress; destroying it cancels the attempt (and closes its socket). Its
// callbacks never run after it has been destroyed.
class PendingConnect {
 public:
  virtual ~PendingConnect() = default;
};

class TcpConnector {
 public:
  struct Callbacks {
    std::function<void(SocketDescriptor)> connected;
    std::function<void(std::exception_ptr)> failed;
  };
  virtual ~TcpConnector() = default;
  // Starts connecting to the address. Exactly one callback runs later, from the event loop of
  // the calling thread (never from inside start()), unless the attempt is destroyed first. An
  // attempt that the system refuses at once (no route, no such family) throws its SocketError
  // from start() instead.
  virtual std::unique_ptr<PendingConnect> start(const QHostAddress& address, quint16 port,
                                                Callbacks callbacks) = 0;
};

// socket() + non-blocking connect(), completion seen by a write notifier and SO_ERROR.
class SystemTcpConnector final : public TcpConnector {
 public:
  std::unique_ptr<PendingConnect> start(const QHostAddress& address, quint16 port,
                                        Callbacks callbacks) override;
  static SystemTcpConnector& instance();
};

// Switches TCP_NODELAY on; throws the SocketError of a failed setsockopt().
void setNoDelay(int fd);

}  // namespace lw
