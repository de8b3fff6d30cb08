/*
 * Converts the per-folder sync marks, with the layout, charset memory and sub codes, from the
 * transport's JSON and back. Reading goes through parse; writing has two routes, toJson building a
 * tree and toJsonText writing the text directly, which can splice in seen lists that the caller
 * has already encoded. The two writers spell out the same members in the same order, so a change
 * to one needs the same change in the other and in readMark. Folders are held as a list in order
 * of first insertion and found by a linear scan.
 */
#include "imap/folder_marks.h"

#include <cmath>
#include <limits>
#include <string>

#include "core/ports/mail_transport.h"
#include "core/runtime/errors.h"
#include "imap/recipient_codec.h"

namespace lw {

namespace {
namespace folder_marks_detail {

// A numeric member: absent for missing or null, cut to its integer part; a TypeError otherwise.
std::optional<qint64> number(const Json& object, const char* key, const QString& path) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  const auto outOfRange = [&] {
    return TypeError(QStringLiteral("imapFolderState[%1].%2 is out of range")
                         .arg(path, QString::fromLatin1(key)));
  };
  // Tested before the integer case, because an unsigned value counts as an integer too: 2^63 would
  // otherwise be read as a negative number.
  if (it->is_number_unsigned()) {
    if (it->get<quint64>() > quint64(std::numeric_limits<qint64>::max())) throw outOfRange();
    return static_cast<qint64>(it->get<quint64>());
  }
  if (it->is_number_integer()) return it->get<qint64>();
  if (it->is_number_float()) {
    // Cuts towards zero: 12.9 gives 12 and -12.9 gives -12. NaN and the infinities survive the cut
    // and are refused below.
    const double value = std::trunc(it->get<double>());
    // 2^63 is the first double above the range; every finite double below it fits.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
      throw outOfRange();
    return static_cast<qint64>(value);
  }
  throw TypeError(QStringLiteral("imapFolderState[%1].%2 must be a number, not a %3")
                      .arg(path, QString::fromLatin1(key), jsonKindName(*it)));
}

// A string is taken without its quotes, any other value as its JSON text, so the number 42 in a
// seen list becomes "42".
QString textForm(const Json& value) {
  return value.is_string() ? jsonToString(value) : writeJson(value);
}

// The whole name must be a decimal number that fits: "12" gives 12, while "12a", an empty name or
// an overflow gives nothing.
std::optional<qint64> integerName(const QString& name) {
  bool ok = false;
  const qint64 value = name.toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

FolderMarks::Mark readMark(const Json& object, const QString& path) {
  FolderMarks::Mark mark;
  // Dereferenced unchecked: parse has already skipped entries whose lastUid is missing or null,
  // and number throws for a wrong kind. Another caller must make the same check first.
  mark.lastUid = *number(object, "lastUid", path);
  mark.validity = number(object, "validity", path);
  mark.reconcileTo = number(object, "reconcileTo", path);
  // From here on a member of the wrong kind is ignored, unlike the numbers above, where it raises
  // a TypeError.
  if (const auto seen = object.find("seen"); seen != object.end() && seen->is_array()) {
    for (const Json& id : *seen) mark.seen.append(textForm(id));
  }
  if (const auto anchor = object.find("anchor"); anchor != object.end() && anchor->is_string())
    mark.anchor = jsonToString(*anchor);
  if (const auto recent = object.find("recent"); recent != object.end() && recent->is_object()) {
    for (const auto& [name, id] : recent->items()) {
      // An entry with a bad name or a value that is no string is dropped alone; the others stay.
      // The integer key makes the map sort by number, so 9 comes before 10.
      const std::optional<qint64> uid = integerName(QString::fromStdString(name));
      if (uid && id.is_string()) mark.recent.insert(*uid, jsonToString(id));
    }
  }
  return mark;
}

// A JSON string of the text. Identities are plain ASCII (hexadecimal digests), and a checkpoint
// after every delivered message writes every folder's seen list again, so ASCII is copied as it
// is; anything else goes through jsonString.
Json textValue(const QString& text) {
  const QChar* chars = text.constData();
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size; ++i) {
    if (chars[i].unicode() >= 0x80) return jsonString(text);
  }
  std::string ascii(static_cast<size_t>(size), '\0');
  // The cast loses nothing, as the loop above has sent every text with a unit of 0x80 or more
  // elsewhere.
  for (qsizetype i = 0; i < size; ++i) ascii[static_cast<size_t>(i)] = char(chars[i].unicode());
  return Json(std::move(ascii));
}

Json textList(const QStringList& list) {
  Json json = Json::array();
  auto& items = json.get_ref<Json::array_t&>();
  items.reserve(static_cast<size_t>(list.size()));
  for (const QString& text : list) items.push_back(textValue(text));
  return json;
}

Json writeMark(const FolderMarks::Mark& mark) {
  Json json = Json::object();
  // Room for the six members written below; a seventh needs a larger number here.
  json.get_ref<Json::object_t&>().reserve(6);  // see FolderMarks::toJson
  if (mark.validity) json["validity"] = *mark.validity;
  // Written even when zero, since parse skips a folder without it and its whole mark would be
  // lost.
  json["lastUid"] = mark.lastUid;
  if (!mark.seen.isEmpty()) json["seen"] = textList(mark.seen);
  if (mark.anchor) json["anchor"] = textValue(*mark.anchor);
  if (!mark.recent.isEmpty()) {
    Json recent = Json::object();
    for (auto it = mark.recent.cbegin(); it != mark.recent.cend(); ++it)
      recent[std::to_string(it.key())] = textValue(it.value());
    json["recent"] = std::move(recent);
  }
  if (mark.reconcileTo) json["reconcileTo"] = *mark.reconcileTo;
  return json;
}

Json textObject(const QMap<QString, QString>& map) {
  Json json = Json::object();
  for (auto it = map.cbegin(); it != map.cend(); ++it)
    json[it.key().toStdString()] = jsonString(it.value());
  return json;
}

}  // namespace folder_marks_detail
}  // namespace

