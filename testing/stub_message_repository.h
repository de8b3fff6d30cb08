// A message repository that stores nothing: every operation does nothing and finds nothing.
// Test fakes derive from it and override only what their tests use.
#pragma once

#include <QCoro/QCoroTask>

#include "core/ports/repositories.h"

namespace lw::testing {

// No body awaits anything or keeps its arguments, so the tasks finish without suspending and a
// write never changes what a later read returns. A pure virtual method added to MessageRepository
// needs an override here too, or the fakes that inherit it stay abstract.
class StubMessageRepository : public MessageRepository {
 public:
  QCoro::Task<qint64> insert(qint64, IncomingMessage, std::optional<BadMailReason>) override {
    // Every insert gives the same 0, so a fake whose test tells messages apart by the returned id
    // must override this.
    co_return 0;
  }
  QCoro::Task<> replaceContent(qint64, IncomingMessage) override { co_return; }
  // Absence is an empty optional here, even for a message just passed to insert().
  QCoro::Task<std::optional<MessageSummary>> getSummary(qint64) override { co_return std::nullopt; }
  QCoro::Task<std::optional<MessageBody>> getBody(qint64) override { co_return std::nullopt; }
  QCoro::Task<Page<MessageSummary>> getPage(qint64, int, MessageOrder, std::optional<QString>,
                                            bool) override {
    // A value-initialized page, whatever message order, limit or filter text is asked for.
    co_return Page<MessageSummary>{};
  }
  QCoro::Task<> remove(QList<qint64>) override { co_return; }
  QCoro::Task<QList<MessageSummary>> query(std::shared_ptr<const FilterNode>,
                                           std::optional<qint64>) override {
    co_return QList<MessageSummary>{};
  }
  // The watch methods share emptyList(), so their streams end after the first value; a fake that
  // has to deliver later changes must override the watch method as well as the matching query.
  EventStream<QList<MessageSummary>> watchQuery(std::shared_ptr<const FilterNode>) override {
    return emptyList();
  }
  QCoro::Task<QList<MessageSummary>> queryPersonal(qint64, QString) override {
    co_return QList<MessageSummary>{};
  }
  EventStream<QList<MessageSummary>> watchPersonal(qint64, QString, MessageOrder, bool,
                                                   bool) override {
    return emptyList();
  }
  QCoro::Task<QList<MessageSummary>> queryStarred(qint64) override {
    co_return QList<MessageSummary>{};
  }
  EventStream<QList<MessageSummary>> watchStarred(qint64, MessageOrder, bool, bool) override {
    return emptyList();
  }
  // Stays empty whatever markRead() was told, since no read state is kept.
  QCoro::Task<QList<qint64>> queryUnreadIds(qint64) override { co_return QList<qint64>{}; }
  EventStream<QList<MessageSummary>> watchGroup(qint64, MessageOrder, bool, bool) override {
    return emptyList();
  }
  QCoro::Task<> setScore(qint64, qint64) override { co_return; }
  QCoro::Task<> clearArticleNumbers(qint64) override { co_return; }
  QCoro::Task<QList<qint64>> findByIdentity(qint64, std::optional<FtnMsgId>,
                                            std::optional<QString>) override {
    // No identity ever matches, including one that was inserted before.
    co_return QList<qint64>{};
  }
  QCoro::Task<QList<qint64>> groupsWithMsgId(qint64, FtnMsgId) override {
    co_return QList<qint64>{};
  }
  QCoro::Task<> markRead(QList<qint64>, bool) override { co_return; }
  QCoro::Task<> setStarred(qint64, bool) override { co_return; }
  QCoro::Task<QList<MessageSummary>> searchText(QString, std::optional<qint64>,
                                                std::optional<qint64>, std::optional<QList<qint64>>,
                                                int) override {
    co_return QList<MessageSummary>{};
  }

 protected:
  // A watched list that finds nothing: one empty list, then the end.
  static EventStream<QList<MessageSummary>> emptyList() {
    // The value is added before the close, so a watcher that waits for its first list gets one
    // instead of a stream that ends with nothing. The lambda captures nothing, so the streams
    // share no state.
    return EventStream<QList<MessageSummary>>([](StreamSink<QList<MessageSummary>> sink) {
      sink.add({});
      sink.close();
    });
  }
};

}  // namespace lw::testing
