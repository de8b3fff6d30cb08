// The server editor's two actions over the repositories and the settings: saving the form as a
// server (with its special groups) and deleting a stored server with everything that points to
// it. The screen is reached through ServerEditScreen, so no widget is needed here.
//
// States of ServerEditActions
//   idle     nothing runs; save() and remove() may start.
//   saving   from the moment save() starts storing until the screen closes or a failure is
//            shown; the save and delete buttons are disabled and the unsaved-changes guard
//            counts as busy.
//   Events: save() moves idle -> saving after validation and the expiry question; a failure
//   moves saving -> idle (while the screen is shown); closing the screen ends it. remove() never
//   sets saving.
// Invariants
//   1. The snapshot of the model is never renewed here: after a failed save the form stays dirty.
//   2. Once the upsert returned an id, the model carries it (ServerEditModel invariant 3), so a
//      retried save updates that server instead of inserting a second one.
//   3. A server is deleted only while no exchange of it runs: neither queued or running in the
//      engine, nor holding the server's lease; the deletion itself holds that lease.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "backend/providers/provider_registry.h"
#include "backend/servers/server_edit_model.h"
#include "sync/sync_status_db.h"

namespace lw {

class AppLocalizations;

// What the actions need of the editor screen.
class ServerEditScreen {
 public:
  virtual ~ServerEditScreen() = default;
  // The shared confirmation dialog; true only when the confirm button was pressed.
  virtual QCoro::Task<bool> confirm(QString confirmLabel, QString title, QString body) = 0;
  // Whether the screen is still shown (checked after every wait).
  virtual bool isShown() const = 0;
  // Shows the first error of each failing field under it.
  virtual void showFieldErrors(const QList<std::pair<EditField, QString>>& errors) = 0;
  // Pops the route or desktop dialog, back to where the user came from.
  virtual void close() = 0;
  // Goes to "/", the server list.
  virtual void goToServerList() = 0;
  virtual void showSnack(QString text) = 0;
};

// How the deletion learns that an exchange of the server runs: serverExchangeGuardProvider gives
// `isSyncing` from the open backend's engine and `statusDb` its status database with the leases.
// Without a backend nothing is refused and no lease is taken.
struct ServerExchangeGuard {
  std::function<bool(qint64 serverId)> isSyncing;
  std::optional<SyncStatusDb> statusDb;
};
extern const Provider<ServerExchangeGuard> serverExchangeGuardProvider;

class ServerEditActions {
 public:
  // The scope, model, screen and texts must outlive every action started.
  ServerEditActions(ProviderContainer& scope, ServerEditModel& model, ServerEditScreen& screen,
                    const AppLocalizations& texts);

  bool saving() const { return _saving; }
  // The texts of what the actions show from now on (another language); they must outlive every
  // action started.
  void setTexts(const AppLocalizations& texts) { _texts = &texts; }

  // Validates the shown fields, asks before expiry is first switched on, stores the server,
  // makes sure it has its special groups and closes the screen. A failure of storing shows
  // "Could not save: <error>" and keeps the form as it is.
  QCoro::Task<> save();

  // Asks, then deletes the stored server and cleans up the launch target and its group-list
  // settings, rescores with the score rules of its filter groups and goes to the server list.
  // While the server's exchange runs it shows groupSettingsPurgeBusy and deletes nothing. Other
  // failures end it at their step and reach the caller.
  QCoro::Task<> remove();

 private:
  ProviderContainer& _scope;
  ServerEditModel& _model;
  ServerEditScreen& _screen;
  const AppLocalizations* _texts;
  bool _saving = false;
};

}  // namespace lw
