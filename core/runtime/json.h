// JSON through nlohmann's ordered_json: key order kept as written, 2 and 2.0 told apart, top-level
// scalars accepted. Output is compact, with \b \t \n \f \r as short escapes, other control
// characters as lower-case \u00xx and non-ASCII written raw.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <nlohmann/json.hpp>

namespace lw {

using Json = nlohmann::ordered_json;

// Arrays and objects nest at most this deep in a parsed text; deeper is a format error, so no
// recursive reader of outside JSON (or a copy or a write of it) can exhaust the stack.
inline constexpr int kMaxJsonDepth = 512;

// Fails with a FormatError ("Invalid JSON: ...", or "JSON nested deeper than 512 levels") whose
// source is the text.
Json parseJson(QStringView text);
Json parseJsonUtf8(QByteArrayView utf8);

QString writeJson(const Json& value);
QByteArray writeJsonUtf8(const Json& value);

// An empty JSON object. Made out of line: Json::object() and Json(Json::value_t::object) in a
// header (a member's default) instantiate much of nlohmann's library in every includer.
Json emptyJsonObject();

// A JSON string from text (lone surrogates become U+FFFD) and back.
Json jsonString(QStringView text);
// The text of a JSON string; fails with a TypeError for any other kind of value.
QString jsonToString(const Json& value);
// A JSON array of strings; fails with a TypeError when the value is not one.
QStringList jsonToStringList(const Json& value);
Json jsonStringList(const QStringList& list);

// "string", "number", "object", ... for error texts.
QString jsonKindName(const Json& value);

}  // namespace lw
