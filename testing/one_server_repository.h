// A server list of one server for screen tests: getAll and getById answer it; the writing calls
// fail with a StateError.
#pragma once

#include <QCoro/QCoroTask>

#include "core/ports/repositories.h"
#include "core/runtime/errors.h"

namespace lw::testing {

class OneServerRepository : public ServerRepository {
 public:
  explicit OneServerRepository(ServerConfig s) : server(std::move(s)) {}
  ServerConfig server;
  QCoro::Task<QList<ServerConfig>> getAll() override { co_return QList<ServerConfig>{server}; }
  QCoro::Task<std::optional<ServerConfig>> getById(qint64 id) override {
    if (id == server.id()) co_return server;
    co_return std::nullopt;
  }
  EventStream<QList<ServerConfig>> watchAll() override { throw unused(); }
  QCoro::Task<qint64> upsert(ServerConfig) override { throw unused(); }
  QCoro::Task<> setUplinkProductCode(qint64, qint64) override { throw unused(); }
  QCoro::Task<> remove(qint64) override { throw unused(); }

 private:
  static StateError unused() { return StateError(QStringLiteral("OneServerRepository: unused")); }
};

}  // namespace lw::testing
