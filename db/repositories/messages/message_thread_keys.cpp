// The thread keys of a group (threadKeys; the key rows in threads), and the reads of a large list
// in parts at once that the key rows share (runInParts).
//
// A group of threadKeysInPartsFrom rows or more is read by threadKeysInParts, in partCount() parts
// of its id range at once. Its threads, and what each owns:
//   caller     the worker's thread, on the worker's connection `c`: reads part 0, sizes `keys`
//              and decides whether the keys are placed, places part 0, numbers the parents no
//              row has, sorts its run and joins the others. Owns `keys`, `offsets`, `sizes` and
//              `placing` but for what the parts are given below.
//   part k     (k ≥ 1) a thread of its own with a connection of its own to the same file, made
//              read-only and given the worker's busy time-out (preparePartConnection): reads part
//              k into its ThreadKeyPart, enters its rows' thread identities in the shared table,
//              then places its keys and sorts its run. It owns its ThreadKeyPart and the slice of
//              `keys` from offsets[k] for sizes[k] keys, and nothing else.
//   preparing  a thread of its own: makes the table (FirstPlaces) and the list of keys while the
//              parts read, so that their memory is made beside the reads.
// States, in order: reading (every part reads; `tableMade` lets the parts enter their identities
// once the table exists) → read (the `read` latch: every part read or failed) → placing or
// abandoned (`ready`: the caller has sized `keys` and decided `placing`) → placed (the `placed`
// latch) → joined (every thread joined; only then does the caller return).
// Invariants:
//   1. Every write of this program goes through the worker `c` belongs to, which is running the
//      read: every part reads the same rows.
//   2. A part thread writes only its own ThreadKeyPart, its own slice of `keys`, its own run and
//      the table's slots (through atomics, FirstPlaces::add); it reads `placing`, `offsets` and
//      `sizes` only after `ready`, when the caller no longer writes them, and looks up the table
//      only then, when every part has entered its rows.
//   3. A part that failed (its connection, its read, a full table) leaves `placing` false: no key
//      is placed, every thread is joined, and the caller reads the group in one on `c`.
//   4. A part's failure is never thrown on its own thread: the caller's own failure is thrown
//      after every thread is joined.
// Memory: the rows of a part are kept as read (ThreadKeyPart::Row, 32 bytes, and a byte of marks)
// until their keys are placed; the table is zeroed memory straight from the system (ZeroedMemory),
// at most half full; what the threads freed in their own arenas goes back to the system once the
// keys are made (releaseFreedMemory, by the callers of threadKeysOf for a large group).
#include <QList>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <latch>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "db/repositories/messages/message_repository_p.h"
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <sqlite3.h>

#include "core/runtime/errors.h"
#include "db/converters.h"
#include "db/larkwing_database.h"
#include "db/message_filter_sql.h"
#include "db/message_thread_ids.h"

