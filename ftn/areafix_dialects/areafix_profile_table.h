// The built-in dialect profiles: profile name -> JSON text, in file-name order. The table is
// generated at build time from the files in profiles/.
#pragma once

#include <QList>
#include <QString>
#include <utility>

namespace lw {

using AreafixProfileTable = QList<std::pair<QString, QString>>;

const AreafixProfileTable& builtinAreafixProfileTable();

}  // namespace lw
