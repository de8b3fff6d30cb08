/*
 * Builds full nodelist entries on demand from the compact records of a parse, and puts search keys
 * together from the same line bytes. Indexing looks in a cache first; on a miss the line is
 * decoded, split at its commas and its flags analysed, while address and hierarchy come from the
 * record. The cache belongs to the data that copies of a list share, so an entry built through one
 * copy is found by the others.
 */
#include "nodelist/entries.h"

#include <QString>
#include <cstring>

#include "core/text/utf8.h"
#include "nodelist/flags.h"

namespace lw {

namespace {
namespace entries_detail {

// A decimal speed; 0 for anything else.
int speedOf(QStringView s) {
  // The digit test comes before toInt, which would accept a sign: "+300" gives 0, as does a number
  // too large for int.
  if (s.isEmpty()) return 0;
  for (QChar c : s)
    if (c < u'0' || c > u'9') return 0;
  bool ok = false;
  const int n = s.toInt(&ok);
  return ok ? n : 0;
}

}  // namespace entries_detail
}  // namespace

// "a, b ,,c" gives "a", "b", an empty field and "c"; an empty text gives one empty field. The
// fields are views, so the text must outlive them.
void splitNodelistFields(QStringView text, NodelistFields& out) {
  out.clear();
  const QChar* from = text.data();
  const QChar* const end = from + text.size();
  for (const QChar* p = from; p != end; ++p) {
    if (*p == u',') {
      out.append(trimmedNodelistField(from, p));
      from = p + 1;
    }
  }
  out.append(trimmedNodelistField(from, end));
}

QByteArrayView trimmedNodelistBytesSlow(const char* from, const char* to) {
  const auto spaceAt = [](const char* p, const char* end, int* length) {
    const auto c = static_cast<unsigned char>(*p);
    *length = 1;
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    char32_t cp = 0;
    *length = utf8SequenceAt(QByteArrayView(p, end - p), 0, &cp);
    // Bytes that do not decode count as no white space, so trimming stops at them.
    return *length > 0 && QChar::isSpace(cp);
  };
  int length = 0;
  while (from < to && spaceAt(from, to, &length)) from += length;
  while (to > from) {
    // The last character begins at the last byte that is not a continuation byte.
    const char* start = to - 1;
    // A UTF-8 character has at most three continuation bytes. For a trailing no-break space, C2
    // A0, this steps from A0 back to C2, and both bytes are cut.
    while (start > from && to - start < 4 && (static_cast<unsigned char>(*start) & 0xC0) == 0x80)
      --start;
    if (!spaceAt(start, to, &length) || start + length != to) break;
    to = start;
  }
  return QByteArrayView(from, to);
}

const NodelistEntry& NodelistEntries::operator[](qsizetype i) const {
  auto& built = _d->built;
  // Sized once, at the first access; later calls fill slots only, and each entry has its own
  // allocation, so references handed out stay put.
  if (built.empty()) built.resize(_d->records.size());
  std::unique_ptr<const NodelistEntry>& slot = built[size_t(i)];
  if (!slot) slot = std::make_unique<const NodelistEntry>(build(_d->records[size_t(i)]));
  return *slot;
}

QByteArray NodelistEntries::searchKey(qsizetype i) const {
  const SearchKeyParts parts = searchKeyParts(i);
  if (!parts.whole.isNull()) return parts.whole.toByteArray();
  char address[NodelistAddressText::kRoom];
  const qsizetype length = NodelistAddressText().write(record(i).key, address);
  // Address 2:5020/1 and fields "My_BBS,Oslo,Ann" give 8 + 1 + 15 = 24 bytes: "2:5020/1 my bbs
  // oslo ann". The fill supplies the blank after the address.
  QByteArray key(length + 1 + parts.fields.size(), ' ');
  std::memcpy(key.data(), address, size_t(length));
  for (qsizetype k = 0; k < parts.fields.size(); ++k)
    key[length + 1 + k] = kNodelistKeyChars[static_cast<unsigned char>(parts.fields[k])];
  return key;
}

qsizetype NodelistEntries::indexOf(const NodelistEntry* entry) const {
  if (!entry || !_d) return -1;
  const FtnAddress& a = entry->address();
  const qsizetype i = find(
      nodelistAddressKey(a.zone().value_or(entry->zone()), a.net(), a.node(), a.pointOrZero()));
  // The address only finds the candidate; the pointer decides, so an equal entry from another list
  // gives -1.
  return i >= 0 && !_d->built.empty() && _d->built[size_t(i)].get() == entry ? i : -1;
}

// The line read again as the parser read it: the same fields and the same flag analysis.
NodelistEntry NodelistEntries::build(const Record& r) const {
  const QString text = _d->codec->decode(_d->bytes.view().sliced(r.offset, r.length));
  NodelistFields fields;
  splitNodelistFields(text, fields);
  // The parser took only lines of seven fields or more; a line read from a kept index that
  // has fewer shows empty fields rather than reading past them.
  while (fields.size() < 7) fields.append(QStringView());
  NodelistEntry::Fields f;
  const auto kind = static_cast<NodelistEntryKind>(r.kind);
  const int zone = int(quint16(r.key >> 48));
  const int net = int(quint16(r.key >> 32));
  const int node = int(quint16(r.key >> 16));
  const int point = int(quint16(r.key));
  // Only a point entry gets a point number; the others carry none, not 0.
  f.address = FtnAddress(
      zone, net, node, kind == NodelistEntryKind::point ? std::optional<int>(point) : std::nullopt);
  f.kind = kind;
  if (kind == NodelistEntryKind::other) f.keyword = fields[0].toString();
  f.systemName = fields[2].toString();
  f.location = fields[3].toString();
  f.sysopName = fields[4].toString();
  f.phone = fields[5].toString();
  f.speed = entries_detail::speedOf(fields[6]);
  // With exactly seven fields the flag count is 0. Phone and system name must be set before this
  // call, which reads them.
  FlagAnalysis a = analyseFlags(fields.data() + 7, fields.size() - 7, f.phone, f.systemName);
  f.flags = std::move(a.flags);
  f.userFlags = std::move(a.userFlags);
  f.endpoints = std::move(a.endpoints);
  f.caps = std::move(a.caps);
  f.zone = zone;
  if (r.hasRegion()) f.region = r.region;
  f.hostNet = r.hostNet;
  if (r.hasHub()) f.hub = r.hub;
  f.raw = text;
  f.line = r.line;
  return NodelistEntry(std::move(f));
}

}  // namespace lw
