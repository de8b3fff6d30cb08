#include "nodelist/index.h"

#include <QRegularExpression>
#include <charconv>

namespace lw {

namespace {

constexpr int kMaxPart = 65535;

bool inRange(int part) {
  return part >= 0 && part <= kMaxPart;
}

// Appends `text` lower-cased, each "_" as a blank.
void appendKeyPart(QString& out, const QString& text) {
  const qsizetype from = out.size();
  out += text;
  QChar* data = out.data() + from;
  const qsizetype n = out.size() - from;
  bool ascii = true;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = data[i].unicode();
    if (c == u'_') {
      data[i] = u' ';
    } else if (c >= u'A' && c <= u'Z') {
      data[i] = QChar(char16_t(c + 32));
    } else if (c >= 0x80) {
      ascii = false;
    }
  }
  if (!ascii) {
    const QString lower = QStringView(data, n).toString().toLower();
    out.replace(from, n, lower);
  }
}

// Appends "zone:net/node" and ".point" for a point other than 0, as FtnAddress::format writes
// it, without building intermediate strings.
void appendAddress(QString& out, const FtnAddress& a, int zone) {
  char buf[48];
  char* p = buf;
  char* const end = buf + sizeof buf;
  p = std::to_chars(p, end, a.zone().value_or(zone)).ptr;
  *p++ = ':';
  p = std::to_chars(p, end, a.net()).ptr;
  *p++ = '/';
  p = std::to_chars(p, end, a.node()).ptr;
  if (a.pointOrZero() != 0) {
    *p++ = '.';
    p = std::to_chars(p, end, a.pointOrZero()).ptr;
  }
  out.append(QLatin1StringView(buf, p - buf));
}

const QRegularExpression& addressShapedPattern() {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^\d+:\d*(?:/\d*(?:\.\d*)?)?$|^\d+/\d*(?:\.\d*)?$)"));
  return pattern;
}

}  // namespace

std::optional<quint64> NodelistIndex::keyOf(const FtnAddress& address) {
  if (!address.zone()) return std::nullopt;
  const int zone = *address.zone();
  const int point = address.pointOrZero();
  if (!inRange(zone) || !inRange(address.net()) || !inRange(address.node()) || !inRange(point))
    return std::nullopt;
  return keyOf(zone, address.net(), address.node(), point);
}

std::optional<quint64> NodelistIndex::parentKey(const NodelistEntry& entry) {
  const int zone = entry.zone();
  const FtnAddress& a = entry.address();
  const auto asForHub = [&]() -> quint64 {
    if (entry.hostNet() != 0) return keyOf(zone, entry.hostNet(), 0, 0);
    if (entry.region()) return keyOf(zone, *entry.region(), 0, 0);
    return keyOf(zone, zone, 0, 0);
  };
  switch (entry.kind()) {
    case NodelistEntryKind::zone:
      return std::nullopt;
    case NodelistEntryKind::region:
      return keyOf(zone, zone, 0, 0);
    case NodelistEntryKind::host:
      return entry.region() ? keyOf(zone, *entry.region(), 0, 0) : keyOf(zone, zone, 0, 0);
    case NodelistEntryKind::point:
      return keyOf(a.zone().value_or(zone), a.net(), a.node(), 0);
    case NodelistEntryKind::hub:
      return asForHub();
    case NodelistEntryKind::node:
    case NodelistEntryKind::pvt:
    case NodelistEntryKind::hold:
    case NodelistEntryKind::down:
    case NodelistEntryKind::other:
      if (entry.hub()) return keyOf(zone, a.net(), *entry.hub(), 0);
      return asForHub();
  }
  return std::nullopt;
}

