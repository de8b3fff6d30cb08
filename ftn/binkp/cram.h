// CRAM for binkp: the challenge in the uplink's OPT line and our keyed-digest answer, and the
// time line of the handshake.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

#include "ftn/binkp/connection.h"

namespace lw {

struct CramChallenge {
  CramAlgorithm algorithm = CramAlgorithm::md5;
  QByteArray challenge;
  bool operator==(const CramChallenge&) const = default;
};

// The first "CRAM-<names>-<hex>" token of the text after "OPT " whose challenge decodes; SHA1 is
// preferred whenever it is listed.
std::optional<CramChallenge> extractCramChallenge(const QString& options);
// "CRAM-MD5-<32 hex digits>" or "CRAM-SHA1-<40 hex digits>": HMAC keyed with the UTF-8 password.
QString cramResponse(const QString& password, const CramChallenge& challenge);
// "Mon, 14 Dec 2026 00:47:32 GMT".
QString binkpTimeArg(const QDateTime& time);

}  // namespace lw
