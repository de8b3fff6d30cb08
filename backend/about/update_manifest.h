// The update manifest read into values, the update channel with the desktop's side of it, and
// what the about screen's check says for a manifest. No network here (see updater.h).
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

#include "core/runtime/json.h"

namespace lw {

class AppLocalizations;

// One package: its URL, its SHA-256 (lower-case hexadecimal) and its declared size.
struct UpdateArtifact {
  QString apk;
  QString sha256;
  qint64 size = 0;

  // Valid only for an object whose "apk" and "sha256" are strings and "size" an integer from 0
  // to 2^63 - 1; the hash is lower-cased.
  static std::optional<UpdateArtifact> tryFromJson(const Json& value);
  bool operator==(const UpdateArtifact&) const = default;
};

struct UpdateInfo {
  QString version;
  qint64 build = 0;
  UpdateArtifact artifact;
  // Per processor ABI; members that are no valid artifact are dropped.
  QMap<QString, UpdateArtifact> variants;

  // Fails with the FormatError "malformed update manifest" when "version" is no string, "build"
  // no integer of at most 2^63 - 1 or the top-level package is not valid.
  static UpdateInfo fromJson(const Json& object);
  // The variant of the first ABI that has one, else the default package.
  UpdateArtifact artifactFor(const QStringList& abis) const;
};

// The channel "net.kesrel.larkwing/update" to the native host: "supportedAbis" (no arguments,
// a list of ABI names) and "installApk" ({"path": the downloaded package}, no answer).
class UpdateChannel {
 public:
  static inline const QString name = QStringLiteral("net.kesrel.larkwing/update");
  virtual ~UpdateChannel() = default;
  virtual QVariant invokeMethod(const QString& method, const QVariantMap& arguments = {}) const = 0;
};

// The desktop has no native installer: this layer answers "supportedAbis" with no ABIs and
// refuses "installApk" (and any other method) with a StateError.
class DesktopUpdateChannel : public UpdateChannel {
 public:
  QVariant invokeMethod(const QString& method, const QVariantMap& arguments = {}) const override;
};

// The ABIs the channel reports; a null answer or any failure gives none.
QStringList supportedAbis(const UpdateChannel& channel);

// The snack bar text after a check when the manifest's build is not newer than this build
// ("You have the latest version (0.1.20)"); nothing when an update is available. Versions are
// not compared, only builds.
std::optional<QString> upToDateText(const UpdateInfo& info, const AppLocalizations& texts);

}  // namespace lw
