/*
 * Shows the configured nodelist networks as rows and edits the check interval and the history
 * site. The rows are drawn from two pieces of state, the last list received and the set of domains
 * being updated, and showNetworks rebuilds them all whenever either changes or the date format
 * does. Pressing an update button puts the domain in that set, redraws, runs the refresh in a
 * detached coroutine, then takes the domain out and redraws again. The two drop-downs follow their
 * providers and write back through the notifiers, translating between list position and stored
 * value.
 */
#include "app/screens/settings/nodelist_section.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/providers/ui_providers.h"
#include "app/screens/settings/setting_fields.h"
#include "app/widgets/app_icons.h"
#include "backend/app_storage.h"
#include "backend/l10n/app_localizations.h"
#include "backend/locale/date_stamps.h"
#include "backend/nodelist/nodelist_history.h"
#include "backend/nodelist/nodelist_join.h"
#include "backend/settings/setting_notifiers.h"
#include "core/ports/repositories.h"
#include "core/runtime/async.h"

namespace lw {

namespace {
namespace nodelist_section_detail {

// The order is shared with the labels given to the history site drop-down: a position in the box
// is used directly as an index here, so both lists must change together.
const QList<NodelistHistorySite> kSites = {NodelistHistorySite::communitySite,
                                           NodelistHistorySite::mirrorSite,
                                           NodelistHistorySite::custom};

// For a downloaded list the text is just the host. A source that fails strict parsing or has no
// host, such as the relative path "lists/nodelist.zip", is given back whole, and a missing one
// becomes an empty string, which makes the caller leave the source out of the line.
QString sourceText(const AppLocalizations& t, const NodelistNetwork& n) {
  if (n.installedFrom() == NodelistInstalledFrom::bundled) return t.nodelistBundledSource();
  if (n.installedFrom() == NodelistInstalledFrom::file) return t.nodelistFileSource();
  const QString url = n.sourceUrl().value_or(QString());
  const QUrl parsed(url, QUrl::StrictMode);
  if (parsed.isValid() && !parsed.host().isEmpty()) return parsed.host();
  return url;
}

QString rowTitle(const AppLocalizations& t, const NodelistNetwork& n) {
  return n.enabled() ? n.displayName()
                     : n.displayName() + QStringLiteral(" · ") + t.nodelistDisabledSuffix();
}

}  // namespace nodelist_section_detail
}  // namespace

using namespace nodelist_section_detail;

// Watching the service makes this provider rebuild when the service changes. The returned function
// holds a shared pointer, so the service stays alive as long as a copy of the function does; with
// no service the function is empty and must be tested before it is called, as updateNow does.
const Provider<NodelistManualRefresh> nodelistManualRefreshProvider{
    "nodelistManualRefresh", [](Ref& ref) -> NodelistManualRefresh {
      const std::shared_ptr<NodelistService> service = ref.watch(nodelistServiceProvider);
      if (!service) return {};
      return [service](QString domain) { return service->refresh(std::move(domain), true); };
    }};

// Gives one to four lines, since the first is present in both branches and the other three depend
// on the network. A URL network without an issue, not yet checked, with no skipped lines but with
// an error gives three: no file, never checked, and the error behind its warning sign.
QStringList nodelistNetworkStatusLines(const AppLocalizations& t, const NodelistNetwork& n,
                                       const DateStamps& dates) {
  QStringList lines;
  if (!n.issueDay()) {
    lines << t.nodelistNoFile();
  } else {
    QString issue =
        t.nodelistNetworkIssue(*n.issueDay(), n.issueDate().value_or(QString()), n.entryCount());
    const QString source = sourceText(t, n);
    if (!source.isEmpty()) issue += QStringLiteral(" · ") + t.nodelistFromSource(source);
    lines << issue;
  }
  if (n.sourceKind() == NodelistSourceKind::url) {
    lines << (n.lastCheckAt() ? t.nodelistLastCheck(dates.row(n.lastCheckAt()->toLocalTime()))
                              : t.nodelistNeverChecked());
  }
  if (n.problemCount() > 0) lines << t.nodelistProblemsSkipped(n.problemCount());
  if (n.lastError()) lines << QStringLiteral("⚠ ") + *n.lastError();
  return lines;
}

// Positions match the five labels passed to the interval drop-down in the constructor, and
// position 1 (24 hours) is also its fallback. Reordering the values means reordering the labels
// and checking that fallback.
const QList<int>& NodelistSection::checkIntervals() {
  static const QList<int> values = {6, 24, 168, 720, 0};
  return values;
}

NodelistSection::NodelistSection(const SettingsContext& context, QWidget* parent)
    : SettingsSection(context, QStringLiteral("nodelistSection"),
                      uiTexts(*context.scope).settingsSectionNodelist(), parent) {
  const AppLocalizations& t = texts();
  ProviderContainer* s = &scope();

  _networks = new QWidget(this);
  _networks->setObjectName(QStringLiteral("nodelist-networks"));
  _networkRows = new QVBoxLayout(_networks);
  _networkRows->setContentsMargins(0, 0, 0, 0);
  _networkRows->setSpacing(4);
  addRow(_networks);

  _interval =
      addChoice(QStringLiteral("nodelist_check_hours"), t.nodelistCheckEvery(), std::nullopt,
                {t.nodelistCheckEvery6h(), t.nodelistCheckDaily(), t.nodelistCheckWeekly(),
                 t.nodelistCheckMonthly(), t.nodelistCheckManual()});
  // A stored number of hours that is not in the list is shown as position 1 without being written
  // back: 48 is not found, so the box shows the daily choice while the setting stays 48 until the
  // user picks something.
  watch().follow<int>(nodelistCheckHoursProvider, [this](const int& hours) {
    const QSignalBlocker quiet(_interval);
    const int index = checkIntervals().indexOf(hours);
    _interval->setCurrentIndex(index >= 0 ? index : 1);
  });
  // The activated signal comes from a choice by the user and not from setCurrentIndex, so showing
  // a stored value does not store it again. It also fires when the entry already shown is picked,
  // which is how a displayed fallback becomes the stored value.
  connect(_interval, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= checkIntervals().size()) return;
    watch().notifier<PrefNotifier<int>>(nodelistCheckHoursProvider).set(checkIntervals()[index]);
  });

  _historySite =
      addChoice(QStringLiteral("nodelist-history-site"), t.nodelistHistorySite(),
                t.nodelistHistorySiteSubtitle(),
                {QUrl(nodelistHistoryFixedBase(NodelistHistorySite::communitySite)).host(),
                 QUrl(nodelistHistoryFixedBase(NodelistHistorySite::mirrorSite)).host(),
                 t.nodelistHistoryCustom()});
  // The callback writes through the container pointer taken above rather than through the section,
  // so the container has to outlive this field.
  _customUrl =
      new UrlField(prefs().nodelistHistoryCustomUrl(), t.nodelistHistoryCustomUrl(),
                   t.settingsUrlInvalid(), [s](QString url) {
                     s->notifier<PrefNotifier<QString>>(nodelistHistoryCustomUrlProvider).set(url);
                   });
  _customUrl->setObjectName(QStringLiteral("nodelist_history_custom_url"));
  addField(_customUrl);
  // Keeps the drop-down and the address field in step: the field's row is visible for the custom
  // site and hidden for the other two, whichever part of the program changed the setting.
  watch().follow<NodelistHistorySite>(
      nodelistHistorySiteProvider, [this](const NodelistHistorySite& site) {
        const QSignalBlocker quiet(_historySite);
        _historySite->setCurrentIndex(kSites.indexOf(site));
        setRowVisible(_customUrl, site == NodelistHistorySite::custom);
      });
  connect(_historySite, &QComboBox::activated, this, [this](int index) {
    if (index < 0 || index >= kSites.size()) return;
    watch()
        .notifier<PrefNotifier<NodelistHistorySite>>(nodelistHistorySiteProvider)
        .set(kSites[index]);
  });

  addLink(QStringLiteral("nodelist-add-network"), QStringLiteral("list-add"),
          t.nodelistAddNetwork(), QString(), QStringLiteral("/settings/nodelist/new"));
  addLink(QStringLiteral("nodelist-open-browser"), QStringLiteral("system-search"),
          t.nodelistOpenBrowser(), QString(), QStringLiteral("/nodelist"));

  // A value that carries no list is treated as an empty list, so the rows are cleared rather than
  // left standing.
  watch().follow<AsyncValue<QList<NodelistNetwork>>>(
      nodelistNetworksProvider, [this](const AsyncValue<QList<NodelistNetwork>>& value) {
        const QList<NodelistNetwork>* list = value.valueOrNull();
        showNetworks(list ? *list : QList<NodelistNetwork>());
      });
  // The rows hold finished text, including the formatted time of the last check, so a new date
  // format needs a rebuild from the remembered list.
  watch().watch<DateStamps>(dateStampsProvider,
                            [this](const DateStamps&) { showNetworks(_shown); });
}

