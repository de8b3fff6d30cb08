// Where a dialog floats over the main window: 24 around, at most its size's largest extent,
// centred in what is left.
#pragma once

#include <QRect>
#include <QSize>
#include <array>

#include "core/runtime/enum_names.h"

namespace lw {

enum class DesktopDialogSize {
  // Lists and editors (the default): at most 960 × 720.
  wide,
  // Short forms: at most 720 × 720.
  form,
};

template <>
struct EnumInfo<DesktopDialogSize> {
  static constexpr const char* typeName = "DesktopDialogSize";
  static constexpr std::array names{"wide", "form"};
};

inline constexpr int desktopDialogMargin = 24;

QSize desktopDialogExtent(DesktopDialogSize size);
// The frame's rectangle inside an area of `area` (smaller areas shrink the dialog).
QRect desktopDialogRect(QSize area, DesktopDialogSize size);

}  // namespace lw
