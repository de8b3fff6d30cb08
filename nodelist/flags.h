// Reading the flags of one nodelist line: the normalised flag list, the user flags, the modem and
// online facts, and the Internet endpoints with their hosts and ports.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

#include "nodelist/model.h"

namespace lw {

// A host and port read from a flag value. Compared by value.
struct HostPort {
  QString host;  // empty when the value held only a port
  int port = 0;  // 0 when the value held no port

  bool operator==(const HostPort& other) const = default;
};

// What the flags of one line say.
struct FlagAnalysis {
  QStringList flags;      // normalised, up to and including the user-flag marker "U"
  QStringList userFlags;  // as written, plus an attached user flag (UNEC) whole
  QList<NodelistEndpoint> endpoints;
  ModemCaps caps;
  QStringList badValues;  // "unusable flag value: <flag>", one per unusable value

  bool operator==(const FlagAnalysis& other) const = default;
};

// `flags` are the raw flag fields of one line (untrimmed); `phone` and `systemName` the trimmed
// fields 5 and 2.
FlagAnalysis analyseFlags(const QStringList& flags, const QString& phone,
                          const QString& systemName);

// The same over views of the raw flag fields (the parser's form: no copies of the fields).
FlagAnalysis analyseFlags(const QStringView* flags, qsizetype count, const QString& phone,
                          const QString& systemName);

// How many unusable values analyseFlags would report for the same flags (the parser's count,
// without building the analysis).
int countUnusableFlagValues(const QStringView* flags, qsizetype count);
// The same over the UTF-8 bytes of a line's flag fields: everything after its seventh comma (the
// parser's form). `ascii`: the flags are known to hold only ASCII.
int countUnusableFlagValues(QByteArrayView flags, bool ascii = false);

// "host", "host:port", "port", "[v6]", "[v6]:port" or a bare IPv6 address; nothing when the value
// is none of these or the port lies outside 1 to 65535.
std::optional<HostPort> splitHostPort(const QString& value);

}  // namespace lw
