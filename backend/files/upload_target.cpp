/*
 * Turns the upload settings into one UploadTarget that holds the endpoint, the credentials and the
 * shown name of a file host. fromPrefs reads the store and gives nothing while a needed setting is
 * missing; the two hosts that need no settings go on to preset, which throws for the kinds that
 * do. Both build on the UploadHosts handed in, by default the one made from the macros below. The
 * finished target answers by its kind which names and sizes the host takes; no upload is started
 * here.
 */
#include "backend/files/upload_target.h"

#include "backend/settings/prefs_store.h"
#include "core/runtime/errors.h"

#ifndef LARKWING_UPLOAD_CATBOX_HOST
#define LARKWING_UPLOAD_CATBOX_HOST "catbox.moe"
#endif
#ifndef LARKWING_UPLOAD_NULLPOINTER_HOST
#define LARKWING_UPLOAD_NULLPOINTER_HOST "0x0.st"
#endif
#ifndef LARKWING_UPLOAD_IMAGEBAN_HOST
#define LARKWING_UPLOAD_IMAGEBAN_HOST "api.imageban.ru"
#endif
#ifndef LARKWING_UPLOAD_POSTIMAGES_HOST
#define LARKWING_UPLOAD_POSTIMAGES_HOST "api.postimage.org"
#endif
#ifndef LARKWING_UPLOAD_CATBOX_NAME
// The shown names are set apart from the addresses because the two can differ: imageban is reached
// at its "api." host but shown without that prefix.
#define LARKWING_UPLOAD_CATBOX_NAME "catbox.moe"
#endif
#ifndef LARKWING_UPLOAD_NULLPOINTER_NAME
#define LARKWING_UPLOAD_NULLPOINTER_NAME "0x0.st"
#endif
#ifndef LARKWING_UPLOAD_IMAGEBAN_NAME
#define LARKWING_UPLOAD_IMAGEBAN_NAME "imageban.ru"
#endif
#ifndef LARKWING_UPLOAD_POSTIMAGES_NAME
#define LARKWING_UPLOAD_POSTIMAGES_NAME "postimages.org"
#endif
#ifndef LARKWING_UPLOAD_POSTIMAGES_O
#define LARKWING_UPLOAD_POSTIMAGES_O ""
#endif
#ifndef LARKWING_UPLOAD_POSTIMAGES_M
#define LARKWING_UPLOAD_POSTIMAGES_M ""
#endif

