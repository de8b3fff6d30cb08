// What the inbound and outbox screens are given: the spool ledger and directory, how dates,
// colours, text size and texts are had, and where notices go. Start-up fills it from the
// providers; tests fill it with fakes. Every function is asked at the moment of use, so a
// changed setting shows at the next load or paint.
#pragma once

#include <functional>
#include <optional>

#include "app/widgets/save_bytes_flow.h"
#include "backend/spool/inbound_outbox_logic.h"
#include "backend/theme/wendrick_theme.h"

namespace lw {

class AppLocalizations;
class SpoolRepository;

struct SpoolScreenInputs {
  // The spool ledger; it outlives every screen.
  SpoolRepository* spool = nullptr;
  // The spool directory, or none while it is not available.
  std::function<std::optional<QString>()> spoolRoot;
  // The date of a list row; numericRowDate when not given.
  RowDateText rowDate;
  // The colour theme and the text size; the white preset and the default size when not given.
  std::function<WendrickTheme()> theme;
  std::function<double()> textSize;
  // The texts of the user-interface language; the catalogue of the default locale when not given.
  std::function<const AppLocalizations&()> localizations;
  // A transient notice; when not given, the status bar of the page's main window.
  std::function<void(const QString&)> notify;
  // Called after entries left a server's outbox, so that counters elsewhere read again.
  std::function<void(qint64 serverId)> outboxChanged;
  // The save location; a plain save dialog when not given.
  SavePathChooser chooseSavePath;
  // The spool's files on disk.
  SpoolFiles files = SpoolFiles::disk();
  // Whether the server's exchange runs now: its entries are not removed meanwhile (the exchange
  // may be sending or tossing them). None: never.
  std::function<bool(qint64 serverId)> exchangeRunning;
};

}  // namespace lw
