/*
 * Builds and throws the ArgumentError for a name that matches no enumeration value, outside the
 * header's templates.
 */
#include "core/runtime/enum_names.h"

#include "core/runtime/errors.h"

namespace lw {

void throwUnknownEnumName(const char* typeName, QStringView text) {
  throw ArgumentError(QStringLiteral("No ") + QString::fromLatin1(typeName) +
                      QStringLiteral(" value named \"") + text.toString() + u'"');
}

}  // namespace lw