namespace lw {

namespace {
namespace upload_target_detail {

// Joins by plain concatenation, not by URL resolution: the base must not end in "/" and the path
// brings its own. An empty path leaves the base as it is.
QUrl endpointOf(const QString& base, const char* path) {
  return QUrl(base + QLatin1String(path));
}

QString nameOf(UploadHostKind kind, const UploadHosts& hosts, const QUrl& endpoint) {
  switch (kind) {
    case UploadHostKind::catbox:
      return hosts.catboxName;
    case UploadHostKind::nullPointer:
      return hosts.nullPointerName;
    case UploadHostKind::imageban:
      return hosts.imagebanName;
    case UploadHostKind::postimages:
      return hosts.postimagesName;
    case UploadHostKind::custom:
      break;
  }
  // Reached for a custom target, which is shown by its host alone, without scheme, port or path.
  return endpoint.host();
}

}  // namespace upload_target_detail
}  // namespace

using namespace upload_target_detail;

const UploadHosts& UploadHosts::configured() {
  // Built on the first call and kept until the program ends, so the reference may be held and may
  // serve as a default argument.
  static const UploadHosts hosts{
      .catbox = QStringLiteral("https://" LARKWING_UPLOAD_CATBOX_HOST),
      .nullPointer = QStringLiteral("https://" LARKWING_UPLOAD_NULLPOINTER_HOST),
      .imageban = QStringLiteral("https://" LARKWING_UPLOAD_IMAGEBAN_HOST),
      .postimages = QStringLiteral("https://" LARKWING_UPLOAD_POSTIMAGES_HOST),
      .catboxName = QStringLiteral(LARKWING_UPLOAD_CATBOX_NAME),
      .nullPointerName = QStringLiteral(LARKWING_UPLOAD_NULLPOINTER_NAME),
      .imagebanName = QStringLiteral(LARKWING_UPLOAD_IMAGEBAN_NAME),
      .postimagesName = QStringLiteral(LARKWING_UPLOAD_POSTIMAGES_NAME),
      .postimagesO = QStringLiteral(LARKWING_UPLOAD_POSTIMAGES_O),
      .postimagesM = QStringLiteral(LARKWING_UPLOAD_POSTIMAGES_M),
  };
  return hosts;
}

// Members are initialised in the order of their declaration, and nameOf reads _endpoint because
// the parameter has been moved from by then; _endpoint must therefore stay declared before
// _displayName. What is needed of hosts is copied, so hosts need not outlive the target.
UploadTarget::UploadTarget(UploadHostKind kind, QUrl endpoint, std::optional<QString> authorization,
                           std::optional<QString> key, const UploadHosts& hosts)
    : _kind(kind),
      _endpoint(std::move(endpoint)),
      _authorization(std::move(authorization)),
      _key(std::move(key)),
      _displayName(nameOf(kind, hosts, _endpoint)),
      _o(hosts.postimagesO),
      _m(hosts.postimagesM) {}

std::optional<UploadTarget> UploadTarget::fromPrefs(const PrefsStore& prefs,
                                                    const UploadHosts& hosts) {
  const UploadHostKind kind = prefs.uploadHost();
  switch (kind) {
    case UploadHostKind::custom: {
      const QUrl url(prefs.uploadCustomUrl().trimmed(), QUrl::StrictMode);
      // A URL can be valid without a host, so that is tested separately. QUrl gives the scheme in
      // lower case, so "HTTPS" typed in capitals passes too.
      if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty()) return std::nullopt;
      return UploadTarget(kind, url, std::nullopt, std::nullopt, hosts);
    }
    case UploadHostKind::imageban: {
      const QString secret = prefs.uploadImagebanSecretKey().trimmed();
      const QString clientId = prefs.uploadImagebanClientId().trimmed();
      QString authorization;
      // The secret key wins when both are set; the client id serves only without it. The two need
      // different prefixes in the header. Both were trimmed, so a field of blanks counts as empty.
      if (!secret.isEmpty()) {
        authorization = QStringLiteral("Bearer ") + secret;
      } else if (!clientId.isEmpty()) {
        authorization = QStringLiteral("TOKEN ") + clientId;
      } else {
        return std::nullopt;
      }
      return UploadTarget(kind, endpointOf(hosts.imageban, "/v1"), authorization, std::nullopt,
                          hosts);
    }
    case UploadHostKind::postimages: {
      const QString key = prefs.uploadPostimagesApiKey().trimmed();
      if (key.isEmpty()) return std::nullopt;
      // The postimages key travels as a form field, so it goes into key and the authorization
      // stays empty.
      return UploadTarget(kind, endpointOf(hosts.postimages, "/1/upload"), std::nullopt, key,
                          hosts);
    }
    case UploadHostKind::catbox:
    case UploadHostKind::nullPointer:
      break;
  }
  // Only catbox and nullPointer come this far, so the exceptions in preset are not met from here.
  return preset(kind, hosts);
}

UploadTarget UploadTarget::preset(UploadHostKind kind, const UploadHosts& hosts) {
  switch (kind) {
    case UploadHostKind::catbox:
      return UploadTarget(kind, endpointOf(hosts.catbox, "/user/api.php"), std::nullopt,
                          std::nullopt, hosts);
    case UploadHostKind::nullPointer:
      return UploadTarget(kind, endpointOf(hosts.nullPointer, ""), std::nullopt, std::nullopt,
                          hosts);
    case UploadHostKind::imageban:
      throw ArgumentError(QStringLiteral("imageban target takes its keys from prefs"));
    case UploadHostKind::postimages:
      throw ArgumentError(QStringLiteral("postimages target takes its key from prefs"));
    case UploadHostKind::custom:
      break;
  }
  throw ArgumentError(QStringLiteral("custom target takes its endpoint from prefs"));
}

QString UploadTarget::displayName() const {
  return _displayName;
}

std::optional<qint64> UploadTarget::sizeLimit() const {
  switch (_kind) {
    case UploadHostKind::catbox:
      return 200000000;  // decimal, not 200 MiB
    case UploadHostKind::nullPointer:
      // 512 × 1024 × 1024; the two limits below are 10 and 32 times 1024 × 1024.
      return 536870912;
    case UploadHostKind::imageban:
      return 10485760;
    case UploadHostKind::postimages:
      return 33554432;
    case UploadHostKind::custom:
      break;
  }
  return std::nullopt;
}

// Judges by the name alone, not by the content. The text after the last dot counts: "a.txt.PNG"
// passes, while "photo" and "photo." are refused.
bool UploadTarget::acceptsFile(const QString& fileName) const {
  if (_kind != UploadHostKind::imageban && _kind != UploadHostKind::postimages) return true;
  const qsizetype dot = fileName.lastIndexOf(u'.');
  if (dot < 0) return false;
  const QString ext = fileName.mid(dot + 1).toLower();
  return ext == u"jpg" || ext == u"jpeg" || ext == u"png" || ext == u"gif";
}

// The display name and the postimages client values are left out: targets made from different
// UploadHosts are equal when kind, endpoint and credentials agree.
bool UploadTarget::operator==(const UploadTarget& other) const {
  return _kind == other._kind && _endpoint == other._endpoint &&
         _authorization == other._authorization && _key == other._key;
}

}  // namespace lw
