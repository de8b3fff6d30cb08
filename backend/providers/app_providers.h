// The providers of the program's own state that need no opened backend.
//
//   prefsProvider                    the settings store; a store over an empty in-memory backend
//                                    until start-up overrides it with the store over the file
//   backgroundSyncSupportedProvider  false: the desktop has no background sync worker
//   urlLauncherProvider              opens an address with the platform's default handler and
//                                    answers whether that worked (tests override it)
#pragma once

#include <QCoro/QCoroTask>
#include <QUrl>
#include <functional>
#include <memory>

#include "backend/providers/provider_registry.h"
#include "backend/settings/prefs_store.h"

namespace lw {

extern const Provider<std::shared_ptr<PrefsStore>> prefsProvider;
extern const Provider<bool> backgroundSyncSupportedProvider;
using UrlLauncher = std::function<QCoro::Task<bool>(QUrl)>;
extern const Provider<UrlLauncher> urlLauncherProvider;

}  // namespace lw