// Missing parts and parts of the wrong kind leave their defaults, but a bad number in a single
// folder throws out of the whole parse, and no marks are returned.
FolderMarks FolderMarks::parse(const Json& transportData) {
  FolderMarks marks;
  if (!transportData.is_object()) return marks;
  if (const auto state = transportData.find("imapFolderState");
      state != transportData.end() && state->is_object()) {
    for (const auto& [name, value] : state->items()) {
      if (!value.is_object()) continue;
      const auto lastUid = value.find("lastUid");
      if (lastUid == value.end() || lastUid->is_null()) continue;
      const QString path = QString::fromStdString(name);
      marks.setMark(path, folder_marks_detail::readMark(value, path));
    }
  }
  if (const auto memory = transportData.find("imapCharsetMemory");
      memory != transportData.end() && memory->is_object()) {
    for (const auto& [name, value] : memory->items()) {
      if (value.is_string())
        marks.charsetMemory.insert(QString::fromStdString(name), jsonToString(value));
    }
  }
  marks.layout = imapFolderLayout(transportData);
  marks.subCodes = imapSubCodes(transportData);
  return marks;
}

Json FolderMarks::toJson() const {
  // An ordered object is a vector of pairs with a constant key, which grows by copying its
  // members: room for all of them is made first, or the folder state is copied on every growth.
  Json json = Json::object();
  // One place for each of the four members that can follow.
  json.get_ref<Json::object_t&>().reserve(4);
  Json state = Json::object();
  state.get_ref<Json::object_t&>().reserve(static_cast<size_t>(folders.size()));
  for (const auto& [path, mark] : folders)
    state[path.toStdString()] = folder_marks_detail::writeMark(mark);
  json["imapFolderState"] = std::move(state);
  json["imapNamespace"] = layout.toJson();
  if (!charsetMemory.isEmpty())
    json["imapCharsetMemory"] = folder_marks_detail::textObject(charsetMemory);
  if (!subCodes.isEmpty()) json["imapSubCodes"] = folder_marks_detail::textObject(subCodes);
  return json;
}

