/*
 * Builds a tree and a text search over the entries of one nodelist. Each address becomes a 64-bit
 * key with sixteen bits for each part, and the constructor uses these keys to find every entry's
 * parent and store the tree as positions in flat arrays. Const lookups later turn those positions
 * into pointer lists on first use and cache them, so a first call writes to the index. The
 * pointers lead into the index's own entries. A search holds a pointer to its index and a cursor,
 * and walks the entries in order until one satisfies all the words.
 */
#include "nodelist/index.h"

#include <QRegularExpression>
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lw {

namespace {
namespace index_detail {

// The largest value that fits the sixteen bits a part has in the key; a larger one would spill
// into its neighbour.
constexpr int kMaxPart = 65535;

bool inRange(int part) {
  return part >= 0 && part <= kMaxPart;
}

// Matches addresses that are complete or still being typed: "2:", "2:5020/" and "5020/10.1" fit. A
// bare "5020" does not, nor does "2:5020.1", as a point needs the slash before it.
const QRegularExpression& addressShapedPattern() {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^\d+:\d*(?:/\d*(?:\.\d*)?)?$|^\d+/\d*(?:\.\d*)?$)"));
  return pattern;
}

}  // namespace index_detail
}  // namespace

std::optional<quint64> NodelistIndex::keyOf(const FtnAddress& address) {
  if (!address.zone()) return std::nullopt;
  const int zone = *address.zone();
  const int point = address.pointOrZero();
  if (!index_detail::inRange(zone) || !index_detail::inRange(address.net()) ||
      !index_detail::inRange(address.node()) || !index_detail::inRange(point))
    return std::nullopt;
  return keyOf(zone, address.net(), address.node(), point);
}

// Works out the key of the entry one level up, which need not be listed. In zone 2, a node of net
// 5020 with hub 50 goes under 2:5020/50; without a hub it goes to its host, then its region, then
// the zone's own 2:2/0.
std::optional<quint64> NodelistIndex::parentKey(const NodelistEntries::Record& r) {
  const int zone = int(quint16(r.key >> 48));
  const int net = int(quint16(r.key >> 32));
  const int node = int(quint16(r.key >> 16));
  const bool hasRegion = r.hasRegion();
  const auto asForHub = [&]() -> quint64 {
    if (r.hostNet != 0) return keyOf(zone, r.hostNet, 0, 0);
    if (hasRegion) return keyOf(zone, r.region, 0, 0);
    return keyOf(zone, zone, 0, 0);
  };
  switch (static_cast<NodelistEntryKind>(r.kind)) {
    case NodelistEntryKind::zone:
      return std::nullopt;
    case NodelistEntryKind::region:
      return keyOf(zone, zone, 0, 0);
    case NodelistEntryKind::host:
      return hasRegion ? keyOf(zone, r.region, 0, 0) : keyOf(zone, zone, 0, 0);
    case NodelistEntryKind::point:
      return keyOf(zone, net, node, 0);
    case NodelistEntryKind::hub:
      return asForHub();
    case NodelistEntryKind::node:
    case NodelistEntryKind::pvt:
    case NodelistEntryKind::hold:
    case NodelistEntryKind::down:
    case NodelistEntryKind::other:
      if (r.hasHub()) return keyOf(zone, net, r.hub, 0);
      return asForHub();
  }
  // Reached only by a kind outside the enumeration; such an entry ends up among the roots.
  return std::nullopt;
}

NodelistIndex::NodelistIndex(Nodelist nodelist) : _nodelist(std::move(nodelist)) {
  const NodelistEntries& all = _nodelist.entries;
  const qsizetype n = all.size();
  // Each entry's parent among the entries (-1: none listed), then the children of each parent
  // laid out one parent after another, in file order.
  std::vector<qint32> parents(size_t(n), -1);
  // One slot more than there are entries, so that the children of entry i lie from _childStart[i]
  // up to, but not including, _childStart[i + 1], even for the last entry.
  _childStart.assign(size_t(n) + 1, 0);
  // Entries that follow one another mostly share their parent (a node's points, a net's nodes):
  // the last parent found is asked first.
  quint64 lastParent = 0;
  qsizetype lastAt = -1;
  bool last = false;
  for (qsizetype i = 0; i < n; ++i) {
    const NodelistEntries::Record& r = all.record(i);
    if (static_cast<NodelistEntryKind>(r.kind) == NodelistEntryKind::zone) {
      _zones.push_back(qint32(i));
      continue;
    }
    const std::optional<quint64> parent = parentKey(r);
    // `last` is needed because 0 may itself be a key: without it a first parent of 0 would pass
    // for one already looked up. A parent that is not listed is remembered too, as -1.
    if (parent && !(last && *parent == lastParent)) {
      lastParent = *parent;
      lastAt = all.find(*parent);
      last = true;
    }
    const qsizetype at = parent ? lastAt : -1;
    parents[size_t(i)] = qint32(at);
    // Counted one slot to the right, so that the running sum below turns counts into starts:
    // children 2, 0, 1 are held as 0, 2, 0, 1 and become 0, 2, 2, 3.
    if (at >= 0) ++_childStart[size_t(at) + 1];
  }
  for (qsizetype i = 0; i < n; ++i) _childStart[size_t(i) + 1] += _childStart[size_t(i)];
  _childList.resize(size_t(_childStart[size_t(n)]));
  // A write position for each parent, starting at its first slot; _childStart itself must stay
  // unchanged.
  std::vector<qint32> filled(_childStart.begin(), _childStart.end() - 1);
  // Zones come first among the roots, followed by the other entries without a listed parent, in
  // file order.
  _roots = _zones;
  for (qsizetype i = 0; i < n; ++i) {
    const qint32 parent = parents[size_t(i)];
    if (parent >= 0) {
      _childList[size_t(filled[size_t(parent)]++)] = qint32(i);
    } else if (static_cast<NodelistEntryKind>(all.record(i).kind) != NodelistEntryKind::zone) {
      _roots.push_back(qint32(i));
    }
  }
}

