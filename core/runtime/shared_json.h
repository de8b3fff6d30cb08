// One immutable JSON value shared by every copy: copying it costs a reference count, not a walk
// of the tree. The sync states and session results carry the transports' saved state this way,
// so a state that holds thousands of entries is written once and then only passed on, between
// threads as well (nothing changes the value once it is shared).
//
// A value may also be made from its JSON text, as a writer of our own made it: the tree is read
// from the text only when someone reads the tree, and a store that saves the value writes the
// text as it is. A transport whose state is mostly long lists can thus write a checkpoint as text
// it keeps appending to, without building a tree for every checkpoint it saves.
#pragma once

#include <QByteArray>
#include <memory>
#include <mutex>
#include <utility>

#include "core/runtime/json.h"

namespace lw {

// What makes a holder of one JSON value read as that value, given the holder's get().
template <typename Holder>
class ReadsAsJson {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): reads as the JSON it carries
  operator const Json&() const { return holder().get(); }
  const Json& operator*() const { return holder().get(); }
  const Json* operator->() const { return &holder().get(); }
  template <typename Key>
  const Json& operator[](Key&& key) const {
    return holder().get()[std::forward<Key>(key)];
  }

 private:
  const Holder& holder() const { return static_cast<const Holder&>(*this); }
};

class SharedJson : public ReadsAsJson<SharedJson> {
 public:
  // An empty JSON object.
  SharedJson();
  // NOLINTNEXTLINE(google-explicit-constructor): made from the value it carries
  SharedJson(Json value);
  // Compact JSON text (UTF-8) of one value, as writeJsonUtf8 writes it; it is read, and fails
  // with parseJsonUtf8's FormatError when it is no JSON, the first time the tree is read.
  static SharedJson fromText(QByteArray utf8);

  const Json& get() const { return _value ? *_value : parsedText(); }

  // Whether the value is a JSON object; a text is not read for it (it starts with "{").
  bool isObject() const;
  // The compact JSON text: the text it was made from, or the tree written out.
  QByteArray text() const;

  friend bool operator==(const SharedJson& a, const SharedJson& b) {
    return (a._value && a._value == b._value) || (a._text && a._text == b._text) ||
           a.get() == b.get();
  }
  friend bool operator==(const SharedJson& a, const Json& b) { return a.get() == b; }

 private:
  struct Text {
    QByteArray utf8;
    std::once_flag read;
    Json tree;
  };
  const Json& parsedText() const;

  std::shared_ptr<const Json> _value;  // the tree; none for a value made from text
  std::shared_ptr<Text> _text;
};

}  // namespace lw
