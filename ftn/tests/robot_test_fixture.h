// A real store over a temporary database file for the tests of the PING and receipt robots: an
// FTN point with an AKA, its spool directory, a fixed clock and counting MSGID serials.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "core/model/ftn_address.h"
#include "core/model/message_types.h"
#include "core/model/records.h"
#include "db/drift_mail_store.h"
#include "db/larkwing_database.h"
#include "db/repositories/drift_dupe_index.h"
#include "db/repositories/drift_group_repository.h"
#include "db/repositories/drift_message_repository.h"
#include "db/repositories/drift_server_repository.h"
#include "db/repositories/drift_spool_repository.h"
#include "ftn/outbound_spool.h"
#include "testing/await_task.h"

namespace lw::robot_test {

inline FtnAddress robotAddr(const char* text) {
  return FtnAddress::parse(QString::fromUtf8(text));
}
inline QString rtext(const char* text) {
  return QString::fromUtf8(text);
}

// Sunday 10 March 2024, 14:05:06 at UTC+3: 11:05:06 UTC.
inline QDateTime robotNow() {
  return QDateTime(QDate(2024, 3, 10), QTime(14, 5, 6), Qt::OffsetFromUTC, 3 * 3600);
}

// Serials 65f00001, 65f00002, ... per generator.
inline std::function<QString()> countingSerial() {
  auto next = std::make_shared<quint32>(0x65f00000u);
  return [next] { return QString::number(++*next, 16).rightJustified(8, u'0'); };
}

// The point 2:5020/1042.7 with the AKA 2:464/77, its boss as uplink, answering everything.
inline ServerConfig::Fields robotServerFields() {
  ServerConfig::Fields f;
  f.name = rtext("Fido");
  f.kind = ServerKind::ftn;
  f.host = rtext("boss.example");
  f.identity = NodeIdentity(robotAddr("2:5020/1042.7"), {robotAddr("2:464/77")});
  f.uplink = robotAddr("2:5020/1042");
  f.defaultCharset = rtext("CP866");
  f.answerPing = true;
  f.returnReceipts = true;
  f.readConfirmations = ReadConfirmationMode::ask;
  return f;
}

// A netmail from Alice at 2:5020/77 to the point's primary address.
inline IncomingMessage::Fields netmailTo(const QString& toName, const QString& text = rtext("Hi\n"),
                                         const QString& codec = rtext("CP866")) {
  IncomingMessage::Fields f;
  f.envelope.from = MessageAddressee(rtext("Alice Sysop"), robotAddr("2:5020/77"));
  f.envelope.to = MessageAddressee(toName, robotAddr("2:5020/1042.7"));
  f.envelope.subject = rtext("Are you there?");
  f.envelope.writtenAt = NaiveDateTime(2024, 3, 10, 13, 58, 0);
  f.envelope.arrivedAt = robotNow();
  f.envelope.msgId = FtnMsgId(rtext("2:5020/77"), rtext("0badcafe"));
  f.envelope.security = SessionSecurity::secure;
  f.body = EncodedText(text, text.toUtf8(), codec);
  f.extras = FtnMessageExtras();
  return f;
}

inline FtnMessageExtras extrasWith(QList<FtnKludge> kludges) {
  FtnMessageExtras::Fields f;
  f.kludges = std::move(kludges);
  return FtnMessageExtras(f);
}

class RobotStore {
 public:
  RobotStore() : _store(std::make_unique<LarkwingDatabase>(_dir.filePath("robots.db"))) {}
  ~RobotStore() { lw::testing::awaitTask(_store.close()); }

  DriftMailStore& store() { return _store; }
  QString spoolRoot() const { return _dir.filePath("spool"); }

  qint64 addServer(ServerConfig::Fields f = robotServerFields()) {
    return lw::testing::awaitTask(_store.servers().upsert(ServerConfig(std::move(f))));
  }

  QList<SpoolEntry> spoolEntries(qint64 serverId) {
    return lw::testing::awaitTask(_store.spool().getByServer(serverId));
  }

  // The file names in the server's spool directory.
  QStringList spoolFiles(qint64 serverId) const {
    return QDir(_dir.filePath(rtext("spool/") + spoolServerDirName(serverId)))
        .entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }

  QByteArray spoolFile(qint64 serverId, const QString& name) const {
    QFile f(_dir.filePath(rtext("spool/") + spoolServerDirName(serverId) + u'/' + name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // The messages of the server's Sent group, oldest first; empty without the group.
  QList<MessageSummary> sentCopies(qint64 serverId) {
    const auto group = lw::testing::awaitTask(_store.groups().getByName(serverId, rtext("Sent")));
    if (!group) return {};
    return lw::testing::awaitTask(
               _store.messages().getPage(group->id(), 100, MessageOrder::byArrival))
        .items;
  }

  std::optional<MessageBody> body(qint64 messageId) {
    return lw::testing::awaitTask(_store.messages().getBody(messageId));
  }

  // Stores the message in a netmail group of the server and returns its row id.
  qint64 storeNetmail(qint64 serverId, IncomingMessage::Fields f) {
    if (_netmailGroup == 0) {
      Group::Fields g;
      g.serverId = serverId;
      g.name = rtext("NETMAIL");
      g.kind = GroupKind::netmail;
      _netmailGroup = lw::testing::awaitTask(_store.groups().upsert(Group(g)));
    }
    f.serverId = serverId;
    return lw::testing::awaitTask(
        _store.messages().insert(_netmailGroup, IncomingMessage(std::move(f)), std::nullopt));
  }

 private:
  QTemporaryDir _dir;
  DriftMailStore _store;
  qint64 _netmailGroup = 0;
};

}  // namespace lw::robot_test
