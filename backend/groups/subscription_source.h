// Where the subscriptions screen's list of areas comes from, which ticks start set, and what
// applying the ticks does, for each kind of server.
//
//   SubscriptionEntry, SubscriptionCatalogue   one area / folder / newsgroup, and the list
//   SubscriptionChanges, SubscriptionApplyReport  what the screen applies, and the outcome
//   SubscriptionScreenLink                     what a source needs of the screen that drives it
//   SubscriptionSource                         the interface the screen talks to
//   AreafixSubscriptionSource                  FTN: the newest robot reply in the netmail (or
//                                              the reply opened from the reader, or the local
//                                              echoes); applying queues +TAG/-TAG
//   CatalogueSubscriptionSource                IMAP folders and NNTP newsgroups fetched live;
//                                              applying only creates and deletes local groups
#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "backend/groups/areafix_flows.h"
#include "backend/groups/group_delete_flow.h"
#include "backend/providers/catalog_providers.h"
#include "core/model/records.h"
#include "ftn/areafix_dialects/areafix_reply.h"
#include "ftn/areafix_dialects/areafix_reply_view.h"
#include "imap/folder_catalog.h"
#include "imap/namespace.h"

namespace lw {

struct AppStorage;
class AppLocalizations;
class SyncStateStore;

struct SubscriptionEntry {
  QString key;   // the tag, the full folder path, the newsgroup name: the local group's name
  QString name;  // what is shown
  std::optional<QStringList> segments;  // IMAP only: where the tree files it
  QString description;
  std::optional<AreafixAreaStatus> areafixStatus;  // FTN entries read from a reply
  std::optional<qint64> count;                     // NNTP only
  bool countEstimated = false;
  bool operator==(const SubscriptionEntry&) const = default;
};

struct SubscriptionCatalogue {
  QList<SubscriptionEntry> entries;
  bool replaceDescriptions = true;
  QMap<QString, QString> descriptions;
  std::optional<QDateTime> replyDate;
  bool partial = false;
  bool localOnly = false;
  QStringList otherLines;
  bool operator==(const SubscriptionCatalogue&) const = default;
};

struct SubscriptionChanges {
  QStringList subscribe;
  QStringList unsubscribe;  // FTN only
  QStringList create;       // FTN only
  QList<Group> remove;      // local groups to delete (the user agreed)
  QMap<QString, QString> descriptions;
};

struct SubscriptionApplyReport {
  int created = 0;
  int subscribed = 0;
  int unsubscribed = 0;
  GroupDeleteReport deleteReport;
  int deleted = 0;  // groups the changes asked to delete
  QMap<QString, QString> failures;
  std::optional<QString> error;
};

// The screen as a source sees it; every member may be empty.
struct SubscriptionScreenLink {
  // Whether the screen is still shown.
  std::function<bool()> shown;
  // The screen's message area.
  AreafixShow show;
  // Deletes groups the user agreed to delete (deleteGroupsConfirmed without the outcome text).
  std::function<QCoro::Task<GroupDeleteReport>(QList<Group>)> deleteGroups;
};

class SubscriptionSource {
 public:
  virtual ~SubscriptionSource() = default;
  virtual ServerKind kind() const = 0;
  virtual QCoro::Task<SubscriptionCatalogue> load() = 0;
  // Asks for a fresh list; the answer may come much later.
  virtual QCoro::Task<> refresh(SubscriptionScreenLink link) = 0;
  virtual bool canRefresh() const = 0;
  // Whether unsubscribes are confirmed first, offering to delete the local groups.
  virtual bool confirmsRemoval() const = 0;
  // The first tick, given whether a local echo group of the entry's key exists.
  virtual bool initiallyChecked(const SubscriptionEntry& entry, bool subscribed) const = 0;
  virtual QCoro::Task<SubscriptionApplyReport> apply(SubscriptionScreenLink link,
                                                     SubscriptionChanges changes) = 0;
};

// The clues an areafix reply's FTN extras give its parser (PID, TID, Via, tearline); none
// without extras.
std::optional<AreafixReplyKludges> areafixReplyKludgesOf(
    const std::optional<FtnMessageExtras>& extras);

// The netmail scan reads at most this many of the newest netmails.
inline constexpr int kAreafixScanLimit = 100;

class AreafixSubscriptionSource : public SubscriptionSource,
                                  public std::enable_shared_from_this<AreafixSubscriptionSource> {
 public:
  // `capture` reads the services an apply or a refresh keeps (captureAreafixServices); the
  // texts must outlive the source. With `preloaded` the list is that reply's.
  AreafixSubscriptionSource(ServerConfig config, std::shared_ptr<AppStorage> storage,
                            const AppLocalizations& texts, std::function<AreafixServices()> capture,
                            std::optional<QList<AreafixEntry>> preloaded = std::nullopt,
                            QStringList otherLines = {}, QMap<QString, QString> descriptions = {});

  ServerKind kind() const override { return ServerKind::ftn; }
  QCoro::Task<SubscriptionCatalogue> load() override;
  QCoro::Task<> refresh(SubscriptionScreenLink link) override;
  bool canRefresh() const override { return !_preloaded.has_value(); }
  bool confirmsRemoval() const override { return !_preloaded.has_value(); }
  bool initiallyChecked(const SubscriptionEntry& entry, bool subscribed) const override;
  QCoro::Task<SubscriptionApplyReport> apply(SubscriptionScreenLink link,
                                             SubscriptionChanges changes) override;

 private:
  ServerConfig _config;
  std::shared_ptr<AppStorage> _storage;
  const AppLocalizations* _texts;
  std::function<AreafixServices()> _capture;
  std::optional<QList<AreafixEntry>> _preloaded;
  QStringList _otherLines;
  QMap<QString, QString> _descriptions;
};

// The newest usable robot reply among the newest 100 messages of the server's "Netmail" group,
// a full list before a partial one; a message counts only when it is a robot's reply by its
// sender or subject and its sender's FTN address is the uplink's. Without one: the local echoes.
// Answers to commands newer than the full list chosen set the statuses of the areas they name
// in it (the newest answer for an area wins); they never stand for the list themselves.
QCoro::Task<SubscriptionCatalogue> scanNetmailCatalogue(std::shared_ptr<AppStorage> storage,
                                                        ServerConfig config);
// The server's echo groups, sorted by their upper-cased names.
QCoro::Task<SubscriptionCatalogue> localEchoesCatalogue(std::shared_ptr<GroupRepository> groups,
                                                        qint64 serverId);

using SubscriptionFetch = std::function<QCoro::Task<QList<SubscriptionEntry>>(ServerConfig)>;

class CatalogueSubscriptionSource : public SubscriptionSource {
 public:
  CatalogueSubscriptionSource(ServerKind kind, ServerConfig config,
                              std::shared_ptr<GroupRepository> groups, SubscriptionFetch fetch);

