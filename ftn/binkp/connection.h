// What the binkp session needs of the network, and the enumerations that the session, its result
// and the FTN transport share.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <functional>
#include <qcoro/qcorotask.h>

#include "core/runtime/enum_names.h"
#include "core/runtime/errors.h"

namespace lw {

enum class CramAlgorithm { md5, sha1 };
enum class BinkpAuth { none, plain, cramMd5, cramSha1 };
enum class BinkpOutcome { ok, busy, failed };
enum class BinkpLogLevel { debug, info, warning, error };
enum class BinkpPhase { handshake, auth, receiving, sending, finishing };
enum class BinkpFailureKind {
  remoteBusy,
  authRejected,
  remoteError,
  protocolTimeout,
  connectionClosed,
  protocolViolation,
  other,
};

template <>
struct EnumInfo<CramAlgorithm> {
  static constexpr const char* typeName = "CramAlgorithm";
  static constexpr std::array<const char*, 2> names = {"md5", "sha1"};
};
template <>
struct EnumInfo<BinkpAuth> {
  static constexpr const char* typeName = "BinkpAuth";
  static constexpr std::array<const char*, 4> names = {"none", "plain", "cramMd5", "cramSha1"};
};
template <>
struct EnumInfo<BinkpOutcome> {
  static constexpr const char* typeName = "BinkpOutcome";
  static constexpr std::array<const char*, 3> names = {"ok", "busy", "failed"};
};
template <>
struct EnumInfo<BinkpLogLevel> {
  static constexpr const char* typeName = "BinkpLogLevel";
  static constexpr std::array<const char*, 4> names = {"debug", "info", "warning", "error"};
};
template <>
struct EnumInfo<BinkpPhase> {
  static constexpr const char* typeName = "BinkpPhase";
  static constexpr std::array<const char*, 5> names = {"handshake", "auth", "receiving", "sending",
                                                       "finishing"};
};
template <>
struct EnumInfo<BinkpFailureKind> {
  static constexpr const char* typeName = "BinkpFailureKind";
  static constexpr std::array<const char*, 7> names = {
      "remoteBusy",       "authRejected",      "remoteError", "protocolTimeout",
      "connectionClosed", "protocolViolation", "other"};
};

// A socket error while reading (the connection broke).
class BinkpSocketError : public Error {
 public:
  using Error::Error;
};

// One connected byte stream to the uplink. Everything runs on the thread that owns it.
//
// Incoming bytes reach the one listener as chunks, as the network delivers them, followed by
// exactly one end (the peer closed) or one error (the connection broke). While input is paused
// no chunk is delivered; the bytes wait, bounded, in the connection and then in the kernel.
// Outgoing bytes are handed over at once by send(); bytesToWrite() tells how many still wait in
// the connection, and the drained callback runs whenever some of them were written, so that a
// sender can keep that figure bounded.
class BinkpConnection {
 public:
  struct Listener {
    std::function<void(QByteArray)> onChunk;
    std::function<void()> onEnd;
    std::function<void(QString)> onError;
    std::function<void()> onDrained;
  };

  virtual ~BinkpConnection() = default;
  virtual void setListener(Listener listener) = 0;
  virtual void setInputPaused(bool paused) = 0;
  virtual void send(const QByteArray& bytes) = 0;
  virtual qint64 bytesToWrite() const = 0;
  // Flushes (at most 5 s) and closes the sending direction; input can still be read. Once only.
  virtual QCoro::Task<void> shutdownSend() = 0;
  // Flushes unless half-closed, then drops the connection in both directions.
  virtual QCoro::Task<void> close() = 0;
};

}  // namespace lw
