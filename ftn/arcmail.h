// ARCmail bundle names.
#pragma once

#include <QDateTime>
#include <QString>

namespace lw {

// The base, ".", the two-letter day of the week of `time` (mo, tu, we, th, fr, sa, su) and "0".
QString arcmailBundleName(const QString& base, const QDateTime& time);

}  // namespace lw
