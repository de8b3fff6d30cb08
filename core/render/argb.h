// Colours as the program's rendering passes them around.
#pragma once

#include <QtGlobal>

namespace lw {

// A 32-bit sRGB colour, 0xAARRGGBB.
using Argb = quint32;

}  // namespace lw