namespace lw {

namespace {
namespace message_thread_keys_detail {

// The columns of a thread key, in the order ThreadKeyReader reads them, from the index that holds
// them all (no row of the table is read). With `extra`, the read rows of the ids of a JSON list
// (?2) come too, each read from its table row: the rows an unread-only list holds beyond its
// unread ones.
// With `between`, only the ids from ?2 to ?3 (a part of the group's rows; not with `extra`).
QString threadKeySql(bool unreadOnly, bool extra = false, bool between = false) {
  const QString columns = QStringLiteral("id, is_read, fido_date_key(written_at, arrived_at), ") +
                          messageThreadHashSql() + QStringLiteral(", ") +
                          messageThreadParentHashSql();
  QString sql =
      QStringLiteral("SELECT ") + columns +
      QStringLiteral(
          " FROM messages INDEXED BY idx_messages_group_thread_hashes WHERE group_id = ?1") +
      (unreadOnly ? QStringLiteral(" AND is_read = 0") : QString()) +
      (between ? QStringLiteral(" AND id BETWEEN ?2 AND ?3") : QString());
  if (extra)
    sql += QStringLiteral(" UNION ALL SELECT ") + columns +
           QStringLiteral(
               " FROM messages WHERE id IN (SELECT value FROM json_each(?2)) AND "
               "group_id = ?1 AND is_read <> 0");
  return sql + QStringLiteral(" ORDER BY id");
}

// How long `c` waits for a lock, which the connections reading parts beside it wait as well.
int busyTimeoutOf(SqlConnection& c) {
  const auto busy = c.selectOne(QStringLiteral("PRAGMA busy_timeout"));
  return busy ? int(busy->at(0).toInteger()) : 0;
}

// A connection of its own to the file, made ready to read a part of a list beside the worker's on
// another thread: it only reads, knows the filter functions, and waits for a lock as long as the
// worker's does (`busyTimeoutMs`, from busyTimeoutOf): without a busy handler a lock held for a
// moment elsewhere (a checkpoint, a connection opening the log) failed a part at once, and the
// list was read again in one.
void preparePartConnection(SqlConnection& own, int busyTimeoutMs) {
  sqlite3_busy_timeout(own.handle(), busyTimeoutMs);
  own.executeScript(QStringLiteral("PRAGMA query_only = 1"));
  registerFilterFunctions(own);
}

// Reads thread keys row by row (threadKeySql). joined() gives the keys of one or more readers,
// their identities (each row's thread identity, then its parent's) numbered in the order of the
// rows.
class ThreadKeyReader {
 public:
  explicit ThreadKeyReader(qsizetype expected) {
    _keys.reserve(size_t(std::max<qsizetype>(expected, 16)));
    _identities.reserve(size_t(2 * std::max<qsizetype>(expected, 16)));
  }

  void read(const SqlRowView& r) {
    MessageThreadKey& key = _keys.emplace_back();
    key.id = r.integer(0);
    key.isRead = r.integer(1) != 0;
    key.dateKey = r.integer(2);
    const auto at = qint32(_keys.size() - 1);
    // NULL stands for no identity; anything but a number for references that cannot be read.
    if (!r.isNull(3)) _identities.push_back({r.integer(3), at, false});
    if (!r.isNull(4)) {
      if (!r.isInteger(4) && !_unreadable) _unreadable = key.id;
      _identities.push_back({r.integer(4), at, true});
    }
  }

  // The keys the readers read, one after another, numbered. Fails as the summary fails when a
  // row's references could not be read.
  static QList<MessageThreadKey> joined(SqlConnection& c, std::vector<ThreadKeyReader>& parts) {
    size_t rows = 0, identities = 0;
    for (const ThreadKeyReader& part : parts) {
      if (part._unreadable) message_repository_detail::failOnReferences(c, *part._unreadable);
      rows += part._keys.size();
      identities += part._identities.size();
    }
    std::vector<qint64> hashes;
    hashes.reserve(identities);
    for (const ThreadKeyReader& part : parts)
      for (const Identity& i : part._identities) hashes.push_back(i.hash);
    const std::vector<qint32> numbers = numbered(hashes);
    hashes = {};
    QList<MessageThreadKey> keys(static_cast<qsizetype>(rows));
    MessageThreadKey* to = keys.data();
    size_t number = 0;
    for (ThreadKeyReader& part : parts) {
      for (const Identity& i : part._identities)
        (i.parent ? part._keys[size_t(i.key)].parentId : part._keys[size_t(i.key)].threadId) =
            numbers[number++];
      std::copy(part._keys.begin(), part._keys.end(), to);
      to += part._keys.size();
      part = ThreadKeyReader(0);
    }
    return keys;
  }

 private:
  // An identity to number: its hash, the key it belongs to, which of its two.
  struct Identity {
    qint64 hash;
    qint32 key;
    bool parent;
  };

