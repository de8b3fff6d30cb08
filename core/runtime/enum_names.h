// Names of enumeration values. Every enumeration of the program is stored and exchanged by its
// value names ("cramMd5"); its text form is the type name, a dot and the value name
// ("GroupKind.sent"). An enumeration takes part by specialising EnumInfo next to its declaration:
//
//   template <> struct EnumInfo<GroupKind> {
//     static constexpr const char* typeName = "GroupKind";
//     static constexpr std::array<const char*, 11> names = {"echo", ...};  // declaration order
//   };
#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>

namespace lw {

template <typename E>
struct EnumInfo;

template <typename E>
concept NamedEnum = requires {
  EnumInfo<E>::typeName;
  EnumInfo<E>::names;
};

// Throws ArgumentError "No <Type> value named "<text>"".
[[noreturn]] void throwUnknownEnumName(const char* typeName, QStringView text);

// The value's name as stored ("sent").
template <NamedEnum E>
QString enumName(E value) {
  return QString::fromLatin1(EnumInfo<E>::names[static_cast<size_t>(value)]);
}

// The text form "GroupKind.sent".
template <NamedEnum E>
QString enumText(E value) {
  return QString::fromLatin1(EnumInfo<E>::typeName) + u'.' + enumName(value);
}

// The value of that exact (case-sensitive) name, or nothing.
template <NamedEnum E>
std::optional<E> tryEnumFromName(QStringView text) {
  const auto& names = EnumInfo<E>::names;
  for (size_t i = 0; i < names.size(); ++i) {
    if (text == QLatin1StringView(names[i])) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The value of that exact name; a name that names no value fails with an ArgumentError.
template <NamedEnum E>
E enumFromName(QStringView text) {
  if (auto v = tryEnumFromName<E>(text)) return *v;
  throwUnknownEnumName(EnumInfo<E>::typeName, text);
}

// Every value in declaration order.
template <NamedEnum E>
QList<E> enumValues() {
  QList<E> out;
  for (size_t i = 0; i < EnumInfo<E>::names.size(); ++i) out.append(static_cast<E>(i));
  return out;
}

}  // namespace lw
