/*
 * Turns the answers of the welcome wizard into a stored server. While the user types,
 * welcomeStepError() checks one step at a time, and the preview, warning and review functions
 * tolerate texts that do not parse yet. welcomePointSetup() is stricter and needs a boss address
 * that parses, plus an own address outside point mode. WelcomeFinish::run() then stores the result
 * through the functions made by welcomeServicesOf(), and remembers the server id so that a
 * repeated run updates the same server.
 */
#include "backend/servers/welcome_flow.h"

#include <limits>

#include "backend/app_backend.h"
#include "backend/app_storage.h"
#include "backend/compose/compose_service_provider.h"
#include "backend/groups/special_groups.h"
#include "backend/l10n/app_localizations.h"
#include "backend/providers/app_providers.h"
#include "backend/settings/prefs_store.h"
#include "backend/sync/new_mail_notification.h"
#include "core/compose/compose_service.h"
#include "sync/sync_engine.h"

namespace lw {

namespace {
namespace welcome_flow_detail {

std::optional<FtnAddress> bossOf(const WelcomeAnswers& a) {
  return FtnAddress::tryParse(a.bossAddress.trimmed());
}

// The robot command that asks for the area list.
QStringList areaListCommands() {
  return {QStringLiteral("%LIST")};
}

}  // namespace welcome_flow_detail
}  // namespace

std::optional<FtnAddress> welcomePreviewAddress(const WelcomeAnswers& a) {
  const std::optional<FtnAddress> boss = welcome_flow_detail::bossOf(a);
  switch (a.mode) {
    case WelcomeIdentityMode::point: {
      // The point number is added to a node address, so a boss address that already has a point
      // gives no preview. For example, boss 2:500/10 with point 7 gives 2:500/10.7.
      if (!boss || boss->hasPoint()) return std::nullopt;
      const std::optional<qint64> point = parseFormInteger(a.pointNumber.trimmed());
      // The upper bound keeps the cast to int below from changing the number.
      if (!point || *point <= 0 || *point > std::numeric_limits<int>::max()) return std::nullopt;
      FtnAddress b = *boss;
      return FtnAddress(b.zone(), b.net(), b.node(), int(*point), b.domain());
    }
    case WelcomeIdentityMode::node: {
      const std::optional<FtnAddress> own = FtnAddress::tryParse(a.ownAddress.trimmed());
      // A node address must not carry a point; the full-address mode below accepts one with or
      // without it.
      if (!own || own->hasPoint()) return std::nullopt;
      return inheritUplinkDomain(*own, boss);
    }
    case WelcomeIdentityMode::fullAddress: {
      const std::optional<FtnAddress> own = FtnAddress::tryParse(a.ownAddress.trimmed());
      if (!own) return std::nullopt;
      return inheritUplinkDomain(*own, boss);
    }
  }
  return std::nullopt;
}

std::optional<QString> welcomeZoneWarning(const WelcomeAnswers& a, const AppLocalizations& t) {
  const std::optional<FtnAddress> preview = welcomePreviewAddress(a);
  // No warning while the address is incomplete, when a domain already tells the network, or when
  // there is no zone to judge.
  if (!preview || preview->domain() || !preview->zone()) return std::nullopt;
  const int zone = *preview->zone();
  // Zone 2 without a domain passes; zone 21 without one gets the warning.
  if (zone >= 1 && zone <= 6) return std::nullopt;
  return t.welcomeOthernetNoDomainWarning(zone);
}

bool welcomeShowsReuseWarning(const WelcomeAnswers& a) {
  // True when the long session password has no separate packet password beside it: 9 characters
  // with `distinctPkt` off, or with it on and the field still empty.
  return a.password.size() > 8 && (!a.distinctPkt || a.pktPassword.isEmpty());
}

// Returns the first error in the order of the checks, so a bad host stays unreported until the
// boss address is right. Steps without a case have no rules.
std::optional<QString> welcomeStepError(const WelcomeAnswers& a, int step,
                                        const AppLocalizations& t) {
  switch (step) {
    case 1:
      if (auto e = validateBossAddress(t)(a.bossAddress)) return e;
      if (auto e = validateHost(t)(a.host)) return e;
      return validatePort(t)(a.port);
    case 2: {
      std::optional<QString> e;
      switch (a.mode) {
        case WelcomeIdentityMode::point:
          e = validatePointNumber(t)(a.pointNumber);
          break;
        case WelcomeIdentityMode::node:
          e = validateNodeAddress(t)(a.ownAddress);
          break;
        case WelcomeIdentityMode::fullAddress:
          e = validateOwnAddress(t)(a.ownAddress);
          break;
      }
      if (e) return e;
      return validateAkas(t)(a.akas);
    }
    case 3:
      // The length counts only while a separate packet password is chosen, since
      // welcomePointSetup() ignores the text otherwise.
      if (a.distinctPkt && a.pktPassword.size() > 8) return t.serverEditPktPasswordTooLong();
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

QString welcomeReviewHost(const WelcomeAnswers& a) {
  const std::optional<qint64> port = parseFormInteger(a.port.trimmed());
  // A blank, unreadable or out-of-range port falls back to the default port in the review.
  const bool fits = port && *port >= 0 && *port <= std::numeric_limits<int>::max();
  return hostPort(a.host.trimmed(), fits ? int(*port) : kWelcomeDefaultPort);
}

PointSetup welcomePointSetup(const WelcomeAnswers& a) {
  PointSetup s;
  // Set first, because both branches below derive the own address from it.
  s.bossAddress = FtnAddress::parse(a.bossAddress.trimmed());
  if (a.mode == WelcomeIdentityMode::point) {
    const std::optional<qint64> point = parseFormInteger(a.pointNumber.trimmed());
    const FtnAddress& b = s.bossAddress;
    s.ownAddress = FtnAddress(b.zone(), b.net(), b.node(), int(point.value_or(0)), b.domain());
  } else {
    s.ownAddress = inheritUplinkDomain(FtnAddress::parse(a.ownAddress.trimmed()), s.bossAddress);
  }
  s.akas = parseAkas(a.akas);
  s.host = a.host;
  const std::optional<qint64> port = parseFormInteger(a.port.trimmed());
  // Otherwise `s.port` keeps the default that PointSetup gives it.
  if (port && *port >= 0 && *port <= std::numeric_limits<int>::max()) s.port = int(*port);
  s.userName = a.userName;
  s.serverName = a.serverName;
  s.charset = a.charset;
  s.password = a.password;
  // A text left over from an option that was switched off again is not copied.
  if (a.distinctPkt) s.pktPassword = a.pktPassword;
  if (a.distinctAreafix) s.areafixPassword = a.areafixPassword;
  return s;
}

WelcomeServices welcomeServicesOf(ProviderContainer& scope) {
  // The lambdas hold this plain pointer, so the scope must outlive every call made through the
  // returned services.
  ProviderContainer* s = &scope;
  WelcomeServices out;
  out.upsertServer = [s](ServerConfig config) -> QCoro::Task<qint64> {
    // The shared pointer lives in the coroutine frame and keeps the storage alive while the upsert
    // is suspended.
    const std::shared_ptr<AppStorage> storage = s->read(storageProvider);
    QCoro::Task<qint64> upsert = storage->servers->upsert(std::move(config));
    const qint64 id = co_await std::move(upsert);
    co_return id;
  };
  out.ensureSpecialGroups = [s](qint64 id) -> QCoro::Task<> {
    const std::shared_ptr<AppStorage> storage = s->read(storageProvider);
    co_await ensureSpecialGroups(*storage->groups, id, ServerKind::ftn);
  };
  out.setOnboardingDone = [s]() -> QCoro::Task<> {
    const std::shared_ptr<PrefsStore> prefs = s->read(prefsProvider);
    co_await prefs->setOnboardingDone();
  };
  // The function is left empty when there is no compose service, and run() tests for that before
  // calling it. `enqueueSync` works the same way.
  if (s->read(composeServiceProvider)) {
    out.queueAreafix = [s](qint64 id, QStringList commands) -> QCoro::Task<> {
      const std::shared_ptr<ComposeService> compose = s->read(composeServiceProvider);
      // Read anew at call time, as the service may have gone since the check above.
      if (!compose) co_return;
      AreafixRequest request;
      request.commands = std::move(commands);
      QCoro::Task<> queued = compose->queueAreafix(id, std::move(request));
      co_await std::move(queued);
    };
  }
  if (s->read(syncEngineProvider)) {
    out.enqueueSync = [s](qint64 id) -> QCoro::Task<> {
      const std::shared_ptr<SyncEngine> engine = s->read(syncEngineProvider);
      if (!engine) co_return;
      auto enqueueing = engine->enqueue(id);
      co_await enqueueing;
    };
  }
  out.setNotificationsEnabled = [s]() -> QCoro::Task<> {
    const std::shared_ptr<PrefsStore> prefs = s->read(prefsProvider);
    co_await prefs->setNotificationsEnabled(true);
  };
  out.requestNotificationPermission = []() -> QCoro::Task<> {
    co_await requestNotificationPermission();
  };
  return out;
}

// `answers` is taken by value because it is read after suspensions, while `texts` is used only
// before the first co_await.
QCoro::Task<qint64> WelcomeFinish::run(WelcomeAnswers answers, const AppLocalizations& texts) {
  ServerConfig config = welcomePointSetup(answers).toServerConfig(texts);
  // A retry after a later failure updates the server stored before (invariant 1).
  if (_storedId) {
    ServerConfig::Fields f = config.fields();
    f.id = *_storedId;
    config = ServerConfig(std::move(f));
  }
  QCoro::Task<qint64> upsert = _services.upsertServer(std::move(config));
  const qint64 id = co_await std::move(upsert);
  // Stored before the next step can throw; otherwise a retry would insert a second server.
  _storedId = id;
  co_await _services.ensureSpecialGroups(id);
  // Set only once the server and its groups exist, so a failure before this point does not mark
  // the set-up as done.
  co_await _services.setOnboardingDone();
  if (answers.requestAreaList && _services.queueAreafix) {
    try {
      QCoro::Task<> queued = _services.queueAreafix(id, welcome_flow_detail::areaListCommands());
      co_await std::move(queued);
    } catch (...) {
      // A failed area-list request does not stop the set-up.
    }
  }
  // Unlike the area-list request, a failure here reaches the caller, and the notification steps
  // are then skipped.
  if (answers.syncNow && _services.enqueueSync) co_await _services.enqueueSync(id);
  if (answers.notify) {
    co_await _services.setNotificationsEnabled();
    try {
      co_await _services.requestNotificationPermission();
    } catch (...) {
      // Nor does a refused permission request.
    }
  }
  co_return id;
}

}  // namespace lw
