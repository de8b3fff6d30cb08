// Trimming with the white space of the message text engines: the ECMAScript white space of
// core/text.h (which includes U+FEFF) plus U+0085 (next line).
#pragma once

#include <QString>
#include <QStringView>

namespace lw {

bool isPlatformTrimSpace(char16_t c);
QStringView platformTrim(QStringView text);
QStringView platformTrimLeft(QStringView text);
QStringView platformTrimRight(QStringView text);
// Nothing is left after trimming both sides.
bool isPlatformBlank(QStringView text);

}  // namespace lw
