// Saving bytes to a file the user chooses: ask for the location (a plain save dialog until the
// files subsystem brings its own), load the bytes, write them under a temporary name and rename
// into place, then show the done notice; a failure shows the common error notice instead.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace lw {

class AppLocalizations;

// Asks for a save location with the suggested name; none when the user cancels. `anchor` is the
// asking view's rectangle on screen, for platforms whose save dialog is anchored.
using SavePathChooser = std::function<std::optional<QString>(
    QWidget* parent, const QString& suggestedName, const QRect& anchor)>;

// The toolkit's save dialog in the home folder.
std::optional<QString> chooseSavePathWithDialog(QWidget* parent, const QString& suggestedName,
                                                const QRect& anchor);

struct SaveBytesRequest {
  QString suggestedName;
  std::function<QCoro::Task<QByteArray>()> load;
  // The done notice for the saved path.
  std::function<QString(const QString& path)> doneText;
  QRect anchor;
};

// Never throws: completes with the saved path, or none when the user cancelled or saving failed
// (then `notify` has had commonError with the failure).
QCoro::Task<std::optional<QString>> saveBytesFlow(QWidget* parent, SaveBytesRequest request,
                                                  SavePathChooser choose,
                                                  std::function<void(const QString&)> notify,
                                                  const AppLocalizations& l10n);

}  // namespace lw
