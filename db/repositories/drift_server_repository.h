// Configured servers over the servers table. With a secret store the three passwords of a server
// live under "server.<id>.session", ".pkt" and ".areafix" and the password columns stay NULL;
// without one they live in the columns and no key is ever touched. No secret-store call is made
// while a database transaction is open, and each one is bounded by a time limit.
#pragma once

#include <chrono>
#include <memory>

#include "core/ports/repositories.h"
#include "core/ports/secret_store.h"
#include "core/runtime/clock.h"
#include "db/larkwing_database.h"

namespace lw {

struct DriftServerRepositoryOptions {
  // The longest wait for one secret-store call.
  std::chrono::milliseconds secretTimeout{30000};
  // Timers for that wait; Qt timers of the repository's own when absent (must outlive it).
  TimerService* timers = nullptr;
};

namespace server_repo_detail {
struct SecretAccess;
}

class DriftServerRepository final : public ServerRepository {
 public:
  DriftServerRepository(LarkwingDatabase& database, std::shared_ptr<SecretStore> secrets,
                        DriftServerRepositoryOptions options = {});
  ~DriftServerRepository() override;

  static QString secretKey(qint64 id);
  static QString pktSecretKey(qint64 id);
  static QString areafixSecretKey(qint64 id);

  QCoro::Task<QList<ServerConfig>> getAll() override;
  QCoro::Task<std::optional<ServerConfig>> getById(qint64 id) override;
  EventStream<QList<ServerConfig>> watchAll() override;
  QCoro::Task<qint64> upsert(ServerConfig config) override;
  QCoro::Task<> setUplinkProductCode(qint64 id, qint64 code) override;
  // Deletes the server's messages with their bodies and files, the saved filters only its groups
  // use, its groups, drafts with their files, sync state, dupe keys, spool entries and its row,
  // in one transaction; then its three keys.
  QCoro::Task<> remove(qint64 id) override;

 private:
  QCoro::Task<qint64> insertServer(ServerConfig config);
  QCoro::Task<qint64> updateServer(ServerConfig config);

  LarkwingDatabase& _db;
  std::shared_ptr<const server_repo_detail::SecretAccess> _access;
};

}  // namespace lw
