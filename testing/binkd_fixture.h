// binkd as the uplink of a test: node 2:5020/1042@fidonet answering on a free loopback port, with
// our point 2:5020/1042.7 as a node with a session password, its inbound and a BSO outbound in
// the peer's temporary directory, run in the foreground and stopped by its pid.
#pragma once

#include <QString>
#include <QStringList>

#include "testing/peer_process.h"

namespace lw::testing {

struct BinkdOptions {
  QString password = QStringLiteral("binkd-Secret-7");
  QStringList nodeFlags;   // e.g. "-nr", "-nd" on the point's node line
  QStringList extraLines;  // further configuration lines (skip rules, ...)
  bool cram = true;        // false runs binkd with -m
  bool crypt = true;       // false runs binkd with -r (no encrypted traffic)
  // Tests read binkd's log; at 7 it opens and closes the log a few times per frame, which slows
  // a bench's sender.
  int logLevel = 7;
};

class BinkdFixture {
 public:
  static constexpr const char* kNode = "2:5020/1042@fidonet";
  static constexpr const char* kPoint = "2:5020/1042.7@fidonet";

  BinkdFixture() : _peer(QStringLiteral("binkd")) {}

  // Writes the configuration and starts binkd; false with errorText() on failure.
  bool start(const QString& program, const BinkdOptions& options = {});
  void stop() { _peer.stop(); }

  quint16 port() const { return _port; }
  QString inbound() const { return _peer.path(QStringLiteral("inbound")); }
  QString unsecureInbound() const { return _peer.path(QStringLiteral("inbound-unsecure")); }
  // binkd's outbox for the point: files listed in its ".flo" are sent to it and deleted after.
  QString pointOutbox() const { return _peer.path(QStringLiteral("outbound/139c0412.pnt")); }
  // Puts a file into binkd's files folder and lists it for the point ("^": delete once sent).
  bool queueForPoint(const QString& name, const QByteArray& content);
  // binkd's log file so far.
  QString log() const;
  QString errorText() const { return _peer.errorText(); }
  PeerProcess& peer() { return _peer; }
  const PeerProcess& peer() const { return _peer; }

 private:
  PeerProcess _peer;
  quint16 _port = 0;
};

}  // namespace lw::testing
