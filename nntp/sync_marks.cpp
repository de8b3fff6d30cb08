/*
 * Converts the marks of one news server between their in-memory maps and the JSON kept as
 * transport data. Reading checks kinds strictly: a missing or null key leaves its map empty, but a
 * malformed mark, number list, retry count or pending post throws and ends the whole read. Writing
 * puts out all five keys, empty maps included, and shares one map-to-object helper. A checkpoint
 * combines the two needs of a running session: a snapshot of the marks, and optionally a different
 * mark for one group, turned into JSON later.
 */
#include "nntp/sync_marks.h"

#include <QHashFunctions>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/ports/checkpoint_data.h"
#include "core/runtime/errors.h"

namespace lw {

namespace {
namespace sync_marks_detail {

QString keyText(const std::string& key) {
  return QString::fromStdString(key);
}

std::string jsonKey(const QString& key) {
  return key.toStdString();
}

// Callers rely on this not returning: they use the value as the expected kind right after the
// call.
[[noreturn]] void wrongKind(const QString& where, const char* expected, const Json& value) {
  throw TypeError(QStringLiteral("%1: expected %2, got %3")
                      .arg(where, QLatin1String(expected), jsonKindName(value)));
}

// A JSON number truncated towards zero.
qint64 truncatedNumber(const Json& value, const QString& where) {
  if (value.is_number_integer()) {
    // Unsigned values are checked before the conversion, because 9223372036854775808 would
    // otherwise wrap to a negative number.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) {
      throw TypeError(QStringLiteral("%1: number out of range").arg(where));
    }
    return value.get<qint64>();
  }
  if (!value.is_number_float()) wrongKind(where, "a number", value);
  // 12.9 gives 12 and -1.5 gives -1. The range test has to come before the cast, which is
  // undefined for NaN, infinity and values that do not fit; -2^63 itself fits and passes.
  const double d = std::trunc(value.get<double>());
  // 2^63 is the first double beyond the range.
  if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
    throw TypeError(QStringLiteral("%1: number out of range").arg(where));
  }
  return static_cast<qint64>(d);
}

// A JSON value in its text form: a string as it is, anything else as JSON text.
QString textForm(const Json& value) {
  if (value.is_string()) return jsonToString(value);
  return writeJson(value);
}

// The object under `key`, or none for a missing or null key.
const Json* objectAt(const Json& data, const char* key) {
  const auto it = data.find(key);
  if (it == data.end() || it->is_null()) return nullptr;
  if (!it->is_object()) wrongKind(QLatin1String(key), "an object", *it);
  // Points into data, so it is valid only while data lives unchanged.
  return &*it;
}

QString entryName(const char* key, const std::string& entry) {
  return QStringLiteral("%1[\"%2\"]").arg(QLatin1String(key), keyText(entry));
}

// Map may be nested: convert can call objectOf again for an inner map, as the retry counts do.
template <typename Map, typename Convert>
Json objectOf(const Map& map, Convert convert) {
  // Starting from an object makes an empty map {} and not null.
  Json out = Json::object();
  for (auto it = map.cbegin(); it != map.cend(); ++it) out[jsonKey(it.key())] = convert(it.value());
  return out;
}

}  // namespace sync_marks_detail
}  // namespace

NntpPendingPost NntpPendingPost::fromJson(const Json& value) {
  using namespace sync_marks_detail;
  if (!value.is_object()) wrongKind(QStringLiteral("pending own post"), "an object", value);
  NntpPendingPost post;
  // Lenient on purpose of the text form: a subject stored as the number 42 is read as "42", not
  // rejected.
  const auto text = [&value](const char* name) {
    const auto it = value.find(name);
    return it == value.end() || it->is_null() ? QString() : textForm(*it);
  };
  // The caller supplies the default, since a missing number means something different per field:
  // -1 for an unknown mark, 0 for no passes left.
  const auto number = [&value](const char* name, qint64 missing) {
    const auto it = value.find(name);
    if (it == value.end() || it->is_null()) return missing;
    return truncatedNumber(*it, QStringLiteral("pending own post \"%1\"").arg(QLatin1String(name)));
  };
  post.from = text("from");
  post.subject = text("subject");
  post.after = number("after", -1);
  post.ttl = number("ttl", 0);
  return post;
}

Json NntpPendingPost::toJson() const {
  Json out = Json::object();
  out["from"] = jsonString(from);
  out["subject"] = jsonString(subject);
  out["after"] = after;
  out["ttl"] = ttl;
  return out;
}

// Covers the same four fields as operator==, so equal posts hash alike. Changing ttl changes the
// hash as well.
size_t qHash(const NntpPendingPost& post, size_t seed) {
  return qHashMulti(seed, post.from, post.subject, post.after, post.ttl);
}

