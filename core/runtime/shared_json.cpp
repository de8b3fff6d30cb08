/*
 * Holds either a tree or a text behind a shared pointer; each method goes by whether the tree is
 * set.
 */
#include "core/runtime/shared_json.h"

namespace lw {

SharedJson::SharedJson() {
  // One empty object for every default value.
  static const std::shared_ptr<const Json> empty = std::make_shared<const Json>(emptyJsonObject());
  _value = empty;
}

SharedJson::SharedJson(Json value) : _value(std::make_shared<const Json>(std::move(value))) {}

SharedJson SharedJson::fromText(QByteArray utf8) {
  SharedJson out;
  // Drops the default empty object, which get() would otherwise return instead of the text.
  out._value.reset();
  out._text = std::make_shared<Text>();
  out._text->utf8 = std::move(utf8);
  return out;
}

const Json& SharedJson::parsedText() const {
  Text& t = *_text;
  // Copies share the flag, so one thread parses while others wait; after a failed parse the next
  // reader tries again.
  std::call_once(t.read, [&t] { t.tree = parseJsonUtf8(t.utf8); });
  return t.tree;
}

bool SharedJson::isObject() const {
  if (_value) return _value->is_object();
  return _text->utf8.startsWith('{');
}

QByteArray SharedJson::text() const {
  return _value ? writeJsonUtf8(*_value) : _text->utf8;
}

}  // namespace lw
