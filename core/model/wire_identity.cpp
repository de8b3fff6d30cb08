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
  return QSysInfo::kernelType();
#endif
}

}  // namespace wire_identity_detail
}  // namespace

QString wireUserAgent() {
  return QStringLiteral("LarkwingZireze/0.1.20+102 (") + wire_identity_detail::platformName() +
         u')';
}

QString wireViaIdent() {
  return QStringLiteral("LarkwingZireze 0.1.20+102");
}

QString wireSystemName() {
  return QStringLiteral("LarkwingZireze");
}

}  // namespace lw