const NodelistEntry* NodelistIndex::exact(const FtnAddress& address) const {
  const std::optional<quint64> key = keyOf(address);
  if (!key) return nullptr;
  const qsizetype i = _nodelist.entries.find(*key);
  return i < 0 ? nullptr : &_nodelist.entries[i];
}

// A listed point is returned itself; only an unlisted one falls back to its boss node.
const NodelistEntry* NodelistIndex::resolve(const FtnAddress& address) const {
  if (const NodelistEntry* found = exact(address)) return found;
  if (address.pointOrZero() != 0) return exact(address.bossNode());
  return nullptr;
}

// Finds the position by address and not by pointer, so entries with the same address share one
// answer. An address without a zone takes the entry's.
qsizetype NodelistIndex::indexOf(const NodelistEntry& entry) const {
  const FtnAddress& a = entry.address();
  return _nodelist.entries.find(
      keyOf(a.zone().value_or(entry.zone()), a.net(), a.node(), a.pointOrZero()));
}

const QList<const NodelistEntry*>& NodelistIndex::children(const NodelistEntry& entry) const {
  static const QList<const NodelistEntry*> none;
  const qsizetype i = indexOf(entry);
  // Equal starts mean no children; these entries share the static empty list and take no place in
  // the cache.
  if (i < 0 || _childStart[size_t(i)] == _childStart[size_t(i) + 1]) return none;
  auto it = _childrenBuilt.find(qint32(i));
  if (it == _childrenBuilt.end()) {
    QList<const NodelistEntry*> built;
    built.reserve(_childStart[size_t(i) + 1] - _childStart[size_t(i)]);
    for (qint32 c = _childStart[size_t(i)]; c < _childStart[size_t(i) + 1]; ++c)
      built.append(&_nodelist.entries[_childList[size_t(c)]]);
    it = _childrenBuilt.insert(qint32(i), std::move(built));
  }
  return *it;
}

bool NodelistIndex::hasChildren(const NodelistEntry& entry) const {
  const qsizetype i = indexOf(entry);
  return i >= 0 && _childStart[size_t(i)] != _childStart[size_t(i) + 1];
}

const QList<const NodelistEntry*>& NodelistIndex::listOf(
    const std::vector<qint32>& positions, std::optional<QList<const NodelistEntry*>>& cache) const {
  // The optional tells a list not yet built from one built empty.
  if (!cache) {
    QList<const NodelistEntry*> built;
    built.reserve(qsizetype(positions.size()));
    for (qint32 i : positions) built.append(&_nodelist.entries[i]);
    cache = std::move(built);
  }
  return *cache;
}

// Fills the root list and the child list of each root; deeper levels are still built on first
// request.
void NodelistIndex::prepareTree() const {
  for (const NodelistEntry* root : roots()) children(*root);
}

const QList<const NodelistEntry*>& NodelistIndex::zones() const {
  return listOf(_zones, _zonesBuilt);
}

const QList<const NodelistEntry*>& NodelistIndex::roots() const {
  return listOf(_roots, _rootsBuilt);
}

NodelistSearch NodelistIndex::search(const QString& query) const {
  return NodelistSearch(*this, query);
}

NodelistSearch::NodelistSearch(const NodelistIndex& index, const QString& query) : _index(&index) {
  QString text = query;
  text.replace(u'_', u' ');
  const QStringList words =
      text.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  for (const QString& w : words) {
    Word word{w.toUtf8(), index_detail::addressShapedPattern().match(w).hasMatch()};
    // Only words made of these characters are also sought in the address when the entry has no
    // whole key.
    word.addressBytes = std::all_of(word.text.begin(), word.text.end(), [](char c) {
      return (c >= '0' && c <= '9') || c == ':' || c == '/' || c == '.';
    });
    _words.push_back(std::move(word));
  }
  // With no words matches() would accept every entry, so a blank query starts at the end and finds
  // nothing.
  if (_words.empty()) _next = index.entries().size();
}

