/*
 * Loads the list of areas, folders or newsgroups a server offers and carries out the changes the
 * user picked from it. For FTN the list is a preloaded reply, else the result of a scan through
 * the netmail for replies from the uplink's robot, else the local echoes; applying queues commands
 * to that robot. IMAP and NNTP share one class around a fetch function, and applying there touches
 * local groups only. Both apply methods delete groups through the screen's link, and only while
 * the screen is still shown. The coroutines take copies of the members they need, so that a wait
 * does not depend on the source.
 */
#include "backend/groups/subscription_source.h"

#include <QHash>
#include <algorithm>
#include <exception>

#include "backend/app_storage.h"
#include "backend/groups/group_descriptions.h"
#include "backend/l10n/app_localizations.h"
#include "core/model/message_types.h"
#include "core/ports/repositories.h"
#include "core/runtime/errors.h"
#include "core/runtime/off_thread.h"
#include "core/runtime/uncaught.h"
#include "core/text/text.h"
#include "ftn/areafix_dialects/areafix_reply_view.h"
#include "sync/sync_state_merge.h"

using namespace Qt::StringLiterals;

namespace lw {

namespace {
namespace subscription_source_detail {

// The tag serves as both key and name. Segments stay unset, so the tree files the area by its
// name.
SubscriptionEntry entryOf(const AreafixEntry& e) {
  return SubscriptionEntry{
      .key = e.area(), .name = e.area(), .description = e.detail(), .areafixStatus = e.status()};
}

QList<SubscriptionEntry> entriesOf(const QList<AreafixEntry>& entries) {
  QList<SubscriptionEntry> out;
  out.reserve(entries.size());
  for (const AreafixEntry& e : entries) out.append(entryOf(e));
  return out;
}

// Decides whether a reply may stand as the whole catalogue, which ends the netmail scan, or is
// only partial.
bool isFullList(const AreafixReplyView& view) {
  switch (view.replyClass()) {
    case AreafixReplyClass::list:
      return true;
    case AreafixReplyClass::unknown:
      // Commands answered in one reply (an area added, another removed) name only those areas.
      if (view.commandAnswer()) return false;
      // A reply of unknown class counts as full once one entry is not subscribed: one subscribed
      // and one available area make a full list, while two subscribed areas, or no entries, make a
      // partial one.
      return std::any_of(view.entries().cbegin(), view.entries().cend(), [](const AreafixEntry& e) {
        return e.status() != AreafixAreaStatus::subscribed;
      });
    default:
      return false;
  }
}

// A netmail worth reading: a robot's reply by sender or subject, from the uplink.
bool fromUplinkRobot(const MessageSummary& m, const std::optional<FtnAddress>& uplink) {
  if (!isAreafixReplyMessage(m.from().name(), false, m.subject())) return false;
  // Without a configured uplink, or with a sender that has no FTN address, no message qualifies,
  // and the scan ends with the local echoes.
  return uplink && m.from().ftn() && m.from().ftn()->matches(*uplink);
}

// The descriptions come from the robot itself, so they are marked to replace those already known.
SubscriptionCatalogue catalogueOf(const AreafixReplyView& view, const QDateTime& arrivedAt) {
  SubscriptionCatalogue c;
  c.entries = entriesOf(view.entries());
  c.replyDate = arrivedAt;
  c.partial = !isFullList(view);
  c.otherLines = view.otherLines();
  c.descriptions = view.descriptions();
  c.replaceDescriptions = true;
  return c;
}

// The statuses that answers to commands gave, by upper-case area tag; a newer answer's status
// stays when an older one names the same area.
void rememberAnswered(const AreafixReplyView& view, QHash<QString, AreafixAreaStatus>& answered) {
  if (!view.commandAnswer()) return;
  for (const AreafixEntry& e : view.entries()) {
    // Rejected and unknown statuses are not stored and leave the key free, so an older answer that
    // says subscribed or available can still fill it.
    if (e.status() != AreafixAreaStatus::subscribed && e.status() != AreafixAreaStatus::available)
      continue;
    const QString key = upperCase(e.area());
    // The first status stored wins. This gives the newest answer only because the scan passes the
    // replies newest first.
    if (!answered.contains(key)) answered.insert(key, e.status());
  }
}

// The catalogue of a list with the statuses of the areas that later answers named.
void applyAnswered(SubscriptionCatalogue& catalogue,
                   const QHash<QString, AreafixAreaStatus>& answered) {
  // Changes only areas the list already has; an answered area missing from the list is not added.
  // Both sides are upper-cased, so spelling differences in case do not matter.
  for (SubscriptionEntry& entry : catalogue.entries) {
    const auto it = answered.constFind(upperCase(entry.key));
    if (it != answered.cend()) entry.areafixStatus = *it;
  }
}

// The message's body parsed as a robot reply; none without a body. The dialect machinery is
// pure, so a long reply is read off the user-interface thread.
QCoro::Task<std::optional<AreafixReplyView>> readRobotReply(std::shared_ptr<AppStorage> storage,
                                                            MessageSummary message,
                                                            std::optional<quint32> productCode) {
  const std::optional<MessageBody> body = co_await storage->messages->getBody(message.id());
  if (!body) co_return std::nullopt;
  const QString text = body->body().text();
  const std::optional<AreafixReplyKludges> kludges = areafixReplyKludgesOf(body->extras());
  const QString fromName = message.from().name();
  const QString subject = message.subject();
  // Captures copies, not references, because the parse runs on another thread while this coroutine
  // is suspended.
  std::function<AreafixReplyView()> parse = [text, kludges, fromName, subject, productCode] {
    return parseAreafixReply(text, kludges, fromName, subject, productCode);
  };
  AreafixReplyView view = co_await offThread<AreafixReplyView>(std::move(parse));
  co_return view;
}

}  // namespace subscription_source_detail
}  // namespace

// A missing kludge or tearline becomes an empty string, while missing extras give no clues object
// at all.
std::optional<AreafixReplyKludges> areafixReplyKludgesOf(
    const std::optional<FtnMessageExtras>& extras) {
  if (!extras) return std::nullopt;
  AreafixReplyKludges k;
  k.pid = extras->kludge(QStringLiteral("PID")).value_or(QString());
  k.tid = extras->kludge(QStringLiteral("TID")).value_or(QString());
  k.via = extras->kludge(QStringLiteral("VIA")).value_or(QString());
  k.tearline = extras->tearline().value_or(QString());
  return k;
}

AreafixSubscriptionSource::AreafixSubscriptionSource(
    ServerConfig config, std::shared_ptr<AppStorage> storage, const AppLocalizations& texts,
    std::function<AreafixServices()> capture, std::optional<QList<AreafixEntry>> preloaded,
    QStringList otherLines, QMap<QString, QString> descriptions)
    : _config(std::move(config)),
      _storage(std::move(storage)),
      _texts(&texts),
      _capture(std::move(capture)),
      _preloaded(std::move(preloaded)),
      _otherLines(std::move(otherLines)),
      _descriptions(std::move(descriptions)) {}

// The robot's word outranks the local groups: an available area starts unticked even if its echo
// group exists, and a subscribed one starts ticked even without a group. Only an unknown or absent
// status falls back on the local group.
bool AreafixSubscriptionSource::initiallyChecked(const SubscriptionEntry& entry,
                                                 bool subscribed) const {
  if (!entry.areafixStatus) return subscribed;
  switch (*entry.areafixStatus) {
    case AreafixAreaStatus::subscribed:
      return true;
    case AreafixAreaStatus::available:
    case AreafixAreaStatus::rejected:
      return false;
    case AreafixAreaStatus::unknown:
      return subscribed;
  }
  return subscribed;
}

// A preloaded reply is used as it is, without reading the netmail. Its reply date stays unset and
// its partial flag false.
QCoro::Task<SubscriptionCatalogue> AreafixSubscriptionSource::load() {
  if (_preloaded) {
    SubscriptionCatalogue c;
    c.entries = subscription_source_detail::entriesOf(*_preloaded);
    c.descriptions = _descriptions;
    c.otherLines = _otherLines;
    // Descriptions of a preloaded reply do not ask to replace the known ones, unlike those from a
    // scanned reply.
    c.replaceDescriptions = false;
    co_return c;
  }
  co_return co_await scanNetmailCatalogue(_storage, _config);
}

QCoro::Task<SubscriptionCatalogue> scanNetmailCatalogue(std::shared_ptr<AppStorage> storage,
                                                        ServerConfig config) {
  const qint64 serverId = config.id();
  const QString netmailName = QStringLiteral("Netmail");
  auto finding = storage->groups->getByName(serverId, netmailName);
  const std::optional<Group> netmail = co_await finding;
  // A group that merely has this name but is of another kind is not scanned.
  if (!netmail || netmail->kind() != GroupKind::netmail) {
    co_return co_await localEchoesCatalogue(storage->groups, serverId);
  }
  const Page<MessageSummary> page = co_await storage->messages->getPage(
      netmail->id(), kAreafixScanLimit, MessageOrder::byArrival, std::nullopt, true);
  QList<MessageSummary> messages = page.items;
  // The steps below rely on newest first: the first partial reply kept is the newest, and the
  // answers gathered before a full list are the ones newer than it. Messages with equal arrival
  // times keep the page's order.
  std::stable_sort(messages.begin(), messages.end(),
                   [](const MessageSummary& a, const MessageSummary& b) {
                     return a.arrivedAt() > b.arrivedAt();
                   });
  std::optional<quint32> productCode;
  if (config.uplinkProductCode()) productCode = quint32(*config.uplinkProductCode());
  // Holds the newest partial reply as a fallback. The scan goes on after it, since an older full
  // list is preferred.
  std::optional<SubscriptionCatalogue> partial;
  // A command's answer changes the statuses of the areas it names; only a list is the catalogue.
  QHash<QString, AreafixAreaStatus> answered;
  for (const MessageSummary& m : messages) {
    if (!subscription_source_detail::fromUplinkRobot(m, config.uplink())) continue;
    // One reply per call: no locals of the read live in this loop's frame.
    const std::optional<AreafixReplyView> read =
        co_await subscription_source_detail::readRobotReply(storage, m, productCode);
    if (!read) continue;
    const AreafixReplyView& view = *read;
    // A reply without entries is skipped unless it states that the listing is empty; such a reply
    // still counts as a result.
    if (view.entries().isEmpty() && !view.emptyListing()) continue;
    if (subscription_source_detail::isFullList(view)) {
      SubscriptionCatalogue full = subscription_source_detail::catalogueOf(view, m.arrivedAt());
      // Example: the newest message answers that area X is now subscribed, and the list before it
      // shows X as available. The scan meets the answer first, then the list, and returns the list
      // with X subscribed.
      subscription_source_detail::applyAnswered(full, answered);
      co_return full;
    }
    if (!partial) partial = subscription_source_detail::catalogueOf(view, m.arrivedAt());
    subscription_source_detail::rememberAnswered(view, answered);
  }
  // Gathered answers are not merged into a partial reply; it keeps the statuses it came with.
  if (partial) co_return *partial;
  co_return co_await localEchoesCatalogue(storage->groups, serverId);
}

// Entries carry no robot status, so their first ticks follow from the local echo groups
// themselves. The upper-cased name serves only for sorting; key and name keep the stored spelling.
QCoro::Task<SubscriptionCatalogue> localEchoesCatalogue(std::shared_ptr<GroupRepository> groups,
                                                        qint64 serverId) {
  const QList<Group> all = co_await groups->getByServer(serverId);
  QList<std::pair<QString, SubscriptionEntry>> keyed;
  for (const Group& g : all) {
    if (g.kind() != GroupKind::echo) continue;
    keyed.append({upperCase(g.name()), SubscriptionEntry{.key = g.name(), .name = g.name()}});
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  SubscriptionCatalogue c;
  for (auto& [upper, entry] : keyed) c.entries.append(std::move(entry));
  // With no echo groups the catalogue is empty and not marked as local only.
  c.localOnly = !c.entries.isEmpty();
  co_return c;
}

// Queues a single %LIST command for the robot and returns no list; a reply is picked up by a later
// load that scans the netmail. Without a capture function, empty services are passed on.
QCoro::Task<> AreafixSubscriptionSource::refresh(SubscriptionScreenLink link) {
  const AppLocalizations& texts = *_texts;
  AreafixServices services = _capture ? _capture() : AreafixServices{};
  const qint64 serverId = _config.id();
  QStringList commands;
  commands << u"%LIST"_qs;
  QString snack = texts.groupListAreafixQueued(texts.groupListAreafixListLabel());
  auto queueing =
      queueAreafixFlowWith(std::move(services), link.show, texts, serverId, {}, std::nullopt,
                           std::nullopt, std::move(snack), QStringList(), QStringList(), commands);
  co_await queueing;
}

// Queues the commands and creates the groups first, then deletes, then triggers sending. The order
// matters: when the first step throws, nothing is deleted and no send is started.
QCoro::Task<SubscriptionApplyReport> AreafixSubscriptionSource::apply(SubscriptionScreenLink link,
                                                                      SubscriptionChanges changes) {
  // Everything used after the first wait is copied out of the source first.
  AreafixServices services = _capture ? _capture() : AreafixServices{};
  std::shared_ptr<GroupRepository> groups = _storage->groups;
  const qint64 serverId = _config.id();
  SubscriptionApplyReport report;
  bool queued = false;
  std::exception_ptr failure;
  try {
    queued =
        co_await applyAreafixPicks(services, *groups, serverId, changes.create,
                                   changes.descriptions, changes.subscribe, changes.unsubscribe);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The report then holds only the error, with its counts still zero, so the caller should look
    // at the error before the counts.
    report.error = exceptionText(failure);
    co_return report;
  }
  // Waiting for the queueing may outlast the screen, so its presence is checked again here. An
  // empty shown function counts as shown.
  if (!changes.remove.isEmpty() && link.deleteGroups && (!link.shown || link.shown())) {
    report.deleteReport = co_await link.deleteGroups(changes.remove);
  }
  // Runs only when something was queued, and also when the deletion was skipped.
  if (queued && services.sendQueuedNow) services.sendQueuedNow(serverId);
  // These are the numbers asked for, not the numbers done. Deletions that were skipped or failed
  // show up as the gap between deleted and the delete report's own list.
  report.created = int(changes.create.size());
  report.subscribed = int(changes.subscribe.size());
  report.unsubscribed = int(changes.unsubscribe.size());
  report.deleted = int(changes.remove.size());
  co_return report;
}

CatalogueSubscriptionSource::CatalogueSubscriptionSource(ServerKind kind, ServerConfig config,
                                                         std::shared_ptr<GroupRepository> groups,
                                                         SubscriptionFetch fetch)
    : _kind(kind),
      _config(std::move(config)),
      _groups(std::move(groups)),
      _fetch(std::move(fetch)) {}

// The key keeps the full path, which names the local group, while the name and segments are for
// display only and may be shorter.
QList<SubscriptionEntry> imapFolderEntries(const ImapFolderCatalogue& catalogue) {
  QList<SubscriptionEntry> out;
  out.reserve(catalogue.folders.size());
  for (const ImapFolderInfo& folder : catalogue.folders) {
    out.append(SubscriptionEntry{.key = folder.path,
                                 .name = catalogue.layout.displayName(folder.path),
                                 .segments = catalogue.layout.displaySegments(folder.path)});
  }
  return out;
}

// The newsgroup name is both key and shown name; an estimated count is flagged so it can be told
// from an exact one.
QList<SubscriptionEntry> newsgroupEntries(const QList<NewsgroupInfo>& groups) {
  QList<SubscriptionEntry> out;
  out.reserve(groups.size());
  for (const NewsgroupInfo& g : groups) {
    out.append(SubscriptionEntry{.key = g.name,
                                 .name = g.name,
                                 .description = g.description,
                                 .count = g.count,
                                 .countEstimated = g.estimated});
  }
  return out;
}

// Wraps the folder fetch so that the shared class sees only a function from a config to entries.
// Reading the stored layout and saving a new one happen inside that function, at each load.
std::shared_ptr<CatalogueSubscriptionSource> CatalogueSubscriptionSource::imap(
    ImapFolderCatalogFetch fetcher, std::shared_ptr<GroupRepository> groups, ServerConfig config,
    std::shared_ptr<SyncStateStore> syncState) {
  SubscriptionFetch fetch = [fetcher = std::move(fetcher), syncState = std::move(syncState)](
                                ServerConfig c) -> QCoro::Task<QList<SubscriptionEntry>> {
    // Captures live in the closure, not in the coroutine's frame. Copying them before the first
    // wait keeps them valid if the closure goes away while the fetch is suspended.
    const ImapFolderCatalogFetch fetchFolders = fetcher;
    const std::shared_ptr<SyncStateStore> store = syncState;
    // Read now because the config is moved into the fetch further down.
    const qint64 serverId = c.id();
    // Without a state store (nothing stored yet) the default layout is the stored one.
    ImapFolderLayout stored = ImapFolderLayout::defaultLayout();
    if (store) {
      const SyncState state = co_await store->load(serverId);
      stored = imapFolderLayout(state.transportData());
    }
    const ImapFolderCatalogue catalogue = co_await fetchFolders(std::move(c), stored);
    // Writes only a layout that the server supplied and that differs from the stored one, so a
    // load with an unchanged layout causes no write.
    if (store && catalogue.discovered && !(catalogue.layout == stored)) {
      Json entry = Json::object();
      entry["imapNamespace"] = catalogue.layout.toJson();
      // Passes just the one changed entry to the merge rather than the state loaded earlier, which
      // may be out of date after the fetch.
      co_await mergeTransportData(*store, serverId, std::move(entry));
    }
    co_return imapFolderEntries(catalogue);
  };
  return std::make_shared<CatalogueSubscriptionSource>(ServerKind::imap, std::move(config),
                                                       std::move(groups), std::move(fetch));
}

std::shared_ptr<CatalogueSubscriptionSource> CatalogueSubscriptionSource::nntp(
    NewsgroupCatalogFetch fetcher, std::shared_ptr<GroupRepository> groups, ServerConfig config) {
  SubscriptionFetch fetch =
      [fetcher = std::move(fetcher)](ServerConfig c) -> QCoro::Task<QList<SubscriptionEntry>> {
    // Copied out of the closure before the wait, as in the IMAP variant.
    const NewsgroupCatalogFetch fetchGroups = fetcher;
    co_return newsgroupEntries(co_await fetchGroups(std::move(c)));
  };
  return std::make_shared<CatalogueSubscriptionSource>(ServerKind::nntp, std::move(config),
                                                       std::move(groups), std::move(fetch));
}

// An exception from the fetch reaches the caller. The catalogue keeps its default of replacing the
// known descriptions.
QCoro::Task<SubscriptionCatalogue> CatalogueSubscriptionSource::load() {
  const SubscriptionFetch fetch = _fetch;
  SubscriptionCatalogue c;
  c.entries = co_await fetch(_config);
  for (const SubscriptionEntry& e : c.entries) {
    // Blank descriptions are left out, so they are not passed on for learning. The trimmed text
    // goes into the map, while the entry keeps its text as fetched.
    const QString d = e.description.trimmed();
    if (!d.isEmpty()) c.descriptions.insert(e.key, d);
  }
  co_return c;
}

// Groups are made from the subscribe list; the create and unsubscribe lists are not read here.
QCoro::Task<SubscriptionApplyReport> CatalogueSubscriptionSource::apply(
    SubscriptionScreenLink link, SubscriptionChanges changes) {
  std::shared_ptr<GroupRepository> groups = _groups;
  const qint64 serverId = _config.id();
  SubscriptionApplyReport report;
  for (const QString& key : changes.subscribe) {
    try {
      Group group = newAreaGroup(serverId, key, catalogueDescription(changes.descriptions, key));
      auto upserting = groups->upsert(std::move(group));
      co_await upserting;
      // Counted only after the store succeeded. With three keys of which the second fails with a
      // StateError, created ends at 2 and failures holds one message; any other exception leaves
      // the method and ends the loop.
      ++report.created;
    } catch (const StateError& e) {
      report.failures.insert(key, e.message());
    }
  }
  // Deletion is tried even when some groups could not be stored, but not once the screen is gone.
  if (!changes.remove.isEmpty() && link.deleteGroups && (!link.shown || link.shown())) {
    report.deleteReport = co_await link.deleteGroups(changes.remove);
  }
  // Set to the number asked for even when the deletion was skipped, so the outcome text can count
  // the rest as failed.
  report.deleted = int(changes.remove.size());
  co_return report;
}

}  // namespace lw
