// The Nodelist section of the settings screen: one row per configured nodelist network with the
// state of its installed issue (a tap opens the network editor "/settings/nodelist/<domain>"),
// the interval of the automatic checks, the site a node card's History link opens (with the
// custom site's address while "Custom" is chosen), and the rows that add a network and open the
// nodelist browser.
//
// A network with a URL source has an update button ("nodelist-update-<domain>", disabled while
// the network is off); pressing it runs a manual refresh, during which the row shows a progress
// indicator ("nodelist-progress-<domain>") in its place. Several networks may update at once.
// When the refresh ends the section reads the network again and tells the outcome in a notice:
// "<name>: nodelist updated to issue <day>", "<name>: nodelist is up to date" or
// "<name>: update failed: <message>" (any other outcome counts as a failure).
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <qcoro/qcorotask.h>

#include "app/screens/settings/settings_section.h"
#include "core/model/nodelist_network.h"
#include "nodelist/service.h"

class QComboBox;
class QVBoxLayout;

namespace lw {

class AppLocalizations;
class DateStamps;
class UrlField;

// A manual refresh of one network (NodelistService::refresh with manual set); empty while no
// backend is open. Tests put their own in place.
using NodelistManualRefresh = std::function<QCoro::Task<NodelistRefreshResult>(QString domain)>;
extern const Provider<NodelistManualRefresh> nodelistManualRefreshProvider;

// The status lines of a network's row, in order: the issue (or "No nodelist installed"), for a
// URL source when it was last checked, the skipped lines, the last error.
QStringList nodelistNetworkStatusLines(const AppLocalizations& texts,
                                       const NodelistNetwork& network, const DateStamps& dates);

class NodelistSection : public SettingsSection {
  Q_OBJECT

 public:
  NodelistSection(const SettingsContext& context, QWidget* parent = nullptr);

  // The interval drop-down's values, in order: 6, 24, 168, 720, 0.
  static const QList<int>& checkIntervals();
  // The domains whose manual update is running.
  QSet<QString> updating() const { return _updating; }
  UrlField* customUrlField() const { return _customUrl; }
  // The network rows' object names, in order.
  QStringList networkRows() const;

 private:
  void showNetworks(const QList<NodelistNetwork>& networks);
  void updateNow(const NodelistNetwork& network);

  QWidget* _networks = nullptr;
  QVBoxLayout* _networkRows = nullptr;
  QComboBox* _interval = nullptr;
  QComboBox* _historySite = nullptr;
  UrlField* _customUrl = nullptr;
  QList<NodelistNetwork> _shown;
  QSet<QString> _updating;
};

}  // namespace lw
