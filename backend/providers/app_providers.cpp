#include "backend/providers/app_providers.h"

#include <QDesktopServices>

#include "sync/background_sync.h"

namespace lw {

const Provider<std::shared_ptr<PrefsStore>> prefsProvider{
    QString(), [](Ref&) { return std::make_shared<PrefsStore>(); }};

const Provider<bool> backgroundSyncSupportedProvider{QString(),
                                                     [](Ref&) { return kBackgroundSyncSupported; }};

namespace {
namespace app_providers_detail {

// QDesktopServices reports a platform failure as false; it throws nothing of its own.
QCoro::Task<bool> openWithPlatform(QUrl url) {
  co_return QDesktopServices::openUrl(url);
}

}  // namespace app_providers_detail
}  // namespace

const Provider<UrlLauncher> urlLauncherProvider{
    QString(), [](Ref&) { return UrlLauncher(app_providers_detail::openWithPlatform); }};

}  // namespace lw
