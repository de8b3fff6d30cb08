// Where an upload goes: the file host chosen in the settings with its keys, or the endpoint the
// user configured. The built-in hosts' addresses, display names and postimages' two client values
// are build settings (UploadHosts::configured); tests hand in hosts of their own.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

#include "backend/settings/settings_enums.h"

namespace lw {

class PrefsStore;

// The base addresses ("https://<host>", a port allowed) of the four built-in hosts, the name each
// is shown by, and the "o" and "m" values postimages identifies this program by.
struct UploadHosts {
  QString catbox;
  QString nullPointer;
  QString imageban;
  QString postimages;
  QString catboxName;
  QString nullPointerName;
  QString imagebanName;
  QString postimagesName;
  QString postimagesO;
  QString postimagesM;

  // The values this build was configured with.
  static const UploadHosts& configured();
};

// Immutable; compared by value.
class UploadTarget {
 public:
  UploadTarget(UploadHostKind kind, QUrl endpoint, std::optional<QString> authorization = {},
               std::optional<QString> key = {},
               const UploadHosts& hosts = UploadHosts::configured());

  // The target of the host chosen in the settings, or nothing while it is not usable: a custom
  // address that is not https or has no host, imageban without a secret key or client id,
  // postimages without an API key.
  static std::optional<UploadTarget> fromPrefs(
      const PrefsStore& prefs, const UploadHosts& hosts = UploadHosts::configured());
  // catbox and nullPointer; the other kinds take their settings from the store (ArgumentError).
  static UploadTarget preset(UploadHostKind kind,
                             const UploadHosts& hosts = UploadHosts::configured());

  UploadHostKind kind() const { return _kind; }
  const QUrl& endpoint() const { return _endpoint; }
  // The Authorization header (imageban only).
  const std::optional<QString>& authorization() const { return _authorization; }
  // The API key form field (postimages only).
  const std::optional<QString>& key() const { return _key; }
  // postimages' client values, from the hosts the target was made with.
  const QString& postimagesO() const { return _o; }
  const QString& postimagesM() const { return _m; }

  // The host as the user knows it: the built-in host's name, a custom endpoint's host.
  QString displayName() const;
  // The image hosts take only names ending in .jpg, .jpeg, .png or .gif (any case).
  bool acceptsFile(const QString& fileName) const;
  // The largest file the host takes, in bytes (a file of exactly this size is allowed); none for
  // a custom endpoint. Not enforced by the upload itself: the flows check it before they start.
  std::optional<qint64> sizeLimit() const;

  bool operator==(const UploadTarget& other) const;

 private:
  UploadHostKind _kind;
  QUrl _endpoint;
  std::optional<QString> _authorization;
  std::optional<QString> _key;
  QString _displayName;
  QString _o;
  QString _m;
};

}  // namespace lw
