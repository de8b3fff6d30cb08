// A hub made of real programs for the end-to-end tests: binkd as the hub's mailer and crashmail as
// its tosser, sharing one inbound and one BSO outbound. The hub is node 2:5020/1042@fidonet with
// two points: ours, 2:5020/1042.7 (session password and packet password below), and a second
// point 2:5020/1042.8 that only ever receives (its mail stays in the outbound for a test to read).
// The hub carries one echo area, RU.TEST, fed by node 2:5020/2 and exported to both points, and routes netmail for .7 to
// .7 through the outbound. Its AreaFix lets .7 link the areas of group A as well: FIDO.TEST,
// FIDO.LINKED (linked to .7 from the start) and FIDO.OTHER.
//
// States: prepared (temporary directory and configurations written) → running (binkd listens) →
// stopped. `toss()` runs crashmail once, at any state, over whatever binkd received so far.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "testing/binkd_fixture.h"

namespace lw::e2e {

// One message of a crashmail *.MSG area: the fixed header fields and the raw text.
struct HubStoredMessage {
  QByteArray fromName;
  QByteArray toName;
  QByteArray subject;
  QByteArray text;  // the body with its kludges, CR line ends, without the final NUL
  int origNet = 0;
  int origNode = 0;
  int destNet = 0;
  int destNode = 0;
};

class FtnHub {
 public:
  static constexpr const char* kHubAddress = "2:5020/1042";
  static constexpr const char* kPointAddress = "2:5020/1042.7";
  static constexpr const char* kSecondPoint = "2:5020/1042.8";
  // The node that feeds the hub its echomail (linked to the area, never connecting).
  static constexpr const char* kFeedAddress = "2:5020/2";
  static constexpr const char* kSessionPassword = "hub-Session-7";
  static constexpr const char* kPacketPassword = "PKT7";
  static constexpr const char* kArea = "RU.TEST";
  // An area of group A that the point links through the hub's AreaFix ("AreaFix"), with the
  // description its %LIST gives.
  static constexpr const char* kAreafixArea = "FIDO.TEST";
  static constexpr const char* kAreafixAreaDescription = "Fido test area";
  // Two more areas of group A: one the point is linked to from the start, one it is not.
  static constexpr const char* kLinkedArea = "FIDO.LINKED";
  static constexpr const char* kOtherArea = "FIDO.OTHER";

  // Writes both configurations and starts binkd; false with errorText() when something failed.
  bool start();
  void stop() { _binkd.stop(); }
  quint16 port() const { return _binkd.port(); }

  // crashmail TOSS over the shared inbound: imports what binkd received, exports echomail to the
  // points and routes netmail into the outbound. False with errorText() when crashmail failed.
  bool toss();
  // Posts an echomail into RU.TEST as it arrives from the hub's feed (crashwrite into the inbound,
  // then toss), so that it is exported to both points.
  bool postEcho(const QString& fromName, const QString& subject, const QByteArray& text);
  // Writes a netmail from the hub's sysop to our point (crashwrite, then toss).
  bool postNetmail(const QString& toName, const QString& subject, const QByteArray& text);

  // The messages of an area's *.MSG folder ("rutest", "netmail", "bad"), in file-number order.
  QList<HubStoredMessage> areaMessages(const QString& folder) const;
  // The packets waiting in the outbound for a point (".7" or ".8"), unpacked from their bundles:
  // the raw packet files in name order.
  QList<QByteArray> packetsForPoint(int point) const;
  // Whether anything is still listed in the outbound for the point.
  bool outboundEmptyFor(int point) const;

  QString binkdLog() const;
  QString crashmailLog() const;
  QString errorText() const { return _error; }
  QString path(const QString& relative) const { return _binkd.peer().path(relative); }

 private:
  bool runTool(const QString& program, const QStringList& args);
  bool writeText(const QString& relative, const QByteArray& text, QString* fileName);

  lw::testing::BinkdFixture _binkd;
  QString _crashmail;
  QString _crashwrite;
  QString _unzip;
  QString _error;
  int _textNumber = 0;
};

}  // namespace lw::e2e
