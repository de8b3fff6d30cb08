/*
 * Parses and writes JSON, converting between Qt strings and the UTF-8 bytes the library works on.
 * Both parse functions scan the bracket depth before the parser builds any value, and report too
 * deep or malformed text as a FormatError that holds the source. The functions that read strings
 * and lists check the value's kind first and throw a TypeError naming the kind they found.
 */
#include "core/runtime/json.h"

#include "core/runtime/errors.h"
#include "core/text/utf8.h"

namespace lw {

namespace {
namespace json_detail {

// The offset of the first bracket nested deeper than kMaxJsonDepth, or -1. Brackets inside
// strings do not count; the text need not be valid (the parser judges that).
qsizetype tooDeepAt(QByteArrayView utf8) {
  int depth = 0;
  bool inString = false;
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (inString) {
      // Steps over the escaped character, so the quote in \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Depth 512 itself passes: in a text of opening brackets alone, the 513th is refused and its
      // offset, 512, returned.
      if (++depth > kMaxJsonDepth) return i;
    } else if (c == ']' || c == '}') {
      // A stray closer can take the depth below zero; the parser then rejects the text at that
      // bracket.
      --depth;
    }
  }
  return -1;
}

void checkDepth(QByteArrayView utf8, const QString& source) {
  if (tooDeepAt(utf8) >= 0)
    throw FormatError(QStringLiteral("JSON nested deeper than ") + QString::number(kMaxJsonDepth) +
                          QStringLiteral(" levels"),
                      source);
}

}  // namespace json_detail
}  // namespace

Json parseJsonUtf8(QByteArrayView utf8) {
  // The source is decoded to a QString only after the scan has failed, so accepted input pays for
  // no conversion; checkDepth then scans again and throws.
  if (json_detail::tooDeepAt(utf8) >= 0)
    json_detail::checkDepth(utf8, QString::fromUtf8(utf8.data(), utf8.size()));
  try {
    return Json::parse(utf8.begin(), utf8.end());
  } catch (const nlohmann::json::exception& e) {
    throw FormatError(QStringLiteral("Invalid JSON: %1").arg(QString::fromUtf8(e.what())),
                      QString::fromUtf8(utf8.data(), utf8.size()));
  }
}

Json parseJson(QStringView text) {
  // The FormatError from checkDepth is no nlohmann exception, so it passes this handler with its
  // own message.
  try {
    const QByteArray bytes = encodeUtf8(text);
    json_detail::checkDepth(bytes, text.toString());
    return Json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception& e) {
    throw FormatError(QStringLiteral("Invalid JSON: %1").arg(QString::fromUtf8(e.what())),
                      text.toString());
  }
}

QByteArray writeJsonUtf8(const Json& value) {
  // Indent -1 gives compact output, and the replace handler writes U+FFFD for invalid UTF-8 where
  // the default would throw.
  const std::string s = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

QString writeJson(const Json& value) {
  return QString::fromUtf8(writeJsonUtf8(value));
}

Json emptyJsonObject() {
  return Json::object();
}

Json jsonString(QStringView text) {
  const QByteArray bytes = encodeUtf8(text);
  return Json(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
}

QString jsonKindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return QStringLiteral("null");
    case Json::value_t::object:
      return QStringLiteral("object");
    case Json::value_t::array:
      return QStringLiteral("array");
    case Json::value_t::string:
      return QStringLiteral("string");
    case Json::value_t::boolean:
      return QStringLiteral("boolean");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return QStringLiteral("number");
    default:
      return QStringLiteral("value");
  }
}

QString jsonToString(const Json& value) {
  if (!value.is_string())
    throw TypeError(QStringLiteral("expected a string, got %1").arg(jsonKindName(value)));
  const std::string& s = value.get_ref<const std::string&>();
  // The explicit size keeps text after an embedded NUL.
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QStringList jsonToStringList(const Json& value) {
  if (!value.is_array())
    throw TypeError(QStringLiteral("expected a list, got %1").arg(jsonKindName(value)));
  QStringList out;
  out.reserve(static_cast<qsizetype>(value.size()));
  // One item of another kind fails the whole list: ["a", 1] throws "expected a string, got
  // number".
  for (const Json& item : value) out << jsonToString(item);
  return out;
}

Json jsonStringList(const QStringList& list) {
  Json out = Json::array();
  for (const QString& s : list) out.push_back(jsonString(s));
  return out;
}

}  // namespace lw