  // Numbers for the hashes, equal exactly where the hashes are. A long list is numbered by four
  // threads at once, each numbering the hashes of one quarter of their range: number k of
  // quarter q is 4k + q.
  static std::vector<qint32> numbered(const std::vector<qint64>& hashes) {
    std::vector<qint32> numbers(hashes.size());
    constexpr int ways = 4;
    if (hashes.size() < size_t(message_repository_detail::threadKeysInPartsFrom) ||
        std::thread::hardware_concurrency() < 2) {
      message_repository_detail::ThreadHashNumbering numbering(qsizetype(hashes.size()));
      numbering.numberAll(hashes.data(), qsizetype(hashes.size()), numbers.data());
      return numbers;
    }
    // Every table is made here, so that the threads allocate nothing (memory freed in another
    // thread's arena is slow to go back to the system).
    struct Way {
      std::vector<qint64> hashes;
      std::vector<qint32> at;
      std::vector<qint32> numbers;
      std::optional<message_repository_detail::ThreadHashNumbering> numbering;
    };
    std::array<size_t, ways> sizes{};
    for (const qint64 hash : hashes) ++sizes[size_t(quint64(hash) >> 62)];
    std::vector<Way> each(ways);
    for (int way = 0; way < ways; ++way) {
      each[size_t(way)].hashes.reserve(sizes[size_t(way)]);
      each[size_t(way)].at.reserve(sizes[size_t(way)]);
      each[size_t(way)].numbers.resize(sizes[size_t(way)]);
      each[size_t(way)].numbering.emplace(qsizetype(sizes[size_t(way)]));
    }
    // The way of a hash is its top two bits; its slot in a table comes from its low bits.
    const auto numberWay = [&hashes, &numbers, &each](int way) {
      Way& w = each[size_t(way)];
      for (size_t k = 0; k < hashes.size(); ++k)
        if (int(quint64(hashes[k]) >> 62) == way) {
          w.hashes.push_back(hashes[k]);
          w.at.push_back(qint32(k));
        }
      w.numbering->numberAll(w.hashes.data(), qsizetype(w.hashes.size()), w.numbers.data());
      for (size_t k = 0; k < w.hashes.size(); ++k)
        numbers[size_t(w.at[k])] = ways * w.numbers[k] + way;
    };
    std::vector<std::thread> threads;
    for (int way = 1; way < ways; ++way) threads.emplace_back(numberWay, way);
    numberWay(0);
    for (std::thread& t : threads) t.join();
    return numbers;
  }

  std::vector<MessageThreadKey> _keys;
  std::vector<Identity> _identities;
  // The first row whose references could not be read.
  std::optional<qint64> _unreadable;
};

// Zeroed memory straight from the system, handed back to it when freed. On Linux its pages are
// made present at once, so that the threads filling it take no page faults (the page faults of one
// process's threads slow each other down).
template <typename T>
class ZeroedMemory {
 public:
  ZeroedMemory() = default;
  explicit ZeroedMemory(size_t bytes) {
#if defined(__linux__)
    _mapped = std::max<size_t>(bytes, 1);
    void* at = mmap(nullptr, _mapped, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    _base = at;
#else
    _base = std::calloc(bytes, 1);
    if (!_base) throw std::bad_alloc();
#endif
    _data = static_cast<T*>(_base);
  }
  ZeroedMemory(ZeroedMemory&& other) noexcept {
    *this = std::move(other);
  }
  ZeroedMemory& operator=(ZeroedMemory&& other) noexcept {
    std::swap(_base, other._base);
    std::swap(_data, other._data);
    std::swap(_mapped, other._mapped);
    return *this;
  }
  ~ZeroedMemory() {
    if (!_base) return;
#if defined(__linux__)
    munmap(_base, _mapped);
#else
    std::free(_base);
#endif
  }

  T* data() const {
    return _data;
  }

 private:
  void* _base = nullptr;
  T* _data = nullptr;
  size_t _mapped = 0;
};

// The thread identities of a large group's rows, filled by the threads that read its parts at once:
// for each identity (its hash), the least place of a row whose thread identity it is. A place is
// the row's part (its top two bits) and its index within the part, so places compare as the rows
// do in id order. Open addressing over the hashes' low bits (they are digests), at most half full
// while the group has the rows expected; a slot is claimed through its state before its hash is
// written.
class FirstPlaces {
 public:
  static constexpr quint32 none = std::numeric_limits<quint32>::max();
  static constexpr int partShift = 30;
  static constexpr quint32 indexMask = (quint32(1) << partShift) - 1;

