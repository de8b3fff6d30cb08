// The secure credential store: texts under text keys, kept by the platform. Passwords live here
// when one is available; without one they stay in the database.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace lw {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The text stored under `key`, or nothing when the key is absent.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  // Stores `value` under `key`, replacing an earlier value; completes once it is stored.
  virtual QCoro::Task<> write(QString key, QString value) = 0;
  // Removes the key; succeeds when it is absent.
  virtual QCoro::Task<> remove(QString key) = 0;
};

// The keys under which the program keeps its secrets: "server.<id>.session", "server.<id>.pkt",
// "server.<id>.areafix" and "abook.<id>.session".
inline QString serverSessionSecretKey(qint64 id) {
  return QStringLiteral("server.") + QString::number(id) + QStringLiteral(".session");
}
inline QString serverPktSecretKey(qint64 id) {
  return QStringLiteral("server.") + QString::number(id) + QStringLiteral(".pkt");
}
inline QString serverAreafixSecretKey(qint64 id) {
  return QStringLiteral("server.") + QString::number(id) + QStringLiteral(".areafix");
}
inline QString addressBookSecretKey(qint64 id) {
  return QStringLiteral("abook.") + QString::number(id) + QStringLiteral(".session");
}

}  // namespace lw