namespace {
namespace index_detail {

// Whether `word` (lower case, with no blank) stands in the ASCII `fields` once each of their bytes
// is read as kNodelistKeyChars has it.
bool foldedContains(QByteArrayView fields, QByteArrayView word) {
  const qsizetype n = fields.size();
  const qsizetype m = word.size();
  if (m == 0) return true;
  if (m > n) return false;
  const auto* f = reinterpret_cast<const unsigned char*>(fields.data());
  const auto* w = reinterpret_cast<const unsigned char*>(word.data());
  // The bytes that read as the word's first: itself, and its capital for a small letter.
  const unsigned char first = w[0];
  // The block scan looks for these two bytes alone, so it relies on kNodelistKeyChars turning no
  // other byte into `first`.
  const unsigned char capital = first >= 'a' && first <= 'z' ? first - 32 : first;
  const auto matchesAt = [&](qsizetype at) {
    for (qsizetype k = 1; k < m; ++k)
      if (static_cast<unsigned char>(kNodelistKeyChars[f[at + k]]) != w[k]) return false;
    return true;
  };
  const qsizetype last = n - m;  // the last place the word may begin
  qsizetype i = 0;
#if defined(__SSE2__)
  const __m128i a = _mm_set1_epi8(char(first));
  const __m128i b = _mm_set1_epi8(char(capital));
  // The places in the sixteen bytes from `from` that read as the first byte, past `skip` of them.
  const auto hitsAt = [&](qsizetype from, int skip) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + from));
    const auto hits = unsigned(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, a), _mm_cmpeq_epi8(block, b))));
    return hits & (~0u << skip);
  };
  const auto anyAt = [&](qsizetype from, unsigned hits) {
    // Clearing the lowest set bit each time tries the places in rising order, so the first one
    // beyond `last` ends the scan.
    for (; hits != 0; hits &= hits - 1) {
      const qsizetype at = from + __builtin_ctz(hits);
      if (at > last) return false;
      if (static_cast<unsigned char>(kNodelistKeyChars[f[at]]) == first && matchesAt(at))
        return true;
    }
    return false;
  };
  // With 40 bytes and a word of 3, blocks start at 0 and 16, leaving i at 32. The closing load
  // then starts at 24 and skips 8 places, so it never reads past the end.
  for (; i + 16 <= n && i <= last; i += 16)
    if (anyAt(i, hitsAt(i, 0))) return true;
  // The rest within the last sixteen bytes, which overlap those looked at.
  if (n >= 16 && i <= last) return anyAt(n - 16, hitsAt(n - 16, int(i - (n - 16))));
#endif
  // Does the whole work without SSE2 or for fields under sixteen bytes; otherwise i is already
  // past `last` here.
  for (; i <= last; ++i)
    if (static_cast<unsigned char>(kNodelistKeyChars[f[i]]) == first && matchesAt(i)) return true;
  return false;
}

}  // namespace index_detail
}  // namespace

bool NodelistSearch::matches(qsizetype entryIndex) const {
  const NodelistEntries& entries = _index->entries();
  const NodelistEntries::SearchKeyParts parts = entries.searchKeyParts(entryIndex);
  // The address is the key up to its first blank.
  char written[NodelistAddressText::kRoom];
  QByteArrayView address;
  const auto addressOf = [&] {
    // The address is made at most once per entry, and only if a word needs it. The view may point
    // into `written`, which therefore lives outside the lambda.
    if (address.isNull()) {
      if (!parts.whole.isNull()) {
        const qsizetype blank = parts.whole.indexOf(' ');
        address = blank < 0 ? parts.whole : parts.whole.first(blank);
      } else {
        address = QByteArrayView(written, _address.write(entries.record(entryIndex).key, written));
      }
    }
    return address;
  };
  for (const Word& w : _words) {
    if (w.addressShaped) {
      const QByteArrayView a = addressOf();
      if (a.startsWith(w.text)) continue;
      // The zone may be left out: "5020/1" finds 2:5020/1 and also 2:5020/100, since a prefix is
      // enough.
      const qsizetype colon = a.indexOf(':');
      if (colon >= 0 && a.sliced(colon + 1).startsWith(w.text)) continue;
      return false;
    }
    if (!parts.whole.isNull()) {
      if (!parts.whole.contains(w.text)) return false;
      continue;
    }
    // A word holds no blank: it stands in the address or in one of the fields.
    if (!index_detail::foldedContains(parts.fields, w.text) &&
        !(w.addressBytes && addressOf().contains(w.text)))
      return false;
  }
  return true;
}

const NodelistEntry* NodelistSearch::next() {
  const NodelistEntries& entries = _index->entries();
  while (_next < entries.size()) {
    // The cursor moves on before the test, so the next call resumes after the entry returned.
    const qsizetype i = _next++;
    if (matches(i)) return &entries[i];
  }
  return nullptr;
}

// Continues from where the last call stopped; fewer than `limit` entries means the search is
// exhausted.
QList<const NodelistEntry*> NodelistSearch::take(qsizetype limit) {
  QList<const NodelistEntry*> out;
  while (out.size() < limit) {
    const NodelistEntry* found = next();
    if (!found) break;
    out.append(found);
  }
  return out;
}

}  // namespace lw
