// Text and images that other applications share with the program become new messages in an
// echo area. The ShareIntentBinder lives beside the application's root view: after the first
// frame, and whenever the host says "shared", it drains the share channel one piece at a time;
// each piece asks for the server (when there are several) and the echo area (the last choice
// preselected and remembered), prepares a draft with the text, a subject fitted to the FTN
// subject field and, for an image, the image to attach, and opens the composer.
//
//   shareChannelProvider        the channel to the native host (this desktop: one on which
//                               nothing ever waits)
//   shareComposerOpenerProvider opens the composer on a draft, with a file to attach or none
#pragma once

#include <QDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/desktop/docked_compose.h"
#include "backend/files/shared_content.h"
#include "backend/providers/provider_registry.h"
#include "core/model/records.h"

class QLabel;
class QListWidget;
class QWidget;

namespace lw {

class ProviderContainer;
class Router;
class WidgetWatch;

extern const Provider<std::shared_ptr<ShareChannel>> shareChannelProvider;
using ShareComposerOpener = std::function<void(QWidget* context, const Draft& draft,
                                               std::optional<ComposeAttachment> attach)>;
extern const Provider<ShareComposerOpener> shareComposerOpenerProvider;

// Drains the channel around the root view; see ShareDrain for the consuming and again flags.
class ShareIntentBinder : public QObject {
  Q_OBJECT

 public:
  // Lives as long as `root`; flows open below `router`'s view.
  ShareIntentBinder(Router& router, QWidget* root, std::shared_ptr<ShareChannel> channel,
                    ProviderContainer& scope);
  ~ShareIntentBinder() override;

  bool consuming() const { return _drain->consuming(); }
  bool again() const { return _drain->again(); }
  // Starts a drain (a "shared" call does the same).
  void drainNow();

 private:
  QCoro::Task<bool> takeOne();
  bool shown() const;

  QPointer<Router> _router;
  QPointer<QWidget> _root;
  std::shared_ptr<ShareChannel> _channel;
  ProviderContainer& _scope;
  std::shared_ptr<ShareDrain> _drain;
};

// Places the binder beside the root view of start-up, with the channel of `scope`.
ShareIntentBinder* bindShareIntents(Router& router, QWidget* root, ProviderContainer& scope);

// The draft opened for shared text, or none.
QCoro::Task<std::optional<Draft>> handleSharedText(QWidget* context, ProviderContainer& scope,
                                                   std::optional<QString> subject, QString text);
// The draft opened for a shared image (and text), or none.
QCoro::Task<std::optional<Draft>> handleSharedImage(QWidget* context, ProviderContainer& scope,
                                                    QString imagePath,
                                                    std::optional<QString> subject,
                                                    std::optional<QString> text);
// The echo area to post into, or none.
QCoro::Task<std::optional<Group>> chooseShareTarget(QWidget* context, ProviderContainer& scope);
// The subject for the group's wire (loads the group's server).
QCoro::Task<QString> fitSharedSubjectToWire(ProviderContainer& scope, Group group, QString subject,
                                            QString body);

// The server question ("share-server-dialog"): the active servers by name, a check on the
// remembered one.
class ShareServerDialog : public QDialog {
  Q_OBJECT

 public:
  ShareServerDialog(const QList<ServerConfig>& servers, std::optional<qint64> remembered,
                    const QString& title, QWidget* parent = nullptr);
  QListWidget* list() const { return _list; }
  const std::optional<ServerConfig>& chosen() const { return _chosen; }

 private:
  QList<ServerConfig> _servers;
  QListWidget* _list;
  std::optional<ServerConfig> _chosen;
};

// The echo question ("share-group-dialog"): the echo areas of the server as they load, the
// preselected one first with a check; "No echo areas on this server yet" without any.
class ShareGroupDialog : public QDialog {
  Q_OBJECT

 public:
  ShareGroupDialog(ProviderContainer& scope, qint64 serverId, std::optional<qint64> preselected,
                   QWidget* parent = nullptr);
  QListWidget* list() const { return _list; }
  QLabel* emptyLabel() const { return _empty; }
  const QList<Group>& rows() const { return _rows; }
  const std::optional<Group>& chosen() const { return _chosen; }

 private:
  void showGroups(const QList<Group>& groups);

  std::optional<qint64> _preselected;
  WidgetWatch* _watch;
  QListWidget* _list;
  QLabel* _empty;
  QList<Group> _rows;
  std::optional<Group> _chosen;
};

}  // namespace lw