QStringList NodelistSection::networkRows() const {
  QStringList out;
  for (int i = 0; i < _networkRows->count(); ++i) {
    if (QWidget* w = _networkRows->itemAt(i)->widget()) out << w->objectName();
  }
  return out;
}

// Callers may pass _shown itself, so the argument can be the very list assigned here. Do not clear
// or alter _shown before the loop below has finished reading the argument.
void NodelistSection::showNetworks(const QList<NodelistNetwork>& networks) {
  _shown = networks;
  const AppLocalizations& t = texts();
  const DateStamps dates = scope().read(dateStampsProvider);
  // A rebuild can start inside the click of an update button that sits in one of these rows, so
  // the widgets are hidden now and deleted later, once that click has returned. Deleting the
  // layout item does not delete its widget.
  while (QLayoutItem* item = _networkRows->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  for (const NodelistNetwork& network : networks) {
    auto* row = new QWidget(_networks);
    row->setObjectName(QStringLiteral("nodelist-network-") + network.domain());
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    QStringList lines = nodelistNetworkStatusLines(t, network, dates);
    while (lines.size() > 4) lines.removeLast();
    auto* link = new SettingsLinkRow(rowTitle(t, network), lines.join(QLatin1Char('\n')), row);
    link->setObjectName(QStringLiteral("nodelist-open-") + network.domain());
    line->addWidget(link, 1);
    const QString domain = network.domain();
    connect(link, &QAbstractButton::clicked, this,
            [this, domain] { open(QStringLiteral("/settings/nodelist/") + domain); });
    if (network.sourceKind() == NodelistSourceKind::url) {
      if (_updating.contains(domain)) {
        auto* busy = new QProgressBar(row);
        busy->setObjectName(QStringLiteral("nodelist-progress-") + domain);
        // An equal minimum and maximum of 0 makes the bar a busy indicator without a percentage.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setFixedSize(24, 8);
        line->addWidget(busy);
      } else {
        auto* update = new QToolButton(row);
        update->setObjectName(QStringLiteral("nodelist-update-") + domain);
        update->setIcon(themeIcon(QStringLiteral("view-refresh")));
        update->setToolTip(t.nodelistUpdateNow());
        update->setAccessibleName(t.nodelistUpdateNow());
        update->setAutoRaise(true);
        update->setEnabled(network.enabled());
        // The network is captured by value because the loop's reference is gone by the time of the
        // click.
        connect(update, &QToolButton::clicked, this, [this, network] { updateNow(network); });
        line->addWidget(update);
      }
    }
    _networkRows->addWidget(row);
  }
}

// The domain is entered in the set before the redraw, so the button gives way to the progress bar
// at once. A second call for the same domain returns early, while other domains can run alongside.
void NodelistSection::updateNow(const NodelistNetwork& network) {
  const NodelistManualRefresh refresh = scope().read(nodelistManualRefreshProvider);
  if (!refresh || _updating.contains(network.domain())) return;
  _updating.insert(network.domain());
  showNetworks(_shown);
  QPointer<NodelistSection> self(this);
  // The lambda captures nothing and takes what it needs as parameters, because a coroutine keeps
  // copies of its parameters in its frame, whereas captures would vanish with the temporary lambda
  // at the first suspension.
  detach(
      [](QPointer<NodelistSection> self, NodelistManualRefresh refresh, QString domain,
         QString name) -> QCoro::Task<> {
        // Has to run on each way out while the section still exists. A domain left in the set
        // would keep its progress bar and make updateNow refuse it from then on.
        auto finish = [&self, &domain] {
          if (!self) return;
          self->_updating.remove(domain);
          self->showNetworks(self->_shown);
        };
        NodelistRefreshResult result;
        try {
          auto running = refresh(domain);
          result = co_await running;
        } catch (...) {
          finish();
          throw;
        }
        // The section may have been destroyed during the wait, so the guarded pointer is tested
        // again after each co_await before it is used.
        if (!self) co_return;
        // The refresh result is not used for the issue day; the stored network is read again for
        // it. Without a repository the row stays empty and the message for an update gets day 0.
        std::optional<NodelistNetwork> row;
        try {
          const std::shared_ptr<AppStorage> storage = self->scope().read(storageProvider);
          if (storage && storage->nodelistNetworks) {
            auto reading = storage->nodelistNetworks->get(domain);
            row = co_await reading;
          }
        } catch (...) {
          finish();
          throw;
        }
        if (!self) co_return;
        const AppLocalizations& t = self->texts();
        QString message;
        switch (result.kind) {
          case NodelistEventKind::updated:
            message = t.nodelistUpdatedSnack(name, row ? row->issueDay().value_or(0) : 0);
            break;
          case NodelistEventKind::unchanged:
            message = t.nodelistUnchangedSnack(name);
            break;
          default:
            message = t.nodelistFailedSnack(name, result.message.value_or(QString()));
            break;
        }
        self->notice(message);
        finish();
      }(self, refresh, network.domain(), network.displayName()),
      QStringLiteral("settings nodelist update"));
}

}  // namespace lw
