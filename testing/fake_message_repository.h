// An in-memory message repository for tests: ids from 1, pages in the store's keyset order, and
// a record of which bodies and pages were read.
#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <algorithm>
#include <optional>

#include "core/ports/repositories.h"
#include "core/runtime/errors.h"
#include "core/search/message_paging.h"
#include "testing/stub_message_repository.h"

namespace lw::testing {

// Summaries and bodies are kept apart under the same id, so a test can tell whether code read a
// body or only listed messages. Sorted group lists are cached, and each change to the stored
// messages has to clear that cache.
class FakeMessageRepository : public StubMessageRepository {
 public:
  // Ids of the bodies read, in order.
  QList<qint64> bodyReads;
  // Counts calls of getPage(), including those answered from the cached order.
  int pageReads = 0;
  // When set, a body read of that id fails with it.
  std::optional<std::pair<qint64, QString>> failBody;

  // Stores the message at once (no task) and returns its id.
  qint64 store(qint64 groupId, const IncomingMessage& message) {
    MessageSummary::Fields f = MessageSummary::fromIncoming(message, groupId).fields();
    f.id = ++_lastId;
    _summaries.append(MessageSummary(std::move(f)));
    _bodies.insert(_lastId, MessageBody(_lastId, message.body(), message.extras()));
    // The cached lists hold copies of summaries and would miss the new message.
    _sorted.clear();
    return _lastId;
  }

  QCoro::Task<qint64> insert(qint64 groupId, IncomingMessage message,
                             std::optional<BadMailReason>) override {
    co_return store(groupId, message);
  }

  QCoro::Task<std::optional<MessageSummary>> getSummary(qint64 id) override {
    for (const MessageSummary& s : _summaries) {
      if (s.id() == id) co_return std::optional<MessageSummary>(s);
    }
    co_return std::nullopt;
  }

  QCoro::Task<std::optional<MessageBody>> getBody(qint64 id) override {
    // Recorded before the lookup, so failed reads and reads of unknown ids appear too.
    bodyReads.append(id);
    if (failBody && failBody->first == id) throw Error(failBody->second);
    const auto it = _bodies.constFind(id);
    if (it == _bodies.cend()) co_return std::nullopt;
    co_return std::optional<MessageBody>(*it);
  }

  QCoro::Task<Page<MessageSummary>> getPage(qint64 groupId, int limit, MessageOrder order,
                                            std::optional<QString> cursor,
                                            bool descending) override {
    ++pageReads;
    // A reference into the cache, valid until _sorted changes; nothing changes it before the page
    // is cut.
    const QList<MessageSummary>& list = sortedGroup(groupId, order, descending);
    co_return pageSorted(list, cursor, descending, limit, order);
  }

  QCoro::Task<> remove(QList<qint64> ids) override {
    // Both stores are purged together; unknown ids are ignored.
    _summaries.removeIf([&](const MessageSummary& s) { return ids.contains(s.id()); });
    for (qint64 id : ids) _bodies.remove(id);
    _sorted.clear();
    co_return;
  }

 private:
  // Sorts a group once for each order and direction, then serves later pages from the cache. The
  // key joins the three values: group 7 with order value 0, descending, gives "7/0/1".
  const QList<MessageSummary>& sortedGroup(qint64 groupId, MessageOrder order, bool descending) {
    const QString key = QStringLiteral("%1/%2/%3")
                            .arg(QString::number(groupId), QString::number(int(order)),
                                 QString::number(descending));
    auto it = _sorted.find(key);
    if (it != _sorted.end()) return *it;
    QList<MessageSummary> list;
    for (const MessageSummary& s : _summaries) {
      if (s.groupId() == groupId) list.append(s);
    }
    const MessageCompare compare = messageComparator(order, descending);
    // The comparator already accounts for the direction, so the list is not reversed afterwards.
    // Messages it treats as equal stay in the order they were stored, which keeps pages
    // repeatable.
    std::stable_sort(
        list.begin(), list.end(),
        [&](const MessageSummary& a, const MessageSummary& b) { return compare(a, b) < 0; });
    return *_sorted.insert(key, list);
  }

  QList<MessageSummary> _summaries;
  QHash<qint64, MessageBody> _bodies;
  QHash<QString, QList<MessageSummary>> _sorted;
  // Not lowered by remove(), so an id is not reused.
  qint64 _lastId = 0;
};

}  // namespace lw::testing
