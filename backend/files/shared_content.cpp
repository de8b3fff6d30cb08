/*
 * Takes content shared into the app from the channel's answer to a subject and a list of target
 * groups. The answer map is reduced to optional strings, text and subject are cleaned, and a
 * subject is derived from the best source at hand, then cut to what the wire can carry. A separate
 * drain loop takes waiting shares one at a time and folds overlapping requests into the run
 * already under way.
 */
#include "backend/files/shared_content.h"

#include <QFileInfo>
#include <algorithm>
#include <cassert>

#include "backend/groups/special_groups.h"
#include "core/charset/charset_registry.h"
#include "core/charset/wire_charset.h"
#include "core/render/gateway_footers.h"
#include "core/text/text_cleanup.h"
#include "core/uue/uue_scan.h"

namespace lw {

namespace {
namespace shared_content_detail {

std::optional<QString> stringAt(const QVariantMap& map, const QString& key) {
  const auto it = map.find(key);
  // The type is checked because toString would also convert numbers and other values; those count
  // as absent here.
  if (it == map.end() || it->isNull() || it->typeId() != QMetaType::QString) return std::nullopt;
  return it->toString();
}

QString cleanUntrimmed(const QString& text) {
  return stripDecorativeBullets(normalizeWireNewlines(text));
}

// The offered subject cleaned, when it holds more than white space.
std::optional<QString> offeredSource(const std::optional<QString>& offered) {
  if (!offered) return std::nullopt;
  const QString cleaned = cleanUntrimmed(*offered);
  if (cleaned.trimmed().isEmpty()) return std::nullopt;
  return cleaned;
}

}  // namespace shared_content_detail
}  // namespace

void DesktopShareChannel::setCallHandler(std::function<void(const QString& method)> handler) {
  _handler = std::move(handler);
}

// The answer is always empty, which SharedContent::of turns into content that is not usable.
QCoro::Task<std::optional<QVariantMap>> DesktopShareChannel::consumeShare() {
  co_return std::nullopt;
}

SharedContent SharedContent::of(const std::optional<QVariantMap>& answer) {
  if (!answer) return {};
  return {shared_content_detail::stringAt(*answer, QStringLiteral("text")),
          shared_content_detail::stringAt(*answer, QStringLiteral("imagePath")),
          shared_content_detail::stringAt(*answer, QStringLiteral("subject"))};
}

bool SharedContent::usable() const {
  return (imagePath && !imagePath->isEmpty()) || (text && !text->isEmpty());
}

// Only one run is active at a time. A call made during it leaves a note in _again and returns at
// once, without waiting for the shares to be taken.
QCoro::Task<> ShareDrain::drain() {
  if (_consuming) {
    _again = true;
    assertInvariants();
    co_return;
  }
  // The owner may let go of the drain while a step waits.
  const std::shared_ptr<ShareDrain> keep = shared_from_this();
  _consuming = true;
  try {
    while (_steps.shown()) {
      // Cleared before the take, so that a call arriving while the take is awaited is still seen
      // afterwards.
      _again = false;
      auto take = _steps.takeOne();
      const bool took = co_await take;
      if (took) {
        auto frame = _steps.endOfFrame();
        co_await frame;
      }
      // An empty take ends the loop only if nobody called meanwhile; otherwise one more take picks
      // up a share that may have arrived too late for this one.
      if (!took && !_again) break;
    }
  } catch (...) {
    // Without this reset, a failed step would leave the drain marked as busy and later calls would
    // only set _again.
    _consuming = false;
    _again = false;
    assertInvariants();
    throw;
  }
  _consuming = false;
  _again = false;
  assertInvariants();
}

void ShareDrain::assertInvariants() const {
  assert(_consuming || !_again);  // invariant 1
}

QString cleanSharedText(const QString& text) {
  return shared_content_detail::cleanUntrimmed(text).trimmed();
}

QString sharedTextSubject(const std::optional<QString>& offered, const QString& cleanedText) {
  const std::optional<QString> source = shared_content_detail::offeredSource(offered);
  // `cleanedText` is used as given, so the caller cleans it first; the offered subject is cleaned
  // here.
  return deriveSubject(source ? *source : cleanedText);
}

QString sharedImageSubject(const std::optional<QString>& offered, const QString& cleanedText,
                           const QString& imagePath) {
  if (const std::optional<QString> source = shared_content_detail::offeredSource(offered))
    return deriveSubject(*source);
  if (!cleanedText.isEmpty()) return deriveSubject(cleanedText);
  return QFileInfo(imagePath).fileName();
}

QList<Group> shareGroupRows(QList<Group> groups, std::optional<qint64> preselected) {
  QList<Group> echoes;
  for (const Group& g : groups)
    if (g.kind() == GroupKind::echo) echoes.append(g);
  // The preselected group comes first and the rest follow compareGroups. A preselected id that is
  // not among the echo groups changes nothing.
  std::stable_sort(echoes.begin(), echoes.end(), [&](const Group& a, const Group& b) {
    const bool aFirst = preselected && a.id() == *preselected;
    const bool bFirst = preselected && b.id() == *preselected;
    if (aFirst != bFirst) return aFirst;
    return compareGroups(a, b) < 0;
  });
  return echoes;
}

QString fitSubjectToWire(const std::optional<ServerConfig>& server, const Group& group,
                         const QString& subject, const QString& body) {
  if (!server || server->kind() != ServerKind::ftn) return subject;
  const CharsetCodecRegistry registry = CharsetCodecRegistry::standard();
  // Subject and body are passed together, so a character found only in the body can also affect
  // the charset by which the subject is measured.
  const WireSelection choice =
      selectWireCharset(configuredCharset(group.charsetOverride(), server->defaultCharset()),
                        {subject, body}, registry);
  const bool clean =
      encodesCleanly(subject, *choice.codec()) && encodesCleanly(body, *choice.codec());
  // If either text does not encode cleanly, the length is measured in UTF-8, where one character
  // can take several bytes.
  const CharsetCodecPtr measure = clean ? choice.codec() : registry.lookup(u"UTF-8");
  const QString folded = foldForWire(subject, *measure, choice.tier());
  // The cut comes after folding because folding can change the text and with it the encoded
  // length.
  return truncateSubjectWire(folded, *measure);
}

}  // namespace lw
