// The welcome wizard without widgets: the answers of its five steps, the address preview, the
// gate of each step, the review's host text and the finish that stores the new point account.
//
// States of WelcomeFinish
//   idle       nothing stored yet; run() may start.
//   stored     an upsert returned an id; a later run() updates that server (never a second one).
//   Events: run() stores the server, makes its special groups, sets "onboarding_done", queues
//   %LIST, enqueues the first exchange and turns on notifications, in this order; a failure of
//   any step but the two ignored ones (the %LIST request, the permission) reaches the caller.
// Invariants
//   1. Once the upsert returned an id, every later run() upserts with that id.
//   2. The %LIST request is queued before the exchange is enqueued, so the first exchange
//      carries it.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "backend/servers/point_setup.h"
#include "core/model/ftn_address.h"
#include "core/model/records.h"

namespace lw {

class AppLocalizations;
class ProviderContainer;

enum class WelcomeIdentityMode { point, node, fullAddress };

inline constexpr int kWelcomeStepCount = 5;
inline constexpr int kWelcomeDefaultPort = 24554;

// What the user typed and chose; texts as typed.
struct WelcomeAnswers {
  QString bossAddress;
  QString host;
  QString port;
  QString pointNumber;
  // Shared by the node and the full-address forms.
  QString ownAddress;
  QString userName;
  QString akas;
  QString serverName;
  QString password;
  QString pktPassword;
  QString areafixPassword;
  QString charset = QStringLiteral("CP866");
  WelcomeIdentityMode mode = WelcomeIdentityMode::point;
  bool distinctPkt = false;
  bool distinctAreafix = false;
  bool requestAreaList = true;
  bool syncNow = true;
  bool notify = false;
};

// The address the answers give, as the identity step previews it; none while it cannot be told.
std::optional<FtnAddress> welcomePreviewAddress(const WelcomeAnswers& answers);
// The Fidonet-zone warning under the preview: a preview without domain in a zone outside 1..6.
std::optional<QString> welcomeZoneWarning(const WelcomeAnswers& answers,
                                          const AppLocalizations& texts);
// The session password is longer than 8 and no distinct packet password is given.
bool welcomeShowsReuseWarning(const WelcomeAnswers& answers);
// The gate of a step: the first field error that keeps it from being left; none for 0 and 4.
std::optional<QString> welcomeStepError(const WelcomeAnswers& answers, int step,
                                        const AppLocalizations& texts);
// The review's host: hostPort of the trimmed host and the port (24554 when it is no number).
QString welcomeReviewHost(const WelcomeAnswers& answers);
// The answers as PointSetup; fails with FormatError for an address that does not parse (the
// step gates come first).
PointSetup welcomePointSetup(const WelcomeAnswers& answers);

// What the finish needs of the program.
struct WelcomeServices {
  std::function<QCoro::Task<qint64>(ServerConfig)> upsertServer;
  std::function<QCoro::Task<>(qint64 serverId)> ensureSpecialGroups;
  std::function<QCoro::Task<>()> setOnboardingDone;
  // None without a compose service.
  std::function<QCoro::Task<>(qint64 serverId, QStringList commands)> queueAreafix;
  // None without a sync engine.
  std::function<QCoro::Task<>(qint64 serverId)> enqueueSync;
  std::function<QCoro::Task<>()> setNotificationsEnabled;
  std::function<QCoro::Task<>()> requestNotificationPermission;
  // The end of "Skip": the setting only.
};

// The services over the scope's storage, settings, compose service and sync engine.
WelcomeServices welcomeServicesOf(ProviderContainer& scope);

class WelcomeFinish {
 public:
  explicit WelcomeFinish(WelcomeServices services) : _services(std::move(services)) {}

  // Steps 5 to 11 of the finish; the id of the stored server.
  QCoro::Task<qint64> run(WelcomeAnswers answers, const AppLocalizations& texts);
  const std::optional<qint64>& storedId() const { return _storedId; }

 private:
  WelcomeServices _services;
  std::optional<qint64> _storedId;
};

}  // namespace lw
