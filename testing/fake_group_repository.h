// An in-memory group repository with the store's rules: ids from 1, group names unique per
// server regardless of ASCII letter case, an update keeping the stored description.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <functional>
#include <optional>

#include "core/ports/repositories.h"
#include "core/runtime/errors.h"
#include "core/text/text.h"

namespace lw::testing {

// Rows sit in one list in insertion order and are found by linear search. Groups are changed by
// copying their fields, editing the copy and storing a new Group in the same place. The tasks
// never wait for anything, so a call has taken effect by the time it returns its task.
class FakeGroupRepository : public GroupRepository {
 public:
  // Runs just before an insert checks and stores its row: lets a test play a concurrent writer.
  std::function<void(FakeGroupRepository&)> beforeInsert;

  // Stores a group as given (its id replaced by the next one) without the insert hook.
  qint64 add(const Group& group) {
    // No name check happens here, so a test can set up whatever rows it needs, also from within
    // beforeInsert.
    Group::Fields f = group.fields();
    f.id = ++_lastId;
    _rows.append(Group(std::move(f)));
    return _lastId;
  }

  const QList<Group>& rows() const { return _rows; }
  int insertCalls() const { return _insertCalls; }

  QCoro::Task<std::optional<Group>> getByName(qint64 serverId, QString name) override {
    const QString wanted = upperCase(name);
    for (const Group& g : _rows) {
      if (g.serverId() == serverId && upperCase(g.name()) == wanted) co_return g;
    }
    co_return std::nullopt;
  }

  QCoro::Task<std::optional<Group>> getById(qint64 id) override {
    const int i = indexOf(id);
    if (i < 0) co_return std::nullopt;
    // A copy: QCoro moves from a non-const lvalue given to co_return.
    co_return std::optional<Group>(_rows[i]);
  }

  // Id 0 means insert; any other id must belong to a stored row.
  QCoro::Task<qint64> upsert(Group group) override {
    if (group.id() == 0) {
      // Counted before the name check, so an insert that fails on a duplicate name is included.
      ++_insertCalls;
      // Must precede the check: a row the hook adds under the same name then makes this insert
      // fail, just as a concurrent writer would.
      if (beforeInsert) beforeInsert(*this);
      // Stored ids start at 1, so own id 0 excludes no row from the comparison.
      checkNameFree(group, 0);
      co_return add(group);
    }
    const int i = indexOf(group.id());
    if (i < 0) throw StateError(QStringLiteral("Cannot update missing group %1").arg(group.id()));
    // Passing the group's own id lets it keep its name or change only the letter case.
    checkNameFree(group, group.id());
    Group::Fields f = group.fields();
    // The caller's description is dropped; setDescription() is the way to change it.
    f.description = _rows[i].description();
    _rows[i] = Group(std::move(f));
    co_return group.id();
  }

  QCoro::Task<QList<Group>> getByServer(qint64 serverId) override {
    QList<Group> out;
    for (const Group& g : _rows) {
      if (g.serverId() == serverId) out.append(g);
    }
    co_return out;
  }

  EventStream<QList<Group>> watchByServer(qint64 serverId) override {
    QList<Group> out;
    for (const Group& g : _rows) {
      if (g.serverId() == serverId) out.append(g);
    }
    // The list is captured when the method is called, so later changes to the rows do not reach
    // this stream.
    return EventStream<QList<Group>>([out](StreamSink<QList<Group>> sink) { sink.add(out); });
  }

  // An unknown id is ignored, unlike in upsert(), which throws.
  QCoro::Task<> setDescription(qint64 id, QString description) override {
    const int i = indexOf(id);
    if (i >= 0) {
      Group::Fields f = _rows[i].fields();
      f.description = description;
      _rows[i] = Group(std::move(f));
    }
    co_return;
  }

  // Accepted without being recorded.
  QCoro::Task<> markEntered(qint64) override { co_return; }

  QCoro::Task<> markPurged(qint64 id, QDateTime at) override {
    const int i = indexOf(id);
    if (i >= 0) {
      Group::Fields f = _rows[i].fields();
      f.purgedAt = at;
      _rows[i] = Group(std::move(f));
    }
    co_return;
  }

  EventStream<GroupCounts> watchCounts(qint64) override {
    return EventStream<GroupCounts>(
        [](StreamSink<GroupCounts> sink) { sink.add(GroupCounts(0, 0, 0, 0)); });
  }

  QCoro::Task<> remove(qint64 id) override {
    const int i = indexOf(id);
    // The id is not handed out again, because _lastId does not go back.
    if (i >= 0) _rows.removeAt(i);
    co_return;
  }

 private:
  int indexOf(qint64 id) const {
    for (int i = 0; i < _rows.size(); ++i) {
      if (_rows[i].id() == id) return i;
    }
    return -1;
  }

  // Throws when another row on the same server has the name in any ASCII case: "Fido.Test" clashes
  // with "FIDO.TEST" on server 1, but not with the same name on server 2. The message carries the
  // wording of a SQLite constraint error.
  void checkNameFree(const Group& group, qint64 ownId) const {
    const QString name = asciiUpperCase(group.name());
    for (const Group& g : _rows) {
      if (g.id() != ownId && g.serverId() == group.serverId() && asciiUpperCase(g.name()) == name) {
        throw StateError(QStringLiteral("Group \"%1\" already exists on server %2 (%3)")
                             .arg(group.name(), QString::number(group.serverId()),
                                  QStringLiteral("UNIQUE constraint failed: groups.server_id, "
                                                 "groups.name")));
      }
    }
  }

  QList<Group> _rows;
  qint64 _lastId = 0;
  int _insertCalls = 0;
};

}  // namespace lw::testing
