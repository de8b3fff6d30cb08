/*
 * Puts a text-repairing layer over an inner message repository. Summaries, whether read singly, in
 * lists, in pages or in windows, end up in repairedSummary, which works through the memo of
 * repairText; bodies take their own path in getBody. Watched reads run through repairedStream,
 * which holds the last value as it came from the inner stream so that a bump of the epoch can
 * repair it afresh. The id and row-key streams at the end are built by mapping a window over a
 * whole list, and the factory places the repair outside the flag capture.
 */
#include "backend/reader/mojibake_repairing_message_repository.h"

#include <algorithm>
#include <limits>

#include "backend/reader/flag_capturing_message_repository.h"
#include "backend/reader/reader_rows.h"
#include "core/charset/mojibake_repair.h"
#include "core/search/threading.h"

namespace lw {

MojibakeRepairingMessageRepository::MojibakeRepairingMessageRepository(
    std::shared_ptr<WindowedMessageRepository> inner, std::function<bool()> repairDefault)
    : ForwardingMessageRepository(std::move(inner)), _repairDefault(std::move(repairDefault)) {}

// An override wins even when it is off, so one message can be left alone while the setting is on.
// An empty _repairDefault function counts as a setting that is off.
bool MojibakeRepairingMessageRepository::isRepairing(qint64 messageId) const {
  if (const auto it = _overrides.constFind(messageId); it != _overrides.cend()) return *it;
  return _repairDefault && _repairDefault();
}

void MojibakeRepairingMessageRepository::setOverride(qint64 messageId, bool on) {
  // The override must be stored before the bump: listeners run inside bump and repair their last
  // value at once, reading _overrides as they do.
  _overrides.insert(messageId, on);
  _epoch.bump();
}

QString MojibakeRepairingMessageRepository::repairText(const QString& text) {
  // An entry without a value means that repair leaves this text alone, so value_or hands back the
  // text that was asked for.
  if (const auto it = _memo.constFind(text); it != _memo.cend()) return it->value_or(text);
  MojibakeRepair repair = repairMojibake(text);
  // Clearing before the insert keeps the memo within its capacity: with 20,000 entries held, the
  // next new text empties it and becomes its only entry.
  if (_memo.size() >= memoCapacity) _memo.clear();
  _memo.insert(text, repair.changed() ? std::optional(repair.text) : std::nullopt);
  return repair.text;
}

std::optional<MessageSummary> MojibakeRepairingMessageRepository::repairedSummary(
    const MessageSummary& summary, bool force) {
  if (!force && !isRepairing(summary.id())) return std::nullopt;
  const QString subject = repairText(summary.subject());
  const QString fromName = repairText(summary.from().name());
  const QString toName = repairText(summary.to().name());
  const bool subjectChanged = subject != summary.subject();
  const bool fromChanged = fromName != summary.from().name();
  const bool toChanged = toName != summary.to().name();
  // None tells repairList that it need not copy its list for this item.
  if (!subjectChanged && !fromChanged && !toChanged) return std::nullopt;
  // Starting from all fields of the summary keeps everything but the repaired texts. A rebuilt
  // addressee takes over the stored address and raw value, and only its name differs.
  MessageSummary::Fields f = summary.fields();
  if (subjectChanged) f.envelope.subject = subject;
  if (fromChanged)
    f.envelope.from = MessageAddressee(fromName, summary.from().ftn(), summary.from().raw());
  if (toChanged) f.envelope.to = MessageAddressee(toName, summary.to().ftn(), summary.to().raw());
  return MessageSummary(std::move(f));
}

QList<MessageSummary> MojibakeRepairingMessageRepository::repairList(
    const QList<MessageSummary>& list) {
  // One override is enough to enter the loop, even one that is off; isRepairing then decides for
  // each message.
  if (_overrides.isEmpty() && !(_repairDefault && _repairDefault())) return list;
  std::optional<QList<MessageSummary>> copy;
  for (qsizetype i = 0; i < list.size(); ++i) {
    auto repaired = repairedSummary(list[i], false);
    if (!repaired) continue;
    // The copy is made at the first changed item: in a list of three where only the second
    // changes, it happens at i = 1 and one item is replaced. QList shares its storage until
    // written to, so the write below detaches the copy and leaves the caller's list as it was.
    if (!copy) copy = list;
    (*copy)[i] = std::move(*repaired);
  }
  return copy ? *copy : list;
}

template <typename T>
EventStream<T> MojibakeRepairingMessageRepository::repairedStream(
    EventStream<T> inner, std::function<T(const T&)> repair) {
  // The state that the callbacks of one subscription share. They hold it through a shared_ptr,
  // because they run after the function that made it has returned.
  struct Wrap {
    std::optional<T> last;
    bool ended = false;
    qint64 token = 0;
    Subscription<T> subscription;
  };
  return EventStream<T>([this, inner, repair](StreamSink<T> sink) {
    auto wrap = std::make_shared<Wrap>();
    // The listener is added before the inner stream is listened to, since the callback for the
    // stream's end needs the token. Before the first value there is nothing to repeat, so a bump
    // then emits nothing.
    wrap->token = _epoch.addListener([wrap, sink, repair] {
      if (wrap->last && !wrap->ended) sink.add(repair(*wrap->last));
    });
    const qint64 token = wrap->token;
    // This may run after the inner stream has ended and removed the listener itself; erasing a
    // token that is gone does nothing.
    sink.onCancel([this, wrap, token] {
      _epoch.removeListener(token);
      wrap->subscription.cancel();
    });
    sink.onPause([wrap] { wrap->subscription.pause(); });
    sink.onResume([wrap] { wrap->subscription.resume(); });
    wrap->subscription = inner.listen(
        [wrap, sink, repair](const T& value) {
          // The value is kept unrepaired. Switching an override off can then bring the stored text
          // back, which a kept repaired value could not do. An error passes through without
          // touching it, so a later bump still repeats the last good value.
          wrap->last = value;
          sink.add(repair(value));
        },
        [sink](std::exception_ptr error) { sink.addError(error); },
        [this, wrap, sink, token] {
          // Marking the end and dropping the value come before close, so that nothing can be added
          // to the closed sink and the last list is not held any longer.
          wrap->ended = true;
          wrap->last.reset();
          _epoch.removeListener(token);
          sink.close();
        });
  });
}

QCoro::Task<bool> MojibakeRepairingMessageRepository::repairAvailable(qint64 messageId) {
  const auto summary = co_await _inner->getSummary(messageId);
  // A changed subject or name settles the answer and saves reading the body.
  if (summary && repairedSummary(*summary, true)) co_return true;
  const auto body = co_await _inner->getBody(messageId);
  if (!body) co_return false;
  co_return repairMojibake(body->body().text()).changed();
}

QCoro::Task<std::optional<MessageSummary>> MojibakeRepairingMessageRepository::getSummary(
    qint64 id) {
  auto summary = co_await _inner->getSummary(id);
  if (!summary) co_return std::nullopt;
  if (auto repaired = repairedSummary(*summary, false)) co_return repaired;
  co_return summary;
}

QCoro::Task<std::optional<MessageBody>> MojibakeRepairingMessageRepository::getBody(qint64 id) {
  auto body = co_await _inner->getBody(id);
  // The choice is looked up after the read has finished, so an override set while the read was
  // waiting already counts.
  if (!body || !isRepairing(id)) co_return body;
  MojibakeRepair repair = repairMojibake(body->body().text());
  if (!repair.changed()) co_return body;
  // Only the text is replaced. rawMessageText decodes the raw bytes with the codec named here, so
  // both have to stay as stored.
  const EncodedText& stored = body->body();
  co_return MessageBody(body->messageId(),
                        EncodedText(repair.text, stored.raw(), stored.codec(), stored.warnings()),
                        body->extras(), body->rawHeaderLines(), body->rawBytes());
}

QCoro::Task<Page<MessageSummary>> MojibakeRepairingMessageRepository::getPage(
    qint64 groupId, int limit, MessageOrder order, std::optional<QString> cursor, bool descending) {
  co_return repairPage(
      co_await _inner->getPage(groupId, limit, order, std::move(cursor), descending));
}

QCoro::Task<QList<MessageSummary>> MojibakeRepairingMessageRepository::query(
    std::shared_ptr<const FilterNode> tree, std::optional<qint64> groupId) {
  // The inner repository applies the filter before any repair, so a repaired subject or name has
  // no part in which messages this layer gets back.
  co_return repairList(co_await _inner->query(std::move(tree), groupId));
}
QCoro::Task<QList<MessageSummary>> MojibakeRepairingMessageRepository::queryPersonal(
    qint64 serverId, QString userName) {
  co_return repairList(co_await _inner->queryPersonal(serverId, std::move(userName)));
}
QCoro::Task<QList<MessageSummary>> MojibakeRepairingMessageRepository::queryStarred(
    qint64 serverId) {
  co_return repairList(co_await _inner->queryStarred(serverId));
}
QCoro::Task<QList<MessageSummary>> MojibakeRepairingMessageRepository::searchText(
    QString text, std::optional<qint64> groupId, std::optional<qint64> serverId,
    std::optional<QList<qint64>> withinIds, int limit) {
  // A limit of 500 is asked for as 200, while 50 stays 50.
  co_return repairList(co_await _inner->searchText(std::move(text), groupId, serverId,
                                                   std::move(withinIds), std::min(limit, 200)));
}
QCoro::Task<QList<MessageSummary>> MojibakeRepairingMessageRepository::getSummaries(
    QList<qint64> ids) {
  co_return repairList(co_await _inner->getSummaries(std::move(ids)));
}

EventStream<QList<MessageSummary>> MojibakeRepairingMessageRepository::watchGroup(
    qint64 groupId, MessageOrder order, bool descending, bool unreadOnly) {
  // The type is spelled out because the compiler cannot deduce it from a lambda passed as a
  // std::function.
  return repairedStream<QList<MessageSummary>>(
      _inner->watchGroup(groupId, order, descending, unreadOnly),
      [this](const QList<MessageSummary>& list) { return repairList(list); });
}
EventStream<QList<MessageSummary>> MojibakeRepairingMessageRepository::watchPersonal(
    qint64 serverId, QString userName, MessageOrder order, bool descending, bool unreadOnly) {
  return repairedStream<QList<MessageSummary>>(
      _inner->watchPersonal(serverId, std::move(userName), order, descending, unreadOnly),
      [this](const QList<MessageSummary>& list) { return repairList(list); });
}
EventStream<QList<MessageSummary>> MojibakeRepairingMessageRepository::watchStarred(
    qint64 serverId, MessageOrder order, bool descending, bool unreadOnly) {
  return repairedStream<QList<MessageSummary>>(
      _inner->watchStarred(serverId, order, descending, unreadOnly),
      [this](const QList<MessageSummary>& list) { return repairList(list); });
}
EventStream<QList<MessageSummary>> MojibakeRepairingMessageRepository::watchQuery(
    std::shared_ptr<const FilterNode> tree) {
  return repairedStream<QList<MessageSummary>>(
      _inner->watchQuery(std::move(tree)),
      [this](const QList<MessageSummary>& list) { return repairList(list); });
}
EventStream<MessageWindow> MojibakeRepairingMessageRepository::watchGroupWindow(
    qint64 groupId, MessageOrder order, bool descending, bool unreadOnly,
    std::optional<QString> after, int size) {
  return repairedStream<MessageWindow>(
      _inner->watchGroupWindow(groupId, order, descending, unreadOnly, std::move(after), size),
      [this](const MessageWindow& window) { return repairWindow(window); });
}

EventStream<MessageWindow> MojibakeRepairingMessageRepository::watchListWindow(
    MessageListSpec spec, std::optional<QString> after, int size) {
  return repairedStream<MessageWindow>(
      _inner->watchListWindow(std::move(spec), std::move(after), size),
      [this](const MessageWindow& window) { return repairWindow(window); });
}

QCoro::Task<Page<MessageSummary>> MojibakeRepairingMessageRepository::getListPage(
    MessageListSpec spec, int limit, std::optional<QString> cursor) {
  co_return repairPage(co_await _inner->getListPage(std::move(spec), limit, std::move(cursor)));
}

Page<MessageSummary> MojibakeRepairingMessageRepository::repairPage(Page<MessageSummary> page) {
  QList<MessageSummary> items = repairList(page.items);
  // repairList returns a list sharing the same storage when nothing changed, so this test finds
  // that out without comparing items.
  if (items.isSharedWith(page.items)) return page;
  // Repair leaves every item in its place, so the inner repository's cursor still fits and the
  // next page continues from it.
  return Page<MessageSummary>{std::move(items), page.nextCursor};
}

MessageWindow MojibakeRepairingMessageRepository::repairWindow(const MessageWindow& window) {
  MessageWindow out = window;
  out.items = repairList(window.items);
  return out;
}

EventStream<MessageListIds> WindowedMessageRepository::watchListIds(MessageListSpec spec,
                                                                    ListIdsOptions options) {
  // No start cursor and a size one below the largest int ask for the whole list as a single
  // window.
  return watchListWindow(std::move(spec), std::nullopt, std::numeric_limits<int>::max() - 1)
      .map([options](const MessageWindow& window) {
        MessageListIds out;
        out.ids.reserve(window.items.size());
        for (const MessageSummary& m : window.items) {
          // The limit itself is hidden: with a hiddenScore of -10, a score of -10 is left out and
          // -9 is kept.
          if (options.hiddenScore && m.state().score() <= *options.hiddenScore) continue;
          out.ids.append(m.id());
          // The id is already in at this point. With rowKeys on, flags and chrono grow along with
          // ids, so one index serves all three; with it off, both stay empty.
          if (!options.rowKeys) continue;
          quint8 flags = 0;
          if (m.state().isRead()) flags |= MessageListIds::read;
          if (m.state().score() < 0) flags |= MessageListIds::negativeScore;
          out.flags.append(flags);
          out.chrono.append(chronoMillis(m));
        }
        // The counts are taken from the window and not recounted, so messages hidden above do not
        // lower them.
        out.total = window.total;
        out.unread = window.unread;
        return out;
      });
}

// Hidden messages are taken out before threading, so the thread builder sees only the kept ones. A
// hidden message that is unread leaves its id in hiddenUnread; a hidden read one leaves no trace.
MessageRowKeys rowKeysOfMessages(const QList<MessageSummary>& messages, bool threaded,
                                 bool byActivity, bool newestFirst,
                                 std::optional<qint64> hiddenScore,
                                 const std::function<void(const MessageSummary&)>& each) {
  MessageRowKeys out;
  QList<MessageSummary> kept;
  kept.reserve(messages.size());
  for (const MessageSummary& m : messages) {
    if (!hiddenScore || m.state().score() > *hiddenScore)
      kept.append(m);
    else if (!m.state().isRead())
      out.hiddenUnread.append(m.id());
  }
  // Sorted by id, the hidden messages come out the same whatever order the list had.
  std::sort(out.hiddenUnread.begin(), out.hiddenUnread.end());
  out.rows.reserve(kept.size());
  out.flags.reserve(kept.size());
  // Rows and flags are appended together and must stay parallel. The callback, when given, sees
  // each kept message once, in row order.
  const auto add = [&out, &each](const MessageSummary& m, int depth, bool orphan) {
    out.rows.append(ThreadRow<qint64>{m.id(), depth, orphan});
    out.flags.append(quint8((m.state().isRead() ? MessageListIds::read : 0) |
                            (m.state().score() < 0 ? MessageListIds::negativeScore : 0)));
    if (each) each(m);
  };
  if (threaded) {
    for (const ThreadRow<MessageSummary>& row :
         flattenMessageThreads(kept, byActivity, newestFirst))
      add(row.item, row.depth, row.orphan);
  } else {
    // Without threads the input order stands, and byActivity and newestFirst have no effect.
    for (const MessageSummary& m : kept) add(m, 0, false);
  }
  return out;
}

EventStream<MessageRowKeys> WindowedMessageRepository::watchRowKeys(RowKeysSpec spec) {
  // A threaded list is fetched by date, ascending, whatever the spec asks, because flattening
  // arranges the rows. With descending set, the window still comes oldest first, and the flag goes
  // to rowKeysOfMessages as newestFirst.
  const MessageListSpec list{MessageListScope::group(spec.groupId),
                             spec.threaded ? MessageOrder::byDate : spec.order,
                             spec.threaded ? false : spec.descending, spec.unreadOnly};
  return watchListWindow(list, std::nullopt, std::numeric_limits<int>::max() - 1)
      .map([spec](const MessageWindow& window) {
        MessageRowKeys out = rowKeysOfMessages(window.items, spec.threaded, spec.byActivity,
                                               spec.descending, spec.hiddenScore);
        out.total = window.total;
        out.unread = window.unread;
        return out;
      });
}

std::shared_ptr<MojibakeRepairingMessageRepository> readerMessageRepository(
    ReaderRepositoryParts parts) {
  // The capture wraps the plain repository directly and so works on unrepaired reads; only what
  // leaves the outer layer is repaired.
  auto capture = std::make_shared<FlagCapturingMessageRepository>(
      std::move(parts.plain), std::move(parts.servers), std::move(parts.groups),
      std::move(parts.flagOps));
  return std::make_shared<MojibakeRepairingMessageRepository>(std::move(capture),
                                                              std::move(parts.repairDefault));
}

}  // namespace lw