  explicit FirstPlaces(size_t expected) {
    size_t capacity = 1024;
    while (capacity < 2 * expected) capacity *= 2;
    _mask = capacity - 1;
    _slots = ZeroedMemory<Slot>(capacity * sizeof(Slot));
  }

  // Records the row at `place` as having the thread identity `hash`; safe on several threads at
  // once. The hash's slot, or `none` when the table is full.
  quint32 add(qint64 hash, quint32 place) {
    size_t at = slotOf(hash);
    for (size_t probes = 0;; at = (at + 1) & _mask) {
      if (++probes > _mask) return none;
      Slot& slot = _slots.data()[at];
      std::atomic_ref<quint32> state(slot.state);
      quint32 seen = state.load(std::memory_order_acquire);
      if (seen == empty) {
        if (state.compare_exchange_strong(seen, claimed, std::memory_order_acq_rel)) {
          slot.hash = quint64(hash);
          state.store(written, std::memory_order_release);
          break;
        }
      }
      while (seen == claimed) seen = state.load(std::memory_order_acquire);
      if (slot.hash == quint64(hash)) break;
    }
    // The place is kept inverted (0: none yet), so the least place is the greatest value.
    std::atomic_ref<quint32> kept(_slots.data()[at].place);
    quint32 value = kept.load(std::memory_order_relaxed);
    while (value < ~place &&
           !kept.compare_exchange_weak(value, ~place, std::memory_order_relaxed)) {}
    return quint32(at);
  }

  // Once every add is done: the least place of the identity in `slot`.
  quint32 placeAt(quint32 slot) const { return ~_slots.data()[slot].place; }

  // Once every add is done: the least place of a row with the thread identity `hash`, or `none`.
  quint32 find(qint64 hash) const {
    for (size_t at = slotOf(hash); _slots.data()[at].state != empty; at = (at + 1) & _mask)
      if (_slots.data()[at].hash == quint64(hash)) return ~_slots.data()[at].place;
    return none;
  }

  // Fetches the slot of `hash` (or the slot `slot`) ahead of its use.
  void prefetch(qint64 hash) const { prefetchSlot(slotOf(hash)); }
  void prefetchSlot(size_t slot) const {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(&_slots.data()[slot]);
#endif
    (void)slot;
  }

 private:
  static constexpr quint32 empty = 0, claimed = 1, written = 2;
  struct Slot {
    quint64 hash;
    quint32 place;
    quint32 state;
  };
  size_t slotOf(qint64 hash) const {
    return size_t(quint64(hash)) & _mask;
  }

  ZeroedMemory<Slot> _slots;
  size_t _mask = 0;
};

// One part of a large group's thread keys: its rows as read, then each one's thread identity
// entered in the shared FirstPlaces, and the parent identities to look up once every part is read.
// A row is kept as read (its id, date key and the two hashes, and a byte of marks) until its key
// is put in place: as little memory as the rows need, as every page of it is new to the process.
struct ThreadKeyPart {
  struct Row {
    qint64 id;
    qint64 dateKey;
    qint64 threadHash;
    qint64 parentHash;
  };
  static constexpr quint8 isRead = 1, hasThread = 2, hasParent = 4;

  ThreadKeyPart(int part, size_t expected) : part(part), expected(expected) {}

  // Room for the rows expected, made on the thread that reads them.
  void reserve() {
    rows.reserve(expected);
    marks.reserve(expected);
  }

  void read(const SqlRowView& r) {
    Row& row = rows.emplace_back();
    row.id = r.integer(0);
    quint8 mark = r.integer(1) != 0 ? isRead : 0;
    row.dateKey = r.integer(2);
    // NULL stands for no identity; anything but a number for references that cannot be read.
    if (!r.isNull(3)) {
      row.threadHash = r.integer(3);
      mark |= hasThread;
    }
    if (!r.isNull(4)) {
      if (!r.isInteger(4) && !unreadable) unreadable = row.id;
      row.parentHash = r.integer(4);
      mark |= hasParent;
      ++parents;
    }
    marks.push_back(mark);
  }