  // Folders through the fetcher with the stored layout; a layout the server supplied that
  // differs from the stored one is stored under "imapNamespace" first.
  static std::shared_ptr<CatalogueSubscriptionSource> imap(
      ImapFolderCatalogFetch fetcher, std::shared_ptr<GroupRepository> groups, ServerConfig config,
      std::shared_ptr<SyncStateStore> syncState);
  static std::shared_ptr<CatalogueSubscriptionSource> nntp(NewsgroupCatalogFetch fetcher,
                                                           std::shared_ptr<GroupRepository> groups,
                                                           ServerConfig config);

  ServerKind kind() const override { return _kind; }
  QCoro::Task<SubscriptionCatalogue> load() override;
  QCoro::Task<> refresh(SubscriptionScreenLink) override { co_return; }
  bool canRefresh() const override { return false; }
  bool confirmsRemoval() const override { return false; }
  bool initiallyChecked(const SubscriptionEntry&, bool subscribed) const override {
    return subscribed;
  }
  QCoro::Task<SubscriptionApplyReport> apply(SubscriptionScreenLink link,
                                             SubscriptionChanges changes) override;

 private:
  ServerKind _kind;
  ServerConfig _config;
  std::shared_ptr<GroupRepository> _groups;
  SubscriptionFetch _fetch;
};

// The entries of an IMAP folder catalogue: keyed by the path, named without the namespace prefix
// (the whole path under Synchronet), with the layout's segments.
QList<SubscriptionEntry> imapFolderEntries(const ImapFolderCatalogue& catalogue);
QList<SubscriptionEntry> newsgroupEntries(const QList<NewsgroupInfo>& groups);

}  // namespace lw
