/*
 * Composes the wire identities from one system name, version and build, so a change to any of
 * these reaches each form that contains it. The platform name appears only in the longer form.
 */
#include "core/model/wire_identity.h"

#include <QSysInfo>

namespace lw {

namespace {
namespace wire_identity_detail {

QString platformName() {
#if defined(Q_OS_WIN)
  return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
  return QStringLiteral("macOS");
#elif defined(Q_OS_LINUX)
  return QStringLiteral("Linux");
#else
  // Other systems give the kernel type Qt reports at run time.
  return QSysInfo::kernelType();
#endif
}

}  // namespace wire_identity_detail
}  // namespace

QString appVersion() {
  return QString::fromLatin1(kAppVersion);
}

QString appWireIdent() {
  return wireSystemName() + u'/' + appVersion() + u'+' + QString::number(kAppBuild) +
         QStringLiteral(" (") + wire_identity_detail::platformName() + u')';
}

QString wireUserAgent() {
  return appWireIdent();
}

QString wireViaIdent() {
  // A space follows the name here, where appWireIdent puts a slash.
  return wireSystemName() + u' ' + appVersion() + u'+' + QString::number(kAppBuild);
}

QString wireSystemName() {
  return QStringLiteral("LarkwingZireze");
}

}  // namespace lw