  // Enters the thread identities of the rows read, each slot fetched a run ahead of its use.
  void enterAll(FirstPlaces& places) {
    threadSlots.assign(rows.size(), FirstPlaces::none);
    if (rows.size() >= FirstPlaces::indexMask) {
      full = true;
      return;
    }
    constexpr size_t ahead = 16;
    const size_t size = rows.size();
    for (size_t k = 0; k < size && !full; ++k) {
      if (k + ahead < size && (marks[k + ahead] & hasThread))
        places.prefetch(rows[k + ahead].threadHash);
      if (!(marks[k] & hasThread)) continue;
      const quint32 slot =
          places.add(rows[k].threadHash, quint32(part) << FirstPlaces::partShift | quint32(k));
      full = slot == FirstPlaces::none;
      threadSlots[k] = slot;
    }
  }

  int part;
  size_t expected;
  std::vector<Row> rows;
  std::vector<quint8> marks;
  // The slot of each row's thread identity in `places`, or FirstPlaces::none.
  std::vector<quint32> threadSlots;
  // How many rows have a parent identity.
  size_t parents = 0;
  // The rows whose parent identity is no row's thread identity, with that identity.
  std::vector<std::pair<qint32, qint64>> unmatched;
  // The first row whose references could not be read.
  std::optional<qint64> unreadable;
  // The table had no room, or the part more rows than a place can tell.
  bool full = false;
  bool done = false;
};

// The thread keys of a large group read in parts of its id range at once: the first on `c`, each
// other one on a connection of its own to the same file, on a thread of its own. Every write of
// this program goes through the worker `c` belongs to, which is running this read, so every part
// reads the same rows. None where that cannot be done (a file in memory, a transaction open on
// `c`, a part that failed): the caller reads them in one.
// While they read, the parts enter each row's thread identity with its place in one table; then,
// on the same threads, they look up their rows' parents there and put their keys in place. A
// thread identity's number is the place of the first row that has it; a parent identity that no
// row has gets a number past every row, in the order such identities first come. Once placed,
// each part's keys are sorted by date on the part's thread (its run).
std::optional<message_repository_detail::ThreadKeysRead> threadKeysInParts(SqlConnection& c,
                                                                           qint64 groupId,
                                                                           bool unreadOnly,
                                                                           qsizetype expected) {
  const char* file = sqlite3_db_filename(c.handle(), "main");
  const int count = message_repository_detail::partCount();
  if (!file || !*file || !sqlite3_get_autocommit(c.handle()) || count < 2) return std::nullopt;
  const std::optional<std::pair<qint64, qint64>> span =
      message_repository_detail::groupIdSpan(c, groupId);
  if (!span) return std::nullopt;
  const qint64 lo = span->first, hi = span->second;
  if (lo < 0 || hi - lo < qint64(count) || hi - lo > (qint64(1) << 48)) return std::nullopt;
  const qint64 step = (hi - lo) / count + 1;
  const auto from = [&](int k) { return lo + step * k; };
  const QString path = QString::fromUtf8(file);
  const QString sql = threadKeySql(unreadOnly, false, true);
  const int busyTimeoutMs = busyTimeoutOf(c);
  // The table and the keys' list are made on a thread of their own while the parts read (the
  // list as long as the group is expected to be).
  std::optional<FirstPlaces> table;
  QList<MessageThreadKey> keys;
  std::exception_ptr unprepared;
  std::latch tableMade(1);
  std::thread preparing([&] {
    try {
      table.emplace(size_t(expected));
    } catch (...) {
      unprepared = std::current_exception();
    }
    tableMade.count_down();
    if (unprepared) return;
    try {
      keys.resize(expected);
    } catch (...) {
      unprepared = std::current_exception();
    }
  });
  std::vector<ThreadKeyPart> parts;
  parts.reserve(size_t(count));
  // Room for a part somewhat larger than its share, made by its thread before it reads (the
  // parts fill their first pages at once), so that it grows no more while it reads.
  for (int k = 0; k < count; ++k)
    parts.emplace_back(k, size_t(expected / count + expected / 8 + 1024));
  const auto readPart = [&](SqlConnection& on, int k) {
    ThreadKeyPart& part = parts[size_t(k)];
    part.reserve();
    on.selectEach(sql, {groupId, from(k), from(k + 1) - 1},
                  [&part](const SqlRowView& r) { part.read(r); });
    tableMade.wait();
    if (table) part.enterAll(*table);
    part.done = table.has_value();
  };
  std::vector<size_t> offsets(size_t(count), 0), sizes(size_t(count), 0);
  bool placing = false;
  const auto number = [&offsets](quint32 place) {
    return qint32(offsets[place >> FirstPlaces::partShift] + (place & FirstPlaces::indexMask));
  };
  const auto placePart = [&parts, &table, &keys, &number, &offsets](int k) {
    ThreadKeyPart& part = parts[size_t(k)];
    const FirstPlaces& places = *table;
    MessageThreadKey* to = keys.data() + offsets[size_t(k)];
    constexpr size_t ahead = 8;
    const size_t size = part.rows.size();
    for (size_t i = 0; i < size; ++i) {
      if (i + ahead < size && part.threadSlots[i + ahead] != FirstPlaces::none)
        places.prefetchSlot(part.threadSlots[i + ahead]);
      const ThreadKeyPart::Row& row = part.rows[i];
      MessageThreadKey& key = to[i];
      key = MessageThreadKey{};
      key.id = row.id;
      key.dateKey = row.dateKey;
      key.isRead = (part.marks[i] & ThreadKeyPart::isRead) != 0;
      if (part.threadSlots[i] != FirstPlaces::none)
        key.threadId = number(places.placeAt(part.threadSlots[i]));
    }
    for (size_t i = 0; i < size; ++i) {
      if (i + ahead < size && (part.marks[i + ahead] & ThreadKeyPart::hasParent))
        places.prefetch(part.rows[i + ahead].parentHash);
      if (!(part.marks[i] & ThreadKeyPart::hasParent)) continue;
      const quint32 found = places.find(part.rows[i].parentHash);
      if (found == FirstPlaces::none)
        part.unmatched.emplace_back(qint32(i), part.rows[i].parentHash);
      else
        to[i].parentId = number(found);
    }
  };
  // A part's keys sorted by date, once placed (a part whose keys cannot be sorted leaves the
  // runs unused: the whole list is sorted then).
  std::vector<std::optional<ThreadKeyRun>> runs(static_cast<size_t>(count));
  const auto sortPart = [&keys, &offsets, &sizes, &runs](int k) {
    runs[size_t(k)] =
        threadKeyRunOf(keys.constData(), qint32(offsets[size_t(k)]), qint32(sizes[size_t(k)]));
  };
  // Every part read (or failed), then the keys made ready to place; every part placed. The
  // threads sort their parts and close their connections only after placing, while the caller
  // goes on. What the parts used is freed here once they are done: freed on their threads, it
  // would hold up the page faults of the sorts.
  std::latch read(count), ready(1), placed(count);
  std::vector<std::thread> threads;
  for (int k = 1; k < count; ++k)
    threads.emplace_back([&, k] {
      std::optional<SqlConnection> own;
      try {
        own.emplace(path);
        preparePartConnection(*own, busyTimeoutMs);
        readPart(*own, k);
      } catch (...) {
        // Left undone: the caller reads the keys in one.
      }
      read.count_down();
      ready.wait();
      if (placing) placePart(k);
      placed.count_down();
      if (placing) {
        try {
          sortPart(k);
        } catch (...) {
          // Unsorted: the whole list is sorted then.
        }
      }
    });
  std::exception_ptr failure;
  try {
    readPart(c, 0);
  } catch (...) {
    failure = std::current_exception();
  }
  read.arrive_and_wait();
  preparing.join();
  size_t rows = 0;
  std::optional<qint64> unreadable;
  placing = !failure;
  for (size_t k = 0; k < parts.size(); ++k) {
    ThreadKeyPart& part = parts[k];
    placing = placing && part.done && !part.full;
    if (part.unreadable && !unreadable) unreadable = part.unreadable;
    offsets[k] = rows;
    sizes[k] = part.rows.size();
    rows += part.rows.size();
    part.unmatched.reserve(part.parents);
  }
  // No rows at all: the caller's read in one gives the empty list.
  placing = placing && !unprepared && !unreadable && rows > 0 &&
            rows < size_t(std::numeric_limits<qint32>::max() / 2);
  if (placing) {
    try {
      keys.resize(static_cast<qsizetype>(rows));
    } catch (...) {
      placing = false;
      failure = std::current_exception();
    }
  }
  ready.count_down();
  if (placing) placePart(0);
  placed.arrive_and_wait();
  if (failure) {
    for (std::thread& t : threads) t.join();
    std::rethrow_exception(failure);
  }
  if (!placing) {
    for (std::thread& t : threads) t.join();
    if (unreadable) message_repository_detail::failOnReferences(c, *unreadable);
    return std::nullopt;
  }
  size_t unmatched = 0;
  for (const ThreadKeyPart& part : parts) unmatched += part.unmatched.size();
  message_repository_detail::ThreadHashNumbering numbering{qsizetype(unmatched)};
  for (size_t k = 0; k < parts.size(); ++k) {
    const ThreadKeyPart& part = parts[k];
    MessageThreadKey* to = keys.data() + offsets[k];
    for (const auto& [i, hash] : part.unmatched)
      to[i].parentId = qint32(rows) + numbering.number(hash);
  }
  try {
    sortPart(0);
  } catch (...) {
    // Unsorted: the whole list is sorted then.
  }
  for (std::thread& t : threads) t.join();
  message_repository_detail::ThreadKeysRead out{std::move(keys), {}};
  if (std::all_of(runs.begin(), runs.end(), [](const auto& run) { return run.has_value(); }))
    for (std::optional<ThreadKeyRun>& run : runs) out.runs.push_back(*std::move(run));
  return out;
}

}  // namespace message_thread_keys_detail
}  // namespace

namespace message_repository_detail {

ThreadHashNumbering::ThreadHashNumbering(qsizetype expected) {
  size_t capacity = 1024;
  while (capacity < size_t(2 * expected)) capacity *= 2;
  resize(capacity);
}

void ThreadHashNumbering::numberAll(const qint64* hashes, qsizetype count, qint32* numbers) {
  constexpr qsizetype run = 16;
  for (qsizetype from = 0; from < count; from += run) {
    const qsizetype n = std::min(run, count - from);
    for (qsizetype k = 0; k < n; ++k) {
      const size_t at = slotOf(hashes[from + k]);
#if defined(__GNUC__) || defined(__clang__)
      __builtin_prefetch(&_hashes[at]);
      __builtin_prefetch(&_numbers[at]);
#endif
      (void)at;
    }
    for (qsizetype k = 0; k < n; ++k) numbers[from + k] = number(hashes[from + k]);
  }
}

qint32 ThreadHashNumbering::number(qint64 hash) {
  size_t at = slotOf(hash);
  for (; _numbers[at] >= 0; at = (at + 1) & _mask)
    if (_hashes[at] == hash) return _numbers[at];
  const qint32 added = _count++;
  _hashes[at] = hash;
  _numbers[at] = added;
  if (2 * size_t(_count) > _numbers.size()) grow();
  return added;
}

size_t ThreadHashNumbering::slotOf(qint64 hash) const {
  return size_t(quint64(hash)) & _mask;
}

void ThreadHashNumbering::resize(size_t capacity) {
  _hashes.assign(capacity, 0);
  _numbers.assign(capacity, -1);
  _mask = capacity - 1;
}

void ThreadHashNumbering::grow() {
  std::vector<qint64> hashes = std::move(_hashes);
  std::vector<qint32> numbers = std::move(_numbers);
  resize(2 * numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] < 0) continue;
    size_t at = slotOf(hashes[i]);
    while (_numbers[at] >= 0) at = (at + 1) & _mask;
    _hashes[at] = hashes[i];
    _numbers[at] = numbers[i];
  }
}

int partCount() {
  return std::min(4, int(std::thread::hardware_concurrency()));
}

std::optional<std::pair<qint64, qint64>> groupIdSpan(SqlConnection& c, qint64 groupId) {
  const auto span = c.selectOne(
      QStringLiteral("SELECT (SELECT min(id) FROM messages INDEXED BY "
                     "idx_messages_group_thread_hashes WHERE group_id = ?1), (SELECT max(id) FROM "
                     "messages INDEXED BY idx_messages_group_thread_hashes WHERE group_id = ?1)"),
      {groupId});
  if (!span || span->at(0).isNull()) return std::nullopt;
  return std::pair(span->at(0).toInteger(), span->at(1).toInteger());
}

std::optional<std::vector<char>> runInParts(SqlConnection& c, int count,
                                            const std::function<void(SqlConnection&, int)>& job) {
  const char* file = sqlite3_db_filename(c.handle(), "main");
  if (!file || !*file || !sqlite3_get_autocommit(c.handle()) || count < 1) return std::nullopt;
  const QString path = QString::fromUtf8(file);
  const int busyTimeoutMs = message_thread_keys_detail::busyTimeoutOf(c);
  // Not a vector<bool>: the threads set their flags at once.
  std::vector<char> done(static_cast<size_t>(count), 0);
  std::vector<std::thread> threads;
  for (int k = 1; k < count; ++k)
    threads.emplace_back([&, k] {
      try {
        SqlConnection own(path);
        message_thread_keys_detail::preparePartConnection(own, busyTimeoutMs);
        job(own, k);
        done[size_t(k)] = 1;
      } catch (...) {
        // Left undone: the caller reads it otherwise.
      }
    });
  std::exception_ptr failure;
  try {
    job(c, 0);
    done[0] = 1;
  } catch (...) {
    failure = std::current_exception();
  }
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  return done;
}

void releaseFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

[[noreturn]] void failOnReferences(SqlConnection& c, qint64 id) {
  const auto row =
      c.selectOne(QStringLiteral("SELECT nntp_references FROM messages WHERE id = ?"), {id});
  if (row) stringListFromJson(row->at(0).toText());
  throw StateError(QStringLiteral("Cannot read the references of message ") + QString::number(id));
}

ThreadKeysRead threadKeysOf(SqlConnection& c, qint64 groupId, bool unreadOnly,
                            const QList<qint64>& extra, qsizetype expected) {
  if (extra.isEmpty() && expected >= threadKeysInPartsFrom)
    if (auto read = message_thread_keys_detail::threadKeysInParts(c, groupId, unreadOnly, expected))
      return *std::move(read);
  std::vector<message_thread_keys_detail::ThreadKeyReader> parts;
  parts.emplace_back(expected);
  SqlParams params{groupId};
  if (!extra.isEmpty()) params << sqlList(extra);
  c.selectEach(message_thread_keys_detail::threadKeySql(unreadOnly, !extra.isEmpty()), params,
               [&parts](const SqlRowView& r) { parts[0].read(r); });
  return {message_thread_keys_detail::ThreadKeyReader::joined(c, parts), {}};
}

}  // namespace message_repository_detail

QCoro::Task<QList<MessageThreadKey>> DriftMessageRepository::threadKeys(qint64 groupId,
                                                                        bool unreadOnly) {
  auto task = _database.worker().run([groupId, unreadOnly](SqlConnection& c) {
    return message_repository_detail::threadKeysOf(
               c, groupId, unreadOnly, {},
               qsizetype(message_repository_detail::groupTotal(c, groupId)))
        .keys;
  });
  QList<MessageThreadKey> keys = co_await task;
  co_return keys;
}

}  // namespace lw
