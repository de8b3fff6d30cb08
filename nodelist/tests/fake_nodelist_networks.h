// The nodelist networks in memory, with the generation rules of the database repository, and
// hooks that let a test change a row at the moment the service reads or commits.
#pragma once

#include <functional>
#include <map>
#include <optional>

#include "core/ports/repositories.h"
#include "core/runtime/errors.h"
#include "core/runtime/event_stream.h"

namespace lw::testing {

// Keeps one row per domain in a map and gives out copies. put stores a row and then sends the full
// list to _changes, so writing to rows directly reaches no watcher. commitInstall and recordCheck
// write only when the caller's generation still matches the row's. The fake must outlive its
// watchers, as watchAll captures a plain pointer to it.
class FakeNodelistNetworks final : public NodelistNetworkRepository {
 public:
  std::map<QString, NodelistNetwork> rows;
  int commits = 0;  // commitInstall calls that wrote
  // Runs before each get (with the number of gets so far) and before each commitInstall.
  std::function<void(int)> beforeGet;
  std::function<void()> beforeCommit;

  void put(const NodelistNetwork& network) {
    rows.insert_or_assign(network.domain(), network);
    _changes.add(all());
  }
  // Throws std::out_of_range for a domain without a row, so put one first.
  void bump(const QString& domain) { put(rows.at(domain).bumped()); }
  QList<NodelistNetwork> all() const {
    QList<NodelistNetwork> out;
    for (const auto& [domain, row] : rows) out.append(row);
    return out;
  }

  QCoro::Task<std::optional<NodelistNetwork>> get(QString domain) override {
    // Gets are counted only while a hook is set. The hook runs before the lookup, so a row it
    // changes is the one returned.
    if (beforeGet) beforeGet(++_gets);
    std::optional<NodelistNetwork> found;
    if (auto it = rows.find(domain); it != rows.end()) found.emplace(it->second);
    co_return found;
  }
  QCoro::Task<QList<NodelistNetwork>> getAll() override {
    QList<NodelistNetwork> list = all();
    co_return list;
  }
  EventStream<QList<NodelistNetwork>> watchAll() override {
    auto self = this;
    EventStream<QList<NodelistNetwork>> changes = _changes.stream();
    return EventStream<QList<NodelistNetwork>>(
        [self, changes](StreamSink<QList<NodelistNetwork>> sink) {
          // The current list goes first, then each later change.
          sink.add(self->all());
          auto sub = std::make_shared<Subscription<QList<NodelistNetwork>>>(
              changes.listen([sink](const QList<NodelistNetwork>& v) { sink.add(v); }));
          sink.onCancel([sub] { sub->cancel(); });
        });
  }
  QCoro::Task<NodelistNetwork> upsert(NodelistNetwork network, bool mustBeNew) override {
    if (!rows.contains(network.domain())) {
      // A new row gets a fresh generation; the one the caller passed is dropped.
      const NodelistNetwork stored = network.withGeneration(NodelistNetwork::newGeneration());
      put(stored);
      co_return stored;
    }
    if (mustBeNew)
      throw StateError(QStringLiteral("nodelist network ") + network.domain() +
                       QStringLiteral(" exists"));
    const NodelistNetwork before = rows.at(network.domain());
    NodelistNetwork next = before.withConfigFrom(network);
    // Compared against before, because next already carries the incoming config.
    next = before.sourceDiffers(network) ? next.afterSourceChange() : next.bumped();
    put(next);
    co_return next;
  }
  QCoro::Task<> remove(QString domain) override {
    // An unknown domain erases nothing, yet watchers still get a list.
    rows.erase(domain);
    _changes.add(all());
    co_return;
  }
  QCoro::Task<bool> commitInstall(QString domain, qint64 expectedGeneration,
                                  NodelistInstallState state) override {
    // Runs ahead of the generation check, so a hook that removes the row makes this commit return
    // false and leaves commits as it was.
    if (beforeCommit) beforeCommit();
    if (!rows.contains(domain) || rows.at(domain).generation() != expectedGeneration)
      co_return false;
    put(rows.at(domain).withInstallState(state));
    ++commits;
    co_return true;
  }
  QCoro::Task<> recordCheck(QString domain, NodelistCheckRecord record,
                            qint64 generation) override {
    // A check made against an older generation, or for a removed domain, is dropped silently.
    if (rows.contains(domain) && rows.at(domain).generation() == generation)
      put(rows.at(domain).withCheck(record));
    co_return;
  }

 private:
  int _gets = 0;
  StreamController<QList<NodelistNetwork>> _changes;
};

}  // namespace lw::testing
