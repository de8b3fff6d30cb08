// An in-memory spool toss store: entries are kept as given, marks are recorded in order.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>

#include "ftn/spool_tosser.h"

namespace lw::testing {

class FakeSpoolTossStore : public SpoolTossStore {
 public:
  QList<Group> groups;
  QList<SpoolEntry> entries;
  QStringList marks;  // "tossed <id>", "quarantined <id>: <text>", "kind <id> <kind>"

  QCoro::Task<QList<Group>> serverGroups(qint64) override { co_return QList<Group>(groups); }
  QCoro::Task<QList<SpoolEntry>> pendingToss(qint64) override {
    co_return QList<SpoolEntry>(entries);
  }
  QCoro::Task<> markTossed(qint64 id, QDateTime) override {
    marks.append(QStringLiteral("tossed %1").arg(id));
    co_return;
  }
  QCoro::Task<> markQuarantined(qint64 id, QString diagnostics) override {
    marks.append(QStringLiteral("quarantined %1: %2").arg(QString::number(id), diagnostics));
    co_return;
  }
  QCoro::Task<> markKind(qint64 id, SpoolFileKind kind) override {
    marks.append(QStringLiteral("kind %1 %2").arg(QString::number(id), enumName(kind)));
    co_return;
  }
};

}  // namespace lw::testing
