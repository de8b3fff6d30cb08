// Our point as a process that may be killed with SIGKILL while it receives from binkd: its spool
// rows and the subjects the engine stored outlive the process in one state file, written whole
// after every change of a row (the engine stores a message together with its toss progress).
// Shared by the ND kill test and the bench's kill run; plain code, no test framework.
#pragma once

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <unistd.h>

#include "core/runtime/atomic_file.h"
#include "core/runtime/clock.h"
#include "core/runtime/json.h"
#include "ftn/ftn_transport.h"
#include "testing/async_testing.h"
#include "testing/await_task.h"
#include "testing/binkd_fixture.h"
#include "testing/fake_group_repository.h"
#include "testing/fake_outbound_stores.h"

namespace lw::nd_kill {

// The wall clock moved by a fixed offset (a point that comes back days later).
class ShiftedClock final : public Clock {
 public:
  explicit ShiftedClock(qint64 offsetMillis = 0) : _offset(offsetMillis) {}
  qint64 nowMillis() const override { return SystemClock::instance().nowMillis() + _offset; }

 private:
  qint64 _offset;
};

inline Json rowToJson(const SpoolEntry& e) {
  Json j = Json::object();
  j["id"] = e.id();
  j["serverId"] = e.serverId();
  j["inbound"] = e.direction() == SpoolDirection::inbound;
  j["filename"] = e.filename().toStdString();
  j["wireName"] = e.wireName().value_or(QString()).toStdString();
  j["sessionId"] = e.sessionId().value_or(QString()).toStdString();
  j["kind"] = e.kind() ? int(*e.kind()) : -1;
  j["size"] = e.sizeBytes();
  j["status"] = int(e.status());
  j["tossProgress"] = e.tossProgress();
  j["receivedAt"] = e.receivedAt().toMSecsSinceEpoch();
  return j;
}

inline SpoolEntry rowFromJson(const Json& j) {
  SpoolEntry::Fields f;
  f.id = j.at("id").get<qint64>();
  f.serverId = j.at("serverId").get<qint64>();
  f.direction = j.at("inbound").get<bool>() ? SpoolDirection::inbound : SpoolDirection::outbound;
  f.filename = jsonToString(j.at("filename"));
  if (const QString w = jsonToString(j.at("wireName")); !w.isEmpty()) f.wireName = w;
  if (const QString s = jsonToString(j.at("sessionId")); !s.isEmpty()) f.sessionId = s;
  if (const int k = j.at("kind").get<int>(); k >= 0) f.kind = SpoolFileKind(k);
  f.sizeBytes = j.at("size").get<qint64>();
  f.status = SpoolStatus(j.at("status").get<int>());
  f.tossProgress = j.at("tossProgress").get<qint64>();
  f.receivedAt = QDateTime::fromMSecsSinceEpoch(j.at("receivedAt").get<qint64>());
  return SpoolEntry(f);
}

// The spool ledger and the stored subjects, saved to `path` after every change of a row.
class PersistedSpool : public testing::FakeSpoolRepository {
 public:
  explicit PersistedSpool(QString path) : _path(std::move(path)) {
    QFile f(_path);
    if (!f.open(QIODevice::ReadOnly)) return;
    const Json state = parseJsonUtf8(f.readAll());
    QList<SpoolEntry> rows;
    for (const auto& r : state.at("rows")) rows.append(rowFromJson(r));
    restore(rows);
    stored = jsonToStringList(state.at("stored"));
  }

  QStringList stored;  // saved with the next change of a row

  QCoro::Task<qint64> upsert(SpoolEntry entry) override {
    const qint64 id = co_await FakeSpoolRepository::upsert(std::move(entry));
    save();
    co_return id;
  }
  // A group's rows: one save, so all of them or none outlive a kill.
  QCoro::Task<> insertAll(QList<SpoolEntry> entries) override {
    for (SpoolEntry& e : entries) co_await FakeSpoolRepository::upsert(std::move(e));
    save();
  }
  QCoro::Task<> markTossed(qint64 id, QDateTime at) override {
    co_await FakeSpoolRepository::markTossed(id, at);
    save();
  }
  QCoro::Task<> markTossedAll(QList<qint64> ids, QDateTime at) override {
    co_await FakeSpoolRepository::markTossedAll(ids, at);
    save();
  }
  QCoro::Task<> markQuarantined(qint64 id, QString diagnostics) override {
    co_await FakeSpoolRepository::markQuarantined(id, diagnostics);
    save();
  }
  QCoro::Task<> markTossProgress(qint64 id, qint64 count) override {
    co_await FakeSpoolRepository::markTossProgress(id, count);
    save();
  }
  QCoro::Task<> markKind(qint64 id, SpoolFileKind kind) override {
    co_await FakeSpoolRepository::markKind(id, kind);
    save();
  }
  QCoro::Task<> remove(qint64 id) override {
    co_await FakeSpoolRepository::remove(id);
    save();
  }

