// Applying a Changes struct of optionals to a value's fields: an absent member keeps the field.
#pragma once

#include <optional>

namespace lw {

template <typename T>
void replaceIfGiven(T& field, const std::optional<T>& change) {
  if (change) field = *change;
}

}  // namespace lw
