/*
 * Turns the parsed update manifest into checked values and chooses the package that fits the
 * processor. A fault in the top-level entry fails the whole manifest, while a faulty variant is
 * merely left out. The ABIs reported by the channel are meant for artifactFor(), which falls back
 * to the top-level package, so an empty list is a normal answer.
 */
#include "backend/about/update_manifest.h"

#include <cstdint>
#include <limits>

#include "backend/l10n/app_localizations.h"
#include "core/model/wire_identity.h"
#include "core/runtime/errors.h"
#include "core/text/text.h"

namespace lw {

namespace update_manifest_detail {

// Null stands both for a value that is no object and for an absent key, so callers need a single
// test. The pointer leads into `object` and is valid only as long as that is.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Accepts null, so an absent member simply counts as no integer.
bool isInteger(const Json* v) {
  return v && (v->is_number_integer() || v->is_number_unsigned());
}

// An integer that a qint64 holds: a JSON number above 2^63 - 1 would read as a negative one.
bool fitsInt64(const Json* v) {
  if (!isInteger(v)) return false;
  return !v->is_number_unsigned() ||
         v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
}

}  // namespace update_manifest_detail

std::optional<UpdateArtifact> UpdateArtifact::tryFromJson(const Json& value) {
  const Json* apk = update_manifest_detail::member(value, "apk");
  const Json* sha = update_manifest_detail::member(value, "sha256");
  const Json* size = update_manifest_detail::member(value, "size");
  // The range test has to come before get<qint64>(), which would misread larger numbers. A size of
  // 0 passes, -1 does not.
  if (!apk || !apk->is_string() || !sha || !sha->is_string() ||
      !update_manifest_detail::fitsInt64(size) || size->get<qint64>() < 0) {
    return std::nullopt;
  }
  // Lower case because the updater compares this text with the digest from toHex(), which is lower
  // case.
  return UpdateArtifact{jsonToString(*apk), asciiLowerCase(jsonToString(*sha)),
                        size->get<qint64>()};
}

UpdateInfo UpdateInfo::fromJson(const Json& object) {
  const Json* version = update_manifest_detail::member(object, "version");
  const Json* build = update_manifest_detail::member(object, "build");
  // The top-level package has no object of its own: its "apk", "sha256" and "size" stand beside
  // "version" and "build".
  const auto artifact = UpdateArtifact::tryFromJson(object);
  if (!version || !version->is_string() || !update_manifest_detail::fitsInt64(build) || !artifact) {
    throw FormatError(QStringLiteral("malformed update manifest"));
  }
  UpdateInfo info{jsonToString(*version), build->get<qint64>(), *artifact, {}};
  const Json* variants = update_manifest_detail::member(object, "variants");
  // Without "variants", or with one that is no object, the map stays empty and the default package
  // serves every ABI.
  if (variants && variants->is_object()) {
    for (auto it = variants->begin(); it != variants->end(); ++it) {
      if (auto a = UpdateArtifact::tryFromJson(it.value())) {
        info.variants.insert(QString::fromStdString(it.key()), *a);
      }
    }
  }
  return info;
}

UpdateArtifact UpdateInfo::artifactFor(const QStringList& abis) const {
  // The caller's order decides, not the map's: for the ABIs A and B with a variant for B only, B's
  // is returned; with variants for both, A's.
  for (const QString& abi : abis) {
    const auto it = variants.constFind(abi);
    if (it != variants.constEnd()) return *it;
  }
  return artifact;
}

QVariant DesktopUpdateChannel::invokeMethod(const QString& method, const QVariantMap&) const {
  if (method == QStringLiteral("supportedAbis")) return QStringList();
  throw StateError(QStringLiteral("No native update handler for ") + method);
}

QStringList supportedAbis(const UpdateChannel& channel) {
  // Not knowing the ABIs costs only the choice of a variant, so a failure here does not stop the
  // update.
  try {
    const QVariant answer = channel.invokeMethod(QStringLiteral("supportedAbis"));
    return answer.isNull() ? QStringList() : answer.toStringList();
  } catch (...) {
    return {};
  }
}

std::optional<QString> upToDateText(const UpdateInfo& info, const AppLocalizations& texts) {
  // Were kAppBuild 20, a manifest with build 20 or 19 would give the text and one with 21 nothing.
  if (info.build > kAppBuild) return std::nullopt;
  return texts.updateUpToDate(appVersion());
}

}  // namespace lw
