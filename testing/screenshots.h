// Where widget tests save the screenshots they render, so a screen's look can be checked by eye.
#pragma once

#include <QString>

namespace lw::testing {

// "<build>/screenshots", created; the build folder comes from CTest (LARKWING_BUILD_DIR), else
// the working directory.
QString screenshotDir();

// "<build>/screenshots/<name>.png", the folder created.
QString screenshotPath(const QString& name);

}  // namespace lw::testing
