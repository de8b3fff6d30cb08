// In-memory stores and a stand-in engine tosser for the bad-mail re-toss: the tosser files a
// message whose area is in `knownAreas` (into that area's group id) or whose subject is in
// `dupeSubjects` (into `dupesGroupId`), and nothing else.
#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QStringList>

#include "ftn/bad_mail_retoss.h"

namespace lw::testing {

class FakeBadMailRetossPorts : public BadMailRetossPorts {
 public:
  std::optional<ServerConfig> serverConfig;
  QList<Group> groups;
  QList<MessageSummary> messages;
  QHash<qint64, MessageBody> bodies;
  QHash<QString, qint64> knownAreas;
  QStringList dupeSubjects;
  qint64 dupesGroupId = 0;
  QList<qint64> deleted;
  QList<IncomingMessage> offered;

  QCoro::Task<std::optional<ServerConfig>> server(qint64) override {
    co_return std::optional<ServerConfig>(serverConfig);
  }
  QCoro::Task<QList<Group>> serverGroups(qint64) override { co_return QList<Group>(groups); }
  QCoro::Task<QList<MessageSummary>> groupMessages(qint64 groupId) override {
    QList<MessageSummary> out;
    for (const auto& m : messages)
      if (m.groupId() == groupId) out.append(m);
    co_return out;
  }
  QCoro::Task<std::optional<MessageBody>> body(qint64 id) override {
    auto it = bodies.find(id);
    co_return it == bodies.end() ? std::nullopt : std::optional<MessageBody>(*it);
  }
  QCoro::Task<> deleteMessage(qint64 id) override {
    deleted.append(id);
    co_return;
  }
  QCoro::Task<std::optional<qint64>> retossQuarantined(qint64, IncomingMessage message) override {
    offered.append(message);
    if (message.security() != SessionSecurity::secure || !message.area()) co_return std::nullopt;
    if (dupeSubjects.contains(message.subject())) co_return std::optional<qint64>(dupesGroupId);
    auto it = knownAreas.find(*message.area());
    co_return it == knownAreas.end() ? std::nullopt : std::optional<qint64>(*it);
  }
};

}  // namespace lw::testing
