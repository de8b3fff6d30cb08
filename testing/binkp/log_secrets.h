// The check that no log line gives a session password away: neither the password itself nor
// the CRAM response to a challenge that a logged OPT line carried (with or without its prefix).
#pragma once

#include <QString>
#include <QStringList>

#include "ftn/binkp/cram.h"

namespace lw::testing {

inline QStringList linesLeaking(const QStringList& lines, const QString& password) {
  QStringList secrets{password};
  for (const QString& line : lines) {
    const qsizetype opt = line.indexOf(QStringLiteral("OPT "));
    if (opt < 0) continue;
    if (const auto challenge = extractCramChallenge(line.mid(opt + 4))) {
      const QString response = cramResponse(password, *challenge);
      secrets << response << response.section(u'-', 2);
    }
  }
  QStringList out;
  for (const QString& line : lines)
    for (const QString& secret : secrets)
      if (!secret.isEmpty() && line.contains(secret)) {
        out.append(line);
        break;
      }
  return out;
}

}  // namespace lw::testing