QByteArray FolderMarks::toJsonText(const SeenTextOf& seenTextOf) const {
  using folder_marks_detail::textValue;
  const auto number = [](QByteArray& out, const char* key, qint64 value) {
    out += key;
    out += QByteArray::number(value);
  };
  QByteArray out;
  qsizetype room = 256;
  QList<std::optional<QByteArrayView>> texts;
  texts.reserve(folders.size());
  for (const auto& [path, mark] : folders) {
    // All views are collected before any is written, so the bytes behind them must stay unchanged
    // through the later calls of seenTextOf and until this method returns.
    texts.append(seenTextOf ? seenTextOf(path) : std::nullopt);
    // Only an estimate to avoid regrowth: 100 identities without ready text reserve 192 + 2000
    // bytes. A low guess costs a reallocation, not correctness.
    room += 192 + (texts.last() ? texts.last()->size() : mark.seen.size() * 20);
  }
  out.reserve(room);
  out += "{\"imapFolderState\":{";
  for (qsizetype i = 0; i < folders.size(); ++i) {
    const auto& [path, mark] = folders[i];
    if (i > 0) out += ',';
    // The path goes through the JSON writer because a folder name may hold quotes or backslashes.
    out += writeJsonUtf8(Json(path.toStdString()));
    out += ":{";
    if (mark.validity) {
      number(out, "\"validity\":", *mark.validity);
      // The comma trails here because lastUid always follows; each later member brings its own
      // leading comma, so none is left over when the optional ones are absent.
      out += ',';
    }
    number(out, "\"lastUid\":", mark.lastUid);
    if (const std::optional<QByteArrayView>& text = texts[i]) {
      if (!text->isEmpty()) {
        out += ",\"seen\":[";
        out += *text;
        out += ']';
      }
    } else if (!mark.seen.isEmpty()) {
      out += ",\"seen\":[";
      out += seenText(mark.seen);
      out += ']';
    }
    if (mark.anchor) {
      out += ",\"anchor\":";
      out += writeJsonUtf8(textValue(*mark.anchor));
    }
    if (!mark.recent.isEmpty()) {
      Json recent = Json::object();
      for (auto it = mark.recent.cbegin(); it != mark.recent.cend(); ++it)
        recent[std::to_string(it.key())] = textValue(it.value());
      out += ",\"recent\":";
      out += writeJsonUtf8(recent);
    }
    if (mark.reconcileTo) number(out, ",\"reconcileTo\":", *mark.reconcileTo);
    out += '}';
  }
  out += "},\"imapNamespace\":";
  out += writeJsonUtf8(layout.toJson());
  if (!charsetMemory.isEmpty()) {
    out += ",\"imapCharsetMemory\":";
    out += writeJsonUtf8(folder_marks_detail::textObject(charsetMemory));
  }
  if (!subCodes.isEmpty()) {
    out += ",\"imapSubCodes\":";
    out += writeJsonUtf8(folder_marks_detail::textObject(subCodes));
  }
  out += '}';
  return out;
}

// Extends a comma-separated run of JSON strings without brackets: after "a1", adding b2 gives
// "a1","b2". An empty identity still adds its two quotes, so a non-empty buffer always means that
// a comma is due.
void FolderMarks::appendSeenText(QByteArray& elements, const QString& id) {
  if (!elements.isEmpty()) elements += ',';
  // Identities are hexadecimal digests: printable ASCII that needs no escape is copied as it is.
  const QChar* chars = id.constData();
  const qsizetype size = id.size();
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t c = chars[i].unicode();
    if (c < 0x20 || c > 0x7e || c == u'"' || c == u'\\') {
      // Nothing of the identity has been copied yet at this point, so the escaped form can be
      // appended whole.
      elements += writeJsonUtf8(folder_marks_detail::textValue(id));
      return;
    }
  }
  elements += '"';
  const qsizetype at = elements.size();
  // Resized before the pointer is taken, since growing may move the buffer.
  elements.resize(at + size);
  char* out = elements.data() + at;
  for (qsizetype i = 0; i < size; ++i) out[i] = char(chars[i].unicode());
  elements += '"';
}

QByteArray FolderMarks::seenText(const QStringList& seen) {
  QByteArray out;
  // An identity of 16 characters takes 19 bytes with two quotes and a comma; longer ones just make
  // the buffer grow.
  out.reserve(seen.size() * 19);
  for (const QString& id : seen) appendSeenText(out, id);
  return out;
}

// Returns a copy, so changing it does not touch the stored mark; setMark puts it back.
std::optional<FolderMarks::Mark> FolderMarks::operator[](const QString& path) const {
  for (const auto& [name, mark] : folders) {
    if (name == path) return mark;
  }
  return std::nullopt;
}

// Replaces a known folder's mark in place and appends a new one at the end. This keeps each path
// single when marks are added here, and the order of the written JSON steady.
void FolderMarks::setMark(const QString& path, Mark mark) {
  for (auto& [name, held] : folders) {
    if (name == path) {
      held = std::move(mark);
      return;
    }
  }
  folders.append({path, std::move(mark)});
}

QMap<qint64, QString> FolderMarks::recentWith(const std::optional<QMap<qint64, QString>>& old,
                                              const QMap<qint64, QString>& added) {
  QMap<qint64, QString> merged = old.value_or(QMap<qint64, QString>());
  // A UID present in both maps takes the added identity. The trimming below then drops the lowest
  // UIDs: were the limit 3, old 1, 2, 3 with 5 added would leave 2, 3, 5.
  for (auto it = added.cbegin(); it != added.cend(); ++it) merged.insert(it.key(), it.value());
  while (merged.size() > kMaxRecent) merged.erase(merged.begin());  // the lowest UID
  return merged;
}

// The maps that hold state for each group. The charset memory and the layout are not named, so
// forgetImapGroup does not ask for them to be cleared.
QStringList imapGroupStateKeys() {
  return {QStringLiteral("imapFolderState"), QStringLiteral("imapSubCodes")};
}

Json forgetImapGroup(const Json& transportData, const QString& groupName) {
  return forgetGroupInMaps(transportData, groupName, imapGroupStateKeys());
}

}  // namespace lw
