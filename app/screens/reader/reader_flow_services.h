// What the reader's flows reach outside the reader: opening the composer, going to a location,
// the group picker, the node card, the score rule dialog, the areafix picker and posting a file.
// One provider holds them, so that the screens of later work (the docked composer, the node
// card, the score rule dialog, the post-file flow) replace one entry, and tests replace any.
//
// The defaults: the composer through ShellNavigator on the router that shows the context (pushed,
// not docked); locations pushed on that router; GroupPickerDialog; a small node card over the
// nodelist service's look-up; the score rule dialog; the areafix picker screen as a dialog of the
// router; "Post file…" through postFileFlow (UUE sections or an upload for FTN groups, an upload
// elsewhere).
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

#include "backend/providers/provider_registry.h"
#include "core/model/records.h"
#include "ftn/areafix_dialects/areafix_reply_view.h"

class QWidget;

namespace lw {

class ProviderContainer;

struct AreafixPickerRequest {
  qint64 serverId = 0;
  QList<AreafixEntry> entries;
  QStringList otherLines;
  QMap<QString, QString> descriptions;
};

struct ReaderFlowServices {
  std::function<void(QWidget* context, ProviderContainer& scope, const Draft& draft)> openComposer;
  // Pushes the location (the raw view, the search screen).
  std::function<void(QWidget* context, const QString& location)> navigate;
  // The chosen group, or none when dismissed.
  std::function<QCoro::Task<std::optional<Group>>(QWidget* context, ProviderContainer& scope,
                                                  qint64 serverId, QString title)>
      pickGroup;
  std::function<QCoro::Task<>(QWidget* context, ProviderContainer& scope, FtnAddress address,
                              std::optional<qint64> serverId)>
      showNodeCard;
  std::function<QCoro::Task<>(QWidget* context, ProviderContainer& scope, MessageSummary summary,
                              qint64 serverId)>
      scoreRuleDialog;
  // Completes when the picker is closed.
  std::function<QCoro::Task<>(QWidget* context, ProviderContainer& scope,
                              AreafixPickerRequest request, bool desktop)>
      areafixPicker;
  std::function<QCoro::Task<>(QWidget* context, ProviderContainer& scope, Group group)> postFile;
};

// The defaults described above.
ReaderFlowServices defaultReaderFlowServices();

extern const Provider<ReaderFlowServices> readerFlowServicesProvider;

}  // namespace lw
