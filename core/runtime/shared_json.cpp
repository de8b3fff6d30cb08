#include "core/runtime/shared_json.h"

namespace lw {

SharedJson::SharedJson() {
  // One empty object for every default value.
  static const std::shared_ptr<const Json> empty = std::make_shared<const Json>(emptyJsonObject());
  _value = empty;
}

SharedJson::SharedJson(Json value) : _value(std::make_shared<const Json>(std::move(value))) {}

}  // namespace lw