NodelistIndex::NodelistIndex(Nodelist nodelist) : _nodelist(std::move(nodelist)) {
  const QList<NodelistEntry>& all = _nodelist.entries;
  const qsizetype n = all.size();
  _byAddr.reserve(n);
  _keyStart.reserve(size_t(n) + 1);
  _keyText.reserve(n * 64);
  std::vector<std::optional<quint64>> parents;
  parents.reserve(size_t(n));
  for (const NodelistEntry& entry : all) {
    const FtnAddress& a = entry.address();
    const quint64 key = keyOf(a.zone().value_or(entry.zone()), a.net(), a.node(), a.pointOrZero());
    _byAddr.insert(key, &entry);
    const std::optional<quint64> parent = parentKey(entry);
    parents.push_back(parent);
    if (parent) _children[*parent].append(&entry);

    _keyStart.push_back(_keyText.size());
    appendAddress(_keyText, a, entry.zone());
    _keyText += u' ';
    appendKeyPart(_keyText, entry.systemName());
    _keyText += u' ';
    appendKeyPart(_keyText, entry.location());
    _keyText += u' ';
    appendKeyPart(_keyText, entry.sysopName());
    _keyText += QChar(u'\0');
  }
  _keyStart.push_back(_keyText.size());
  _keyText.squeeze();
  for (auto it = _children.begin(); it != _children.end(); ++it) it->squeeze();

  for (const NodelistEntry& entry : all)
    if (entry.kind() == NodelistEntryKind::zone) _zones.append(&entry);
  _roots = _zones;
  for (qsizetype i = 0; i < n; ++i) {
    const NodelistEntry& entry = all[i];
    if (entry.kind() == NodelistEntryKind::zone) continue;
    const std::optional<quint64>& parent = parents[size_t(i)];
    if (!parent || !_byAddr.contains(*parent)) _roots.append(&entry);
  }
}

const NodelistEntry* NodelistIndex::exact(const FtnAddress& address) const {
  const std::optional<quint64> key = keyOf(address);
  if (!key) return nullptr;
  return _byAddr.value(*key, nullptr);
}

const NodelistEntry* NodelistIndex::resolve(const FtnAddress& address) const {
  if (const NodelistEntry* found = exact(address)) return found;
  if (address.pointOrZero() != 0) return exact(address.bossNode());
  return nullptr;
}

const QList<const NodelistEntry*>& NodelistIndex::children(const NodelistEntry& entry) const {
  static const QList<const NodelistEntry*> none;
  const FtnAddress& a = entry.address();
  const quint64 key = keyOf(a.zone().value_or(entry.zone()), a.net(), a.node(), a.pointOrZero());
  const auto it = _children.constFind(key);
  return it == _children.cend() ? none : *it;
}

NodelistSearch NodelistIndex::search(const QString& query) const {
  return NodelistSearch(*this, query);
}

NodelistSearch::NodelistSearch(const NodelistIndex& index, const QString& query) : _index(&index) {
  QString text = query;
  text.replace(u'_', u' ');
  const QStringList words =
      text.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  for (const QString& w : words)
    _words.push_back(Word{w, addressShapedPattern().match(w).hasMatch()});
  if (_words.empty()) _next = index.entries().size();
}

bool NodelistSearch::matches(qsizetype entryIndex) const {
  const QStringView key = _index->searchKey(entryIndex);
  for (const Word& w : _words) {
    if (w.addressShaped) {
      const qsizetype blank = key.indexOf(u' ');
      const QStringView address = blank < 0 ? key : key.first(blank);
      if (address.startsWith(w.text)) continue;
      const qsizetype colon = address.indexOf(u':');
      if (colon >= 0 && address.sliced(colon + 1).startsWith(w.text)) continue;
      return false;
    }
    if (!key.contains(w.text)) return false;
  }
  return true;
}

const NodelistEntry* NodelistSearch::next() {
  const QList<NodelistEntry>& entries = _index->entries();
  while (_next < entries.size()) {
    const qsizetype i = _next++;
    if (matches(i)) return &entries[i];
  }
  return nullptr;
}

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
