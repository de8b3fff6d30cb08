// One immutable JSON value shared by every copy: copying it costs a reference count, not a walk
// of the tree. The sync states and session results carry the transports' saved state this way,
// so a state that holds thousands of entries is written once and then only passed on, between
// threads as well (nothing changes the value once it is shared).
#pragma once

#include <memory>
#include <utility>

#include "core/runtime/json.h"

namespace lw {

class SharedJson {
 public:
  // An empty JSON object.
  SharedJson();
  // NOLINTNEXTLINE(google-explicit-constructor): made from the value it carries
  SharedJson(Json value);
  // Shares a value another owner keeps alive (an aliasing pointer, say).
  explicit SharedJson(std::shared_ptr<const Json> value) : _value(std::move(value)) {}

  const Json& get() const { return *_value; }
  // NOLINTNEXTLINE(google-explicit-constructor): reads as the JSON it carries
  operator const Json&() const { return *_value; }
  const Json& operator*() const { return *_value; }
  const Json* operator->() const { return _value.get(); }
  template <typename Key>
  const Json& operator[](Key&& key) const {
    return (*_value)[std::forward<Key>(key)];
  }

  friend bool operator==(const SharedJson& a, const SharedJson& b) {
    return a._value == b._value || *a._value == *b._value;
  }
  friend bool operator==(const SharedJson& a, const Json& b) { return *a._value == b; }

 private:
  std::shared_ptr<const Json> _value;
};

}  // namespace lw