  // The inbound rows of a file name.
  int inboundRowsOf(const QString& filename) const {
    int n = 0;
    for (const SpoolEntry& e : rows())
      if (e.direction() == SpoolDirection::inbound && e.filename() == filename) ++n;
    return n;
  }

 private:
  void save() {
    Json rows = Json::array();
    for (const SpoolEntry& e : this->rows()) rows.push_back(rowToJson(e));
    Json state = Json::object();
    state["rows"] = rows;
    Json subjects = Json::array();
    for (const QString& s : stored) subjects.push_back(s.toStdString());
    state["stored"] = subjects;
    writeFileAtomically(_path, writeJsonUtf8(state));
  }
  QString _path;
};

// One exchange of our point 2:5020/1042.7 with the binkd fixture's node, as the engine runs it.
struct Point {
  explicit Point(QString rootDir, qint64 clockOffsetMillis = 0, bool askNd = true)
      : root(std::move(rootDir)), clock(clockOffsetMillis), nd(askNd) {}

  QString root;
  QString dir = root + "/server_1";
  PersistedSpool spool{root + "/state.json"};
  testing::FakeGroupRepository groups;
  ShiftedClock clock;
  bool nd;  // false: the session does not ask for ND, and binkd sends in plain mode
  SpoolTosserPort toss{groups, spool, clock};
  QStringList log;

  SyncResult exchange(quint16 port, const QString& password) {
    FtnTransportSettings settings;
    settings.spoolRoot = root;
    settings.versionText = "LarkwingZireze/0.1.20+102 (Linux) binkp/1.1";
    settings.lingerTimeout = std::chrono::milliseconds(300);
    settings.ndMode = nd;
    FtnTransport transport(FtnTransportPorts{spool, toss, clock}, settings);
    ServerConfig::Fields s;
    s.id = 1;
    s.host = "127.0.0.1";
    s.port = port;
    s.password = password;
    s.userName = "Test Point";
    s.identity = NodeIdentity(*FtnAddress::tryParse(testing::BinkdFixture::kPoint));
    s.uplink = FtnAddress::tryParse(testing::BinkdFixture::kNode);
    SyncResult result;
    bool done = false;
    auto sub = transport.sync(ServerConfig(s), SyncScope{}, SyncState::neverSynced())
                   .listen([&](const SyncEvent& e) { consume(e, result); },
                           [&](std::exception_ptr) { done = true; }, [&] { done = true; });
    testing::spinUntil([&] { return done; }, 120000);
    return result;
  }

  // binkd keeps the point busy until it has noticed that a cut or killed session is gone.
  SyncResult exchangeWhenFree(quint16 port, const QString& password) {
    for (int attempt = 0;; ++attempt) {
      SyncResult r = exchange(port, password);
      if (r.ok || !r.failure || r.failure->kind() != SyncFailureKind::remoteBusy || attempt == 80)
        return r;
      QEventLoop wait;
      QTimer::singleShot(250, &wait, &QEventLoop::quit);
      wait.exec();
    }
  }

  void consume(const SyncEvent& e, SyncResult& result) {
    if (const auto* l = std::get_if<SyncLog>(&e)) log.append(l->text);
    if (const auto* m = std::get_if<SyncMessageReceived>(&e)) {
      spool.stored.append(m->message.subject());
      if (m->spoolEntryId && m->indexInEntry)
        testing::awaitTask(spool.markTossProgress(*m->spoolEntryId, *m->indexInEntry + 1));
    }
    if (const auto* d = std::get_if<SyncSpoolFileDone>(&e))
      testing::awaitTask(spool.markTossed(d->spoolEntryId, QDateTime::currentDateTime()));
    if (const auto* c = std::get_if<SyncCompleted>(&e)) result = c->result;
  }

  // What a finished exchange must not leave: anything in ".partial", and temporaries of atomic
  // writes in the spool directory.
  QStringList debris() const {
    QStringList out;
    for (const QString& name :
         QDir(dir + "/.partial").entryList(QDir::Files | QDir::Hidden | QDir::System))
      out.append(".partial/" + name);
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System))
      if (name.endsWith(".part") || name.endsWith(".tmp")) out.append(name);
    return out;
  }
};

// Kills the process (SIGKILL) when a commit journal is about to be synced: the point dies just
// before it starts committing a received file (for ND, after the file's M_GOT went out and the
// sender answered with its next frame). Install it with atomic_file_testing::setSyncObserver.
inline void killAtJournalSync(const QString& path, bool folder) {
  if (!folder && path.endsWith(QStringLiteral(".commit"))) ::kill(::getpid(), SIGKILL);
}

// Kills the process (SIGKILL) at the n-th sync of a file or a folder, before it happens: set
// killAtSync and install it with atomic_file_testing::setSyncObserver.
inline std::atomic<int> killAtSync{0};
inline void killAtNthSync(const QString&, bool) {
  if (killAtSync.fetch_sub(1) == 1) ::kill(::getpid(), SIGKILL);
}

}  // namespace lw::nd_kill
