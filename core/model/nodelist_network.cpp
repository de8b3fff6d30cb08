/*
 * Derives changed copies of a nodelist network's record and hashes the values that describe
 * installs and checks. The with-methods and their kin copy the fields, edit the copy and build a
 * new network from it, so the caller must keep the result. Settings, install results and check
 * results are each merged by a method of their own, which leaves the other groups mostly alone.
 * The generation number rises with a source change and, on request, with an install; copying
 * settings or recording a check does not touch it.
 */
#include "core/model/nodelist_network.h"

#include <QHashFunctions>
#include <atomic>

#include "core/text/regex.h"
#include "core/text/text.h"

#ifndef LARKWING_NODELIST_HOST
#error "LARKWING_NODELIST_HOST is set by the build (core/CMakeLists.txt)"
#endif

namespace lw {

namespace {
namespace nodelist_network_detail {

// A present value is hashed with seed + 1 and an absent one with the plain seed and a fixed
// number. The enum test is made at compile time, so an enum type needs no hash function of its
// own.
template <typename T>
size_t hashOptional(const std::optional<T>& value, size_t seed) {
  if (!value) return ::qHash(0x6e6f6e65, seed);
  if constexpr (std::is_enum_v<T>)
    return ::qHash(int(*value), seed + 1);
  else
    return ::qHash(*value, seed + 1);
}

}  // namespace nodelist_network_detail
}  // namespace

size_t qHash(const NodelistInstallState& s, size_t seed) {
  using nodelist_network_detail::hashOptional;
  seed = qHashMulti(seed, s.keepBaselineReset, s.keepFailures, s.bumpGeneration, s.issueUnverified,
                    s.entryCount, s.problemCount, s.zones);
  // Going through pointers avoids copying the texts; it works because all five members have the
  // same type.
  for (const auto* text : {&s.currentFile, &s.displayFilename, &s.issueDate, &s.etag, &s.sha256})
    seed = hashOptional(*text, seed);
  seed = hashOptional(s.issueYear, seed);
  seed = hashOptional(s.issueDay, seed);
  seed = hashOptional(s.declaredCrc, seed);
  seed = hashOptional(s.crcOk, seed);
  seed = hashOptional(s.size, seed);
  seed = hashOptional(s.installedFrom, seed);
  seed = hashOptional(s.lastSuccessAt, seed);
  return hashOptional(s.lastCheckAt, seed);
}

size_t qHash(const NodelistCheckRecord& r, size_t seed) {
  using nodelist_network_detail::hashOptional;
  // The replace flags count too: a record that clears the etag differs from one that leaves it
  // alone, though both carry no etag.
  seed = qHashMulti(seed, r.replaceEtag, r.replaceError);
  seed = hashOptional(r.attemptAt, seed);
  seed = hashOptional(r.checkAt, seed);
  seed = hashOptional(r.etag, seed);
  seed = hashOptional(r.error, seed);
  return hashOptional(r.failureCount, seed);
}

std::optional<QString> NodelistNetwork::normalizeDomain(const QString& text) {
  // Allows 1 to 32 characters with a letter or digit at both ends; the second alternative is there
  // for the single character. "a-b" passes, "a-" does not.
  static const EcmaRegex shape(QStringLiteral("^[a-z0-9][a-z0-9._-]{0,30}[a-z0-9]$|^[a-z0-9]$"));
  // Names Windows reserves for devices, with or without an extension: "con" and "con.net" are
  // refused, "console" passes.
  static const EcmaRegex deviceName(
      QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\..*)?$"));
  const QString domain = lowerCase(trimText(text));
  if (!shape.test(domain) || deviceName.test(domain)) return std::nullopt;
  return domain;
}

// The domain goes into the path unescaped, so it should already have been through normalizeDomain.
QString NodelistNetwork::defaultSourceUrl(const QString& domain) {
  return QStringLiteral("https://") + QStringLiteral(LARKWING_NODELIST_HOST) +
         QStringLiteral("/nodelist/") + domain + QStringLiteral("/latest.json");
}

// Gives the current time in milliseconds, yet strictly rising within the process, across threads
// and when the clock stands still or steps back: after 1000, a clock of 1000 or 900 gives 1001.
qint64 NodelistNetwork::newGeneration() {
  static std::atomic<qint64> last{0};
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  qint64 previous = last.load();
  qint64 next = 0;
  do {
    next = now > previous ? now : previous + 1;
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

NodelistNetwork NodelistNetwork::copyWith(const Changes& c) const {
  Fields f = _f;
  if (c.acceptCrcMismatch) f.acceptCrcMismatch = *c.acceptCrcMismatch;
  if (c.autoUpdate) f.autoUpdate = *c.autoUpdate;
  if (c.charset) f.charset = *c.charset;
  if (c.defaultZone) f.defaultZone = *c.defaultZone;
  if (c.defaultZoneExplicit) f.defaultZoneExplicit = *c.defaultZoneExplicit;
  if (c.displayName) f.displayName = *c.displayName;
  if (c.enabled) f.enabled = *c.enabled;
  if (c.sourceKind) f.sourceKind = *c.sourceKind;
  if (c.sourceUrl) f.sourceUrl = c.sourceUrl;
  // An absent sourceUrl means "unchanged", hence the separate flag for removing it. Coming last,
  // the flag wins over a URL given in the same changes.
  if (c.clearSourceUrl) f.sourceUrl.reset();
  return NodelistNetwork(std::move(f));
}

NodelistNetwork NodelistNetwork::withGeneration(qint64 generation) const {
  Fields f = _f;
  f.generation = generation;
  return NodelistNetwork(std::move(f));
}

NodelistNetwork NodelistNetwork::bumped() const {
  return withGeneration(_f.generation + 1);
}

NodelistNetwork NodelistNetwork::afterSourceChange() const {
  Fields f = _f;
  // Stays set until an install without keepBaselineReset clears it. The installed file, its issue
  // and its zones are kept; only what describes the old source's download and its failures is
  // dropped.
  f.issueBaselineReset = true;
  f.etag.reset();
  f.sha256.reset();
  f.size.reset();
  f.failureCount = 0;
  f.lastError.reset();
  f.generation += 1;
  return NodelistNetwork(std::move(f));
}

NodelistNetwork NodelistNetwork::withConfigFrom(const NodelistNetwork& other) const {
  Fields f = _f;
  const Fields& o = other._f;
  f.displayName = o.displayName;
  f.defaultZone = o.defaultZone;
  f.defaultZoneExplicit = o.defaultZoneExplicit;
  f.charset = o.charset;
  f.aliases = o.aliases;
  f.acceptCrcMismatch = o.acceptCrcMismatch;
  f.enabled = o.enabled;
  f.sourceKind = o.sourceKind;
  f.sourceUrl = o.sourceUrl;
  f.autoUpdate = o.autoUpdate;
  return NodelistNetwork(std::move(f));
}

NodelistNetwork NodelistNetwork::withInstallState(const NodelistInstallState& s) const {
  Fields f = _f;
  // Most values are taken over even when absent, so an install without an etag, for example,
  // erases the former one. The check and success times further down differ: absent there keeps the
  // old time.
  f.currentFile = s.currentFile;
  f.displayFilename = s.displayFilename;
  f.issueYear = s.issueYear;
  f.issueDay = s.issueDay;
  f.issueDate = s.issueDate;
  f.issueUnverified = s.issueUnverified;
  if (!s.keepBaselineReset) f.issueBaselineReset = false;
  f.declaredCrc = s.declaredCrc;
  f.crcOk = s.crcOk;
  f.entryCount = s.entryCount;
  f.problemCount = s.problemCount;
  f.zones = s.zones;
  f.etag = s.etag;
  f.sha256 = s.sha256;
  f.size = s.size;
  f.installedFrom = s.installedFrom;
  if (s.lastCheckAt) f.lastCheckAt = s.lastCheckAt;
  if (s.lastSuccessAt) f.lastSuccessAt = s.lastSuccessAt;
  if (!s.keepFailures) {
    f.failureCount = 0;
    f.lastError.reset();
  }
  if (s.bumpGeneration) f.generation += 1;
  return NodelistNetwork(std::move(f));
}

NodelistNetwork NodelistNetwork::withCheck(const NodelistCheckRecord& r) const {
  Fields f = _f;
  if (r.attemptAt) f.lastAttemptAt = r.attemptAt;
  if (r.checkAt) f.lastCheckAt = r.checkAt;
  // An absent etag or error is a meaningful value, so a flag says whether to store it. The times
  // and the count need none: absent keeps the old one, and a count of 0 is present and resets it.
  if (r.replaceEtag) f.etag = r.etag;
  if (r.replaceError) f.lastError = r.error;
  if (r.failureCount) f.failureCount = *r.failureCount;
  return NodelistNetwork(std::move(f));
}

bool NodelistNetwork::sourceDiffers(const NodelistNetwork& other) const {
  // An absent URL and an empty one count as different.
  return _f.sourceKind != other._f.sourceKind || _f.sourceUrl != other._f.sourceUrl;
}

}  // namespace lw