// Fills a local object and returns it only at the end, so a throw part-way never hands the caller
// half-read marks.
NntpSyncMarks NntpSyncMarks::parse(const Json& transportData) {
  using namespace sync_marks_detail;
  if (!transportData.is_object())
    wrongKind(QStringLiteral("NNTP marks"), "an object", transportData);
  NntpSyncMarks marks;
  if (const Json* o = objectAt(transportData, kNntpLastArticleByGroup)) {
    for (auto it = o->begin(); it != o->end(); ++it) {
      marks.nntpLastArticleByGroup.insert(
          keyText(it.key()),
          truncatedNumber(it.value(), entryName(kNntpLastArticleByGroup, it.key())));
    }
  }
  if (const Json* o = objectAt(transportData, kNntpOwnPostNumbers)) {
    for (auto it = o->begin(); it != o->end(); ++it) {
      const QString where = entryName(kNntpOwnPostNumbers, it.key());
      if (!it.value().is_array()) wrongKind(where, "a list", it.value());
      QList<qint64> numbers;
      for (const Json& n : it.value()) numbers.append(truncatedNumber(n, where));
      marks.nntpOwnPostNumbers.insert(keyText(it.key()), numbers);
    }
  }
  if (const Json* o = objectAt(transportData, kNntpFetchRetries)) {
    for (auto it = o->begin(); it != o->end(); ++it) {
      const QString where = entryName(kNntpFetchRetries, it.key());
      if (!it.value().is_object()) wrongKind(where, "an object", it.value());
      QMap<QString, qint64> counts;
      // The article number stays text and is not checked to be numeric. A bad count is reported
      // under its group's entry, without the article number.
      for (auto c = it.value().begin(); c != it.value().end(); ++c)
        counts.insert(keyText(c.key()), truncatedNumber(c.value(), where));
      marks.nntpFetchRetries.insert(keyText(it.key()), counts);
    }
  }
  if (const Json* o = objectAt(transportData, kNntpPendingOwnPosts)) {
    for (auto it = o->begin(); it != o->end(); ++it) {
      const QString where = entryName(kNntpPendingOwnPosts, it.key());
      if (!it.value().is_array()) wrongKind(where, "a list", it.value());
      QList<NntpPendingPost> posts;
      for (const Json& p : it.value()) {
        // Checked here although fromJson checks too, because this error can name the group's
        // entry.
        if (!p.is_object()) wrongKind(where, "a list of objects", p);
        posts.append(NntpPendingPost::fromJson(p));
      }
      marks.nntpPendingOwnPosts.insert(keyText(it.key()), posts);
    }
  }
  if (const Json* o = objectAt(transportData, kNntpCyrillicCharsets)) {
    // The values go through textForm, so no kind of verdict is rejected, unlike the entries of the
    // other four keys.
    for (auto it = o->begin(); it != o->end(); ++it)
      marks.nntpCyrillicCharsets.insert(keyText(it.key()), textForm(it.value()));
  }
  return marks;
}

Json NntpSyncMarks::toJson() const {
  using sync_marks_detail::objectOf;
  Json out = Json::object();
  out[kNntpLastArticleByGroup] = objectOf(nntpLastArticleByGroup, [](qint64 n) { return Json(n); });
  out[kNntpOwnPostNumbers] = objectOf(nntpOwnPostNumbers, [](const QList<qint64>& numbers) {
    Json list = Json::array();
    for (qint64 n : numbers) list.push_back(n);
    return list;
  });
  out[kNntpFetchRetries] = objectOf(nntpFetchRetries, [](const QMap<QString, qint64>& counts) {
    return objectOf(counts, [](qint64 n) { return Json(n); });
  });
  out[kNntpPendingOwnPosts] =
      objectOf(nntpPendingOwnPosts, [](const QList<NntpPendingPost>& posts) {
        Json list = Json::array();
        for (const NntpPendingPost& p : posts) list.push_back(p.toJson());
        return list;
      });
  out[kNntpCyrillicCharsets] =
      objectOf(nntpCyrillicCharsets, [](const QString& charset) { return jsonString(charset); });
  return out;
}

// The lambda can run after this call has returned, so it owns copies of group and at as well as of
// the marks.
SyncCheckpoint NntpSyncMarks::checkpoint(const std::optional<QString>& group,
                                         std::optional<qint64> at) const {
  // The marks are copied (their containers are shared until either side changes), so later
  // changes of the marks leave the checkpoint alone; its JSON is written only when it is read.
  return SyncCheckpoint{CheckpointData::deferred([marks = *this, group, at] {
    Json data = marks.toJson();
    // With a stored mark of 120 and at = 115 the JSON says 115, while the marks keep 120. A group
    // without a mark gains an entry. The key must be built as in objectOf, or a second entry would
    // appear beside the old one.
    if (group && at) data[kNntpLastArticleByGroup][sync_marks_detail::jsonKey(*group)] = *at;
    return data;
  })};
}

}  // namespace lw
